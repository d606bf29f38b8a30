# coef() and vcov() of a fit.

# A normal sample's negative log-likelihood in (mean, log sd): at the
# estimates the inverse Hessian is diag(sd^2 / m, 1 / (2 m)).
normal_fit_problem <- function(m = 100) {
  set.seed(11)
  y <- stats::rnorm(m, mean = 3, sd = 2)
  nll <- function(p) -sum(stats::dnorm(y, p[1], exp(p[2]), log = TRUE))
  gr <- function(p) {
    s2 <- exp(2 * p[2])
    r <- y - p[1]
    c(-sum(r) / s2, m - sum(r^2) / s2)
  }
  hess <- function(p) {
    s2 <- exp(2 * p[2])
    r <- y - p[1]
    matrix(c(m / s2, 2 * sum(r) / s2, 2 * sum(r) / s2, 2 * sum(r^2) / s2), 2)
  }
  mle <- c(mu = mean(y), log_sd = log(sqrt(mean((y - mean(y))^2))))
  vcov <- diag(c(exp(2 * mle[["log_sd"]]) / m, 1 / (2 * m)))
  list(fn = nll, gr = gr, hess = hess, hessvec = function(p, v) hess(p) %*% v,
       start = c(mu = 0, log_sd = 0), mle = mle, vcov = vcov, hessian = solve(vcov))
}

test_that("vcov() is the inverse Hessian of a negative log-likelihood, and the same when maximising", {
  p <- normal_fit_problem()
  for (m in method_names) {
    for (sign in c(1, -1)) {
      q <- if (sign < 0) negate_problem(p) else p
      fit <- run_method(m, q, hessian = TRUE, control = list(fnscale = sign))
      label <- sprintf("%s, fnscale %d", m, sign)
      expect_identical(coef(fit), fit$par, label = label)
      expect_equal(coef(fit), p$mle, tolerance = 1e-5, label = label)
      v <- vcov(fit)
      expect_identical(dimnames(v), list(c("mu", "log_sd"), c("mu", "log_sd")), label = label)
      expect_equal(v, p$vcov, tolerance = 1e-4, ignore_attr = TRUE, label = label)
    }
  }
})

test_that("vcov() refuses, by class, a result without a usable Hessian", {
  p <- normal_fit_problem()
  ridge <- function(x) list(value = (x[1] + x[2] - 2)^2, gradient = rep(2 * (x[1] + x[2] - 2), 2),
                            hessian = matrix(2, 2, 2))
  calls <- 0L
  # Not a function of x alone: NaN at every call after the third.
  drifting <- function(x) {
    calls <<- calls + 1L
    list(value = if (calls > 3L) NaN else sum((x - 1)^2), gradient = 2 * (x - 1),
         hessian = diag(2, 2))
  }
  cases <- list(
    list(fit = function() minimise(p$start, p$fn), class = "quorvel_error_no_record"),
    list(fit = function() trust_region(c(0, 0), ridge, hessian = TRUE), class = "quorvel_error_hessian"),
    # A minimum of -fn found with fnscale = 1: its Hessian is negative definite.
    list(fit = function() trust_region(c(1, 1), function(x) {
      list(value = -sum(x^2), gradient = -2 * x, hessian = diag(-2, 2))
    }, hessian = TRUE, control = list(maxit = 0)), class = "quorvel_error_hessian"),
    list(fit = function() trust_region(c(3, 3), drifting, hessian = TRUE), class = "quorvel_error_hessian")
  )
  for (case in cases) {
    fit <- case$fit()
    expect_error(vcov(fit), class = case$class)
  }
})
