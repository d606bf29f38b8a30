# How long the package takes to answer an interrupt (SIGINT) that arrives
# while its own native code runs, against a baseline revision, side by side:
#
#   Rscript bench/trust_interrupt.R [trials per problem]
#
# Baseline: the revision named by QUORVEL_BASELINE (default ae9f8ac, the
# last one that answered only between calls of the user's functions), built
# once by bench/baseline.R; current: build/lib (make install).
#
# Problems, n = 1000: extended Rosenbrock (tests/testthat/helper-mgh.R;
# Cholesky steps and some eigen-decompositions), a dense indefinite
# quadratic (an eigen-decomposition of the Hessian every iteration), the
# same quadratic in a box (the bounded method's exact subspace step),
# steihaug() on an ill-conditioned quadratic of 2000 parameters with a dense
# Hessian (truncated CG of up to 2000 iterations per trial), and the
# internal OpenMP stress routine on BOBYQA runs.  Each trial starts one
# child R per build, waits for its first evaluation, then a random delay
# (the same for both builds, uniform on [0.1, 4] s), sends SIGINT and times
# the child until it has ended (an interrupt nobody catches ends Rscript).
# The builds alternate within each trial.  Needs processx.
if (!requireNamespace("processx", quietly = TRUE)) {
  cat("processx is not installed; nothing measured\n")
  quit(status = 0)
}
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
source(file.path(bench_dir, "baseline.R"))
args <- commandArgs(TRUE)
trials <- if (length(args)) as.integer(args[1]) else 8L
baseline_rev <- Sys.getenv("QUORVEL_BASELINE", "ae9f8ac")
libs <- c(baseline = baseline_library(baseline_rev, client = FALSE), current = current_library())
helper <- normalizePath(file.path(bench_dir, "..", "tests", "testthat", "helper-mgh.R"))

started <- c("started <- FALSE",
             "mark <- function() if (!started) { started <<- TRUE; cat('started\\n'); flush(stdout()) }")
quadratic <- c("n <- 1000L", "set.seed(1)",
               "A <- matrix(rnorm(n * n), n); A <- (A + t(A)) / 2", "b <- rnorm(n)",
               "fn <- function(x) {", "  mark()", "  Ax <- as.vector(A %*% x)",
               "  list(value = sum(x * Ax) / 2 + sum(b * x), gradient = Ax + b, hessian = A)", "}")
problems <- list(
  rosenbrock = c(started, sprintf("source('%s')", helper), "p <- mgh_extended_rosenbrock(1000)",
                 "fn <- function(x) { mark(); p$fn(x) }",
                 "trust_region(p$start, fn, control = list(maxit = 1000))"),
  quadratic = c(started, quadratic, "trust_region(numeric(n), fn, control = list(maxit = 1000))"),
  boxed = c(started, quadratic,
            "trust_region(numeric(n), fn, lower = -1e3, upper = 1e3, control = list(maxit = 1000))"),
  steihaug = c(started, "d <- 10^seq(0, 6, length.out = 2000)",
               "steihaug(rep(1, 2000), function(x) { mark(); sum(d * x^2) / 2 }, function(x) d * x,",
               "         hess = function(x) diag(d),",
               "         control = list(rinit = 1e6, rmax = 1e6, maxit = 1000, kappa = 1e-12))"),
  stress = c("cat('started\\n'); flush(stdout())",
             "Quorvel:::solver_openmp_stress_test('bobyqa', 12L, 200L, 2L)")
)

# Seconds from SIGINT to the child's end; NA when the run ended first.
latency <- function(lib, code, delay) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(c('%s', .libPaths()))", lib),
               "suppressPackageStartupMessages(library(Quorvel))", code), script)
  proc <- processx::process$new("Rscript", c("--vanilla", script), stdout = "|", stderr = "|")
  on.exit(if (proc$is_alive()) proc$kill(), add = TRUE)
  seen <- character(0)
  while (proc$is_alive() && !any(grepl("started", seen))) {
    proc$poll_io(100)
    seen <- c(seen, proc$read_output_lines())
  }
  Sys.sleep(delay)
  if (!proc$is_alive()) return(NA_real_)
  sent <- Sys.time()
  proc$interrupt()
  proc$wait(60000)
  if (proc$is_alive()) return(Inf)
  as.numeric(difftime(Sys.time(), sent, units = "secs"))
}

set.seed(27)
cat(sprintf("SIGINT latency (s), %d trials per problem; baseline = revision %s\n", trials,
            baseline_rev))
cat(sprintf("%-11s %14s %14s %14s %14s %9s\n", "problem", "baseline worst", "baseline med",
            "current worst", "current med", "worst b/c"))
for (name in names(problems)) {
  times <- list(baseline = numeric(0), current = numeric(0))
  for (k in seq_len(trials)) {
    delay <- stats::runif(1, 0.1, 4)
    for (build in sample(names(libs))) {
      times[[build]] <- c(times[[build]], latency(libs[[build]], problems[[name]], delay))
    }
  }
  worst <- vapply(times, function(t) max(t, na.rm = TRUE), numeric(1))
  med <- vapply(times, function(t) stats::median(t, na.rm = TRUE), numeric(1))
  cat(sprintf("%-11s %14.3f %14.3f %14.3f %14.3f %9.1f\n", name, worst[["baseline"]],
              med[["baseline"]], worst[["current"]], med[["current"]],
              worst[["baseline"]] / worst[["current"]]))
}
