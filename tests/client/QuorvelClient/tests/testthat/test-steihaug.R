# The Steihaug-Toint entry point as another package's C code sees it.

trace_fields <- c("trace_iter", "trace_radius", "trace_value", "trace_gradnorm",
                  "trace_trialValue", "trace_preddiff", "trace_rho", "trace_stepnorm",
                  "trace_accept", "trace_hitBoundary", "trace_cgIter")

# The callbacks' own log must agree with the record's counters, and every
# request must have been one of the four combinations with zeroed outputs.
expect_consistent_counts <- function(res) {
  expect_identical(res$count_fn, as.double(res$calls_fg + res$calls_f))
  expect_identical(res$count_gr, as.double(res$calls_fg + res$calls_g))
  expect_identical(res$count_hess, as.double(res$calls_H))
  expect_identical(res$count_hessvec, as.double(res$hessvec_calls))
  expect_identical(res$dirty_outputs, 0L)
  expect_identical(res$bad_requests, 0L)
}

test_that("both modes minimise Rosenbrock and count every callback", {
  for (product in c(TRUE, FALSE)) {
    res <- client_steihaug_solve("rosenbrock", setup = list(product = product))
    expect_identical(res$rc, 4L)
    expect_identical(res$status, 4L)
    expect_identical(res$converged, 1L)
    expect_equal(res$par, c(1, 1), tolerance = 1e-7)
    expect_lte(sqrt(sum(res$gradient^2)), 1e-8)
    expect_consistent_counts(res)
    if (product) {
      expect_identical(res$count_hess, 0)
      expect_gt(res$count_hessvec, 0)
    } else {
      # One dense Hessian per iteration started; the stopping check comes first.
      expect_identical(res$count_hessvec, 0)
      expect_identical(res$count_hess, as.double(res$iterations))
    }
  }
})

test_that("Hessian mode and product mode take identical steps on the same quadratic", {
  # The product callback forms the same sums in the same order as the
  # solver's dense product, so the two runs must agree bit for bit.
  set.seed(7)
  n <- 12
  M <- matrix(rnorm(n * n), n)
  A <- crossprod(M) / n + diag(seq(0.05, 3, length.out = n))
  b <- rnorm(n)
  opts <- steihaug_options(rinit = 0.5, gradTol = 1e-8, cgMaxit = 3L)
  dense <- client_steihaug_solve("quadratic", x0 = rep(1, n), A = A, b = b, options = opts,
                                 setup = list(product = FALSE))
  prod <- client_steihaug_solve("quadratic", x0 = rep(1, n), A = A, b = b, options = opts)
  expect_identical(dense$rc, 4L)
  for (field in c("rc", "iterations", "value", "par", "gradient", "radius", "count_fn",
                  "count_gr", trace_fields)) {
    expect_identical(dense[[field]], prod[[field]], label = field)
  }
  expect_equal(dense$par, -solve(A, b), tolerance = 1e-8)
  expect_identical(dense$count_hess, as.double(dense$iterations))
  expect_identical(dense$count_hessvec, 0)
  expect_identical(prod$count_hess, 0)
  # One product per CG iteration plus one for the model reduction, per trial.
  expect_identical(prod$count_hessvec, as.double(sum(prod$trace_cgIter) + prod$trace_len))
})

