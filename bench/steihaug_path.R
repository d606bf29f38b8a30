# What the record of a steihaug() run (control$path, on by default) costs on
# a small problem, where the per-run work around the solver matters most.
# Baseline: the same run with path = FALSE, timed in the same session with
# the two variants interleaved (each round times a batch of one, then a
# batch of the other, alternating which goes first), so that the machine's
# drift hits both alike.  Prints the median per-run times and the median,
# first and third quartile of the ratio within each round.
#
#   Rscript bench/steihaug_path.R            (against build/lib or the library)
suppressPackageStartupMessages(library(Quorvel))

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
hr <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)

problems <- list(
  "rosenbrock 2-D, differences of gr" = function(path)
    steihaug(c(-1.2, 1), fr, grr, control = list(path = path)),
  "rosenbrock 2-D, dense hess" = function(path)
    steihaug(c(-1.2, 1), fr, grr, hess = hr, control = list(path = path))
)

# Seconds per run of `run`, over a batch of `batch` runs.
per_run <- function(run, batch) {
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(batch)) run()
  (proc.time()[["elapsed"]] - start) / batch
}

compare <- function(run, rounds = 60L, batch = 30L) {
  with_path <- function() run(TRUE)
  without <- function() run(FALSE)
  for (i in 1:20) { with_path(); without() }  # warm up
  times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("path", "no_path")))
  for (r in seq_len(rounds)) {
    if (r %% 2L == 1L) {
      times[r, "path"] <- per_run(with_path, batch)
      times[r, "no_path"] <- per_run(without, batch)
    } else {
      times[r, "no_path"] <- per_run(without, batch)
      times[r, "path"] <- per_run(with_path, batch)
    }
  }
  med <- apply(times, 2L, stats::median)
  ratios <- stats::quantile(times[, "path"] / times[, "no_path"], c(0.5, 0.25, 0.75), names = FALSE)
  data.frame(path_ms = 1e3 * med[["path"]], no_path_ms = 1e3 * med[["no_path"]],
             ratio = ratios[1L], ratio_q25 = ratios[2L], ratio_q75 = ratios[3L])
}

out <- do.call(rbind, lapply(problems, compare))
cat("steihaug(): control$path = TRUE against the baseline path = FALSE (same session, interleaved)\n")
print(format(out, digits = 3L))
