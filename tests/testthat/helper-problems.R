# Value-only test objectives shared by the derivative-free tests and
# benchmarks (bench/dfo_problems.R sources this file, so keep it plain R
# without testthat calls).  Moré, Garbow & Hillstrom, "Testing
# unconstrained optimization software", ACM TOMS 7 (1981): Rosenbrock,
# extended Rosenbrock, Powell singular, Wood and Chebyquad.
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

# Separable except for one coupling between the free coordinates 2 and 4:
# with the bounds [-1, 2] the minimiser is (-1, 0.5, 2, -0.3).
active_quadratic <- function(x) {
  centre <- c(-2, 0.5, 3, -0.3)
  d <- x - centre
  sum(c(1, 2, 3, 4) * d^2) + d[2] * d[4]
}

# Powell's trigonometric test: F = sum_i (b_i - sum_j S_ij sin x_j + C_ij cos x_j)^2
# with b chosen so that x_star is a minimiser (F = 0), started near x_star.
# The caller's random number stream is left as it was.
trig_problem <- function(n, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  S <- matrix(runif(n * n, -100, 100), n)
  C <- matrix(runif(n * n, -100, 100), n)
  x_star <- runif(n, -pi, pi)
  b <- S %*% sin(x_star) + C %*% cos(x_star)
  list(fn = function(x) sum((b - S %*% sin(x) - C %*% cos(x))^2),
       start = x_star + 0.1 * runif(n, -pi, pi), x_star = x_star)
}

# Curvatures from 1 to 1e6 along the axes.
badly_scaled <- function(x) sum(10^seq(0, 6, length.out = length(x)) * (x - 1)^2)
