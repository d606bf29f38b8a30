# How multistart()'s starts are run: in this session, or as futures on the
# workers of the user's plan, and how their results come back.  Process
# management is future's; this file decides what each future carries (one
# chunk of starts and only what those need), what it sends back (the
# table's columns and the chunk's best result), and what happens when a
# worker process dies.

# Seconds of the timing round: starts run in this session until they have
# taken this long (or all are done), which tells how long the rest would
# take.  The workers wait meanwhile, so it is kept short.
timing_round <- 0.02

# What handing the rest of the starts to the workers costs, in seconds, on
# top of the runs themselves: a future per chunk, its set-up on the worker
# and its result on the way back (a few tens of ms between local
# processes), the first future on a worker loading Quorvel there (0.4 s
# on a busy machine), and a margin for a worker slowed by other work.  The
# rest goes to the workers only when splitting it is expected to save more
# than this (bench/multistart.R).
dispatch_cost <- 0.3

# Seconds from launching a future to its chunk running on the worker,
# until one is measured.  Future sends each future as a message of some
# 35 KB; unless the session's sockets were opened with
# options(socketOptions = "no-delay"), its last piece waits for the
# worker's delayed acknowledgement, about 40 ms (bench/multistart.R).
future_latency <- 0.05

# Seconds between asking a future that is late whether it is done.
poll_gap <- 0.01

# One start, the `index`-th: minimise() from `par`, with the start's own
# journal when the job keeps a directory of them.  A failure is caught and
# returned, so that the other starts go on.  What the table needs is
# returned apart from the full result, so that keep_best() can drop the
# latter.
run_start <- function(job, par, index) {
  t0 <- proc.time()[["elapsed"]]
  control <- job$control
  if (!is.null(job$journal_dir)) control$journal <- start_journal(job$journal_dir, index)
  args <- c(list(par, job$fn, job$gr, job$hess), job$dots,
            list(method = job$method, lower = job$lower, upper = job$upper,
                 control = control, hessvec = job$hessvec))
  res <- tryCatch(do.call(minimise, args), error = function(e) e)
  time <- proc.time()[["elapsed"]] - t0
  if (inherits(res, "error")) {
    return(list(error = conditionMessage(res), time = time, par = rep(NA_real_, length(par))))
  }
  # The objective travels back only once, with the best result, not with
  # every start.
  attr(res, "objective") <- NULL
  list(par = res$par, value = res$value, convergence = res$convergence,
       evaluations = res$counts[["function"]], method = res$method, time = time,
       result = res)
}

# The starts of one chunk, one after another, start j with the j-th stream
# after `seed` (the streams of consecutive starts are consecutive, so a
# chunk carries only its first); `index` numbers them among all starts.
# The generator of the process running it is left as it was.  Returns the
# chunk packed for the way back.
run_chunk <- function(job, starts, seed, progress = NULL, index = seq_len(nrow(starts))) {
  old_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_seed(old_seed))
  runs <- vector("list", nrow(starts))
  for (j in seq_along(runs)) {
    if (j > 1L) seed <- parallel::nextRNGStream(seed)
    assign(".Random.seed", seed, envir = globalenv())
    par <- starts[j, ]
    names(par) <- colnames(starts)
    runs[[j]] <- run_start(job, par, index[[j]])
    if (!is.null(progress)) progress()
  }
  pack_runs(runs, job$sense)
}

