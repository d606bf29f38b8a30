# trust_region(), the function users call, and its methods.

quadratic <- function(x, centre = 0, curvature = 1) {
  d <- x - centre
  list(value = sum(curvature * d^2) / 2, gradient = curvature * d,
       hessian = diag(curvature, length(x)))
}

test_that("it minimises and maximises, returning a classed result", {
  res <- trust_region(rosenbrock, c(-1.2, 1))
  expect_s3_class(res, "trust_region")
  expect_true(res$converged)
  expect_equal(res$argument, c(1, 1), tolerance = 1e-8)
  expect_true(res$minimize)

  concave <- negated(function(x) quadratic(x, centre = c(1, -2, 3)))
  res <- trust_region(concave, c(0, 0, 0), minimize = FALSE)
  expect_true(res$converged)
  expect_equal(res$argument, c(1, -2, 3))
  expect_equal(res$value, 0)
  expect_false(res$minimize)
})

test_that("further arguments reach the objective, and never the settings", {
  res <- trust_region(quadratic, c(5, 5), centre = c(1, 2), curvature = c(3, 0.5))
  expect_equal(res$argument, c(1, 2))

  # `r` would partially match `rinit`/`rmax` if settings came before `...`.
  with_r <- function(x, r) quadratic(x, centre = r)
  res <- trust_region(with_r, c(0, 0), r = c(-3, 4), record_path = TRUE)
  expect_equal(res$argument, c(-3, 4))
  expect_identical(res$r[1], 1)

  # The further arguments are evaluated once, not per call.
  evaluations <- 0L
  centre_once <- function() {
    evaluations <<- evaluations + 1L
    c(2, 2)
  }
  res <- trust_region(quadratic, c(0, 0), centre = centre_once())
  expect_equal(res$argument, c(2, 2))
  expect_identical(evaluations, 1L)
})

test_that("names of the start point label the answer", {
  res <- trust_region(rosenbrock, c(a = -1.2, b = 1))
  expect_named(res$argument, c("a", "b"))
  expect_named(res$gradient, c("a", "b"))
})

test_that("bad settings are refused with messages naming the argument", {
  cases <- list(
    list(objfun = "f", "`objfun` must be a function"),
    list(par = character(0), "`par` must be a non-empty numeric vector"),
    list(par = c(1, NA), "`par` must be finite"),
    list(rinit = 0, "`rinit` must be a single positive finite number"),
    list(rinit = -1, "`rinit` must be a single positive finite number"),
    list(rmax = Inf, "`rmax` must be a single positive finite number"),
    list(rmax = c(1, 2), "`rmax` must be a single positive finite number"),
    list(scale = c(1, 1, 1), "`scale` must be NULL or 2 positive finite numbers"),
    list(scale = c(1, 0), "`scale` must be NULL or 2 positive finite numbers"),
    list(scale = c(1, NA), "`scale` must be NULL or 2 positive finite numbers"),
    list(max_iter = 2.5, "`max_iter` must be a single whole number of at least 0"),
    list(max_iter = -1, "`max_iter` must be a single whole number of at least 0"),
    list(value_tol = -1e-8, "`value_tol` must be a single non-negative finite number"),
    list(pred_tol = NA_real_, "`pred_tol` must be a single non-negative finite number"),
    list(minimize = NA, "`minimize` must be TRUE or FALSE"),
    list(record_path = "yes", "`record_path` must be TRUE or FALSE")
  )
  for (case in cases) {
    args <- list(objfun = rosenbrock, par = c(-1.2, 1))
    args[names(case)[1]] <- case[1]
    expect_error(do.call(trust_region, args), case[[2]], fixed = TRUE)
  }
})

test_that("an objective that fails gives a result that says so", {
  broken <- function(x) stop("no value here")
  expect_warning(res <- trust_region(broken, c(1, 2)), "error in first call to objfun")
  expect_s3_class(res, "trust_region")
  expect_s3_class(res$error, "try-error")
  expect_output(print(res), "the objective failed")
  expect_output(print(res), "no value here")
  expect_output(print(summary(res)), "Argument where it failed: 1 2")
})

test_that("print and summary report the run", {
  res <- trust_region(rosenbrock, c(-1.2, 1), record_path = TRUE)
  expect_output(print(res), "converged after [0-9]+ iterations")
  s <- summary(res)
  expect_s3_class(s, "summary.trust_region")
  expect_identical(nrow(s$path), res$iterations)
  expect_identical(s$path$step, res$steptype)
  expect_equal(s$parameters$argument, res$argument)
  expect_output(print(s), "Hessian eigenvalues")

  limited <- trust_region(rosenbrock, c(-1.2, 1), max_iter = 3)
  expect_output(print(limited), "iteration limit reached after 3 iterations")
  expect_null(summary(limited)$path)
})

test_that("plot draws the path in two dimensions and the values otherwise", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  two <- trust_region(rosenbrock, c(-1.2, 1), record_path = TRUE)
  expect_identical(plot(two), two)
  three <- trust_region(quadratic, c(3, 2, 1), record_path = TRUE, rinit = 0.5)
  expect_identical(plot(three), three)

  expect_error(plot(trust_region(rosenbrock, c(-1.2, 1))), "record_path = TRUE", fixed = TRUE)
  expect_error(plot(trust_region(rosenbrock, c(-1.2, 1), max_iter = 0, record_path = TRUE)),
               "no iteration to plot")
})
