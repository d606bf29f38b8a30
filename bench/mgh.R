# trust_region() on the unconstrained problems of Moré, Garbow & Hillstrom
# (ACM TOMS 7, 1981) at their standard sizes and starts, plus extended
# Rosenbrock and extended Powell at n = 100 and 1000:
#   Rscript bench/mgh.R            (QUORVEL_MGH_SMALL=1 skips n = 1000)
#
# For each problem, with maxit = 1000 and value_tol = pred_tol = 1e-14:
# solved or not (gradient norm <= 1e-6 max(1, |f|), or f within 1e-8 of the
# published minimum), iterations, objective calls, the largest trial step
# over its radius, and how the run ended; then the same with the default
# settings, where every run must be either solved or report that it did not
# converge (code != 0); then the first settings again with rinit = "cauchy".
# The problems are those of tests/testthat/helper-mgh.R.
library(Quorvel)

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
source(file.path(bench_dir, "..", "tests", "testthat", "helper-mgh.R"))

sizes <- if (nzchar(Sys.getenv("QUORVEL_MGH_SMALL"))) 100 else c(100, 1000)
problems <- c(mgh_problems(),
              lapply(sizes, mgh_extended_rosenbrock), lapply(sizes, mgh_extended_powell))

counted <- function(fn) {
  calls <- 0L
  list(fn = function(x) {
    calls <<- calls + 1L
    fn(x)
  }, calls = function() calls)
}

run_one <- function(problem, control) {
  f <- counted(problem$fn)
  res <- trust_region(problem$start, f$fn, control = control)
  list(res = res, calls = f$calls(), solved = mgh_solved(problem, res),
       ratio = mgh_step_ratio(res))
}

report <- function(control, label) {
  cat(sprintf("\n%s\n", label))
  cat(sprintf("%-22s %5s %6s %5s %6s %14s %12s %s\n", "problem", "n", "solved", "iter",
              "calls", "step/rad", "f", "convergence"))
  rows <- lapply(problems, function(p) {
    o <- run_one(p, control)
    cat(sprintf("%-22s %5d %6s %5d %6d %14.12g %12.5g %d %s\n", p$name, p$n,
                if (o$solved) "yes" else "NO", o$res$iterations, o$calls, o$ratio,
                o$res$value, o$res$convergence, o$res$message))
    data.frame(solved = o$solved, ratio = o$ratio, code = o$res$convergence)
  })
  rows <- do.call(rbind, rows)
  cat(sprintf("solved %d of %d; largest step/radius %.12g; reported converged but not solved: %d\n",
              sum(rows$solved), nrow(rows), max(rows$ratio),
              sum(rows$code == 0L & !rows$solved)))
  invisible(rows)
}

report(list(maxit = 1000, value_tol = 1e-14, pred_tol = 1e-14),
       "maxit = 1000, value_tol = pred_tol = 1e-14")
report(list(maxit = 1000), "maxit = 1000, default tolerances")
report(list(maxit = 1000, value_tol = 1e-14, pred_tol = 1e-14, rinit = "cauchy"),
       "maxit = 1000, value_tol = pred_tol = 1e-14, first radius the Cauchy step's length")
