# The unconstrained problems of Moré, Garbow & Hillstrom, "Testing
# unconstrained optimization software", ACM TOMS 7 (1981), 17-41, with value,
# gradient and Hessian, at their standard starting points.  Shared by the
# trust-region tests and bench/mgh.R (which sources this file), so it is
# plain R without testthat calls.
#
# Most problems are sums of squares f = sum(r^2); for those the residuals
# are written once as R expressions and stats::deriv() supplies their
# Jacobian J and second derivatives, giving g = 2 J'r and
# H = 2 (J'J + sum_i r_i Hess(r_i)).  Extended Rosenbrock and extended
# Powell are written out by hand so that they stay fast at n = 1000.

# Residuals from expressions in x1..xn (and, when `data` is given, in the
# named data vectors, over which the expression is vectorised).
mgh_residuals <- function(exprs, n, data = list()) {
  vars <- paste0("x", seq_len(n))
  fns <- lapply(exprs, function(e) {
    stats::deriv(str2lang(e), vars, function.arg = c(vars, names(data)), hessian = TRUE)
  })
  function(x) {
    args <- c(as.list(x), data)
    parts <- lapply(fns, function(f) do.call(f, args))
    r <- unlist(lapply(parts, as.vector))
    J <- do.call(rbind, lapply(parts, function(p) matrix(attr(p, "gradient"), ncol = n)))
    S <- matrix(0, n, n)
    for (p in parts) {
      h <- attr(p, "hessian")
      S <- S + matrix(colSums(as.vector(p) * matrix(h, nrow = length(p))), n, n)
    }
    list(r = r, J = J, S = S)
  }
}

mgh_sum_of_squares <- function(residuals) {
  function(x) {
    p <- residuals(x)
    list(value = sum(p$r^2), gradient = drop(2 * crossprod(p$J, p$r)),
         hessian = 2 * (crossprod(p$J) + p$S))
  }
}

# One problem: `fn` returns list(value, gradient, hessian); `minimum` is the
# published minimum value.
mgh_problem <- function(name, n, start, minimum, fn) {
  list(name = name, n = n, start = start, minimum = minimum, fn = fn)
}

mgh_helical_valley <- function() {
  # theta = atan(x2/x1)/(2 pi), plus 1/2 for x1 < 0: the offset is constant
  # on each side, so it enters the value only.
  res <- mgh_residuals(c("10 * (x3 - 10 * (atan(x2 / x1) / (2 * pi) + off))",
                         "10 * (sqrt(x1^2 + x2^2) - 1)", "x3"), 3, list(off = 0))
  fn <- function(x) {
    environment(res)$data$off <- if (x[1] < 0) 0.5 else 0
    mgh_sum_of_squares(res)(x)
  }
  mgh_problem("helical valley", 3, c(-1, 0, 0), 0, fn)
}

mgh_biggs_exp6 <- function() {
  t <- 0.1 * (1:13)
  y <- exp(-t) - 5 * exp(-10 * t) + 3 * exp(-4 * t)
  res <- mgh_residuals("x3 * exp(-t * x1) - x4 * exp(-t * x2) + x6 * exp(-t * x5) - y", 6,
                       list(t = t, y = y))
  mgh_problem("Biggs EXP6", 6, c(1, 2, 1, 1, 1, 1), 0, mgh_sum_of_squares(res))
}

mgh_gaussian <- function() {
  t <- (8 - (1:15)) / 2
  y <- c(0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
         0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009)
  res <- mgh_residuals("x1 * exp(-x2 * (t - x3)^2 / 2) - y", 3, list(t = t, y = y))
  mgh_problem("Gaussian", 3, c(0.4, 1, 0), 1.12793e-8, mgh_sum_of_squares(res))
}

mgh_powell_badly_scaled <- function() {
  res <- mgh_residuals(c("1e4 * x1 * x2 - 1", "exp(-x1) + exp(-x2) - 1.0001"), 2)
  mgh_problem("Powell badly scaled", 2, c(0, 1), 0, mgh_sum_of_squares(res))
}

mgh_box_3d <- function() {
  t <- 0.1 * (1:10)
  res <- mgh_residuals("exp(-t * x1) - exp(-t * x2) - x3 * (exp(-t) - exp(-10 * t))", 3,
                       list(t = t))
  mgh_problem("Box 3D", 3, c(0, 10, 20), 0, mgh_sum_of_squares(res))
}

mgh_variably_dimensioned <- function(n = 10) {
  weighted <- paste0("(", paste0(seq_len(n), " * (x", seq_len(n), " - 1)", collapse = " + "), ")")
  res <- mgh_residuals(c(paste0("x", seq_len(n), " - 1"), weighted, paste0(weighted, "^2")), n)
  mgh_problem("variably dimensioned", n, 1 - seq_len(n) / n, 0, mgh_sum_of_squares(res))
}

