# Cost of one boundary step of trust_region() against one symmetric
# eigen-decomposition of the same matrix (the baseline, base R's
# eigen(symmetric = TRUE), which is what every boundary step paid before the
# shifted-Cholesky path):
#   Rscript bench/trust_boundary.R
#
# The model is a positive definite quadratic whose Newton step is far longer
# than the radius, so the one iteration of a run with maxit = 1 is a boundary
# step.  The step's engine time is the time of that run less the time of a
# run with maxit = 0 (the same evaluations, no step).  Rounds are
# interleaved; medians are compared.
library(Quorvel)

rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "5"))
cat(sprintf("%6s %14s %10s\n", "n", "step / eigen", "solver"))
for (n in c(200L, 500L, 1000L)) {
  set.seed(n)
  Q <- qr.Q(qr(matrix(stats::rnorm(n * n), n)))
  A <- Q %*% (seq(1, 1e3, length.out = n) * t(Q))
  A <- (A + t(A)) / 2
  b <- rep(100, n)
  fn <- function(x) list(value = sum(x * (A %*% x)) / 2 - sum(b * x),
                         gradient = drop(A %*% x) - b, hessian = A)
  x0 <- rep(0, n)
  control <- function(maxit) list(maxit = maxit, rinit = 1e-3, rmax = 1e-3)
  contenders <- list(
    step = function() trust_region(x0, fn, control = control(1)),
    none = function() trust_region(x0, fn, control = control(0)),
    eigen = function() eigen(A, symmetric = TRUE)
  )
  times <- matrix(NA_real_, rounds, 3L, dimnames = list(NULL, names(contenders)))
  solver <- NA_character_
  for (k in seq_len(rounds)) {
    order <- if (k %% 2L == 1L) 1:3 else 3:1
    for (j in order) {
      times[k, j] <- system.time(res <- contenders[[j]]())[["elapsed"]]
      # Before the path recorded it, every boundary step used the eigen-decomposition.
      if (j == 1L) solver <- if (is.null(res$path$solver)) "eigen" else res$path$solver[1]
    }
  }
  med <- apply(times, 2L, stats::median)
  cat(sprintf("%6d %14.3f %10s\n", n, (med[["step"]] - med[["none"]]) / med[["eigen"]], solver))
}
cat("step / eigen: engine time of one boundary step over one eigen(symmetric = TRUE), medians of interleaved rounds\n")
