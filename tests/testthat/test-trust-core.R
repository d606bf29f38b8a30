# The trust-region iteration: where its steps come from, and how it treats
# a Hessian that is not symmetric.

# The model of iteration k of a recorded run, rebuilt in R at the start
# point of that iteration, and the subproblem solution computed from R's own
# eigen-decomposition of it.
reference_step <- function(objfun, run, k, scale, find_minimum) {
  e <- objfun(run$argpath[k, ])
  sign <- if (find_minimum) 1 else -1
  B <- sign * e$hessian / outer(scale, scale)
  g <- sign * e$gradient / scale
  B <- (B + t(B)) / 2
  eig <- eigen(B, symmetric = TRUE)
  lambda <- rev(eig$values)
  V <- eig$vectors[, rev(seq_along(lambda)), drop = FALSE]
  step <- Quorvel:::trust_solve_subproblem_test(lambda, V, drop(crossprod(V, g)), run$r[k])
  step$preddiff <- sum(g * step$ptry) + sum(step$ptry * (B %*% step$ptry)) / 2
  step
}

# Every iteration of `run` against the reference: the same kind of step,
# and the same step up to rounding (in the hard case, whose eigenvector
# sign is the eigen-solver's choice, the same length and predicted change).
expect_steps_match_decomposition <- function(objfun, run, scale, find_minimum, label) {
  for (k in seq_along(run$steptype)) {
    ref <- reference_step(objfun, run, k, scale, find_minimum)
    info <- paste(label, "iteration", k)
    expect_identical(run$steptype[k], ref$steptype, label = info)
    p <- (run$argtry[k, ] - run$argpath[k, ]) * scale
    if (ref$steptype == "hard-hard") {
      expect_equal(sqrt(sum(p^2)), sqrt(sum(ref$ptry^2)), tolerance = 1e-8, label = info)
    } else {
      expect_equal(p, ref$ptry, tolerance = 1e-8, label = info)
    }
    expect_equal(run$preddiff[k], ref$preddiff, tolerance = 1e-8, label = info)
    expect_equal(run$stepnorm[k], sqrt(sum(ref$ptry^2)), tolerance = 1e-8, label = info)
  }
}

# f(x) = x'Ax/2 + b'x + c * sum(log(cosh(x))): strictly convex for an SPD A.
convex <- function(A, b, c = 1) {
  function(x) {
    list(value = sum(x * (A %*% x)) / 2 + sum(b * x) + c * sum(log(cosh(x))),
         gradient = drop(A %*% x) + b + c * tanh(x),
         hessian = A + diag(c * (1 - tanh(x)^2), length(x)))
  }
}

spd <- function(n, seed) {
  set.seed(seed)
  Q <- qr.Q(qr(matrix(stats::rnorm(n * n), n)))
  Q %*% diag(seq(0.5, 20, length.out = n)) %*% t(Q)
}

test_that("Newton steps agree with the eigen-decomposition path on convex problems", {
  A5 <- spd(5, 1)
  A12 <- spd(12, 2)
  # Small models are factored by the engine's own loops, larger ones by the
  # library; one case on each side of the switch.
  A31 <- spd(31, 3)
  A40 <- spd(40, 4)
  cases <- list(
    list(label = "n = 31", objfun = convex(A31, seq(-1, 1, length.out = 31)),
         parinit = rep(c(1, -0.5), length.out = 31), rinit = 1, scale = NULL,
         find_minimum = TRUE),
    list(label = "n = 40", objfun = convex(A40, seq(-1, 1, length.out = 40)),
         parinit = rep(c(1, -0.5), length.out = 40), rinit = 1, scale = NULL,
         find_minimum = TRUE),
    list(label = "quadratic, near start", objfun = convex(A5, rep(1, 5), 0),
         parinit = rep(0.05, 5), rinit = 1, scale = NULL, find_minimum = TRUE),
    list(label = "log-cosh, far start", objfun = convex(A12, seq(-1, 1, length.out = 12)),
         parinit = rep(c(3, -2), 6), rinit = 0.5, scale = NULL, find_minimum = TRUE),
    list(label = "scaled", objfun = convex(A5, c(1, -1, 2, 0, 1)),
         parinit = c(2, -1, 0, 1, 3), rinit = 0.3, scale = c(1, 4, 0.5, 2, 1),
         find_minimum = TRUE),
    list(label = "maximising the negation", objfun = negated(convex(A12, rep(0.5, 12))),
         parinit = rep(c(1, 2), 6), rinit = 1, scale = NULL, find_minimum = FALSE),
    list(label = "Rosenbrock near the answer", objfun = rosenbrock,
         parinit = c(0.8, 0.7), rinit = 0.05, scale = NULL, find_minimum = TRUE)
  )
  kinds <- character(0)
  for (case in cases) {
    run <- run_binding(case$objfun, parinit = case$parinit, rinit = case$rinit, rmax = 100,
                       scale = case$scale, value_tol = 1e-12, pred_tol = 1e-12,
                       find_minimum = case$find_minimum, record_path = TRUE)
    expect_true(run$converged, label = case$label)
    expect_identical(run$steptype[length(run$steptype)], "Newton", label = case$label)
    scale <- if (is.null(case$scale)) rep(1, length(case$parinit)) else case$scale
    expect_steps_match_decomposition(case$objfun, run, scale, case$find_minimum, case$label)
    kinds <- c(kinds, run$steptype)
  }
  # The table reaches both branches: Newton steps inside the radius, and
  # positive definite models whose Newton step is too long.
  expect_true(all(c("Newton", "easy-easy") %in% kinds))
})