test_that("each invalid option is rejected with -3, nothing allocated and no callback", {
  cases <- list(
    list(rinit = 0), list(rinit = NaN), list(rmax = -1), list(rmax = NaN),
    list(eta = -0.01), list(eta = 0.25), list(eta = NaN),
    list(maxInner = 0L), list(cgMaxit = -1L),
    list(kappa = 1), list(kappa = -0.1), list(kappa = NaN),
    list(theta = -1), list(theta = Inf), list(theta = NaN), list(maxit = -1L),
    list(hasTargetCost = 1L, targetCost = Inf), list(hasTargetCost = 1L, targetCost = NaN),
    list(gradTol = NaN), list(gradTol = Inf), list(relGradTol = NaN), list(stepTol = NaN),
    list(relStepTol = Inf), list(costTol = NaN), list(relCostTol = NaN)
  )
  for (case in cases) {
    label <- paste(names(case), unlist(case), collapse = ", ")
    res <- client_steihaug_solve("rosenbrock", options = do.call(steihaug_options, case))
    expect_identical(res$rc, -3L, label = label)
    expect_identical(res$status, -3L, label = label)
    expect_identical(res$n, 2L, label = label)
    expect_null(res$par, label = label)
    expect_null(res$trace_iter, label = label)
    expect_identical(res$fn_calls, 0L, label = label)
  }
  # The same goes for the arguments themselves.
  for (setup in list(list(null_fn = TRUE), list(null_x0 = TRUE), list(null_opts = TRUE),
                     list(n = 0L), list(n = -1L))) {
    res <- client_steihaug_solve("rosenbrock", setup = setup)
    expect_identical(res$rc, -3L, label = names(setup))
    expect_null(res$par, label = names(setup))
    expect_identical(res$fn_calls, 0L, label = names(setup))
  }
  expect_identical(client_steihaug_solve("rosenbrock", setup = list(null_result = TRUE)), -3L)
  # Accepted limits of the ranges: a switched-off target, -Inf tolerances,
  # rinit above rmax.
  ok <- client_steihaug_solve("rosenbrock", options = steihaug_options(
    hasTargetCost = 0L, targetCost = NaN, stepTol = -Inf, eta = 0, kappa = 0, rinit = 200))
  expect_identical(ok$rc, 4L)
})

test_that("each stop status is reached on purpose", {
  o <- function(...) steihaug_options(gradTol = -1, ...)
  q2 <- list(A = diag(2), b = c(-1, -2))
  cases <- list(
    list(status = 0L, options = o(maxit = 3L), iterations = 3L),
    list(status = 1L, options = o(maxCostEvals = 1), iterations = 0L),
    list(status = 2L, options = o(maxGradEvals = 1), iterations = 0L),
    list(status = 3L, options = o(hasTargetCost = 1L, targetCost = 1)),
    list(status = 4L, options = steihaug_options(gradTol = 1e-6)),
    list(status = 5L, options = o(relGradTol = 1e-3)),
    # One trial per iteration from a large radius: the first rejection
    # leaves x where it was, and the next check sees a zero step.
    list(status = 6L, options = o(stepTol = 0, maxInner = 1L, rinit = 10)),
    list(status = 7L, options = o(relStepTol = 0.5)),
    list(status = 8L, options = o(costTol = 1)),
    list(status = 9L, options = o(relCostTol = 0.5)),
    # Started at the minimiser: the gradient is exactly zero.
    c(list(status = 10L, scenario = "quadratic", x0 = c(1, 2), options = o(),
           iterations = 0L), q2),
    # The model-reduction product contradicts the CG: no predicted decrease.
    list(status = 10L, scenario = "quadratic", x0 = 0, A = 1, b = 1, options = o(),
         setup = list(inflate_product_at = 2L), iterations = 0L),
    list(status = 11L, options = o(), setup = list(nan_product = TRUE), iterations = 0L)
  )
  for (case in cases) {
    res <- client_steihaug_solve(if (is.null(case$scenario)) "rosenbrock" else case$scenario,
                                 x0 = if (is.null(case$x0)) c(-1.2, 1) else case$x0,
                                 options = case$options,
                                 setup = if (is.null(case$setup)) list() else case$setup,
                                 A = case$A, b = case$b)
    label <- sprintf("status %d", case$status)
    expect_identical(res$rc, case$status, label = label)
    expect_identical(res$status, case$status, label = label)
    expect_identical(res$converged, as.integer(case$status %in% 3:10), label = label)
    if (!is.null(case$iterations)) expect_identical(res$iterations, case$iterations, label = label)
    expect_length(res$par, length(res$gradient))
    expect_consistent_counts(res)
  }
})

