# Value-only test objectives shared by the derivative-free tests.  Moré,
# Garbow & Hillstrom, "Testing unconstrained optimization software", ACM
# TOMS 7 (1981): Rosenbrock, extended Rosenbrock, Powell singular, Wood and
# Chebyquad.
#
# The chained Rosenbrock function is not called `rosenbrock` because the
# trust-region helper defines that name for its value/gradient/Hessian form.

# sum_{i<n} 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2; Rosenbrock's own for n = 2.
chained_rosenbrock <- function(x) {
  n <- length(x)
  sum(100 * (x[-1] - x[-n]^2)^2 + (1 - x[-n])^2)
}

# The separable "extended" form: n/2 independent Rosenbrock pairs (n even).
extended_rosenbrock <- function(x) {
  odd <- x[c(TRUE, FALSE)]
  even <- x[c(FALSE, TRUE)]
  sum(100 * (even - odd^2)^2 + (1 - odd)^2)
}

powell_singular <- function(x) {
  (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4
}

wood <- function(x) {
  100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 + 90 * (x[4] - x[3]^2)^2 + (1 - x[3])^2 +
    10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
}

# Residuals: the mean of the shifted Chebyshev polynomials T_i(2x - 1) over
# the variables minus their integral over [0, 1].
chebyquad <- function(x) {
  y <- 2 * x - 1
  t_prev <- rep(1, length(x))
  t_cur <- y
  total <- 0
  for (i in seq_along(x)) {
    integral <- if (i %% 2 == 0) -1 / (i^2 - 1) else 0
    total <- total + (mean(t_cur) - integral)^2
    t_next <- 2 * y * t_cur - t_prev
    t_prev <- t_cur
    t_cur <- t_next
  }
  total
}