test_that("a rejected Newton step is retried on the boundary of the smaller radius", {
  # sqrt(1 + x1^2) flattens out, so the model overrates the long Newton
  # step: it fits in the first radius, is rejected, and once the radius has
  # shrunk below its length the same model needs the subproblem solver.
  f <- function(x) {
    s <- sqrt(1 + x[1]^2)
    list(value = s + x[2]^2, gradient = c(x[1] / s, 2 * x[2]),
         hessian = diag(c(1 / s^3, 2)))
  }
  run <- run_binding(f, parinit = c(1.5, 0.1), rinit = 10, rmax = 10, record_path = TRUE)
  expect_identical(run$steptype[1], "Newton")
  expect_false(run$accept[1])
  retry <- which(run$steptype != "Newton")[1]
  expect_identical(run$steptype[retry], "easy-easy")
  expect_true(all(!run$accept[seq_len(retry - 1)]))
  expect_identical(run$argpath[retry, ], run$argpath[1, ])
  expect_equal(run$stepnorm[retry], run$r[retry], tolerance = 1e-4)
  expect_steps_match_decomposition(f, run, c(1, 1), TRUE, "flattening")
})

test_that("indefinite and hard-case models take their steps from the decomposition", {
  # f = b'x + x'Ax/2 + sum(x^4)/4: indefinite near the start, bounded below.
  quartic <- function(A, b) {
    function(x) {
      list(value = sum(b * x) + sum(x * (A %*% x)) / 2 + sum(x^4) / 4,
           gradient = b + drop(A %*% x) + x^3,
           hessian = A + diag(3 * x^2, length(x)))
    }
  }
  cases <- list(
    list(label = "indefinite", f = quartic(diag(c(-2, 1, 3)), c(1, 1, 1)),
         parinit = c(0, 0, 0), first = "easy-easy"),
    list(label = "hard case", f = quartic(diag(c(-2, 1, 3)), c(0, 0.1, 0.1)),
         parinit = c(0, 0, 0), first = "hard-hard"),
    list(label = "singular", f = quartic(diag(c(0, 1, 3)), c(1, 1, 1)),
         parinit = c(0, 0, 0), first = "easy-easy")
  )
  for (case in cases) {
    run <- run_binding(case$f, parinit = case$parinit, rinit = 1, rmax = 10,
                       value_tol = 1e-12, pred_tol = 1e-12, record_path = TRUE)
    expect_identical(run$steptype[1], case$first, label = case$label)
    expect_equal(run$stepnorm[1], 1, tolerance = 1e-4, label = case$label)
    expect_steps_match_decomposition(case$f, run, rep(1, 3), TRUE, case$label)
  }
})

test_that("an asymmetric Hessian gives one R warning per run and nothing on stderr", {
  child <- run_child(c(
    "asym <- function(delta) function(x) {",
    "  H <- matrix(c(4, 1 + delta, 1, 3), 2)",
    "  S <- (H + t(H)) / 2",
    "  list(value = sum(x * (S %*% x)) / 2 + sum(c(-1, 2) * x),",
    "       gradient = drop(S %*% x) + c(-1, 2), hessian = H)",
    "}",
    "for (delta in c(1e-10, 0)) {",
    "  for (x0 in list(c(30, -40), c(0.2, -0.6))) {",
    "    msgs <- character(0)",
    "    res <- withCallingHandlers(",
    "      Quorvel:::trust_solve_r(asym(delta), Quorvel:::objfun_caller, x0, 1, 100, NULL,",
    "                              100L, 1e-12, 1e-12, TRUE, FALSE),",
    "      warning = function(w) {",
    "        msgs <<- c(msgs, conditionMessage(w))",
    "        invokeRestart('muffleWarning')",
    "      })",
    "    cat(delta, length(msgs), res$converged, sprintf('%.17g', res$argument), '\\n')",
    "    if (length(msgs)) cat('message:', msgs, '\\n')",
    "  }",
    "}"
  ))
  expect_identical(child$stderr, character(0))
  lines <- child$stdout
  runs <- lines[!startsWith(lines, "message:")]
  expect_length(runs, 4L)
  answer <- -solve(matrix(c(4, 1, 1, 3), 2), c(-1, 2))
  for (line in runs) {
    v <- strsplit(trimws(line), " +")[[1]]
    asymmetric <- as.numeric(v[1]) > 0
    # Each run from a far start rebuilds the model several times, yet warns once.
    expect_identical(as.integer(v[2]), if (asymmetric) 1L else 0L, label = line)
    expect_identical(v[3], "TRUE", label = line)
    expect_equal(as.numeric(v[4:5]), answer, tolerance = 1e-8, label = line)
  }
  expect_true(all(grepl("not symmetric", lines[startsWith(lines, "message:")])))
})

test_that("the symmetric part of an asymmetric Hessian is the model", {
  # The triangles disagree grossly: the run must behave as on (H + t(H))/2,
  # whichever triangle a factorisation reads.
  H <- matrix(c(4, 3, -1, 3), 2)
  S <- (H + t(H)) / 2
  with_hessian <- function(M) {
    function(x) {
      list(value = sum(x * (S %*% x)) / 2 + x[1], gradient = drop(S %*% x) + c(1, 0),
           hessian = M)
    }
  }
  expect_warning(lopsided <- run_binding(with_hessian(H), parinit = c(5, 5), record_path = TRUE),
                 "not symmetric")
  fair <- run_binding(with_hessian(S), parinit = c(5, 5), record_path = TRUE)
  # The final Hessian is reported as the objective returned it.
  expect_identical(lopsided$hessian, H)
  keep <- setdiff(names(fair), "hessian")
  expect_identical(lopsided[keep], fair[keep])
})