test_that("the stop tests fire where their definitions say", {
  o <- function(...) steihaug_options(gradTol = -1, ...)
  # Target: the first iterate whose value is at most the target.
  res <- client_steihaug_solve("rosenbrock", options = o(hasTargetCost = 1L, targetCost = 1))
  accepted <- res$trace_trialValue[res$trace_accept == 1L]
  expect_identical(res$value, accepted[which(accepted <= 1)[1]])
  # Evaluation limits are looked at between iterations only: maxInner
  # trials may overshoot maxCostEvals.
  res <- client_steihaug_solve("rosenbrock", options = o(maxCostEvals = 3, rinit = 10))
  expect_identical(res$status, 1L)
  expect_gte(res$count_fn, 3)
  # The step test compares consecutive iterates: it cannot fire at the first
  # check, and after a fully rejected iteration it fires at once.
  res <- client_steihaug_solve("rosenbrock", options = o(stepTol = 0, maxInner = 1L, rinit = 10))
  expect_identical(tail(res$trace_accept, 1), 0L)
  expect_identical(res$trace_len, res$iterations)
  # The zero-gradient ending writes one trace entry and counts no iteration.
  res <- client_steihaug_solve("quadratic", x0 = c(1, 2), A = diag(2), b = c(-1, -2),
                               options = o())
  expect_identical(res$trace_len, 1L)
  expect_identical(res$trace_preddiff, 0)
  expect_identical(res$trace_cgIter, 0L)
  expect_identical(res$trace_hitBoundary, 0L)
  expect_true(is.nan(res$trace_trialValue) && is.nan(res$trace_rho) && is.nan(res$trace_stepnorm))
  expect_identical(c(res$count_fn, res$count_gr, res$count_hessvec), c(1, 1, 0))
})

test_that("negative curvature steps to the boundary along -g and expansion stops at rmax", {
  # f = b'x - x'x/2 is concave: the first CG direction has negative
  # curvature, so the step is -radius * g / ||g||.
  res <- client_steihaug_solve("quadratic", x0 = c(0, 0), A = -diag(2), b = c(3, 4),
                               options = steihaug_options(gradTol = -1, maxit = 1L, rmax = 1.5))
  expect_identical(res$status, 0L)
  expect_equal(res$par, c(-0.6, -0.8), tolerance = 1e-15)
  expect_identical(res$trace_hitBoundary, 1L)
  expect_identical(res$trace_cgIter, 1L)
  expect_equal(res$trace_rho, 1)
  # ratio 1 on a boundary step: twice the radius, capped at rmax.
  expect_identical(res$radius, 1.5)
  # With rinit above rmax an expansion lowers the radius to rmax.
  res <- client_steihaug_solve("quadratic", x0 = c(0, 0), A = -diag(2), b = c(3, 4),
                               options = steihaug_options(gradTol = -1, maxit = 1L, rinit = 4,
                                                          rmax = 1))
  expect_identical(res$radius, 1)
})

test_that("a failing objective ends with -1 and the last completed iterate", {
  # First evaluation fails: NaN value and gradient, the start point, rinit.
  res <- client_steihaug_solve("rosenbrock", setup = list(fail_fn_at = 1L),
                               options = steihaug_options(rinit = 0.7))
  expect_identical(res$rc, -1L)
  expect_identical(res$converged, 0L)
  expect_identical(res$par, c(-1.2, 1))
  expect_true(is.nan(res$value))
  expect_true(all(is.nan(res$gradient)))
  expect_identical(res$radius, 0.7)
  expect_identical(c(res$count_fn, res$count_gr, res$iterations), c(1, 1, 0L))
  expect_identical(res$trace_len, 0L)
  expect_false(is.null(res$trace_iter))

  # Later failures (trial value, gradient of an accepted trial, Hessian):
  # the record holds the iterate the reference run reached before that call.
  for (product in c(TRUE, FALSE)) {
    ref <- client_steihaug_solve("rosenbrock", setup = list(product = product),
                                 options = steihaug_options(maxit = 3L))
    for (k in 2:6) {
      res <- client_steihaug_solve("rosenbrock", options = steihaug_options(maxit = 3L),
                                   setup = list(product = product, fail_fn_at = k))
      label <- sprintf("product %s, call %d", product, k)
      expect_identical(res$rc, -1L, label = label)
      expect_identical(res$fn_calls, k, label = label)
      expect_consistent_counts(res)
      done <- res$iterations
      expect_lt(done, 3L)
      # The value recorded for iteration `done` is where the run stood.
      at <- which(ref$trace_iter == done)[1]
      expect_identical(res$value, ref$trace_value[at], label = label)
    }
  }
})

test_that("a failing Hessian-vector product ends with -2", {
  for (k in c(1L, 3L)) {
    res <- client_steihaug_solve("rosenbrock", setup = list(fail_hessvec_at = k))
    expect_identical(res$rc, -2L)
    expect_identical(res$converged, 0L)
    expect_identical(res$count_hessvec, as.double(k))
    expect_false(is.nan(res$value))
    expect_length(res$par, 2L)
  }
  res <- client_steihaug_solve("rosenbrock", setup = list(fail_hessvec_at = 1L))
  expect_identical(res$par, c(-1.2, 1))
  expect_identical(res$iterations, 0L)
})

