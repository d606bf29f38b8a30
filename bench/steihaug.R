# Benchmarks of steihaug().  Run with `Rscript bench/steihaug.R` from the
# package root against an installed Quorvel (and a C compiler, for part A).
#
# A. The solver's own share of the time on large sparse problems: chained
#    Rosenbrock in product mode through the C entry point, with the time
#    inside the callbacks measured by a monotonic clock in the callbacks
#    themselves (bench/steihaug_chained.c, compiled here).  Baseline: the
#    callbacks' time in the same run.
# B. steihaug() against optim(method = "L-BFGS-B") and optim(method = "CG")
#    with the gradient, on the problems of bench/problems.R.  Baseline: the
#    L-BFGS-B time on the same problem in the same run.
suppressPackageStartupMessages(library(Quorvel))
options(width = 200)

bench_dir <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
})
source(file.path(bench_dir, "problems.R"))

# ---- A. chained Rosenbrock through the C entry point -----------------------

compile_chained <- function() {
  build <- tempfile("steihaug-bench")
  dir.create(build)
  file.copy(file.path(bench_dir, "steihaug_chained.c"), build)
  old <- setwd(build)
  on.exit(setwd(old))
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", system.file("include", package = "Quorvel")))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "steihaug_chained.c"),
                 stdout = TRUE, stderr = TRUE)
  lib <- file.path(build, paste0("steihaug_chained", .Platform$dynlib.ext))
  if (!file.exists(lib)) stop(paste(out, collapse = "\n"))
  dyn.load(lib)
}

part_a <- function(sizes = c(1e4, 1e5), maxit = 100L, repeats = 3L) {
  compile_chained()
  rows <- lapply(sizes, function(n) {
    runs <- lapply(seq_len(repeats), function(i)
      .Call("bench_chained_rosenbrock", as.integer(n), maxit, 1e-6))
    best <- runs[[which.min(vapply(runs, `[[`, 0, "total"))]]
    solver <- best$total - best$callbacks
    data.frame(n = n, iterations = best$iterations, fn = best$fn, gr = best$gr,
               hessvec = best$hessvec, total_s = best$total, callbacks_s = best$callbacks,
               solver_s = solver, solver_share_pct = 100 * solver / best$total,
               solver_per_callback = solver / best$callbacks)
  })
  do.call(rbind, rows)
}

# ---- B. steihaug() against optim() -----------------------------------------

# Seconds per run: repeated until a quarter second has passed.
time_per_run <- function(run) {
  reps <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    run()
    reps <- reps + 1L
    elapsed <- proc.time()[["elapsed"]] - start
    if (elapsed >= 0.25) break
  }
  elapsed / reps
}

methods <- list(
  "L-BFGS-B" = function(p) {
    r <- optim(p$start, p$fn, p$gr, method = "L-BFGS-B", control = list(maxit = 10000L))
    list(par = r$par, fn = r$counts[["function"]], gr = r$counts[["gradient"]], hv = 0)
  },
  "CG" = function(p) {
    r <- optim(p$start, p$fn, p$gr, method = "CG", control = list(maxit = 10000L))
    list(par = r$par, fn = r$counts[["function"]], gr = r$counts[["gradient"]], hv = 0)
  },
  "steihaug" = function(p) {
    r <- steihaug(p$start, p$fn, p$gr, hessvec = p$hessvec, control = list(maxit = 10000L))
    list(par = r$par, fn = r$counts[["function"]], gr = r$counts[["gradient"]], hv = r$hessvec_count)
  }
)

part_b <- function() {
  rows <- list()
  for (name in names(problems)) {
    p <- problems[[name]]
    baseline <- NA_real_
    for (method in names(methods)) {
      res <- methods[[method]](p)
      seconds <- time_per_run(function() methods[[method]](p))
      if (method == "L-BFGS-B") baseline <- seconds
      rows[[length(rows) + 1L]] <- data.frame(
        problem = name, n = length(p$start), method = method, fn = res$fn, gr = res$gr,
        hessvec = res$hv, f_minus_min = p$fn(res$par) - p$minimum,
        gradnorm = sqrt(sum(p$gr(res$par)^2)), ms = 1000 * seconds,
        time_vs_lbfgsb = seconds / baseline)
    }
  }
  do.call(rbind, rows)
}

fmt <- function(df) {
  num <- vapply(df, is.double, TRUE)
  df[num] <- lapply(df[num], function(v) signif(v, 3))
  df
}

cat("== A. chained Rosenbrock, product mode, C entry point (100 iterations,",
    "best of 3)\n   baseline: time inside the callbacks of the same run\n")
print(fmt(part_a()), row.names = FALSE)
cat("\n== B. steihaug() vs optim(), gradient given (defaults otherwise, maxit 10000)\n",
    "  baseline: optim(method = \"L-BFGS-B\") on the same problem\n")
print(fmt(part_b()), row.names = FALSE)
