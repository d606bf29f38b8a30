# multistart() on two local worker processes against this session alone,
# and against what the machine offers, in the same run.
#
#   Rscript bench/multistart.R [reps]
#
# Job: 200 BOBYQA starts of Chebyquad (n = 6) in [0, 1]^6, default settings
# and default session options (no socketOptions).  Each rep, interleaved:
#  - sequential: the job under plan(sequential) in this session (baseline);
#  - multistart: the job under plan(multisession, workers = 2), default
#    chunking (the workers are started and warmed up by one run first);
#  - capacity: two plain R processes (a PSOCK cluster) run the sequential
#    job, first one alone, then both at once.  Two processes at once do
#    2 / t_both jobs a second against 1 / t_one for one, so the machine
#    offers a speed-up of 2 t_one / t_both.
# Printed: the summed times of each, the speed-up of multistart() over the
# sequential run, the capacity, and their ratio (the share of what the
# machine offers that multistart() reaches), plus the load average.
#
# Then, once, where the time goes on two workers (default sockets unless
# said): the round trip of an empty future (the per-future set-up) and of
# one with five small globals (future exports each in a round trip of its
# own, which is why multistart() sends none), with no-delay sockets too; finding the user's globals and their size per
# future; what a chunk sends back, trimmed (the chunk's best result in full)
# and untrimmed; progress signals relayed from the workers; chunking (one
# chunk per worker against four); and the sockets for the whole job.
#
# On a machine others use (load average above 0) all ratios are depressed
# and noisy: read them with the load average printed beside them.
suppressPackageStartupMessages(library(Quorvel))
source(local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
  file.path(here, "dfo_problems.R")
}))
if (!requireNamespace("future", quietly = TRUE) ||
    !requireNamespace("parallelly", quietly = TRUE)) {
  cat("future or parallelly is not installed: nothing to compare.\n")
  quit(save = "no")
}
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L

load_average <- function() {
  if (file.exists("/proc/loadavg")) paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                                          collapse = " ") else NA
}
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
quiet <- function(expr) suppressMessages(expr, classes = "quorvel_message_sequential")
cat(sprintf("cores: %d; load average at start: %s\n", parallel::detectCores(), load_average()))

n <- 6L
k <- 200L
set.seed(2024)
cheby_starts <- latin_hypercube(k, rep(0, n), rep(1, n))
cheby_run <- function(chunk_size = NULL) {
  set.seed(1)
  multistart(cheby_starts, chebyquad, lower = rep(0, n), upper = rep(1, n),
             chunk_size = chunk_size)
}
# What a run computed, not how long it took (the objective bound to the
# best result is a new closure each time).
computed <- function(res) {
  best <- res$best
  attr(best, "objective") <- NULL
  list(res$table[names(res$table) != "time"], best)
}
two_workers <- function(no_delay = FALSE) {
  old <- options(socketOptions = if (no_delay) "no-delay")
  on.exit(options(old))
  future::plan(future::multisession, workers = 2L)
  invisible(quiet(cheby_run()))
}

capacity_cluster <- parallelly::makeClusterPSOCK(2L)
parallel::clusterExport(capacity_cluster, c("chebyquad", "cheby_starts", "n"))
invisible(parallel::clusterEvalQ(capacity_cluster, suppressPackageStartupMessages(library(Quorvel))))
plain_job <- function() {
  t0 <- proc.time()[["elapsed"]]
  set.seed(1)
  multistart(cheby_starts, chebyquad, lower = rep(0, n), upper = rep(1, n))
  proc.time()[["elapsed"]] - t0
}
one_alone <- function() parallel::clusterCall(capacity_cluster[1L], plain_job)[[1L]]
both_at_once <- function() max(unlist(parallel::clusterCall(capacity_cluster, plain_job)))
invisible(both_at_once())