test_that("trace arrays are allocated but empty when the first test fires, absent when off", {
  res <- client_steihaug_solve("rosenbrock", options = steihaug_options(gradTol = 1e10))
  expect_identical(res$status, 4L)
  expect_identical(res$trace_len, 0L)
  for (field in trace_fields) {
    expect_false(is.null(res[[field]]), label = field)
    expect_length(res[[field]], 0L)
  }
  res <- client_steihaug_solve("rosenbrock", options = steihaug_options(maxit = 0L))
  expect_identical(c(res$status, res$iterations), c(0L, 0L))
  expect_identical(c(res$count_fn, res$count_gr, res$count_hess, res$count_hessvec), c(1, 1, 0, 0))
  res <- client_steihaug_solve("rosenbrock", options = steihaug_options(trace = 0L))
  expect_identical(res$trace_len, 0L)
  for (field in trace_fields) expect_null(res[[field]], label = field)
})

test_that("trace entries describe each trial", {
  res <- client_steihaug_solve("rosenbrock", options = steihaug_options(rinit = 2))
  expect_identical(res$trace_len, length(res$trace_iter))
  expect_identical(res$trace_iter[1], 0L)
  expect_identical(res$trace_radius[1], 2)
  expect_equal(res$trace_value[1], 24.2)
  expect_equal(res$trace_gradnorm[1], sqrt(215.6^2 + 88^2))
  ok <- !is.nan(res$trace_rho)
  expect_equal(res$trace_rho[ok],
               (res$trace_value[ok] - res$trace_trialValue[ok]) / res$trace_preddiff[ok])
  expect_identical(res$trace_accept, as.integer(res$trace_rho > 0.125))
  # Accepted trials become the next iteration's value.
  acc <- which(res$trace_accept == 1L)
  nxt <- acc[acc < res$trace_len] + 1L
  expect_identical(res$trace_value[nxt], res$trace_trialValue[acc[acc < res$trace_len]])
  # Boundary steps have the radius as their length; interior ones are shorter.
  hb <- res$trace_hitBoundary == 1L
  expect_equal(res$trace_stepnorm[hb], res$trace_radius[hb])
  expect_true(all(res$trace_stepnorm[!hb] < res$trace_radius[!hb]))
  expect_identical(max(res$trace_iter), res$iterations - 1L)
})

test_that("chained Rosenbrock in product mode converges for a larger n", {
  n <- 50
  x0 <- rep(c(-1.2, 1), n / 2)
  res <- client_steihaug_solve("chained_rosenbrock", x0 = x0,
                               options = steihaug_options(maxit = 1000L, trace = 0L))
  expect_identical(res$rc, 4L)
  expect_lte(res$value, 1e-12)
})

test_that("steihaug_result_free is harmless twice and zeroes the record", {
  expect_true(client_steihaug_free_twice())
})

test_that("a NaN curvature stops the CG at once, whatever its cap", {
  # No CG test can end the loop on a NaN curvature; it used to run on to the
  # cap, one product per iteration in product mode.
  for (product in c(TRUE, FALSE)) {
    res <- client_steihaug_solve("rosenbrock",
                                 options = steihaug_options(cgMaxit = .Machine$integer.max),
                                 setup = list(product = product, nan_product = TRUE))
    label <- if (product) "products" else "dense Hessian"
    expect_identical(res$rc, 11L, label = label)
    expect_identical(res$converged, 0L, label = label)
    expect_identical(res$trace_cgIter, 1L, label = label)
    expect_lte(res$hessvec_calls, 2L, label = label)
    expect_consistent_counts(res)
  }
})

test_that("a run whose value is not finite never ends as converged", {
  # With a NaN value every trial is rejected, so the step test sees no move;
  # that is no minimum, and the run ends with SolverFailed.
  res <- client_steihaug_solve("rosenbrock", options = steihaug_options(stepTol = 0),
                               setup = list(nan_value = TRUE))
  expect_identical(res$rc, 11L)
  expect_identical(res$converged, 0L)
  expect_true(is.nan(res$value))
  expect_consistent_counts(res)
})
