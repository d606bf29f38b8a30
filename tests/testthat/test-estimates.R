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

test_that("parameters held on a bound or fixed have no standard error, the others a conditional one", {
  p <- normal_fit_problem()
  mu_fixed <- 2.5
  # With mu held, the covariance of log_sd is the inverse of its own
  # Hessian entry at the conditional estimate.
  conditional_log_sd <- function(fit) 1 / p$hess(fit$par)[2, 2]
  cases <- list(
    list(label = "trust_region, mu fixed", held = "mu", fit = function() {
      trust_region(p$start, p$fn, p$gr, p$hess, lower = c(mu_fixed, -Inf),
                   upper = c(mu_fixed, Inf), hessian = TRUE)
    }),
    list(label = "steihaug, mu fixed", held = "mu", fit = function() {
      steihaug(p$start, p$fn, p$gr, hessvec = p$hessvec, lower = c(mu_fixed, -Inf),
               upper = c(mu_fixed, Inf), hessian = TRUE)
    }),
    list(label = "bobyqa, mu fixed", held = "mu", fit = function() {
      bobyqa(p$start, p$fn, lower = c(mu_fixed, -5), upper = c(mu_fixed, 5), hessian = TRUE,
             control = list(rhoend = 1e-9))
    }),
    list(label = "trust_region, mu on its upper bound", held = "mu", fit = function() {
      trust_region(p$start, p$fn, p$gr, p$hess, upper = c(mu_fixed, Inf), hessian = TRUE)
    })
  )
  for (case in cases) {
    fit <- suppressMessages(case$fit())  # the start is moved onto the bound
    v <- vcov(fit)
    expect_true(all(is.na(v["mu", ])), label = case$label)
    expect_equal(v["log_sd", "log_sd"], conditional_log_sd(fit), tolerance = 1e-4,
                 label = case$label)
    s <- summary(fit)
    expect_true(is.na(s$parameters["mu", "std_error"]), label = case$label)
    expect_match(s$std_error_note, "none for mu", fixed = TRUE, label = case$label)
  }
  every <- suppressMessages(trust_region(p$start, p$fn, p$gr, p$hess, lower = c(1, 0),
                                         upper = c(1, 0), hessian = TRUE))
  expect_error(vcov(every), class = "quorvel_error_hessian")
})

test_that("a Hessian row that is NA for another reason than a fixed parameter gives no standard errors", {
  # An unbounded fit whose Hessian lost one row (fn not finite just beyond
  # the answer along it): nothing was held, so no conditional errors.
  p <- normal_fit_problem()
  fit <- trust_region(p$start, p$fn, p$gr, p$hess, hessian = TRUE)
  fit$hessian[1, ] <- fit$hessian[, 1] <- NA
  expect_error(vcov(fit), class = "quorvel_error_hessian")
  expect_false(grepl("held on a bound", summary(fit)$std_error_note, fixed = TRUE))
})
