# The exact trust-region engine through its C entry point.
#
#   Rscript bench/trust_engine.R      (needs Quorvel and QuorvelClient installed;
#                                      `make bench` installs both)
#
# 1. One Rosenbrock solve: time per solve, and the engine's share beside the
#    callback's (timed inside C).
# 2. Time per iteration for n = 50, 200, 500 on a convex function against one
#    divide-and-conquer eigen-decomposition (dsyevd) of the same size.
# All figures in one table come from one run; compare the ratios only.
# Thread scaling of this entry point (and the others) is bench/threads.R.
suppressPackageStartupMessages({
  library(Quorvel)
  library(QuorvelClient)
})
bench <- asNamespace("QuorvelClient")

cat("== One Rosenbrock solve from (-1.2, 1) through trust_solve_c\n")
reps <- 2000L
invisible(bench$bench_trust_rosenbrock(50L))  # warm up
r <- bench$bench_trust_rosenbrock(reps)
print(data.frame(
  solves = reps,
  us_per_solve = 1e6 * r$total / reps,
  iterations_per_solve = r$iterations / reps,
  us_per_iteration = 1e6 * r$total / r$iterations,
  callback_share = r$callback / r$total,
  engine_share = 1 - r$callback / r$total
), row.names = FALSE, digits = 3)

cat("\n== Time per iteration against one eigen-decomposition (baseline: dsyevd)\n")
set.seed(1)
rows <- lapply(c(50L, 200L, 500L), function(n) {
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  A <- Q %*% diag(seq(1, 100, length.out = n)) %*% t(Q)
  A <- (A + t(A)) / 2
  x0 <- rep(c(1, -0.5), length.out = n)
  eig <- bench$bench_dsyevd(A, reps = if (n < 500) 20L else 5L)
  solve <- bench$bench_trust_convex(A, x0)
  per_iter <- (solve$total - solve$callback) / solve$iterations
  data.frame(
    n = n,
    iterations = solve$iterations,
    status = solve$status,
    ms_eig = 1e3 * eig,
    ms_per_iteration_engine = 1e3 * per_iter,
    ms_per_iteration_with_callback = 1e3 * solve$total / solve$iterations,
    engine_vs_eig = per_iter / eig
  )
})
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