mgh_watson <- function(n = 9) {
  j <- seq_len(n)
  first <- paste0((j[-1] - 1), " * x", j[-1], " * t^", j[-1] - 2, collapse = " + ")
  second <- paste0("x", j, " * t^", j - 1, collapse = " + ")
  res <- mgh_residuals(c(sprintf("%s - (%s)^2 - 1", first, second), "x1", "x2 - x1^2 - 1"), n,
                       list(t = (1:29) / 29))
  minimum <- c("6" = 2.28767e-3, "9" = 1.39976e-6, "12" = 4.72238e-10)[as.character(n)]
  mgh_problem("Watson", n, rep(0, n), unname(minimum), mgh_sum_of_squares(res))
}

mgh_penalty_1 <- function(n = 10) {
  squares <- paste0("x", seq_len(n), "^2", collapse = " + ")
  res <- mgh_residuals(c(sprintf("sqrt(1e-5) * (x%d - 1)", seq_len(n)),
                         sprintf("%s - 0.25", squares)), n)
  minimum <- c("4" = 2.24997e-5, "10" = 7.08765e-5)[as.character(n)]
  mgh_problem("penalty I", n, as.double(seq_len(n)), unname(minimum), mgh_sum_of_squares(res))
}

mgh_penalty_2 <- function(n = 10) {
  i <- 2:n
  y <- exp(i / 10) + exp((i - 1) / 10)
  weighted <- paste0((n - seq_len(n) + 1), " * x", seq_len(n), "^2", collapse = " + ")
  res <- mgh_residuals(c("x1 - 0.2",
                         sprintf("sqrt(1e-5) * (exp(x%d / 10) + exp(x%d / 10) - %.17g)", i, i - 1, y),
                         sprintf("sqrt(1e-5) * (exp(x%d / 10) - exp(-1 / 10))", i),
                         sprintf("%s - 1", weighted)), n)
  minimum <- c("4" = 9.37629e-6, "10" = 2.93660e-4)[as.character(n)]
  mgh_problem("penalty II", n, rep(0.5, n), unname(minimum), mgh_sum_of_squares(res))
}

mgh_brown_badly_scaled <- function() {
  res <- mgh_residuals(c("x1 - 1e6", "x2 - 2e-6", "x1 * x2 - 2"), 2)
  mgh_problem("Brown badly scaled", 2, c(1, 1), 0, mgh_sum_of_squares(res))
}

mgh_brown_dennis <- function() {
  res <- mgh_residuals("(x1 + t * x2 - exp(t))^2 + (x3 + x4 * sin(t) - cos(t))^2", 4,
                       list(t = (1:20) / 5))
  mgh_problem("Brown and Dennis", 4, c(25, 5, -5, -1), 85822.2, mgh_sum_of_squares(res))
}

mgh_gulf <- function(m = 99) {
  t <- (1:m) / 100
  y <- 25 + (-50 * log(t))^(2 / 3)
  # |y - x2|^x3 written as ((y - x2)^2)^(x3 / 2) for deriv().
  res <- mgh_residuals("exp(-((y - x2)^2)^(x3 / 2) / x1) - t", 3, list(t = t, y = y))
  mgh_problem("Gulf research", 3, c(5, 2.5, 0.15), 0, mgh_sum_of_squares(res))
}

mgh_trigonometric <- function(n = 10) {
  cosines <- paste0("cos(x", seq_len(n), ")", collapse = " + ")
  res <- mgh_residuals(sprintf("%d - (%s) + %d * (1 - cos(x%d)) - sin(x%d)", n, cosines,
                               seq_len(n), seq_len(n), seq_len(n)), n)
  mgh_problem("trigonometric", n, rep(1 / n, n), 0, mgh_sum_of_squares(res))
}

mgh_beale <- function() {
  res <- mgh_residuals(sprintf("%s - x1 * (1 - x2^%d)", c("1.5", "2.25", "2.625"), 1:3), 2)
  mgh_problem("Beale", 2, c(1, 1), 0, mgh_sum_of_squares(res))
}

mgh_wood <- function() {
  res <- mgh_residuals(c("10 * (x2 - x1^2)", "1 - x1", "sqrt(90) * (x4 - x3^2)", "1 - x3",
                         "sqrt(10) * (x2 + x4 - 2)", "(x2 - x4) / sqrt(10)"), 4)
  mgh_problem("Wood", 4, c(-3, -1, -3, -1), 0, mgh_sum_of_squares(res))
}

