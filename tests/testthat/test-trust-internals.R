# The trust-region engine's subproblem solver, multiplier root finder and
# output check, driven directly from R.

rotation <- function(theta) matrix(c(cos(theta), sin(theta), -sin(theta), cos(theta)), 2, 2)
basis3 <- qr.Q(qr(matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 4), 3, 3)))

# The quadratic model g'p + p'Bp/2 with B = V diag(lambda) V' and g = V gq.
model_value <- function(p, lambda, V, gq) {
  pq <- drop(crossprod(V, p))
  sum(gq * pq) + sum(lambda * pq^2) / 2
}

# Smallest model value over many points of the ball of radius r, half of
# them on its boundary.
best_sampled <- function(lambda, V, gq, r, count = 4000L) {
  n <- length(lambda)
  dirs <- matrix(stats::rnorm(count * n), count, n)
  dirs <- dirs / sqrt(rowSums(dirs^2))
  radii <- r * c(rep(1, count / 2), stats::runif(count / 2)^(1 / n))
  pts <- dirs * radii
  min(apply(pts, 1L, model_value, lambda = lambda, V = V, gq = gq))
}

test_that("the subproblem solver takes the right kind of step, and the best one", {
  set.seed(20240501)
  flags <- list(
    "Newton" = c(is_newton = TRUE, is_hard = FALSE, is_easy = FALSE),
    "easy-easy" = c(is_newton = FALSE, is_hard = FALSE, is_easy = TRUE),
    "hard-easy" = c(is_newton = FALSE, is_hard = TRUE, is_easy = TRUE),
    "hard-hard" = c(is_newton = FALSE, is_hard = TRUE, is_easy = FALSE)
  )
  cases <- list(
    # kind, eigenvalues, eigenvectors, gq, radius, exact step when known
    list("Newton", c(1, 2), rotation(0.5), c(0.1, 0.2), 1,
         -drop(rotation(0.5) %*% (c(0.1, 0.2) / c(1, 2)))),
    list("easy-easy", c(1, 2), rotation(0.5), c(3, 4), 1, NULL),
    list("easy-easy", c(-1, 2), rotation(1), c(1, 1), 1, NULL),
    list("easy-easy", c(0, 0), diag(2), c(0, 0.5), 1, c(0, -1)),
    list("hard-easy", c(-1, 2), rotation(1), c(0, 10), 1, NULL),
    list("hard-hard", c(-1, 2), diag(2), c(0, 1), 1, c(sqrt(8 / 9), -1 / 3)),
    # The pseudo-inverse step already reaches the boundary: nothing added.
    list("hard-hard", c(-1, 2), diag(2), c(0, 3), 1, c(0, -1)),
    # Tied lowest eigenvalues: the first of their eigenvectors completes the step.
    list("hard-hard", c(-1, -1, 2), basis3, c(0, 0, 1.5), 2,
         -basis3[, 3] * 0.5 + sqrt(4 - 0.25) * basis3[, 1]),
    # Zero model: a boundary step along the first eigenvector.
    list("hard-hard", c(0, 0, 0), basis3, c(0, 0, 0), 0.5, 0.5 * basis3[, 1])
  )
  for (case in cases) {
    kind <- case[[1]]
    lambda <- case[[2]]
    V <- case[[3]]
    gq <- case[[4]]
    r <- case[[5]]
    res <- Quorvel:::trust_solve_subproblem_test(lambda, V, gq, r)
    info <- paste(kind, paste(lambda, collapse = " "), paste(gq, collapse = " "))
    expect_named(res, c("ptry", "is_newton", "is_hard", "is_easy", "steptype"))
    expect_identical(res$steptype, kind, info = info)
    expect_identical(unlist(res[c("is_newton", "is_hard", "is_easy")]), flags[[kind]],
                     info = info)
    if (!is.null(case[[6]])) expect_equal(res$ptry, case[[6]], tolerance = 1e-12, info = info)
    len <- sqrt(sum(res$ptry^2))
    if (kind == "Newton") expect_lte(len, r) else expect_equal(len, r, tolerance = 1e-4)
    expect_lte(model_value(res$ptry, lambda, V, gq),
               best_sampled(lambda, V, gq, r) + 1e-6 * max(1, abs(sum(gq))))
  }
})

