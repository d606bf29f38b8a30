# How multistart()'s starts are run: in this session, or as futures on the
# workers of the user's plan, and how their results come back.  Process
# management is future's; this file decides what each future carries (one
# chunk of starts and only what those need), what it sends back (the
# table's columns and the chunk's best result), and what happens when a
# worker process dies.

# Seconds of the timing round: starts run in this session until they have
# taken this long (or all are done), which tells how long the rest would
# take.
timing_round <- 0.05

# What handing the rest of the starts to the workers costs, in seconds, on
# top of the runs themselves: a future per worker, its globals, its set-up
# on the worker and its result on the way back (a few tens of ms between
# local processes, more when the session's sockets hold back small
# messages), and a margin for a worker slowed by other work.  The rest goes
# to the workers only when splitting it is expected to save more than this
# (bench/multistart.R).
dispatch_cost <- 0.3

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
# quorvel_message_sequential, and else it goes to the workers, one chunk
# each.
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
  chunks <- start_chunks(rest, NULL, workers)
  list(pieces = c(pieces, run_futures(chunks, starts, job, seeds, progress, workers)),
       workers = workers)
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
# which starts those were.
run_futures <- function(chunks, starts, job, seeds, progress, workers) {
  shared <- shared_globals(job, progress)
  pieces <- list()
  lost <- integer()
  first_loss <- NULL
  waves <- list(chunks)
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
