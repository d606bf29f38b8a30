# Cost of one boundary step of trust_region()'s engine against one symmetric
# eigen-decomposition of the same matrix (the baseline, base R's
# eigen(symmetric = TRUE), which is what every boundary step paid before the
# shifted-Cholesky path):
#   Rscript bench/trust_boundary.R
#
# The model is a positive definite quadratic (eigenvalues 1 to 1000, so no
# hard case) with two radii: one far inside the Newton step (the shift is
# large against the eigenvalues) and half the Newton step's length (the
# shift is of the order of the small eigenvalues, where the secular
# equation needs more factorisations).
#
# "step": the engine's own work for the step of a first iteration (model
# built from the Hessian and gradient, then the step), timed natively
# through the diagnostic routine that computes it `repeats` times, so no R
# evaluation of the objective is counted.  "eigen path": the same with the
# step forced through the engine's eigen-decomposition, for reference.
# "run": the difference between a run of one iteration and a run of none,
# which adds one R evaluation of the objective and its checks to the step
# (the figure this benchmark printed before).  Rounds are interleaved;
# medians are compared.
library(Quorvel)

rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "5"))
model_step <- get("trust_model_step_test", asNamespace("Quorvel"))
cat(sprintf("%6s %10s %10s %14s %14s %10s\n", "n", "radius", "step/eigen", "eigen path/eigen",
            "run/eigen", "solver"))
for (n in c(200L, 500L, 1000L)) {
  set.seed(n)
  Q <- qr.Q(qr(matrix(stats::rnorm(n * n), n)))
  A <- Q %*% (seq(1, 1e3, length.out = n) * t(Q))
  A <- (A + t(A)) / 2
  b <- rep(100, n)
  g <- -b  # the gradient at x = 0
  newton_length <- sqrt(sum(solve(A, b)^2))
  fn <- function(x) list(value = sum(x * (A %*% x)) / 2 - sum(b * x),
                         gradient = drop(A %*% x) - b, hessian = A)
  x0 <- rep(0, n)
  # Enough repeats that one timing is well above the clock's resolution.
  repeats <- max(1L, as.integer(round(2e5 / n^1.5)))
  for (r in c(1e-3, 0.5 * newton_length)) {
    control <- function(maxit) list(maxit = maxit, rinit = r, rmax = r)
    contenders <- list(
      step = function() model_step(A, g, r, "engine", repeats),
      eigen_path = function() model_step(A, g, r, "eigen", repeats),
      eigen = function() for (k in seq_len(repeats)) eigen(A, symmetric = TRUE),
      run1 = function() trust_region(x0, fn, control = control(1)),
      run0 = function() trust_region(x0, fn, control = control(0))
    )
    per_call <- c(step = repeats, eigen_path = repeats, eigen = repeats, run1 = 1, run0 = 1)
    times <- matrix(NA_real_, rounds, length(contenders),
                    dimnames = list(NULL, names(contenders)))
    solver <- NA_character_
    for (k in seq_len(rounds)) {
      order <- if (k %% 2L == 1L) seq_along(contenders) else rev(seq_along(contenders))
      for (j in order) {
        times[k, j] <- system.time(res <- contenders[[j]]())[["elapsed"]] / per_call[[j]]
        if (j == 1L) solver <- res$solver
      }
    }
    med <- apply(times, 2L, stats::median)
    cat(sprintf("%6d %10.3g %10.3f %14.3f %14.3f %10s\n", n, r, med[["step"]] / med[["eigen"]],
                med[["eigen_path"]] / med[["eigen"]],
                (med[["run1"]] - med[["run0"]]) / med[["eigen"]], solver))
  }
}
cat("ratios of medians of interleaved rounds against one eigen(symmetric = TRUE) of the same matrix\n")