t_seq <- t_par <- t_one <- t_both <- numeric(reps)
loads <- character(reps)
same <- TRUE
for (r in seq_len(reps)) {
  loads[r] <- load_average()
  future::plan(future::sequential)
  t_seq[r] <- elapsed(a <- cheby_run())
  t_one[r] <- one_alone()
  two_workers()
  t_par[r] <- elapsed(b <- quiet(cheby_run()))
  same <- same && identical(computed(a), computed(b)) && b$workers == 2L
  future::plan(future::sequential)
  t_both[r] <- both_at_once()
}
speed_up <- t_seq / t_par
capacity <- 2 * t_one / t_both
cat(sprintf("\nChebyquad n = %d, %d BOBYQA starts, %d reps (median evaluations per start %d)\n",
            n, k, reps, as.integer(stats::median(b$table$evaluations))))
print(data.frame(load_average = loads, sequential = t_seq, multistart_2 = t_par,
                 speed_up = speed_up, one_alone = t_one, both_at_once = t_both,
                 capacity = capacity, ratio = speed_up / capacity),
      digits = 3, row.names = FALSE)
cat(sprintf(paste("summed: speed-up %.2f (sequential %.2f s / two workers %.2f s); capacity %.2f;",
                  "ratio %.2f; results identical: %s\n"),
            sum(t_seq) / sum(t_par), sum(t_seq), sum(t_par), 2 * sum(t_one) / sum(t_both),
            (sum(t_seq) / sum(t_par)) / (2 * sum(t_one) / sum(t_both)), same))
parallel::stopCluster(capacity_cluster)

# Where the time goes.
cat("\nWhere the time goes on two workers:\n")
costs <- list()
for (nd in c(FALSE, TRUE)) {
  two_workers(no_delay = nd)
  invisible(future::value(future::future(NULL)))
  g1 <- g2 <- g3 <- g4 <- g5 <- 1
  costs[[if (nd) "no_delay" else "default"]] <- c(
    round_trip_ms = 1000 * elapsed(for (i in 1:20) future::value(future::future(NULL))) / 20,
    five_globals_ms = 1000 * elapsed(for (i in 1:20) {
      future::value(future::future(c(g1, g2, g3, g4, g5)))
    }) / 20,
    job_s = min(elapsed(quiet(cheby_run())), elapsed(quiet(cheby_run()))),
    four_per_worker_s = elapsed(cheby_run(chunk_size = k / 8)))
}
costs <- do.call(rbind, costs)
print(costs, digits = 3)
job <- list(fn = chebyquad, gr = NULL, hess = NULL, hessvec = NULL, dots = list(),
            method = NULL, lower = rep(0, n), upper = rep(1, n), control = list(), sense = 1)
found_ms <- 1000 * elapsed(for (i in 1:10) shared <- Quorvel:::shared_globals(job, NULL)) / 10
chunk <- Quorvel:::run_chunk(job, cheby_starts[1:100, ], Quorvel:::start_seeds(1L)[[1L]])
untrimmed <- Quorvel:::run_chunk(job, cheby_starts[1:100, ], Quorvel:::start_seeds(1L)[[1L]])
untrimmed$results <- lapply(seq_len(100), function(i) chunk$results[[1L]])
cat(sprintf(paste("globals: found in %.1f ms once per call, %.0f KB per future;",
                  "a chunk of 100 starts sends back %.0f KB (%.0f KB untrimmed)\n"),
            found_ms, length(serialize(shared$task, NULL)) / 1024,
            length(serialize(chunk, NULL)) / 1024, length(serialize(untrimmed, NULL)) / 1024))
if (requireNamespace("progressr", quietly = TRUE)) {
  two_workers()
  quiet_handler <- progressr::handler_void()
  t_plain <- elapsed(quiet(cheby_run()))
  t_progress <- elapsed(progressr::with_progress(quiet(cheby_run()),
                                                 handlers = quiet_handler, enable = TRUE))
  cat(sprintf("progress signals (one per start, relayed): %.2f s with, %.2f s without\n",
              t_progress, t_plain))
}
future::plan(future::sequential)
cat(sprintf("\nload average at end: %s\n", load_average()))