test_that("the subproblem solver's size errors reach R as errors", {
  expect_error(Quorvel:::trust_solve_subproblem_test(c(1, 2), diag(3), c(1, 1), 1))
  # Inconsistent sizes are refused before anything is indexed: here the
  # lowest eigenvalue's position lies beyond the single gradient coordinate.
  inconsistent <- list(
    list(c(1, 1, -1), diag(3), 1),
    list(c(1, 1, -1), diag(2), c(1, 1, 1)),
    list(c(-1, 2), matrix(1, 2, 3), c(1, 1))
  )
  for (args in inconsistent) {
    expect_error(Quorvel:::trust_solve_subproblem_test(args[[1]], args[[2]], args[[3]], 1),
                 "inconsistent sizes", class = "std::invalid_argument")
  }
  expect_error(Quorvel:::trust_solve_subproblem_test(c(1, 2), c(1, 0, 0, 1), c(1, 1), 1),
               "Not a matrix")
})

test_that("the multiplier puts the step on the boundary", {
  cases <- list(
    # shifted eigenvalues, gq, radius
    list(c(0, 1, 3), c(1, 2, 0.5), 0.5),
    list(c(0, 2), c(0, 10), 1),
    list(c(0, 0.001, 50), c(1e-3, 5, 5), 2)
  )
  for (case in cases) {
    beta <- case[[1]]
    gq <- case[[2]]
    r <- case[[3]]
    on_lowest <- beta == 0
    C1 <- sum((gq[!on_lowest] / beta[!on_lowest])^2)
    C2 <- sum(gq[on_lowest]^2)
    C3 <- sum(gq^2)
    mu <- Quorvel:::trust_solve_lagrange_multiplier_test(beta, gq, r, C1, C2, C3)
    expect_type(mu, "double")
    expect_length(mu, 1L)
    expect_gte(mu, 0)
    # Located to 2^-13 in mu; the step length follows closely.
    expect_equal(sqrt(sum((gq / (beta + mu))^2)), r, tolerance = 1e-3)
  }
  # When the upper end of the bracket is the root itself, it is returned.
  expect_identical(Quorvel:::trust_solve_lagrange_multiplier_test(0, 2, 1, 0, 4, 4), 2)
})

test_that("the multiplier's failures reach R as errors", {
  # Unequal lengths are refused before anything is read.
  expect_error(Quorvel:::trust_solve_lagrange_multiplier_test(0, c(1, 1), 0.5, 1, 1, 2),
               class = "std::invalid_argument")
  # A NaN gradient leaves the secular equation without a root.
  expect_error(Quorvel:::trust_solve_lagrange_multiplier_test(c(0, 1), c(NaN, 1), 1, 1, NaN, NaN),
               class = "std::domain_error")
})

test_that("the output check gives each verdict and message", {
  msg_gradient_missing <- "objfun returned list without component 'gradient' when value is finite"
  msg_hessian_missing <- "objfun returned list without component 'hessian' when value is finite"
  cases <- list(
    # value, gradient, hessian, n, find_minimum, expected message ("" = ok)
    list(NaN, NULL, NULL, 3L, TRUE, "objfun returned value that is NA or NaN"),
    list(NA, NULL, NULL, 0L, FALSE, "objfun returned value that is NA or NaN"),
    list(Inf, NULL, NULL, 2L, TRUE, ""),
    list(-Inf, NULL, NULL, 2L, FALSE, ""),
    list(-Inf, NULL, NULL, 2L, TRUE, "objfun returned -Inf value in minimization"),
    list(Inf, NULL, NULL, 2L, FALSE, "objfun returned +Inf value in maximization"),
    list(1, NULL, diag(2), 2L, TRUE, msg_gradient_missing),
    list(1, c(1, 2), NULL, 2L, TRUE, msg_hessian_missing),
    list(1, c(1, Inf), NULL, 2L, TRUE, "objfun returned gradient not having all elements finite"),
    list(1, c(1L, NA), diag(2), 2L, TRUE, "objfun returned gradient not having all elements finite"),
    list(1, c(1, 2), c(1, 0, NaN, 1), 2L, FALSE,
         "objfun returned hessian not having all elements finite"),
    list(1, c(TRUE, FALSE), matrix(1:4, 2), 2L, TRUE, ""),
    # Only the first n (n * n) entries are read.
    list(1, c(1, 2, NaN), c(1, 0, 0, 1, Inf), 2L, TRUE, ""),
    list(1, c(Inf), numeric(0), 0L, TRUE, ""),
    list(1, numeric(0), NULL, 0L, TRUE, msg_hessian_missing)
  )
  for (case in cases) {
    res <- Quorvel:::trust_check_numeric_output_test(case[[1]], case[[2]], case[[3]], case[[4]],
                                                     case[[5]])
    expect_named(res, c("ok", "message"))
    expect_identical(res$ok, case[[6]] == "", info = case[[6]])
    expect_identical(res$message, case[[6]])
  }
})