# Residuals r_i = mean_j T_i(x_j) - integral of T_i over [0, 1], T_i the
# shifted Chebyshev polynomials, with their derivatives by the recurrence.
mgh_chebyquad <- function(n = 8) {
  fn <- function(x) {
    y <- 2 * x - 1
    T0 <- rep(1, n); D0 <- rep(0, n); E0 <- rep(0, n)
    T1 <- y; D1 <- rep(2, n); E1 <- rep(0, n)
    r <- numeric(n); J <- matrix(0, n, n); S <- matrix(0, n, n)
    for (i in seq_len(n)) {
      integral <- if (i %% 2 == 0) -1 / (i^2 - 1) else 0
      r[i] <- mean(T1) - integral
      J[i, ] <- D1 / n
      diag(S) <- diag(S) + r[i] * E1 / n
      T2 <- 2 * y * T1 - T0
      D2 <- 4 * T1 + 2 * y * D1 - D0
      E2 <- 8 * D1 + 2 * y * E1 - E0
      T0 <- T1; D0 <- D1; E0 <- E1
      T1 <- T2; D1 <- D2; E1 <- E2
    }
    list(value = sum(r^2), gradient = drop(2 * crossprod(J, r)), hessian = 2 * (crossprod(J) + S))
  }
  mgh_problem("Chebyquad", n, seq_len(n) / (n + 1), 3.51687e-3, fn)
}

mgh_extended_rosenbrock <- function(n = 2) {
  odd <- seq(1L, n, by = 2L)
  even <- odd + 1L
  fn <- function(x) {
    a <- x[odd]; b <- x[even]; d <- b - a * a
    g <- numeric(n)
    g[odd] <- -400 * a * d - 2 * (1 - a)
    g[even] <- 200 * d
    h <- matrix(0, n, n)
    h[cbind(odd, odd)] <- 1200 * a * a - 400 * b + 2
    h[cbind(odd, even)] <- h[cbind(even, odd)] <- -400 * a
    h[cbind(even, even)] <- 200
    list(value = sum(100 * d * d + (1 - a)^2), gradient = g, hessian = h)
  }
  mgh_problem("extended Rosenbrock", n, rep(c(-1.2, 1), n / 2), 0, fn)
}

# Blocks of four: (x1 + 10 x2)^2 + 5 (x3 - x4)^2 + (x2 - 2 x3)^4 + 10 (x1 - x4)^4.
mgh_extended_powell <- function(n = 4) {
  i1 <- seq(1L, n, by = 4L); i2 <- i1 + 1L; i3 <- i1 + 2L; i4 <- i1 + 3L
  fn <- function(x) {
    a <- x[i1] + 10 * x[i2]; b <- x[i3] - x[i4]; c <- x[i2] - 2 * x[i3]; d <- x[i1] - x[i4]
    g <- numeric(n)
    g[i1] <- 2 * a + 40 * d^3
    g[i2] <- 20 * a + 4 * c^3
    g[i3] <- 10 * b - 8 * c^3
    g[i4] <- -10 * b - 40 * d^3
    h <- matrix(0, n, n)
    set <- function(i, j, v) {
      h[cbind(i, j)] <<- h[cbind(i, j)] + v
      if (!identical(i, j)) h[cbind(j, i)] <<- h[cbind(j, i)] + v
    }
    set(i1, i1, 2 + 120 * d^2); set(i1, i2, 20 + 0 * d); set(i1, i4, -120 * d^2)
    set(i2, i2, 200 + 12 * c^2); set(i2, i3, -24 * c^2)
    set(i3, i3, 10 + 48 * c^2); set(i3, i4, -10 + 0 * d)
    set(i4, i4, 10 + 120 * d^2)
    list(value = sum(a^2 + 5 * b^2 + c^4 + 10 * d^4), gradient = g, hessian = h)
  }
  mgh_problem("extended Powell", n, rep(c(3, -1, 0, 1), n / 4), 0, fn)
}

# The eighteen problems in the paper's order for unconstrained minimisation.
mgh_problems <- function() {
  list(mgh_helical_valley(), mgh_biggs_exp6(), mgh_gaussian(), mgh_powell_badly_scaled(),
       mgh_box_3d(), mgh_variably_dimensioned(), mgh_watson(), mgh_penalty_1(),
       mgh_penalty_2(), mgh_brown_badly_scaled(), mgh_brown_dennis(), mgh_gulf(),
       mgh_trigonometric(), mgh_extended_rosenbrock(), mgh_extended_powell(), mgh_beale(),
       mgh_wood(), mgh_chebyquad())
}

# Solved: the gradient is small against the value, or the value is within
# 1e-8 of the published minimum.
mgh_solved <- function(problem, res) {
  gnorm <- sqrt(sum(problem$fn(res$par)$gradient^2))
  gnorm <= 1e-6 * max(1, abs(res$value)) || abs(res$value - problem$minimum) <= 1e-8
}

# Largest ratio of a trial step's length to its radius over a recorded run.
mgh_step_ratio <- function(res) {
  p <- res$path
  if (length(p$radius) == 0L) return(0)
  max(p$step_norm / p$radius)
}
