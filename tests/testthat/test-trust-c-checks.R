# The trust-region C entry point as seen through its diagnostic routines.

rosenbrock_c <- function(...) Quorvel:::trust_solve_c_rosenbrock_test(...)

test_that("one Rosenbrock solve reports every field of the record", {
  res <- rosenbrock_c(c(-1.2, 1))
  expect_named(res, c("rc", "error", "converged", "iterations", "argument", "value",
                      "gradient", "hessian"))
  expect_identical(res$rc, 0L)
  expect_identical(res$error, 0L)
  expect_true(res$converged)
  expect_equal(res$argument, c(1, 1), tolerance = 1e-6)
  expect_lt(res$value, 1e-12)
  expect_identical(dim(res$hessian), c(2L, 2L))
})

test_that("the recorded path comes back as matrices and named step kinds", {
  res <- rosenbrock_c(c(-1.2, 1), record_path = TRUE)
  expect_named(res, c("rc", "error", "converged", "iterations", "argument", "value",
                      "gradient", "hessian", "argpath", "argtry", "r", "valpath", "rho",
                      "valtry", "preddiff", "stepnorm", "steptype", "accept"))
  expect_identical(nrow(res$argpath), length(res$r))
  expect_identical(nrow(res$argpath), length(res$valpath))
  expect_identical(nrow(res$argtry), length(res$rho))
  expect_identical(ncol(res$argtry), 2L)
  expect_true(all(res$steptype %in% c("Newton", "easy-easy", "hard-easy", "hard-hard")))
  expect_type(res$accept, "logical")
})

test_that("the ready-made Rosenbrock callback is exact at the classical start", {
  res <- rosenbrock_c(c(-1.2, 1), max_iter = 0L, record_path = TRUE)
  expect_equal(res$value, 24.2, tolerance = 1e-15)
  expect_equal(res$gradient, c(-215.6, -88), tolerance = 1e-15)
  expect_equal(res$hessian, matrix(c(1330, 480, 480, 200), 2), tolerance = 1e-15)
  # No iteration: no path elements even though recording was asked for.
  expect_false("argpath" %in% names(res))
  expect_false(res$converged)
  expect_identical(res$iterations, 0L)
})

test_that("a start of the wrong length fails at the start point", {
  # An empty start is a problem of size 0, which the callback refuses.
  for (start in list(c(1, 2, 3), numeric(0))) {
    res <- rosenbrock_c(start)
    expect_identical(res, list(rc = 1L, error = 1L, converged = FALSE, iterations = 0L))
  }
})

test_that("radii the engine cannot work with are refused with the invalid-argument code", {
  cases <- data.frame(rinit = c(0, -1, NaN, Inf, 1, 1), rmax = c(5, 5, 5, 5, 0, NaN))
  for (i in seq_len(nrow(cases))) {
    res <- rosenbrock_c(c(-1.2, 1), rinit = cases$rinit[i], rmax = cases$rmax[i])
    expect_identical(res, list(rc = -5L, error = -5L, converged = FALSE, iterations = 0L),
                     label = paste("rinit", cases$rinit[i], "rmax", cases$rmax[i]))
  }
})

test_that("serial and threaded solves agree exactly", {
  res <- Quorvel:::trust_openmp_stress_test(8, 4)
  expect_named(res, c("maxArgDiff", "maxValDiff", "allConvergedMatch", "allIterMatch",
                      "distinctThreadsUsed", "openmpAvailable"))
  expect_identical(res$maxArgDiff, 0)
  expect_identical(res$maxValDiff, 0)
  expect_true(res$allConvergedMatch)
  expect_true(res$allIterMatch)
  expect_true(res$openmpAvailable)
  expect_gte(res$distinctThreadsUsed, 1L)
  expect_lte(res$distinctThreadsUsed, 4L)
})

test_that("the thread count follows the request, the work and the machine", {
  expect_identical(Quorvel:::trust_openmp_stress_test(0, 4),
                   list(maxArgDiff = 0, maxValDiff = 0, allConvergedMatch = TRUE,
                        allIterMatch = TRUE, distinctThreadsUsed = 0L, openmpAvailable = TRUE))
  expect_identical(Quorvel:::trust_openmp_stress_test(3, 0)$distinctThreadsUsed, 1L)
  expect_identical(Quorvel:::trust_openmp_stress_test(3, -2)$distinctThreadsUsed, 1L)
  expect_lte(Quorvel:::trust_openmp_stress_test(3, 8)$distinctThreadsUsed, 3L)
  expect_error(Quorvel:::trust_openmp_stress_test(-1, 2),
               "cannot create std::vector larger than max_size()", fixed = TRUE)
})

test_that("the routines reject arguments of the wrong shape before running", {
  expect_error(.Call(Quorvel:::`_Quorvel_trust_openmp_stress_test`, 1:2, 1L),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(.Call(Quorvel:::`_Quorvel_trust_openmp_stress_test`, 1L),
               "Incorrect number of arguments (1), expecting 2", fixed = TRUE)
  expect_identical(rosenbrock_c(c(-1L, 1L))$rc, 0L)
})