test_that("the output check refuses vectors shorter than it would read", {
  cases <- list(
    list(c(1, 2), diag(3), 3L, "gradient has 2 elements, fewer than n = 3"),
    list(c(1, 2, 3), c(1, 0, 0, 1), 3L, "hessian has 4 elements, fewer than n * n = 9"),
    list(NULL, numeric(0), 1L, "hessian has 0 elements, fewer than n * n = 1"),
    list(c(1, 2), NULL, -2L, "n must not be negative (got -2)")
  )
  for (case in cases) {
    # A NaN value would be judged before the arrays are read: still refused.
    expect_error(Quorvel:::trust_check_numeric_output_test(NaN, case[[1]], case[[2]], case[[3]],
                                                           TRUE),
                 case[[4]], fixed = TRUE)
  }
})

# The optimality conditions of the subproblem (Moré & Sorensen 1983,
# Lemma 2.1): p is a global solution iff ||p|| <= r and some s >= 0 has
# (B + s I) p = -g, B + s I positive semidefinite, s (r - ||p||) = 0.  The
# multiplier is read off p itself; the residuals are judged against the
# sizes of B, g and s.
expect_subproblem_solution <- function(res, lambda, V, gq, r, label) {
  p <- res$ptry
  len <- sqrt(sum(p^2))
  expect_lte(len, r * (1 + 1e-10), label = paste(label, "length"))
  B <- V %*% (lambda * t(V))
  g <- drop(V %*% gq)
  Bp <- drop(B %*% p)
  # The interior step's multiplier is 0 by definition.
  s <- if (res$steptype == "Newton") 0 else if (len == 0) max(0, -min(lambda)) else
    max(0, -sum(p * (Bp + g)) / len^2)
  size <- max(abs(lambda), s, 1e-300)
  expect_lte(sqrt(sum((Bp + s * p + g)^2)), 1e-7 * (size * r + sqrt(sum(g^2))),
             label = paste(label, "stationarity"))
  expect_gte(min(lambda) + s, -1e-9 * size, label = paste(label, "semidefinite"))
  if (s > 1e-9 * size) expect_gte(len, r * (1 - 1e-8), label = paste(label, "complementarity"))
}

