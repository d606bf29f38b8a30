# Time per iteration of the exact trust-region engine (through trust_solve_c)
# on a convex problem, this work tree against main's commit 84b41b0, which
# eigen-decomposed the Hessian in every iteration.
#
#   Rscript bench/trust_cholesky.R [reps]
#
# Needs `make client` (or the two R CMD INSTALL calls) in this work tree;
# builds 84b41b0 with its client package into build/baseline/ on first use.
# The two builds run in alternating child processes (bench/baseline.R); the
# engine's time is the solve's time less the time spent in the callback,
# both taken inside C.  Compare the ratios, which come from one run.
#
# Problem (the client's convex objective): f(x) = x'Ax/2 + sum(log(cosh(x)))
# with A = Q diag(1..100) Q'.  Two starts: "near" lies within the initial
# radius, so every step is the interior Newton step; "far" is
# bench/trust_engine.R's start, whose first steps lie on the boundary and
# need the eigen-decomposition in both builds.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(self), ".."))
source(file.path(root, "bench", "baseline.R"))

snippet <- tempfile(fileext = ".R")
on.exit(unlink(snippet), add = TRUE)
writeLines(c(
  'suppressPackageStartupMessages(library(QuorvelClient))',
  'source(Sys.getenv("QUORVEL_BENCH_HELPER"))',
  'bench <- asNamespace("QuorvelClient")',
  'out <- list()',
  'for (n in c(200L, 500L)) {',
  '  set.seed(1)',
  '  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))',
  '  A <- Q %*% diag(seq(1, 100, length.out = n)) %*% t(Q)',
  '  A <- (A + t(A)) / 2',
  '  starts <- list(near = rep(c(0.04, -0.02), length.out = n),',
  '                 far = rep(c(1, -0.5), length.out = n))',
  '  solves <- if (n < 500L) 6L else 2L',
  '  for (s in names(starts)) {',
  '    engine <- 0; iterations <- 0',
  '    for (k in seq_len(solves)) {',
  '      r <- bench$bench_trust_convex(A, starts[[s]])',
  '      stopifnot(r$status == 0L)',
  '      engine <- engine + r$total - r$callback',
  '      iterations <- iterations + r$iterations',
  '    }',
  '    out[[paste(n, s)]] <- c(n = n, per_iteration = engine / iterations,',
  '                            iterations = iterations / solves)',
  '  }',
  '}',
  'bench_result(do.call(rbind, out))'
), snippet)

libs <- c(before = baseline_library("84b41b0", root = root), after = current_library(root))
times <- interleaved(libs, snippet, reps = reps)

# Median over the alternating repetitions of each build.
summarise <- function(runs) {
  per_iter <- sapply(runs, function(m) m[, "per_iteration"])
  m <- runs[[1]]
  data.frame(case = rownames(m), iterations = m[, "iterations"],
             ms_per_iteration = 1e3 * apply(per_iter, 1, stats::median), row.names = NULL)
}
before <- summarise(times$before)
after <- summarise(times$after)
stopifnot(identical(before$case, after$case))
cat(sprintf("Engine time per iteration, median of %d alternating runs of each build\n", reps))
print(data.frame(case = before$case, iterations_before = before$iterations,
                 iterations_after = after$iterations,
                 ms_before = before$ms_per_iteration, ms_after = after$ms_per_iteration,
                 ratio_after_before = after$ms_per_iteration / before$ms_per_iteration),
      row.names = FALSE, digits = 3)
