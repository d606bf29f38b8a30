# The self-checks of the Steihaug-Toint and derivative-free C entry points.

test_that("the edge checks return the code each call is defined to give", {
  expected <- c(
    newuoa_null_opts = 0L,        # defaults: npt n + 2, converges
    bobyqa_null_opts = 0L,
    newuoa_zero_start = -3L,      # default rhobeg is 0
    bobyqa_negative_n = -3L,
    newuoa_null_result = -3L,
    newuoa_bad_npt = 2L,          # raw code 10
    bobyqa_bad_npt = 2L,
    bobyqa_range = 4L,            # raw code 20
    newuoa_objfun_error = -1L,
    bobyqa_objfun_error = -1L,
    newuoa_nonfinite_x = -2L,
    steihaug_ok = 4L,             # gradient tolerance reached
    steihaug_null_opts = -3L,
    steihaug_bad_eta = -3L,
    steihaug_nan_tol = -3L,
    steihaug_objfun_error = -1L,
    steihaug_hessvec_error = -2L,
    steihaug_zero_n = -3L
  )
  codes <- Quorvel:::solver_c_api_edge_test()
  expect_identical(codes, expected)
  expect_identical(Quorvel:::solver_c_api_edge_test(), codes)
})

test_that("every solver gives the same answers from threads as serially", {
  threads <- min(2L, parallel::detectCores())
  for (solver in c("bobyqa", "newuoa", "steihaug", "steihaug_hessvec")) {
    res <- Quorvel:::solver_openmp_stress_test(solver, 2, 24, 2)
    expect_identical(res, list(identical = TRUE, nNearOptimum = 24L,
                               distinctThreadsUsed = threads, openmpAvailable = TRUE),
                     label = solver)
  }
  res <- Quorvel:::solver_openmp_stress_test("newuoa", 4, 6, 2)
  expect_true(res$identical)
})

test_that("the stress routine's edge cases", {
  stress <- function(...) Quorvel:::solver_openmp_stress_test(...)
  for (name in c("BOBYQA", "Newuoa", "steihaug_", "hessvec", "")) {
    expect_error(stress(name, 2, 1, 1), "unknown solver", fixed = TRUE, label = name)
  }
  expect_identical(stress("bobyqa", 2, 0, 2),
                   list(identical = TRUE, nNearOptimum = 0L, distinctThreadsUsed = 0L,
                        openmpAvailable = TRUE))
  expect_identical(stress("steihaug", 2, 3, 0)$distinctThreadsUsed, 1L)
  expect_identical(stress("steihaug", 2, 3, -4)$distinctThreadsUsed, 1L)
  expect_lte(stress("newuoa", 2, 1, 8)$distinctThreadsUsed, 1L)
  # No variables: every run is refused (-3) without a point, identically.
  zero <- stress("bobyqa", 0, 4, 2)
  expect_true(zero$identical)
  expect_identical(zero$nNearOptimum, 0L)
  expect_error(stress("newuoa", -1, 2, 2), "cannot create std::vector larger than max_size()",
               fixed = TRUE)
  expect_error(stress("newuoa", 2, -1, 2), "cannot create std::vector larger than max_size()",
               fixed = TRUE)
})
