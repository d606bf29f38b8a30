# NEWUOA benchmark.  Run with `Rscript bench/newuoa.R` against an installed
# Quorvel (and, for the second table, the client package
# tests/client/QuorvelClient).
#
# 1. Evaluations until the best value so far passes the test
#    f - f* <= 1e-6 (f(x0) - f*) (relative to the start's gap), on the
#    unconstrained problem set, for newuoa(), bobyqa() with infinite bounds
#    and optim(method = "Nelder-Mead").  Baseline: newuoa() of the same run;
#    the ratio columns are evaluations / newuoa's.
# 2. The solver's own time per evaluation for n = 20, 50, 100, 200 with
#    npt = 2n + 1, measured in C through the C-callable (the time of the bare
#    objective calls is subtracted).  Baseline: n = 20 of the same run.
suppressPackageStartupMessages(library(Quorvel))

bench_dir <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
})
source(file.path(bench_dir, "dfo_problems.R"))

trig <- trig_problem(8, 42)
problems <- list(
  list(name = "Rosenbrock", fn = extended_rosenbrock, start = c(-1.2, 1), fstar = 0),
  list(name = "ext. Rosenbrock", fn = extended_rosenbrock, start = rep(c(-1.2, 1), 5), fstar = 0),
  list(name = "ext. Rosenbrock", fn = extended_rosenbrock, start = rep(c(-1.2, 1), 10), fstar = 0),
  list(name = "Powell singular", fn = powell_singular, start = c(3, -1, 0, 1), fstar = 0),
  list(name = "Wood", fn = wood, start = c(-3, -1, -3, -1), fstar = 0),
  list(name = "trigonometric", fn = trig$fn, start = trig$start, fstar = 0),
  list(name = "badly scaled quad.", fn = badly_scaled, start = rep(0, 6), fstar = 0))
for (n in 2:8) {
  problems[[length(problems) + 1]] <- list(name = "Chebyquad", fn = chebyquad,
                                           start = seq_len(n) / (n + 1),
                                           fstar = if (n == 8) 0.003516873726 else 0)
}

# Wraps fn so that the evaluation at which the test is first passed is kept.
counted <- function(fn, fstar, gap) {
  env <- new.env()
  env$calls <- 0L
  env$hit <- NA_integer_
  env$fn <- function(x) {
    env$calls <- env$calls + 1L
    f <- fn(x)
    if (is.na(env$hit) && is.finite(f) && f - fstar <= 1e-6 * gap) env$hit <- env$calls
    f
  }
  env
}

have_bobyqa <- "bobyqa" %in% getNamespaceExports("Quorvel")
budget <- 50000L
solvers <- list(
  newuoa = function(p, fn) {
    newuoa(p$start, fn, control = list(rhobeg = 0.1 * max(1, abs(p$start)), rhoend = 1e-8,
                                       maxit = budget))
  },
  bobyqa = if (have_bobyqa) function(p, fn) {
    getExportedValue("Quorvel", "bobyqa")(p$start, fn, lower = -Inf, upper = Inf, control = list(
      rhobeg = 0.1 * max(1, abs(p$start)), rhoend = 1e-8, maxit = budget))
  },
  nelder_mead = function(p, fn) {
    optim(p$start, fn, method = "Nelder-Mead", control = list(maxit = budget, reltol = 1e-16))
  })

rows <- lapply(problems, function(p) {
  gap <- p$fn(p$start) - p$fstar
  hits <- vapply(names(solvers), function(s) {
    if (is.null(solvers[[s]])) return(NA_integer_)
    ctr <- counted(p$fn, p$fstar, gap)
    solvers[[s]](p, ctr$fn)
    ctr$hit
  }, integer(1))
  data.frame(problem = p$name, n = length(p$start), newuoa = hits[["newuoa"]],
             bobyqa = hits[["bobyqa"]], nelder_mead = hits[["nelder_mead"]])
})
table1 <- do.call(rbind, rows)
table1$bobyqa_ratio <- round(table1$bobyqa / table1$newuoa, 2)
table1$nm_ratio <- round(table1$nelder_mead / table1$newuoa, 2)
cat("Evaluations to reach f - f* <= 1e-6 (f(x0) - f*); NA = not reached within",
    budget, "evaluations", if (!have_bobyqa) "(bobyqa() not in this build)", "\n")
cat("Ratios: evaluations / newuoa()'s (baseline, same run)\n")
print(table1, row.names = FALSE)

if (requireNamespace("QuorvelClient", quietly = TRUE)) {
  cost <- QuorvelClient:::client_newuoa_cost
  cost(10, 100)  # warm-up
  sizes <- c(20, 50, 100, 200)
  rows <- lapply(sizes, function(n) {
    npt <- 2 * n + 1
    r <- cost(n, 4 * npt)
    per_eval <- (r$solve_seconds - r$objective_seconds) / r$feval
    data.frame(n = n, npt = npt, feval = r$feval, status = r$status,
               us_per_eval = round(1e6 * per_eval, 2))
  })
  table2 <- do.call(rbind, rows)
  base <- table2$us_per_eval[1]
  table2$ratio_to_n20 <- round(table2$us_per_eval / base, 2)
  table2$ratio_over_n2_growth <- round(table2$ratio_to_n20 / (table2$n / 20)^2, 2)
  cat("\nSolver time per evaluation in C (npt = 2n + 1, budget 4 npt, coupled quadratic);",
      "baseline n = 20 of the same run\n")
  print(table2, row.names = FALSE)
} else {
  cat("\nQuorvelClient is not installed: no C timing table.\n")
}
