# Objectives and a shorthand for the trust-region binding, shared by the
# trust-region test files.

# Rosenbrock's function with the same arithmetic as the native test
# callback, so that both give bit-identical runs.
rosenbrock <- function(x) {
  a <- x[1]
  b <- x[2]
  d <- b - a * a
  list(value = 100 * d * d + (1 - a) * (1 - a),
       gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
       hessian = matrix(c(1200 * a * a - 400 * b + 2, -400 * a, -400 * a, 200), 2, 2))
}

negated <- function(objfun) {
  function(x) {
    v <- objfun(x)
    list(value = -v$value, gradient = -v$gradient, hessian = -v$hessian)
  }
}

# An objective that returns `result` whatever the point.
returning <- function(result) function(x) result

# Runs the .Call binding with the defaults of the native Rosenbrock check.
run_binding <- function(objfun, parinit = c(-1.2, 1), rinit = 1, rmax = 5, scale = NULL,
                        max_iter = 100L, value_tol = 2^-26, pred_tol = 2^-26,
                        find_minimum = TRUE, record_path = FALSE,
                        caller = Quorvel:::objfun_caller) {
  Quorvel:::trust_solve_r(objfun, caller, parinit, rinit, rmax, scale, max_iter,
                          value_tol, pred_tol, find_minimum, record_path)
}

# Counts its calls and fails (with R's stop) on call number `fail_at`.
failing_on_call <- function(objfun, fail_at) {
  calls <- 0L
  function(x) {
    calls <<- calls + 1L
    if (calls == fail_at) stop("objective broke on call ", calls)
    objfun(x)
  }
}

# Counts the calls of an objective; the count is in attr(f, "count")().
counting <- function(objfun) {
  calls <- 0L
  f <- function(x) {
    calls <<- calls + 1L
    objfun(x)
  }
  attr(f, "count") <- function() calls
  f
}
