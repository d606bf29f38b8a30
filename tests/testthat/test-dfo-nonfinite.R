# BOBYQA and NEWUOA on objectives that are NaN, NA or infinite somewhere:
# such a value after the start is a failed trial, never part of the model,
# and a run that non-finite values stop from progressing ends with its own
# exit code (450) at the best finite point, with that point's value.  The
# cores are run through their routines, which pass NA and NaN on as the
# objective returns them.

dfo_routine <- function(method, par, fn, lower = -Inf, upper = Inf, npt = 2L * length(par) + 1L,
                        rhobeg = 0.5, rhoend = 1e-6 * rhobeg, maxfun = 5000L) {
  control <- list2env(list(npt = as.integer(npt), rhobeg = rhobeg, rhoend = rhoend, iprint = 0L,
                           maxfun = as.integer(maxfun)), parent = emptyenv())
  n <- length(par)
  if (method == "bobyqa") {
    .Call(Quorvel:::`_Quorvel_dfo_bobyqa_r`, as.double(par), rep_len(as.double(lower), n),
          rep_len(as.double(upper), n), control, fn)
  } else {
    .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, as.double(par), control, fn)
  }
}

# fn with the values it returned kept, in order.
recorded <- function(fn) {
  values <- numeric()
  list(fn = function(x) {
    v <- fn(x)
    values[length(values) + 1L] <<- v
    v
  }, values = function() values)
}

set.seed(3)
nll_data <- rnorm(200, 3, 2)
normal_nll <- function(t) suppressWarnings(-sum(dnorm(nll_data, t[1], t[2], log = TRUE)))
normal_mle <- local({
  m <- mean(nll_data)
  c(m, sqrt(mean((nll_data - m)^2)))
})

quadratic_at <- function(centre) function(x) sum((x - centre)^2)

test_that("runs through a region where fn is NaN, NA or infinite reach the minimum outside it", {
  cases <- list(
    # The standard deviation crosses zero on the first steps (NaN below).
    list(name = "normal log-likelihood", fn = normal_nll, par = c(10, 0.5), rhobeg = 1,
         xstar = normal_mle, tol = 1e-4),
    list(name = "NaN on a half-space",
         fn = function(x) if (x[1] + x[2] < 1) NaN else (x[1] - 1)^2 + 10 * (x[2] - 2)^2,
         par = c(0.6, 0.5), rhobeg = 0.5, xstar = c(1, 2), tol = 1e-5),
    list(name = "NA beyond a circle",
         fn = function(x) if (sum(x^2) > 9) NA else quadratic_at(c(1, -2))(x),
         par = c(2.5, 1.5), rhobeg = 0.5, xstar = c(1, -2), tol = 1e-5),
    list(name = "an Inf wall", fn = function(x) if (x[1] > 1.5) Inf else quadratic_at(c(1, 1))(x),
         par = c(1.4, -1), rhobeg = 0.5, xstar = c(1, 1), tol = 1e-5),
    list(name = "-Inf beyond a wall",
         fn = function(x) if (x[1] >= 3) -Inf else quadratic_at(c(1, 1, 0))(x),
         par = c(2.8, 0, 0.5), rhobeg = 0.5, xstar = c(1, 1, 0), tol = 1e-5))
  for (case in cases) {
    for (method in c("bobyqa", "newuoa")) {
      info <- paste(method, case$name)
      rec <- recorded(case$fn)
      res <- dfo_routine(method, case$par, rec$fn, rhobeg = case$rhobeg)
      values <- rec$values()
      expect_true(any(!is.finite(values)), info = info)  # the run met the region
      expect_identical(res$ierr, 0L, info = info)
      expect_lte(max(abs(res$par - case$xstar)), case$tol, label = info)
      expect_equal(res$fval, case$fn(case$xstar), tolerance = 1e-8, info = info)
    }
  }
})

test_that("a single NA on the way does not end a run at a point that is not a minimum", {
  x0 <- rep(c(-1.2, 1), 5)
  for (method in c("bobyqa", "newuoa")) {
    calls <- 0
    once <- function(x) {
      calls <<- calls + 1
      if (calls == 100) NA else chained_rosenbrock(x)
    }
    clean <- dfo_routine(method, x0, chained_rosenbrock, rhobeg = 0.5)
    res <- dfo_routine(method, x0, once, rhobeg = 0.5)
    expect_identical(res$ierr, 0L, info = method)
    # No worse than the local minimum the same run reaches without the NA.
    expect_lte(res$fval, clean$fval + 1e-6, label = method)
  }
})

test_that("runs that non-finite values stop end with code 450 at the best finite point", {
  nan_after_start <- function() {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls == 1) sum(x^2) else NaN
    }
  }
  cases <- list(
    list(name = "NaN everywhere after the start", make = nan_after_start, par = c(0.5, -1)),
    list(name = "NA everywhere, the start too", make = function() function(x) NA,
         par = c(0.5, -1), start_only = TRUE),
    # -Inf is below every value: it must never become the answer.
    list(name = "-Inf from the 10th call on", make = function() {
      calls <- 0
      function(x) {
        calls <<- calls + 1
        if (calls >= 10) -Inf else sum((x - 1)^2)
      }
    }, par = c(0.5, -1)),
    list(name = "least value on an Inf wall",
         make = function() function(x) if (x[1] <= 0) Inf else x[1] + x[2]^2, par = c(1, 0.3)),
    list(name = "least value on the edge of a NaN half-space",
         make = function() function(x) if (x[1] + x[2] < 0) NaN else (x[1] - 1)^2 + (x[2] + 2)^2,
         par = c(0.5, 0)))
  for (case in cases) {
    for (method in c("bobyqa", "newuoa")) {
      info <- paste(method, case$name)
      rec <- recorded(case$make())
      res <- dfo_routine(method, case$par, rec$fn, rhobeg = 0.2)
      values <- rec$values()
      expect_identical(res$ierr, 450L, info = info)
      # The run's own evaluations only: fval is not a fresh call.
      expect_length(values, res$feval)
      if (isTRUE(case$start_only)) {
        expect_identical(res$feval, 1L, info = info)
        expect_identical(res$par, case$par, info = info)
        expect_identical(res$fval, NA_real_, info = info)
      } else {
        expect_identical(res$fval, min(values[is.finite(values)]), info = info)
        expect_identical(case$make()(res$par), res$fval, info = info)
      }
    }
  }
})
