# multistart() on one core and on two local worker processes, in the same run.
#
#   Rscript bench/multistart.R [reps]
#
# 1. Speed-up: 200 BOBYQA starts of Chebyquad (n = 6) in [0, 1]^6 under
#    plan(sequential) and under plan(multisession, workers = 2), with the
#    default chunking and with 1, 2, 4 and 8 chunks per worker.  Baseline:
#    the sequential run.  Sequential and parallel runs alternate `reps`
#    times (default 3) because the speed of a shared machine drifts; the
#    ratio of the summed times is reported.  The workers are started and
#    have run both jobs once before any timing, as in a session that reuses
#    its plan, and the order of the chunkings turns from rep to rep.
# 2. Capacity, in the same reps: two other worker processes (pinned to
#    cores 0 and 1 with taskset where it exists) each run the whole
#    sequential job at the same time.  Worker j takes t_j, so it does 1/t_j
#    jobs a second while both cores are busy; split perfectly between them
#    the job would take 1 / (1/t_0 + 1/t_1), so the largest speed-up over
#    the sequential run, which took T_s, is T_s (1/t_0 + 1/t_1) (summed
#    over reps).  That is 2 only when both cores, both busy, run as fast as
#    the sequential run did; a slower core, or other work on the machine,
#    lowers it, and a sequential run slowed by other work raises it.  Also
#    shown against the faster worker, 1 + t_fast / t_slow, at most 2.  The
#    parallel efficiency is achieved / allowed (over the sequential run).
# 3. Dispatch: 1000 starts of a trivial objective, runs so quick that the
#    cost of sending starts and results weighs most, for 1 to 16 chunks per
#    worker.  The share lost is 1 - (T_sequential / 2) / T_two_workers: the
#    part of the parallel run's time that two ideal workers would not need.
#    The same runs on one worker, which cannot lose time to another, give
#    the cost per future: (T_one_worker - T_sequential) / futures.
# 4. Sockets: everything above both with the sockets plan(multisession)
#    makes and with this session's ends of them set to send at once
#    (options(socketOptions = "no-delay") before plan(); columns "no-delay"
#    and "_nd").  The parallelly version installed here sets that option on
#    the workers' ends only; at this end Nagle's algorithm then holds back
#    the tail of each message to a worker (a future's expression alone is
#    tens of KB) until the worker's delayed acknowledgement, ~40 ms on
#    Linux, and more than one such wait can fall in one future.
# The load average is printed before and after: with other work on the
# machine the ratios are depressed.  Where Linux schedules by autogroup
# (/proc/sys/kernel/sched_autogroup_enabled), all processes of one session,
# this script's workers included, share one slice of the cores: while other
# sessions keep the cores busy, two workers get no more time than one, and
# the capacity measured in 2. shows it.
suppressPackageStartupMessages(library(Quorvel))
source(local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
  file.path(here, "dfo_problems.R")
}))
if (!requireNamespace("future.apply", quietly = TRUE) ||
    !requireNamespace("parallelly", quietly = TRUE)) {
  cat("future.apply or parallelly is not installed: nothing to compare.\n")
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
k <- 200L
set.seed(2024)
cheby_starts <- latin_hypercube(k, rep(0, n), rep(1, n))
cheby_run <- function(chunk_size = NULL) {
  set.seed(1)
  multistart(cheby_starts, chebyquad, lower = rep(0, n), upper = rep(1, n),
             chunk_size = chunk_size)
}
trivial <- function(x) sum(x^2)
trivial_run <- function(chunk_size = NULL) {
  set.seed(1)
  multistart(1000, trivial, lower = c(-1, -1), upper = c(1, 1),
             control = list(rhoend = 1e-3), chunk_size = chunk_size)
}
# What a run computed, not how long it took: equal across plans and
# chunkings, the best run's full result included.
# (The objective bound to the best result is a new closure each time.)
computed <- function(res) {
  best <- res$best
  attr(best, "objective") <- NULL
  list(res$table[names(res$table) != "time"], best)
}

sequential_plan <- function() future::plan(future::sequential)
# multisession with one worker would run in this process, so one worker is
# a one-process cluster.  `no_delay` sets this session's ends of the
# sockets to send at once.
parallel_plan <- function(workers = 2L, no_delay = FALSE) {
  old <- options(socketOptions = if (no_delay) "no-delay")
  on.exit(options(old))
  if (workers == 1L) {
    future::plan(future::cluster, workers = 1L)
  } else {
    future::plan(future::multisession, workers = workers)
  }
  # Starts the workers, loads Quorvel in them and runs both jobs once
  # before anything is timed: a fresh worker's first runs are slower.
  invisible(trivial_run())
  invisible(cheby_run())
}

# Two processes for the capacity, pinned one per core where taskset exists.
capacity_cluster <- parallelly::makeClusterPSOCK(2L)
pids <- unlist(parallel::clusterCall(capacity_cluster, Sys.getpid))
taskset <- Sys.which("taskset")
pinned <- nzchar(taskset) && parallel::detectCores() >= 2L && all(vapply(0:1, function(j) {
  system2(taskset, c("-p", "-c", j, pids[j + 1L]), stdout = FALSE, stderr = FALSE) == 0L
}, logical(1)))
parallel::clusterExport(capacity_cluster, c("chebyquad", "cheby_starts", "n"))
invisible(parallel::clusterEvalQ(capacity_cluster, suppressPackageStartupMessages(library(Quorvel))))
# Both workers run the sequential job at once; each times its own run.
capacity <- function() {
  unlist(parallel::clusterCall(capacity_cluster, function() {
    t0 <- proc.time()[["elapsed"]]
    set.seed(1)
    multistart(cheby_starts, chebyquad, lower = rep(0, n), upper = rep(1, n))
    proc.time()[["elapsed"]] - t0
  }))
}
invisible(capacity())

# 1, 2 and 4. Chebyquad, alternating.
per_worker <- c(1L, 2L, 4L, 8L)
chunk_sizes <- c(list(default = NULL),
                 setNames(as.list(as.integer(ceiling(k / (2L * per_worker)))),
                          paste(per_worker, "per worker")))
sockets <- c(default = FALSE, "no-delay" = TRUE)
times <- array(NA_real_, c(reps, length(chunk_sizes), length(sockets)),
               dimnames = list(NULL, names(chunk_sizes), names(sockets)))
t_seq <- cap_0 <- cap_1 <- numeric(reps)
same <- TRUE
for (r in seq_len(reps)) {
  sequential_plan()
  t_seq[r] <- elapsed(a <- cheby_run())
  for (so in names(sockets)) {
    parallel_plan(no_delay = sockets[[so]])
    # The order of the chunkings turns from rep to rep, so that none is
    # always the first run on fresh workers.
    order <- (seq_along(chunk_sizes) + r - 2L) %% length(chunk_sizes) + 1L
    for (ch in names(chunk_sizes)[order]) {
      times[r, ch, so] <- elapsed(b <- cheby_run(chunk_sizes[[ch]]))
      same <- same && identical(computed(a), computed(b))
    }
  }
  sequential_plan()
  cap <- capacity()
  cap_0[r] <- cap[1L]
  cap_1[r] <- cap[2L]
}
parallel::stopCluster(capacity_cluster)

cat(sprintf("\nChebyquad n = %d, %d BOBYQA starts, %d reps: %.2f s sequential (summed)\n",
            n, k, reps, sum(t_seq)))
total <- apply(times, c(2L, 3L), sum)
cat("speed-up over the sequential run (summed times), by chunking and sockets:\n")
print(sum(t_seq) / total, digits = 3)
cat(sprintf("default chunking: %s starts; results identical across plans and chunkings: %s\n",
            paste(lengths(Quorvel:::start_chunks(k, NULL, 2L)), collapse = " "), same))
cat(sprintf(paste0("\nCapacity: the sequential job on two processes at once (%s), seconds ",
                   "per rep:\n"), if (pinned) "pinned to cores 0 and 1" else "not pinned"))
print(cbind(t_0 = cap_0, t_1 = cap_1, sequential = t_seq), digits = 3)
allowed <- sum(t_seq) / sum(1 / (1 / cap_0 + 1 / cap_1))
# The same bound against the faster of the two instead of the sequential
# run: at most 2, and free of the load the sequential runs happened to meet.
fast <- pmin(cap_0, cap_1)
cat(sprintf(paste("relative speed of the two cores (t_0 / t_1): %.2f; largest speed-up they",
                  "allow: %.2f over the sequential run, %.2f over the faster core\n"),
            sum(cap_0) / sum(cap_1), allowed, sum(fast) / sum(1 / (1 / cap_0 + 1 / cap_1))))
for (so in names(sockets)) {
  achieved <- sum(t_seq) / total["default", so]
  cat(sprintf("%s sockets, default chunking: speed-up %.2f, parallel efficiency %.2f\n",
              so, achieved, achieved / allowed))
}
s <- summary(b, tol = 1e-6, by = "value")
cat(sprintf("evaluations per start: median %d; distinct minimum values: %d; best value %.3g\n",
            as.integer(stats::median(b$table$evaluations)), nrow(s$minima), b$best$value))

# 3 and 4. Dispatch with a trivial objective, on two workers and on one:
# one worker cannot lose time to the other, so there the whole excess over
# the sequential run is the cost of sending starts and results.  The
# sequential time is the mean of a run before and one after.
per_worker <- c(1L, 2L, 4L, 8L, 16L)
trivial_sizes <- as.integer(ceiling(1000 / (2L * per_worker)))
sequential_plan()
t_base <- elapsed(a <- trivial_run())
timed <- function(workers, no_delay = FALSE) {
  parallel_plan(workers, no_delay)
  vapply(trivial_sizes, function(size) {
    t <- elapsed(b <- trivial_run(size))
    same <<- same && identical(computed(a), computed(b))
    t
  }, numeric(1))
}
t_two <- timed(2L)
t_one <- timed(1L)
t_two_nd <- timed(2L, no_delay = TRUE)
t_one_nd <- timed(1L, no_delay = TRUE)
sequential_plan()
t_base <- (t_base + elapsed(trivial_run())) / 2
futures <- as.integer(ceiling(1000 / trivial_sizes))
cat(sprintf("\n1000 starts of sum(x^2), n = 2: %.2f s sequential; results identical: %s\n",
            t_base, same))
share_lost <- function(t) 1 - (t_base / 2) / t
ms_per_future <- function(t) 1000 * pmax(0, t - t_base) / futures
print(data.frame(chunks_per_worker = per_worker, futures = futures,
                 two_workers = t_two, share_lost = share_lost(t_two),
                 one_worker = t_one, ms_per_future = ms_per_future(t_one),
                 two_no_delay = t_two_nd, share_lost_nd = share_lost(t_two_nd),
                 ms_per_future_nd = ms_per_future(t_one_nd)),
      digits = 3, row.names = FALSE)
cat(sprintf("\nload average at end: %s\n", paste(load_average(), collapse = " ")))
