# multistart() on one core and on two local worker processes, in the same run.
#
#   Rscript bench/multistart.R [reps]
#
# 1. Speed-up: 200 BOBYQA starts of Chebyquad (n = 6) in [0, 1]^6 under
#    plan(sequential) and under plan(multisession, workers = 2).  Baseline:
#    the sequential run.  The two alternate `reps` times (default 3) because
#    the speed of a shared machine drifts; the ratio of the summed times is
#    reported, with each pair's own ratio.  The workers are started and have
#    loaded Quorvel before any timing, as in a session that reuses its plan.
# 2. Dispatch: 1000 starts of a trivial objective, runs so quick that the
#    cost of sending starts and results weighs most.  The share
#    lost is 1 - (T_sequential / 2) / T_multisession: the part of the
#    parallel run's time that two ideal workers would not need.  It is shown
#    for three chunkings: five starts per future, 125 (four chunks per worker)
#    and the default, one chunk per worker.  The same runs on one worker
#    give the dispatch alone, 1 - T_sequential / T_one_worker, free of any
#    competition between workers for the cores, and the time per future.
# The load average is printed before and after: with other work on the
# machine the ratios are depressed.  Where Linux schedules by autogroup
# (/proc/sys/kernel/sched_autogroup_enabled), all processes of one session,
# this script's workers included, share one slice of the cores: while other
# sessions keep the cores busy, two workers get no more time than one, and
# only a quiet machine shows the speed-up.
suppressPackageStartupMessages(library(Quorvel))
source(local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
  file.path(here, "dfo_problems.R")
}))
if (!requireNamespace("future.apply", quietly = TRUE)) {
  cat("future.apply is not installed: nothing to compare.\n")
  quit(save = "no")
}
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L

load_average <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3] else NA
}
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
cat(sprintf("cores: %d; load average at start: %s\n", parallel::detectCores(),
            paste(load_average(), collapse = " ")))

n <- 6L
cheby_run <- function() {
  set.seed(2024)
  multistart(200, chebyquad, lower = rep(0, n), upper = rep(1, n))
}
trivial <- function(x) sum(x^2)
trivial_run <- function(chunk_size = NULL) {
  set.seed(1)
  multistart(1000, trivial, lower = c(-1, -1), upper = c(1, 1),
             control = list(rhoend = 1e-3), chunk_size = chunk_size)
}

sequential_plan <- function() future::plan(future::sequential)
# multisession with one worker would run in this process, so one worker is
# a one-process cluster.
parallel_plan <- function(workers = 2L) {
  if (workers == 1L) {
    future::plan(future::cluster, workers = 1L)
  } else {
    future::plan(future::multisession, workers = workers)
  }
  # Starts the workers and loads Quorvel in them before anything is timed.
  invisible(multistart(4, trivial, lower = c(-1, -1), upper = c(1, 1)))
}

# 1. Chebyquad, alternating.
times <- matrix(NA_real_, reps, 2L, dimnames = list(NULL, c("sequential", "multisession")))
same <- TRUE
for (r in seq_len(reps)) {
  sequential_plan()
  times[r, 1L] <- elapsed(a <- cheby_run())
  parallel_plan()
  times[r, 2L] <- elapsed(b <- cheby_run())
  same <- same && identical(a$table[names(a$table) != "time"], b$table[names(b$table) != "time"])
}
cat("\nChebyquad n = 6, 200 BOBYQA starts (seconds):\n")
print(cbind(times, speed_up = times[, 1L] / times[, 2L]), digits = 3)
cat(sprintf("speed-up (summed times): %.2f; results identical: %s\n",
            sum(times[, 1L]) / sum(times[, 2L]), same))
# Chebyquad is symmetric under permutations of x, so minima are told apart
# by value.
s <- summary(b, tol = 1e-6, by = "value")
cat(sprintf("evaluations per start: median %d; distinct minimum values: %d; best value %.3g\n",
            as.integer(stats::median(b$table$evaluations)), nrow(s$minima), b$best$value))

# 2. Dispatch with a trivial objective, on two workers and on one: one
# worker cannot lose time to the other, so there the whole excess over the
# sequential run is the cost of sending starts and results.
chunkings <- list("5 starts per future" = 5L, "125 starts per future" = 125L,
                  "default: 1 chunk per worker" = NULL)
n_futures <- function(chunk, workers) if (is.null(chunk)) workers else 1000L %/% chunk
sequential_plan()
t_seq <- elapsed(trivial_run())
timed <- function(workers) {
  parallel_plan(workers)
  vapply(chunkings, function(chunk) elapsed(trivial_run(chunk)), numeric(1))
}
t_two <- timed(2L)
t_one <- timed(1L)
future::plan(future::sequential)
futures_one <- vapply(chunkings, n_futures, integer(1), workers = 1L)
cat(sprintf("\n1000 starts of sum(x^2), n = 2: %.2f s sequential\n", t_seq))
print(data.frame(chunking = names(chunkings),
                 futures = vapply(chunkings, n_futures, integer(1), workers = 2L),
                 two_workers = t_two, share_lost = 1 - (t_seq / 2) / t_two,
                 one_worker = t_one, dispatch_share = 1 - t_seq / t_one,
                 ms_per_future = 1000 * pmax(0, t_one - t_seq) / futures_one),
      digits = 3, row.names = FALSE)
cat(sprintf("\nload average at end: %s\n", paste(load_average(), collapse = " ")))