restore_seed <- function(old_seed) {
  if (!is.null(old_seed)) {
    assign(".Random.seed", old_seed, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

# Of a chunk's runs, only the best keeps its full result: the others' paths
# and histories (most of a result's size, and of what a worker sends back)
# are not needed, since the best of all is the best of its own chunk.
# "Best" is the order of the table: by value times `sense` (-1 when
# maximising), ties to the earlier start.
keep_best <- function(runs, sense = 1) {
  finished <- which(vapply(runs, function(r) is.null(r$error), logical(1)))
  if (length(finished) > 1L) {
    values <- vapply(runs[finished], function(r) r$value, numeric(1))
    best <- finished[order(sense * values, na.last = TRUE)[1L]]
    for (j in setdiff(finished, best)) runs[[j]]$result <- NULL
  }
  runs
}

# A chunk's runs as columns, a few times smaller to send back than one list
# per run, with the full result of the chunk's best run only.
pack_runs <- function(runs, sense = 1) {
  runs <- keep_best(runs, sense)
  column <- function(name, missing) unlist(lapply(runs, function(r) r[[name]] %||% missing))
  kept <- which(!vapply(runs, function(r) is.null(r$result), logical(1)))
  list(
    par = matrix(unlist(lapply(runs, function(r) r$par), use.names = FALSE),
                 nrow = length(runs), byrow = TRUE),
    value = column("value", NA_real_), convergence = column("convergence", NA_integer_),
    evaluations = column("evaluations", NA_integer_), method = column("method", NA_character_),
    time = column("time", NA_real_), error = column("error", NA_character_),
    kept = kept, results = lapply(runs[kept], function(r) r$result)
  )
}

# The starts `index`, each failed with `message`: what a chunk lost with its
# worker leaves in the table.
failed_chunk <- function(index, n, message) {
  k <- length(index)
  list(par = matrix(NA_real_, k, n), value = rep(NA_real_, k),
       convergence = rep(NA_integer_, k), evaluations = rep(NA_integer_, k),
       method = rep(NA_character_, k), time = rep(NA_real_, k), error = rep(message, k),
       kept = integer(), results = list())
}

# The packed chunks as the columns of all k starts, in the order of the
# starts; `results` holds the full results kept, at their starts' places.
# `pieces` is a list of list(index, packed).
unpack_runs <- function(pieces, k, n) {
  out <- failed_chunk(seq_len(k), n, NA_character_)
  out$results <- vector("list", k)
  for (p in pieces) {
    for (col in c("value", "convergence", "evaluations", "method", "time", "error")) {
      out[[col]][p$index] <- p$packed[[col]]
    }
    out$par[p$index, ] <- p$packed$par
    out$results[p$index[p$packed$kept]] <- p$packed$results
  }
  out$kept <- NULL
  out
}

# The number of workers of the user's plan; 1 without the future package.
plan_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(1L)
  future::nbrOfWorkers()
}

# Runs every start and returns their columns (unpack_runs()) with the
# number of workers that ran them.
#  - With `chunk_size` given, the starts go in chunks of that size, one
#    future each, whatever the plan.
#  - Otherwise, on a plan of one worker (plan(sequential), or no future
#    package) they run in this session.
#  - Otherwise see timed_dispatch().
# Start i runs with seeds[[i]] wherever it runs, so the results do not
# depend on any of this.
dispatch_starts <- function(starts, job, seeds, chunk_size = NULL, progress = NULL) {
  k <- nrow(starts)
  workers <- plan_workers()
  ran <- if (!is.null(chunk_size) && requireNamespace("future", quietly = TRUE)) {
    chunks <- start_chunks(seq_len(k), chunk_size, workers)
    list(pieces = run_futures(chunks, starts, job, seeds, progress, workers), workers = workers)
  } else if (workers <= 1) {
    list(pieces = run_in_session(seq_len(k), starts, job, seeds, progress), workers = 1L)
  } else {
    timed_dispatch(starts, job, seeds, progress, workers)
  }
  list(runs = unpack_runs(ran$pieces, k, ncol(starts)), workers = ran$workers)
}

# The starts `index` in this session, each a chunk of its own.
run_in_session <- function(index, starts, job, seeds, progress) {
  lapply(index, function(i) {
    list(index = i, packed = run_chunk(job, starts[i, , drop = FALSE], seeds[[i]], progress, i))
  })
}

# A timing round runs the first starts here; when the rest is too short to
# gain from the workers it runs here too, with a message of class
# quorvel_message_sequential, and else share_starts() spreads it over the
# workers and this session.
timed_dispatch <- function(starts, job, seeds, progress, workers) {
  k <- nrow(starts)
  t0 <- proc.time()[["elapsed"]]
  pieces <- list()
  done <- 0L
  while (done < k && proc.time()[["elapsed"]] - t0 < timing_round) {
    done <- done + 1L
    pieces <- c(pieces, run_in_session(done, starts, job, seeds, progress))
  }
  rest <- seq_len(k)[-seq_len(done)]
  per_start <- (proc.time()[["elapsed"]] - t0) / done
  saving <- if (length(rest)) per_start * length(rest) * (1 - 1 / min(workers, length(rest))) else 0
  if (saving <= dispatch_cost) {
    quorvel_inform(sprintf(paste(
      "multistart(): the %d starts take about %.2g s here, too little to gain from %s",
      "workers; they ran in this session."), k, per_start * k, format(workers)),
      class = "sequential")
    rest_pieces <- run_in_session(rest, starts, job, seeds, progress)
    return(list(pieces = c(pieces, rest_pieces), workers = 1L))
  }
  list(pieces = c(pieces, share_starts(rest, starts, job, seeds, progress, workers, per_start)),
       workers = workers)
}

# Runs the starts `pool` on the workers and in this session at the same
# time (guided self-scheduling: Polychronopoulos and Kuck, IEEE Trans.
# Computers 36(12), 1987, with this session as one more processor).  Each
# worker that is free gets the next chunk of consecutive starts from the
# front of the pool, of half its share of what is left; this session runs
# single starts from the back while fewer workers than the plan has are
# computing (a worker is not computing until a future's latency after its
# launch), and else waits, so as not to add a process to those the plan
# was sized for.  The first chunk of each worker is short and this
# session does not wait until as many chunks are back as there are
# workers: a fresh worker first loads Quorvel (a second or more on a busy
# machine), and a long first chunk would keep the others waiting for it.  So a worker waiting for its future's message, or loading
# Quorvel, costs no core while this session computes, chunks shrink as the pool empties so that everyone
# finishes at about the same time (chunk_length()), and workers or starts slower than
# others are evened out.  When a worker process dies no further chunk is
# launched and this session stops taking starts; the lost and the
# remaining starts go to recover_starts().
share_starts <- function(pool, starts, job, seeds, progress, workers, per_start) {
  s <- new.env(parent = emptyenv())
  s$pool <- pool
  s$running <- list()
  s$pieces <- list()
  s$lost <- list()
  s$error <- NULL
  s$work <- c(seconds = per_start, starts = 1)
  s$latency <- future_latency
  s$launched <- 0L
  s$returned <- 0L
  shared <- shared_globals(job, progress)
  repeat {
    collect_chunks(s, wait = FALSE)
    while (is.null(s$error) && length(s$running) < workers && length(s$pool)) {
      size <- chunk_length(s, workers)
      if (size == 0L) break
      launch_next(s, size, starts, seeds, shared)
    }
    if (!is.null(s$error) || !length(s$pool)) break
    if (s$returned >= workers && computing(s) >= workers) {
      wait_for_chunk(s)
      next
    }
    i <- s$pool[length(s$pool)]
    s$pool <- s$pool[-length(s$pool)]
    piece <- run_in_session(i, starts, job, seeds, progress)
    s$pieces <- c(s$pieces, piece)
    add_work(s, piece[[1L]]$packed$time)
  }
  collect_chunks(s, wait = TRUE)
  if (is.null(s$error)) return(s$pieces)
  c(s$pieces, recover_starts(s, starts, job, seeds, progress, workers))
}

# The number of workers computing: those whose chunk is past the latency
# of its future and not known to be done.
computing <- function(s) {
  now <- proc.time()[["elapsed"]]
  sum(vapply(s$running, function(r) now >= r$launched + s$latency, logical(1)))
}

# Sleeps until the first chunk is due to be asked about.  (Waiting in
# resolved() instead would wake for every progress signal a worker relays.)
wait_for_chunk <- function(s) {
  due <- min(vapply(s$running, function(r) r$next_poll, numeric(1)))
  Sys.sleep(max(poll_gap, due - proc.time()[["elapsed"]]))
}

# The mean seconds a start has taken so far, here and on the workers.
start_seconds <- function(s) s$work[["seconds"]] / s$work[["starts"]]

add_work <- function(s, times) {
  times <- times[!is.na(times)]
  s$work <- s$work + c(sum(times), length(times))
}

# The length of the next worker's chunk.  If this session and the workers
# that can take part were all to finish at the same time T, each worker
# would start its last chunk after the latency of a future, so that
#   T = (work in the pool + what running chunks still have to do
#        + one latency per worker) / (workers + 1),
# and this worker's share is T less one latency.  Early on it gets half of
# that (but at least two latencies' worth), leaving the rest to even out
# later; near the end the whole share, as one more future would cost
# another latency.  0 when the share is less than one start: this session
# then runs the rest, as the worker could not finish it sooner.
chunk_length <- function(s, workers) {
  per_start <- start_seconds(s)
  pooled <- length(s$pool)
  now <- proc.time()[["elapsed"]]
  busy <- sum(vapply(s$running, function(r) {
    max(0, r$launched + s$latency + length(r$index) * per_start - now)
  }, numeric(1)))
  taking_part <- min(workers, pooled)
  share <- (pooled * per_start + busy + taking_part * s$latency) / (taking_part + 1) - s$latency
  if (share < per_start) return(0L)
  if (share > 2 * s$latency) share <- max(share / 2, 2 * s$latency)
  if (s$launched < workers) share <- min(share, 2 * s$latency)
  as.integer(min(pooled, max(1, round(share / per_start))))
}

# Launches the first `size` starts of the pool as one future.  A future
# that cannot be launched (its worker is gone) counts as lost.
launch_next <- function(s, size, starts, seeds, shared) {
  index <- s$pool[seq_len(size)]
  s$pool <- s$pool[-seq_len(size)]
  f <- tryCatch(launch_chunk(index, starts, seeds, shared), FutureError = function(e) e)
  if (inherits(f, "FutureError")) {
    s$error <- s$error %||% f
    s$lost <- c(s$lost, list(list(index = index, ran = FALSE)))
    return(invisible())
  }
  s$launched <- s$launched + 1L
  now <- proc.time()[["elapsed"]]
  expected <- s$latency + size * start_seconds(s)
  s$running <- c(s$running, list(list(future = f, index = index, launched = now,
                                       next_poll = now + expected / 2)))
  invisible()
}

# Takes in the chunks whose futures are done (all of them, waiting, when
# `wait`): their pieces, the time their starts took, and the latency seen
# (the time from launch to collection beyond the runs; it also holds the
# wait for this session to look, so it errs long, and a fresh worker's
# loading of Quorvel: the shortest seen counts).  Asking a future
# whether it is done costs this session about 0.4 ms, so a chunk is asked
# about only from half-way to its expected end on, at intervals halving
# towards that end and then every `poll_gap` seconds.
collect_chunks <- function(s, wait) {
  still <- list()
  for (r in s$running) {
    now <- proc.time()[["elapsed"]]
    if (!wait && now < r$next_poll) {
      still <- c(still, list(r))
      next
    }
    done <- wait || tryCatch(future::resolved(r$future, timeout = 0),
                             FutureError = function(e) TRUE)
    if (!done) {
      expected <- r$launched + s$latency + length(r$index) * start_seconds(s)
      r$next_poll <- now + max(poll_gap, (expected - now) / 2)
      still <- c(still, list(r))
      next
    }
    packed <- tryCatch(future::value(r$future), FutureError = function(e) e)
    if (inherits(packed, "FutureError")) {
      s$error <- s$error %||% packed
      s$lost <- c(s$lost, list(list(index = r$index, ran = TRUE)))
      next
    }
    s$pieces <- c(s$pieces, list(list(index = r$index, packed = packed)))
    add_work(s, packed$time)
    seen <- max(0, proc.time()[["elapsed"]] - r$launched - sum(packed$time, na.rm = TRUE))
    s$latency <- if (s$returned == 0L) seen else min(s$latency, seen)
    s$returned <- s$returned + 1L
  }
  s$running <- still
  invisible()
}

# After a worker process died: the workers are restarted; a start that ran
# alone on the dead worker is lost for good, the starts of a longer lost
# chunk run again one per future, and the starts not yet run go out one
# chunk per worker (run_futures()).
recover_starts <- function(s, starts, job, seeds, progress, workers) {
  alone <- vapply(s$lost, function(l) l$ran && length(l$index) == 1L, logical(1))
  final <- unlist(lapply(s$lost[alone], function(l) l$index))
  again <- c(as.list(unlist(lapply(s$lost[!alone], function(l) l$index))),
             start_chunks(s$pool, NULL, workers))
  restart_workers()
  run_futures(again, starts, job, seeds, progress, workers, lost = final %||% integer(),
              first_loss = s$error)
}

# The future that runs one chunk.  Everything it needs travels inside its
# expression, as one task object; only the global variables the user's
# functions use go as future globals, which future puts where a function
# defined at top level looks for them, in the global environment of the
# worker.  (A cluster future exports each global in a round trip of its
# own, so the task is not one of them.)
launch_chunk <- function(index, starts, seeds, shared) {
  task <- c(shared$task, list(starts = starts[index, , drop = FALSE], seed = seeds[[index[1L]]],
                             index = index))
  future::future(as.call(list(run_task, task)), substitute = FALSE, globals = shared$globals,
                 packages = shared$packages, seed = FALSE, label = "multistart")
}

# What a chunk's future runs.
run_task <- function(task) run_chunk(task$job, task$starts, task$seed, task$progress, task$index)

# What every chunk's future carries: the task's common part (the job and
# the progressor) and the global variables the user's functions use, found
# once here rather than for every future, with the packages they need.
shared_globals <- function(job, progress) {
  user <- list2env(job[c("fn", "gr", "hess", "hessvec", "dots")],
                   parent = environment(job$fn) %||% globalenv())
  found <- future::getGlobalsAndPackages(quote(list(fn, gr, hess, hessvec, dots)),
                                         envir = user, globals = TRUE)
  extra <- found$globals[setdiff(names(found$globals),
                                 c("fn", "gr", "hess", "hessvec", "dots"))]
  list(task = list(job = job, progress = progress), globals = as.list(extra),
       packages = unique(c("Quorvel", found$packages)))
}

# Runs the chunks as futures, all launched before any is waited for.  A
# chunk whose worker process dies (a FutureError) loses only its own
# starts: once the other chunks are in, the plan's workers are restarted
# and the lost starts run again one per future, at most one per worker at
# a time, so that a start is recorded as failed only when it stopped a
# worker of its own; a warning of class quorvel_warning_worker_lost says
# which starts those were.  `lost` and `first_loss` carry losses found
# before (share_starts()) into that warning.
run_futures <- function(chunks, starts, job, seeds, progress, workers, lost = integer(),
                        first_loss = NULL) {
  shared <- shared_globals(job, progress)
  pieces <- list()
  waves <- if (length(chunks)) list(chunks) else list()
  while (length(waves)) {
    wave <- waves[[1L]]
    waves <- waves[-1L]
    outcome <- collect_futures(wave, starts, seeds, shared)
    pieces <- c(pieces, outcome$pieces)
    if (!length(outcome$lost)) next
    first_loss <- first_loss %||% outcome$error
    restart_workers()
    lost_chunks <- wave[outcome$lost]
    # A start alone on its own worker is lost for good; the others (a
    # longer chunk, or a future that met a worker another had killed) get
    # another chance.
    final <- lengths(lost_chunks) == 1L & length(wave) <= workers
    lost <- c(lost, unlist(lost_chunks[final]))
    retry <- as.list(unlist(lost_chunks[!final]))
    waves <- c(waves, unname(split(retry, ceiling(seq_along(retry) / workers))))
  }
  if (length(lost)) {
    pieces <- c(pieces, list(worker_lost(sort(lost), ncol(starts), first_loss)))
  }
  pieces
}

# The starts `lost` as failed, with a warning that names them.
worker_lost <- function(lost, n, error) {
  why <- sprintf("the worker process running this start stopped (%s)", conditionMessage(error))
  several <- length(lost) > 1L
  quorvel_warn(sprintf(paste(
    "multistart(): start%s %s stopped the worker process running %s and %s recorded as",
    "failed; the workers were restarted and the other starts finished."),
    if (several) "s" else "", paste(lost, collapse = ", "), if (several) "them" else "it",
    if (several) "are" else "is"),
    class = "worker_lost", starts = lost, condition = error)
  list(index = lost, packed = failed_chunk(lost, n, why))
}

# Launches the chunks and waits for each; returns the pieces that came back
# and the positions of the chunks whose worker died, with the first error.
collect_futures <- function(chunks, starts, seeds, shared) {
  futures <- vector("list", length(chunks))
  error <- NULL
  lost <- integer()
  for (j in seq_along(chunks)) {
    futures[[j]] <- tryCatch(launch_chunk(chunks[[j]], starts, seeds, shared),
                             FutureError = function(e) e)
  }
  pieces <- list()
  for (j in seq_along(chunks)) {
    packed <- if (inherits(futures[[j]], "FutureError")) futures[[j]] else {
      tryCatch(future::value(futures[[j]]), FutureError = function(e) e)
    }
    if (inherits(packed, "FutureError")) {
      error <- error %||% packed
      lost <- c(lost, j)
    } else {
      pieces <- c(pieces, list(list(index = chunks[[j]], packed = packed)))
    }
  }
  list(pieces = pieces, lost = lost, error = error)
}

# Setting the plan again starts its workers afresh; a plan whose worker
# died cannot run another future on it.
restart_workers <- function() {
  stack <- future::plan("list")
  future::plan(stack)
  invisible()
}
