# Standard smooth test problems for the benchmarks: a plain named list, each
# problem a list of fn (value), gr (gradient), hess (dense Hessian), start
# and minimum (the known minimum value).  Sources: Moré, Garbow & Hillstrom,
# "Testing unconstrained optimization software", ACM TOMS 7 (1981), problems
# 1 (Rosenbrock), 4 (Brown badly scaled), 7 (helical valley), 13 (Powell
# singular), 14 (Wood) and 21 (extended Rosenbrock).

extended_rosenbrock <- function(n) {
  stopifnot(n %% 2 == 0)
  odd <- seq(1L, n, by = 2L)
  even <- odd + 1L
  list(
    fn = function(x) {
      a <- x[odd]
      d <- x[even] - a * a
      sum(100 * d * d + (1 - a) * (1 - a))
    },
    gr = function(x) {
      a <- x[odd]
      d <- x[even] - a * a
      g <- numeric(n)
      g[odd] <- -400 * a * d - 2 * (1 - a)
      g[even] <- 200 * d
      g
    },
    hess = function(x) {
      a <- x[odd]
      b <- x[even]
      h <- matrix(0, n, n)
      h[cbind(odd, odd)] <- 1200 * a * a - 400 * b + 2
      h[cbind(odd, even)] <- -400 * a
      h[cbind(even, odd)] <- -400 * a
      h[cbind(even, even)] <- 200
      h
    },
    start = rep(c(-1.2, 1), n / 2),
    minimum = 0
  )
}

powell_singular <- list(
  fn = function(x) {
    (x[1] + 10 * x[2])^2 + 5 * (x[3] - x[4])^2 + (x[2] - 2 * x[3])^4 + 10 * (x[1] - x[4])^4
  },
  gr = function(x) {
    t1 <- x[1] + 10 * x[2]
    t2 <- x[3] - x[4]
    t3 <- x[2] - 2 * x[3]
    t4 <- x[1] - x[4]
    c(2 * t1 + 40 * t4^3, 20 * t1 + 4 * t3^3, 10 * t2 - 8 * t3^3, -10 * t2 - 40 * t4^3)
  },
  hess = function(x) {
    t3 <- x[2] - 2 * x[3]
    t4 <- x[1] - x[4]
    s3 <- 12 * t3^2
    s4 <- 120 * t4^2
    matrix(c(2 + s4, 20, 0, -s4,
             20, 200 + s3, -2 * s3, 0,
             0, -2 * s3, 10 + 4 * s3, -10,
             -s4, 0, -10, 10 + s4), 4, 4)
  },
  start = c(3, -1, 0, 1),
  minimum = 0
)

wood <- list(
  fn = function(x) {
    100 * (x[1]^2 - x[2])^2 + (x[1] - 1)^2 + (x[3] - 1)^2 + 90 * (x[3]^2 - x[4])^2 +
      10.1 * ((x[2] - 1)^2 + (x[4] - 1)^2) + 19.8 * (x[2] - 1) * (x[4] - 1)
  },
  gr = function(x) {
    c(400 * x[1] * (x[1]^2 - x[2]) + 2 * (x[1] - 1),
      -200 * (x[1]^2 - x[2]) + 20.2 * (x[2] - 1) + 19.8 * (x[4] - 1),
      2 * (x[3] - 1) + 360 * x[3] * (x[3]^2 - x[4]),
      -180 * (x[3]^2 - x[4]) + 20.2 * (x[4] - 1) + 19.8 * (x[2] - 1))
  },
  hess = function(x) {
    matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], 0, 0,
             -400 * x[1], 220.2, 0, 19.8,
             0, 0, 1080 * x[3]^2 - 360 * x[4] + 2, -360 * x[3],
             0, 19.8, -360 * x[3], 200.2), 4, 4)
  },
  start = c(-3, -1, -3, -1),
  minimum = 0
)

# theta(x1, x2) = atan(x2 / x1) / (2 pi), plus 1/2 when x1 < 0.
helical_valley <- local({
  theta <- function(x) atan(x[2] / x[1]) / (2 * pi) + if (x[1] < 0) 0.5 else 0
  list(
    fn = function(x) {
      r <- sqrt(x[1]^2 + x[2]^2)
      100 * ((x[3] - 10 * theta(x))^2 + (r - 1)^2) + x[3]^2
    },
    gr = function(x) {
      r2 <- x[1]^2 + x[2]^2
      r <- sqrt(r2)
      u <- x[3] - 10 * theta(x)
      dtheta <- c(-x[2], x[1]) / (2 * pi * r2)
      c(-2000 * u * dtheta + 200 * (r - 1) * x[1:2] / r, 200 * u + 2 * x[3])
    },
    hess = function(x) {
      r2 <- x[1]^2 + x[2]^2
      r <- sqrt(r2)
      u <- x[3] - 10 * theta(x)
      dtheta <- c(-x[2], x[1]) / (2 * pi * r2)
      d2theta <- matrix(c(2 * x[1] * x[2], x[2]^2 - x[1]^2,
                          x[2]^2 - x[1]^2, -2 * x[1] * x[2]), 2, 2) / (2 * pi * r2^2)
      h12 <- 20000 * tcrossprod(dtheta) - 2000 * u * d2theta +
        200 * (diag(1 - 1 / r, 2) + tcrossprod(x[1:2]) / r^3)
      h <- matrix(0, 3, 3)
      h[1:2, 1:2] <- h12
      h[1:2, 3] <- h[3, 1:2] <- -2000 * dtheta
      h[3, 3] <- 202
      h
    },
    start = c(-1, 0, 0),
    minimum = 0
  )
})

brown_badly_scaled <- list(
  fn = function(x) (x[1] - 1e6)^2 + (x[2] - 2e-6)^2 + (x[1] * x[2] - 2)^2,
  gr = function(x) {
    t <- x[1] * x[2] - 2
    c(2 * (x[1] - 1e6) + 2 * t * x[2], 2 * (x[2] - 2e-6) + 2 * t * x[1])
  },
  hess = function(x) {
    t <- x[1] * x[2] - 2
    off <- 2 * x[1] * x[2] + 2 * t
    matrix(c(2 + 2 * x[2]^2, off, off, 2 + 2 * x[1]^2), 2, 2)
  },
  start = c(1, 1),
  minimum = 0
)

# 0.5 x'Ax - b'x with A = tridiag(-1, 2, -1) + diag(1 ... 10): symmetric
# positive definite, condition number about 8.
convex_quadratic <- function(n) {
  A <- diag(2 + seq(1, 10, length.out = n))
  A[cbind(1:(n - 1), 2:n)] <- -1
  A[cbind(2:n, 1:(n - 1))] <- -1
  b <- rep(1, n)
  list(
    fn = function(x) sum(x * (A %*% x)) / 2 - sum(b * x),
    gr = function(x) drop(A %*% x) - b,
    hess = function(x) A,
    start = rep(0, n),
    minimum = -sum(b * solve(A, b)) / 2
  )
}

problems <- list(
  rosenbrock = extended_rosenbrock(2),
  extended_rosenbrock_10 = extended_rosenbrock(10),
  extended_rosenbrock_100 = extended_rosenbrock(100),
  powell_singular = powell_singular,
  wood = wood,
  helical_valley = helical_valley,
  brown_badly_scaled = brown_badly_scaled,
  convex_quadratic_200 = convex_quadratic(200)
)
