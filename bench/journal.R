# What a journal costs (control$journal), side by side in one session:
#
#   Rscript bench/journal.R [rounds]
#
# Baseline: the same run without a journal.  Measured: a run writing a new
# journal (every call recorded and flushed), and a run replaying a whole
# journal (no call of the user's functions).  The modes alternate within
# each round; the ratios are medians over the rounds.  Cheap objectives,
# so the ratios show the journal's own work per call at its largest: with
# an objective that takes a second, both are near 1.  Uses build/lib
# (make install).
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
.libPaths(c(file.path(bench_dir, "..", "build", "lib"), .libPaths()))
library(Quorvel)
args <- commandArgs(TRUE)
rounds <- if (length(args)) as.integer(args[1]) else 15L

chained <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
chained_gr <- function(x) {
  n <- length(x)
  t <- x[-1] - x[-n]^2
  c(-400 * x[-n] * t - 2 * (1 - x[-n]), 0) + c(0, 200 * t)
}
chained_hv <- function(x, v) {
  n <- length(x)
  h11 <- 1200 * x[-n]^2 - 400 * x[-1] + 2
  h12 <- -400 * x[-n]
  c(h11 * v[-n] + h12 * v[-1], 0) + c(0, h12 * v[-n] + 200 * v[-1])
}
rosen_list <- function(x) {
  d <- x[2] - x[1]^2
  list(value = 100 * d^2 + (1 - x[1])^2,
       gradient = c(-400 * x[1] * d - 2 * (1 - x[1]), 200 * d),
       hessian = matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2))
}
runs <- list(
  "trust_region, Rosenbrock n = 2" = function(journal) {
    trust_region(c(-1.2, 1), rosen_list, control = list(journal = journal))
  },
  "steihaug + hessvec, chained Rosenbrock n = 20" = function(journal) {
    steihaug(rep(c(-1.2, 1), 10), chained, chained_gr, hessvec = chained_hv,
             control = list(journal = journal))
  },
  "newuoa, chained Rosenbrock n = 6" = function(journal) {
    newuoa(rep(c(-1.2, 1), 3), chained, control = list(journal = journal))
  })

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

cat(sprintf("journal cost, %d rounds; ratios to the same run without a journal\n", rounds))
cat(sprintf("%-46s %10s %8s %12s %12s\n", "run", "counts", "records", "writing", "replaying"))
for (name in names(runs)) {
  run <- runs[[name]]
  full <- tempfile(fileext = ".journal")
  reference <- run(full)
  times <- matrix(NA_real_, rounds, 3L, dimnames = list(NULL, c("none", "write", "replay")))
  for (r in seq_len(rounds)) {
    fresh <- tempfile(fileext = ".journal")
    # Repeated so that each timing is well above the clock's resolution.
    times[r, "none"] <- elapsed(for (k in 1:5) run(NULL))
    times[r, "write"] <- elapsed(for (k in 1:5) {
      unlink(fresh)
      run(fresh)
    })
    times[r, "replay"] <- elapsed(for (k in 1:5) run(full))
    unlink(fresh)
  }
  replayed <- run(full)
  stopifnot(identical(replayed$par, reference$par), identical(replayed$counts, reference$counts))
  records <- length(readLines(full)) - 4L
  unlink(full)
  ratio <- function(mode) stats::median(times[, mode] / times[, "none"])
  cat(sprintf("%-46s %10d %8d %12.2f %12.2f\n", name, sum(reference$counts, na.rm = TRUE),
              records, ratio("write"), ratio("replay")))
}