test_that("every subproblem solution stays in the region and meets the optimality conditions", {
  Q4 <- qr.Q(qr(matrix(c(4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6), 4)))
  cases <- list(
    # label, eigenvalues, gq, radius, expected kind
    list("interior Newton step", c(1, 2, 3, 4), c(0.1, 0.1, 0.1, 0.1), 1, "Newton"),
    list("convex, Newton step too long", c(1, 2, 3, 4), c(3, 1, 1, 1), 1, "easy-easy"),
    list("indefinite, boundary", c(-2, -1, 3, 4), c(1, 1, 1, 1), 1, "easy-easy"),
    list("hard case", c(-2, -1, 3, 4), c(0, 0.1, 0.1, 0.1), 2, "hard-hard"),
    list("hard case, radius tiny", c(-2, -1, 3, 4), c(0, 1e-3, 1e-3, 1e-3), 1e-3, "hard-easy"),
    # Eigenvalues of both signs near zero, a whisker of gradient on the
    # lowest, and a radius far beyond the gradient's reach.
    list("near-hard, both signs near zero", c(-1e-8, 1e-8, 1, 10), c(1e-12, 1e-3, 0.1, 1),
         1e3, "easy-easy"),
    list("near-hard, lowest weight tiny", c(-1e-8, 1e-8, 1, 10), c(1e-16, 1e-9, 1e-2, 1e-2),
         1e5, "easy-easy"),
    list("near-hard, long radius", c(-1e-10, 1e-10, 2e-10, 1), c(1e-14, 1e-6, 1e-6, 1),
         1e6, "easy-easy"),
    list("zero gradient, negative curvature", c(-1, 0, 1, 2), c(0, 0, 0, 0), 0.5, "hard-hard"),
    list("zero gradient, positive definite", c(1, 2, 3, 4), c(0, 0, 0, 0), 0.5, "Newton"),
    list("zero model", c(0, 0, 0, 0), c(0, 0, 0, 0), 0.5, "hard-hard"),
    list("badly scaled eigenvalues", c(-1e6, 1e-6, 1, 1e8), c(1e3, 1e-4, 1, 1e5), 10,
         "easy-easy")
  )
  for (case in cases) {
    label <- case[[1]]
    res <- Quorvel:::trust_solve_subproblem_test(case[[2]], Q4, case[[3]], case[[4]])
    expect_identical(res$steptype, case[[5]], label = label)
    expect_subproblem_solution(res, case[[2]], Q4, case[[3]], case[[4]], label)
  }
})

test_that("the boundary step from shifted factorisations is the eigen-decomposition's", {
  # Positive definite models of 40 parameters (the factorised path starts at
  # 32) at radii far inside, halfway to and just short of the Newton step;
  # one indefinite model whose boundary step is an easy case.  The step of
  # either origin stays in the region, and the two agree to rounding.
  set.seed(11)
  Q <- qr.Q(qr(matrix(stats::rnorm(1600), 40)))
  spd <- Q %*% (seq(0.5, 500, length.out = 40) * t(Q))
  spd <- (spd + t(spd)) / 2
  indefinite <- Q %*% (seq(-2, 50, length.out = 40) * t(Q))
  indefinite <- (indefinite + t(indefinite)) / 2
  g <- stats::rnorm(40)
  newton <- sqrt(sum(solve(spd, g)^2))
  cases <- list(
    far = list(B = spd, r = 1e-3 * newton, solver = "cholesky"),
    half = list(B = spd, r = 0.5 * newton, solver = "cholesky"),
    near = list(B = spd, r = 0.999 * newton, solver = "cholesky"),
    indefinite = list(B = indefinite, r = 0.1, solver = NULL)
  )
  for (nm in names(cases)) {
    case <- cases[[nm]]
    engine <- trust_model_step_test(case$B, g, case$r)
    eigen_step <- trust_model_step_test(case$B, g, case$r, solver = "eigen")
    if (!is.null(case$solver)) expect_identical(engine$solver, case$solver, label = nm)
    expect_identical(eigen_step$solver, "eigen", label = nm)
    expect_identical(engine$steptype, "easy-easy", label = nm)
    for (p in list(engine$step, eigen_step$step)) {
      expect_lte(sqrt(sum(p^2)), case$r * (1 + 1e-10), label = nm)
      expect_gte(sqrt(sum(p^2)), case$r * (1 - 1e-9), label = nm)
    }
    expect_lte(sqrt(sum((engine$step - eigen_step$step)^2)), 1e-8 * case$r, label = nm)
  }
  # Repeats give the same step; bad arguments are refused.
  expect_identical(trust_model_step_test(spd, g, 1, repeats = 3)$step,
                   trust_model_step_test(spd, g, 1)$step)
  expect_error(trust_model_step_test(spd, g[-1], 1), "hessian must be")
  expect_error(trust_model_step_test(spd, g, 1, solver = "qr"), "solver must be")
})
