# Solver time per evaluation of BOBYQA and NEWUOA, this work tree against
# an earlier revision, side by side in alternating child processes
# (bench/baseline.R).  The objectives are near free and written in C (the
# client package's chained Rosenbrock for BOBYQA, its coupled quadratic for
# NEWUOA), so the time is the solver's own.  npt = 2n + 1.
#
#   Rscript bench/dfo_speed.R [baseline revision] [repetitions]
#
# Each run is timed in C twice from the same start, with budgets npt + m
# and npt + 2m evaluations; the runs coincide up to the first budget, so
# the difference of their times over the difference of their evaluation
# counts is the cost of one evaluation of the main iteration, free of the
# initial set.  A ratio below 1 means the work tree is faster.
local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
  source(file.path(here, "baseline.R"))
})

args <- commandArgs(trailingOnly = TRUE)
baseline_rev <- if (length(args) >= 1L) args[[1]] else "84b41b0"
reps <- if (length(args) >= 2L) as.integer(args[[2]]) else 5L
sizes <- c(50L, 100L, 200L)
# m per size, small enough that neither run ends before its budget (NEWUOA
# solves its quadratic at n = 50 in about 500 evaluations).
extra <- list(bobyqa = c(400L, 300L, 150L), newuoa = c(150L, 300L, 150L))

snippet <- tempfile(fileext = ".R")
writeLines(c(
  "source(Sys.getenv('QUORVEL_BENCH_HELPER'))",
  "ns <- asNamespace('QuorvelClient')",
  sprintf("sizes <- c(%s)", paste(sizes, collapse = ", ")),
  sprintf("extra_bobyqa <- c(%s); extra_newuoa <- c(%s)", paste(extra$bobyqa, collapse = ", "),
          paste(extra$newuoa, collapse = ", ")),
  "per_eval <- function(run, n, m) {",
  "  npt <- 2L * n + 1L",
  "  one <- run(n, npt + m); two <- run(n, npt + 2L * m)",
  "  (two[1] - one[1]) / (two[2] - one[2])",
  "}",
  "bobyqa <- function(n, maxfun) ns$client_bobyqa_cost(n, maxfun)",
  "newuoa <- function(n, maxfun) {",
  "  r <- ns$client_newuoa_cost(n, maxfun); c(r$solve_seconds, r$feval)",
  "}",
  "out <- rbind(bobyqa = mapply(function(n, m) per_eval(bobyqa, n, m), sizes, extra_bobyqa),",
  "             newuoa = mapply(function(n, m) per_eval(newuoa, n, m), sizes, extra_newuoa))",
  "colnames(out) <- sizes",
  "bench_result(out)"), snippet)

libs <- c(baseline = baseline_library(baseline_rev), current = current_library())
times <- interleaved(libs, snippet, reps = reps)
median_of <- function(runs) apply(simplify2array(runs), c(1, 2), stats::median)
base <- median_of(times$baseline)
cur <- median_of(times$current)

cat(sprintf("Solver time per evaluation (median of %d interleaved runs), npt = 2n + 1\n", reps))
cat(sprintf("baseline: revision %s; current: this work tree\n\n", baseline_rev))
rows <- expand.grid(n = sizes, method = rownames(base), stringsAsFactors = FALSE)
tab <- data.frame(
  method = rows$method, n = rows$n,
  "baseline us" = sprintf("%.1f", 1e6 * base[cbind(rows$method, as.character(rows$n))]),
  "current us" = sprintf("%.1f", 1e6 * cur[cbind(rows$method, as.character(rows$n))]),
  "current / baseline" = sprintf("%.2f", cur[cbind(rows$method, as.character(rows$n))] /
                                           base[cbind(rows$method, as.character(rows$n))]),
  check.names = FALSE)
print(tab, row.names = FALSE, right = FALSE)
