# Many local runs from many starts, spread over whatever future backend the
# user has set up.  Process management is future's; this file only decides
# what each start runs, how results come back and how they are summarised.

#' Run a local method from many starts, in parallel where a plan allows
#'
#' For objectives with several local minima (mixture likelihoods,
#' calibration of simulators, Chebyquad-like problems) `multistart()` runs
#' [minimise()] from each of many start points and collects the answers.
#' The starts are independent, so they run side by side on whatever
#' backend of the \pkg{future} framework is set up with [future::plan()]:
#' `plan(multisession)` uses the cores of this machine,
#' `plan(cluster, workers = c("host1", "host2"))` other machines, and any
#' other future backend works the same way. Without \pkg{future.apply}
#' installed, or with the default `plan(sequential)`, the starts run one
#' after another in this session.
#'
#' @section Starts:
#' `starts` is either a matrix with one start per row (its column names, if
#' any, name the parameters), or a single whole number `k`. A number draws
#' `k` starts in the box `[lower, upper]`, which must then be finite, by
#' [latin_hypercube()]; the number of parameters is then the length of the
#' longer of `lower` and `upper` (so give bounds with one element per
#' parameter), and their names, if any, name the parameters. The bounds are
#' also passed to [minimise()], so a run with drawn starts uses
#' [bobyqa()]; to draw starts for an unconstrained method, call
#' `latin_hypercube()` yourself and pass the matrix.
#'
#' @section Random numbers:
#' Each start gets its own stream of L'Ecuyer-CMRG random numbers, drawn
#' from the session's generator when `multistart()` is called. An objective
#' that draws random numbers therefore gives the same results under
#' `set.seed()` whatever the backend, the number of workers or the
#' chunking, and whether or not \pkg{future.apply} is installed. The call
#' advances the session's generator; it leaves its kind unchanged.
#'
#' @section Progress:
#' Each finished start signals one step of a \pkg{progressr} progressor, also
#' from remote workers. Nothing is shown unless progress is asked for: wrap
#' the call in `progressr::with_progress()`, or set a global handler with
#' `progressr::handlers(global = TRUE)`.
#'
#' @section Failures:
#' An error at one start (from `fn`, or a start where `fn` is not finite)
#' does not stop the others: the start's row has `value` `NA` and the
#' error's message in `error`. Errors in the arguments themselves (a bad
#' `method`, `control` or bounds) are raised at once, before any start
#' runs.
#'
#' @section Workers:
#' Every worker must be able to load Quorvel: `plan(multisession)` starts
#' workers with this session's library paths; on other machines Quorvel must
#' be installed (for `parallelly::makeClusterPSOCK()` workers, the argument
#' `rscript_libs` sets their library paths). `fn`, `gr`, `hess` and the
#' arguments in `...` are sent to the workers along with the global
#' variables they use, as \pkg{future} always does.
#' Only the best run of each chunk sends its full result (with its path and
#' history) back; the others send their row of the table.
#'
#' Futures on local worker processes answer much faster when this session's
#' ends of their sockets send at once: call
#' `options(socketOptions = "no-delay")` before `plan(multisession)` or
#' `plan(cluster)` (R 4.1 or later). \pkg{parallelly} sets this option on the
#' workers' ends; without it at this end, each future can wait for a delayed
#' acknowledgement from its worker, some 40 ms or more on Linux. The first
#' `multistart()` of a session on such a plan without that option says so in
#' a message.
#'
#' @inheritParams minimise
#' @param starts a numeric matrix with one start point per row, or a single
#'   whole number of starts to draw in the finite box `[lower, upper]`.
#' @param ... further arguments passed to every user function, on every
#'   worker.
#' @param lower,upper bounds, recycled to the number of parameters: passed to
#'   [minimise()] (so finite bounds mean [bobyqa()]), and the box the starts
#'   are drawn in when `starts` is a number.
#' @param chunk_size `NULL`, or the number of starts each future runs (the
#'   last may run fewer). By default the starts are cut into two chunks of
#'   consecutive starts per worker (one chunk on a single worker), handed
#'   out as workers become free. Each future costs a round trip during
#'   which its worker idles: about 10-30 ms between local processes, a few
#'   hundred where the sockets hold back messages (see the Workers
#'   section), more over a network. With one chunk per worker the starts
#'   cannot be rebalanced, so the worker that drew the longer runs, or runs
#'   on a slower or busier core, sets the elapsed time while the others
#'   wait; with several, a worker that finishes early takes on the next
#'   chunk. Two per worker is the fewest that allows this. For 200 starts
#'   of about 10 ms on two cores (bench/multistart.R) two did as well as
#'   one, within the noise of a shared machine; four and eight lost a
#'   third and more to their extra round trips with the sockets
#'   `plan(multisession)` makes, and did no better than two with no-delay
#'   sockets. Set `chunk_size` smaller when runs differ widely in length or
#'   workers in speed and futures are cheap, larger (`k / workers` for one
#'   chunk each) when futures are dear. The results do not depend on it.
#'
#' @return An object of class `quorvel_multistart`, a list with
#' \describe{
#'   \item{`table`}{a data frame with one row per start, best first (by
#'     increasing `value`, or decreasing when `control$fnscale < 0`
#'     maximises; failures last): `start` (the row of the start matrix), `start_par`
#'     and `par` (matrices: the start and the final point), `value`,
#'     `convergence` (see [quorvel_result]), `evaluations` (calls of `fn`),
#'     `time` (seconds of the run on its worker) and `error` (the error
#'     message, `NA` when the run finished).}
#'   \item{`best`}{the full [quorvel_result] of the best run, or `NULL` when
#'     every start failed.}
#'   \item{`method`}{the method that ran.}
#'   \item{`elapsed`}{the seconds the whole call took.}
#'   \item{`workers`}{the number of workers of the plan used.}
#'   \item{`maximise`}{`TRUE` when the runs maximised.}
#' }
#' with methods `print()`, `summary()` (the distinct minima found and how
#' often each was reached) and `plot()`.
#'
#' @seealso [summary.quorvel_multistart()], [plot.quorvel_multistart()],
#'   [latin_hypercube()], [minimise()].
#' @examples
#' # Six-hump camel back: six local minima in the box.
#' camel <- function(x) {
#'   (4 - 2.1 * x[1]^2 + x[1]^4 / 3) * x[1]^2 + x[1] * x[2] + (-4 + 4 * x[2]^2) * x[2]^2
#' }
#' set.seed(1)
#' res <- multistart(20, camel, lower = c(-2, -1), upper = c(2, 1))
#' res
#' summary(res)
#' \donttest{
#' # The same on two local processes, with a progress bar.
#' if (requireNamespace("future.apply", quietly = TRUE) &&
#'     requireNamespace("progressr", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   progressr::with_progress(
#'     res <- multistart(20, camel, lower = c(-2, -1), upper = c(2, 1))
#'   )
#'   future::plan(old)
#' }
#' }
#' @export
multistart <- function(starts, fn, gr = NULL, hess = NULL, ..., method = NULL, lower = -Inf,
                       upper = Inf, control = list(), hessvec = NULL, chunk_size = NULL) {
  t0 <- proc.time()[["elapsed"]]
  check_function(fn, "fn")
  check_optional_function(gr, "gr")
  check_optional_function(hess, "hess")
  check_optional_function(hessvec, "hessvec")
  check_whole_number(chunk_size, "chunk_size", lower = 1, allow_null = TRUE)
  starts <- start_matrix(starts, lower, upper)
  n <- ncol(starts)
  bounds <- check_bounds(lower, upper, n)
  bounded <- any(is.finite(bounds$lower)) || any(is.finite(bounds$upper))
  if (!is.null(method)) method <- check_method(method, bounded, gr, hess, hessvec)
  planned <- if (is.null(method)) evident_method(bounded, gr, hess, hessvec) else method
  check_settings(planned, control, n)
  # The best run is the lowest, or the highest when fnscale < 0 maximises.
  sense <- if (isTRUE(control[["fnscale"]] < 0)) -1 else 1
  if (...length()) check_dots(method, list(fn, gr, hess, hessvec), ...)

  k <- nrow(starts)
  seeds <- start_seeds(k)
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = k)
  }
  runner <- start_runner(fn, gr, hess, hessvec, list(...), method, bounds$lower,
                         bounds$upper, control, progress)
  use_future <- requireNamespace("future.apply", quietly = TRUE)
  if (use_future) hint_socket_options()
  runs <- unpack_runs(dispatch_starts(starts, runner, seeds, chunk_size, use_future,
                                         chunk_packer(sense)))

  table <- start_table(starts, runs, sense)
  best <- NULL
  finished <- which(is.na(table$error))
  if (length(finished)) {
    best <- runs$results[[table$start[finished[1L]]]]
    attr(best, "objective") <- bind_functions(best$par, fn, NULL, NULL, NULL, ...)$fn
  } else {
    warning(sprintf("every start failed; the first error: %s", table$error[1L]), call. = FALSE)
  }
  methods_run <- unique(runs$method[!is.na(runs$method)])
  out <- list(table = table, best = best,
              method = if (length(methods_run)) methods_run else planned %||% NA_character_,
              elapsed = proc.time()[["elapsed"]] - t0,
              workers = if (use_future) future::nbrOfWorkers() else 1L,
              maximise = sense < 0)
  class(out) <- "quorvel_multistart"
  out
}

#' Space-filling start points: a Latin hypercube
#'
#' Draws `k` points in the box `[lower, upper]` so that, along every
#' coordinate, each of the `k` equal slices of the interval holds exactly
#' one point: the slices are assigned to the points by an independent random
#' permutation per coordinate, and each point lies uniformly at random within
#' its slice. Unlike `k` uniform draws, this never leaves a whole band of
#' one coordinate unexplored. The points follow from R's random number
#' generator, so `set.seed()` makes them reproducible.
#'
#' @param k the number of points, a whole number of at least 1.
#' @param lower,upper finite bounds; the longer one gives the number of
#'   coordinates, the shorter is recycled. Names of either name the columns.
#' @return A `k`-row matrix, one point per row.
#' @references McKay, M. D., Beckman, R. J. and Conover, W. J. (1979). A
#'   comparison of three methods for selecting values of input variables in
#'   the analysis of output from a computer code. Technometrics 21, 239-245.
#' @examples
#' set.seed(1)
#' latin_hypercube(5, lower = c(a = 0, b = -1), upper = c(1, 1))
#' @export
latin_hypercube <- function(k, lower, upper) {
  check_whole_number(k, "k", lower = 1)
  n <- max(length(lower), length(upper))
  bounds <- check_bounds(lower, upper, n)
  if (!all(is.finite(c(bounds$lower, bounds$upper)))) {
    stop("`lower` and `upper` must be finite to draw points between them.", call. = FALSE)
  }
  k <- as.integer(k)
  unit <- vapply(seq_len(n), function(j) (sample.int(k) - stats::runif(k)) / k, numeric(k))
  unit <- matrix(unit, k, n)
  out <- sweep(sweep(unit, 2L, bounds$upper - bounds$lower, `*`), 2L, bounds$lower, `+`)
  colnames(out) <- names(lower) %||% names(upper)
  out
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The starts as a numeric matrix, one per row; a number k draws k of them.
start_matrix <- function(starts, lower, upper) {
  if (is.data.frame(starts)) starts <- as.matrix(starts)
  if (is.numeric(starts) && is.null(dim(starts)) && length(starts) == 1L) {
    check_whole_number(starts, "starts", lower = 1)
    n <- max(length(lower), length(upper))
    if (!is.numeric(lower) || !is.numeric(upper) || anyNA(lower) || anyNA(upper) ||
        !all(is.finite(c(lower, upper)))) {
      stop(paste("`starts` is a number of starts to draw in [lower, upper], so `lower` and",
                 "`upper` must be finite: give finite bounds, one per parameter, or a",
                 "matrix of starts."), call. = FALSE)
    }
    return(latin_hypercube(starts, lower, upper))
  }
  if (!is.numeric(starts) || !is.matrix(starts) || nrow(starts) < 1L || ncol(starts) < 1L) {
    arg_error("starts", "a numeric matrix with one start per row, or a number of starts")
  }
  if (!all(is.finite(starts))) arg_error("starts", "finite (no NA, NaN or Inf)")
  storage.mode(starts) <- "double"
  starts
}

# The method minimise() will pick without evaluating fn, or NULL when the
# choice depends on what fn returns.
evident_method <- function(bounded, gr, hess, hessvec) {
  if (bounded) "bobyqa" else if (!is.null(hess)) "trust_region" else
    if (!is.null(gr) || !is.null(hessvec)) "steihaug" else NULL
}

# A bad `control` would fail every start alike, so it is checked once here.
# When the method is not known yet, the settings must suit one of the two
# candidates.
check_settings <- function(method, control, n) {
  if (!is.null(method)) return(invisible(method_settings(method, control, n)))
  ok <- tryCatch({
    method_settings("trust_region", control, n)
    TRUE
  }, error = function(e) FALSE)
  if (!ok) method_settings("newuoa", control, n)
  invisible()
}

# One L'Ecuyer-CMRG stream per start, seeded from the session's generator
# so that set.seed() fixes them all; the session's kind is put back.
start_seeds <- function(k) {
  seed0 <- sample.int(.Machine$integer.max, 1L)
  old_seed <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", old_seed, envir = globalenv()))
  # Putting .Random.seed back restores the kind as well.
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed0)
  seeds <- vector("list", k)
  s <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(k)) {
    seeds[[i]] <- s
    s <- parallel::nextRNGStream(s)
  }
  seeds
}

# The function each worker runs for one start.  It is built here, with only
# what a start needs in its environment, because that environment travels
# to the workers (the start points travel apart, each with its chunk).  A
# failure is caught and returned, so that the other starts go on.  What
# the table needs is returned apart from the full result, so that
# keep_best() can drop the latter.
start_runner <- function(fn, gr, hess, hessvec, dots, method, lower, upper, control,
                         progress) {
  force(fn)
  force(gr)
  force(hess)
  force(hessvec)
  force(dots)
  force(method)
  force(lower)
  force(upper)
  force(control)
  force(progress)
  function(par) {
    t0 <- proc.time()[["elapsed"]]
    args <- c(list(par, fn, gr, hess), dots,
              list(method = method, lower = lower, upper = upper, control = control,
                   hessvec = hessvec))
    res <- tryCatch(do.call(minimise, args), error = function(e) e)
    time <- proc.time()[["elapsed"]] - t0
    if (!is.null(progress)) progress()
    if (inherits(res, "error")) {
      return(list(error = conditionMessage(res), time = time,
                  par = rep(NA_real_, length(par))))
    }
    # The objective travels back only once, with the best result, not with
    # every start.
    attr(res, "objective") <- NULL
    list(par = res$par, value = res$value, convergence = res$convergence,
         evaluations = res$counts[["function"]], method = res$method, time = time,
         result = res)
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
  list(list(
    par = matrix(unlist(lapply(runs, function(r) r$par), use.names = FALSE),
                 nrow = length(runs), byrow = TRUE),
    value = column("value", NA_real_), convergence = column("convergence", NA_integer_),
    evaluations = column("evaluations", NA_integer_), method = column("method", NA_character_),
    time = column("time", NA_real_), error = column("error", NA_character_),
    kept = kept, results = lapply(runs[kept], function(r) r$result)
  ))
}

# pack_runs() for a run of the given sense, made apart from multistart()
# so that only `sense` travels with it to the workers.
chunk_packer <- function(sense) {
  force(sense)
  function(runs) pack_runs(runs, sense)
}

# The chunks' columns end to end; `results` holds the full results kept, at
# the positions of their starts.
unpack_runs <- function(chunks) {
  bind <- function(name) unlist(lapply(chunks, function(ch) ch[[name]]), use.names = FALSE)
  sizes <- vapply(chunks, function(ch) length(ch$value), integer(1))
  offsets <- cumsum(c(0L, sizes))[seq_along(chunks)]
  results <- vector("list", sum(sizes))
  for (j in seq_along(chunks)) results[offsets[j] + chunks[[j]]$kept] <- chunks[[j]]$results
  list(par = do.call(rbind, lapply(chunks, function(ch) ch$par)), value = bind("value"),
       convergence = bind("convergence"), evaluations = bind("evaluations"),
       method = bind("method"), time = bind("time"), error = bind("error"),
       results = results)
}

# Once per session: whether the hint below has been given.
hints <- new.env(parent = emptyenv())

# Futures on socket workers (plan(multisession), plan(cluster)) wait for
# delayed acknowledgements at this session's end of each socket unless it
# was made with the no-delay option, which costs tenths of a second per
# chunk (bench/multistart.R).  The sockets cannot be changed once made, so
# the user is told, once per session, how to make them right.
hint_socket_options <- function() {
  if (isTRUE(hints$socket_options)) return(invisible(FALSE))
  if (!inherits(future::plan("next"), "cluster")) return(invisible(FALSE))
  if (any(grepl("no-delay", getOption("socketOptions", ""), fixed = TRUE))) return(invisible(FALSE))
  hints$socket_options <- TRUE
  message("multistart(): the workers would answer faster if this session's sockets sent at ",
          "once: call options(socketOptions = \"no-delay\") before plan() (see ?multistart, ",
          "section Workers).")
  invisible(TRUE)
}

# Chunks per worker when `chunk_size` is NULL.  One chunk per worker leaves
# a fast worker idle while a slow one finishes its share; many chunks pay a
# round trip each, tens to hundreds of ms.  On 200 Chebyquad starts two
# did as well as one with either kind of socket, and four or more lost to
# the round trips (bench/multistart.R); two is the fewest that can balance,
# though only uneven runs: to make up for a core slower by a quarter,
# equal chunks need four or more per worker.
chunks_per_worker <- 2L

# The starts 1..k in consecutive chunks: of `chunk_size` starts (the last
# may be shorter), or else of near-equal size, a few per worker.  A single
# worker has nothing to balance.
start_chunks <- function(k, chunk_size, workers) {
  if (!is.null(chunk_size)) return(unname(split(seq_len(k), ceiling(seq_len(k) / chunk_size))))
  n_chunks <- if (workers <= 1) 1 else min(k, chunks_per_worker * workers)
  unname(split(seq_len(k), ceiling(seq_len(k) * n_chunks / k)))
}

# The function a future runs on one chunk.  It is made here, not inside
# dispatch_starts(), because a function travels to the workers with its
# environment, and there that would hold every start and seed.
chunk_runner <- function(runner, reduce) {
  force(runner)
  force(reduce)
  function(chunk) {
    old_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit({
      if (is.null(old_seed)) {
        if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
          rm(".Random.seed", envir = globalenv())
        }
      } else {
        assign(".Random.seed", old_seed, envir = globalenv())
      }
    })
    seed <- chunk$seed
    runs <- vector("list", nrow(chunk$starts))
    for (j in seq_along(runs)) {
      if (j > 1L) seed <- parallel::nextRNGStream(seed)
      assign(".Random.seed", seed, envir = globalenv())
      par <- chunk$starts[j, ]
      names(par) <- colnames(chunk$starts)
      runs[[j]] <- runner(par)
    }
    reduce(runs)
  }
}

# Runs the runner on each row of `starts`, one future per chunk through
# future.apply when it is there (every backend), or in this session
# otherwise.  Start i runs with seeds[[i]] either way; as these are
# consecutive streams, a chunk carries only its first and its worker steps
# on to the others.  `reduce` trims a chunk's runs before they are sent back.
# The seeds are set here rather than by future.apply so that a chunk is one
# future, whose runs `reduce` sees together.
dispatch_starts <- function(starts, runner, seeds, chunk_size, use_future, reduce = identity) {
  run_chunk <- chunk_runner(runner, reduce)
  k <- nrow(starts)
  index <- if (use_future) start_chunks(k, chunk_size, future::nbrOfWorkers()) else list(seq_len(k))
  chunks <- lapply(index, function(i) {
    list(starts = starts[i, , drop = FALSE], seed = seeds[[i[1L]]])
  })
  if (!use_future) return(run_chunk(chunks[[1L]]))
  # The generator is left as it was (run_chunk() puts it back), so future
  # need not guard it.
  out <- future.apply::future_lapply(chunks, run_chunk, future.seed = FALSE,
                                     future.chunk.size = 1L, future.packages = "Quorvel",
                                     future.label = "multistart-%d")
  unlist(out, recursive = FALSE)
}

# The table of runs, from the columns of unpack_runs().
start_table <- function(starts, runs, sense = 1) {
  k <- nrow(starts)
  finals <- runs$par
  dimnames(finals) <- list(NULL, colnames(starts))
  table <- data.frame(start = seq_len(k))
  table$start_par <- starts
  table$par <- finals
  table$value <- runs$value
  table$convergence <- runs$convergence
  table$evaluations <- runs$evaluations
  table$time <- runs$time
  table$error <- runs$error
  # Failed starts last, then best first; ties keep the order of the starts.
  ord <- order(!is.na(table$error), sense * table$value, na.last = TRUE)
  table <- table[ord, , drop = FALSE]
  rownames(table) <- NULL
  table
}

# Methods ------------------------------------------------------------------

#' @export
print.quorvel_multistart <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  tab <- x$table
  failed <- sum(!is.na(tab$error))
  cat_wrapped("Multistart: ", nrow(tab), " start", if (nrow(tab) != 1L) "s", " of ",
              method_words(x$method), " on ", x$workers, " worker",
              if (x$workers != 1L) "s", " in ", format(x$elapsed, digits = 3L), " s; ",
              failed, " failed")
  if (is.null(x$best)) {
    cat("No start finished.\n")
  } else {
    cat_wrapped("Best value:  ", format(x$best$value, digits = digits), " (start ",
                tab$start[1L], ", convergence ", x$best$convergence, ")")
    cat("Parameters:\n")
    print_vector(x$best$par, digits = digits)
  }
  shown <- utils::head(tab[c("start", "value", "convergence", "evaluations", "time", "error")], 6L)
  cat(sprintf("\nRuns by value (%d of %d shown):\n", nrow(shown), nrow(tab)))
  print(shown, digits = digits, row.names = FALSE)
  invisible(x)
}

# The method for a heading; unknown when every start failed before one was
# chosen.
method_words <- function(method) {
  if (all(is.na(method))) "minimise()" else paste(method, collapse = ", ")
}

#' Summarise a multistart run: the distinct minima and how often each was found
#'
#' Final points of the finished runs are grouped into minima (maxima when
#' the run maximised, with `control$fnscale < 0`): taking the runs best
#' first, a run joins the first minimum found so far whose
#' point (or value, with `by = "value"`) is within the tolerance of its own,
#' and otherwise opens a new one. Coordinates `a` and `b` are within the
#' tolerance when `|a - b| <= tol * max(1, |a|)`.
#'
#' @param object a result of [multistart()].
#' @param tol the tolerance, relative for numbers above 1 in size.
#' @param by `"par"` to tell minima apart by their points (minima of equal
#'   value at different points count separately), or `"value"` by their
#'   values only.
#' @param ... not used.
#' @return An object of class `summary.quorvel_multistart`: a list with
#'   `starts`, `finished`, `converged` (numbers of runs), `tol`, `by`,
#'   `minima` (a data frame, best first: `value`, `par` (matrix), `count`,
#'   the runs that reached it, `share` of the finished runs, and
#'   `first_start`, the start of its best run), `errors` (a table of the
#'   error messages) and `time` (the total seconds of the runs and the
#'   elapsed seconds of the call).
#' @export
summary.quorvel_multistart <- function(object, tol = 1e-4, by = c("par", "value"), ...) {
  check_number(tol, "tol", lower = 0)
  by <- match.arg(by)
  tab <- object$table
  ok <- tab[is.na(tab$error) & is.finite(tab$value), , drop = FALSE]
  group <- integer(nrow(ok))
  reps <- integer()
  close <- function(a, b) all(abs(a - b) <= tol * pmax(1, abs(a)))
  for (i in seq_len(nrow(ok))) {
    key <- if (by == "par") ok$par[i, ] else ok$value[i]
    found <- 0L
    for (g in seq_along(reps)) {
      rep_key <- if (by == "par") ok$par[reps[g], ] else ok$value[reps[g]]
      if (close(rep_key, key)) {
        found <- g
        break
      }
    }
    if (found == 0L) {
      reps <- c(reps, i)
      found <- length(reps)
    }
    group[i] <- found
  }
  count <- tabulate(group, nbins = length(reps))
  minima <- data.frame(value = ok$value[reps])
  minima$par <- ok$par[reps, , drop = FALSE]
  minima$count <- count
  minima$share <- if (nrow(ok)) count / nrow(ok) else numeric()
  minima$first_start <- ok$start[reps]
  errors <- table(tab$error[!is.na(tab$error)])
  out <- list(starts = nrow(tab), finished = sum(is.na(tab$error)),
              converged = sum(tab$convergence == 0L, na.rm = TRUE), tol = tol, by = by,
              minima = minima, errors = errors, method = object$method,
              time = c(runs = sum(tab$time), elapsed = object$elapsed),
              workers = object$workers, maximise = isTRUE(object$maximise))
  class(out) <- "summary.quorvel_multistart"
  out
}

#' @export
print.summary.quorvel_multistart <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  cat_wrapped("Multistart of ", method_words(x$method), ": ", x$starts, " starts, ",
              x$finished, " finished (", x$converged, " converged), ",
              x$starts - x$finished, " failed")
  cat_wrapped("Time: ", format(x$time[["runs"]], digits = 3L), " s of runs in ",
              format(x$time[["elapsed"]], digits = 3L), " s elapsed on ", x$workers,
              " worker", if (x$workers != 1L) "s")
  m <- nrow(x$minima)
  optima <- if (isTRUE(x$maximise)) "maxima" else "minima"
  cat_wrapped("Distinct ", optima, " (", if (x$by == "par") "points" else "values",
              " within tol = ", format(x$tol), "): ", m)
  if (m) {
    shown <- utils::head(x$minima, 10L)
    if (ncol(shown$par) > 6L) shown$par <- NULL
    print(shown, digits = digits, row.names = FALSE)
    if (m > nrow(shown)) cat(sprintf("... %d more %s\n", m - nrow(shown), optima))
  }
  if (length(x$errors)) {
    cat("Errors:\n")
    for (e in names(x$errors)) cat_wrapped("  ", x$errors[[e]], " x ", e)
  }
  invisible(x)
}

#' Plot a multistart run
#'
#' `"values"` plots the final values of the finished runs best first
#' (increasing, or decreasing for a maximisation) (on a log scale when they are positive and span several orders of
#' magnitude), so that plateaus show how often each minimum was reached.
#' `"starts"`, for two parameters, draws each start joined to its answer
#' over contours of the objective.
#'
#' @param x a result of [multistart()].
#' @param which `"values"`, `"starts"` or both (the default for two
#'   parameters).
#' @param grid_size points per axis of the contour grid.
#' @param n_levels number of contour levels.
#' @param ... further graphical arguments.
#' @return `x`, invisibly.
#' @export
plot.quorvel_multistart <- function(x, which = NULL, grid_size = 50L, n_levels = 25L, ...) {
  tab <- x$table
  n <- ncol(tab$par)
  if (is.null(which)) which <- if (n == 2L) c("values", "starts") else "values"
  which <- match.arg(which, c("values", "starts"), several.ok = TRUE)
  if ("starts" %in% which && n != 2L) {
    stop(sprintf('`which` = "starts" needs two parameters; this run has %d.', n), call. = FALSE)
  }
  ok <- tab[is.na(tab$error) & is.finite(tab$value), , drop = FALSE]
  if (nrow(ok) == 0L) stop("no start finished with a finite value: nothing to plot.", call. = FALSE)
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old))
  }
  if ("values" %in% which) {
    v <- ok$value
    log_y <- all(v > 0) && max(v) / min(v) > 1e3
    graphics::plot(seq_along(v), v, log = if (log_y) "y" else "", pch = 19, cex = 0.6,
                   xlab = "run, by value", ylab = "final value", ...)
  }
  if ("starts" %in% which) plot_starts_2d(x, ok, grid_size, n_levels, ...)
  invisible(x)
}

plot_starts_2d <- function(x, ok, grid_size, n_levels, ...) {
  pts <- rbind(ok$start_par, ok$par)
  pad <- function(r) r + c(-1, 1) * max(diff(r), 1e-8) * 0.05
  xr <- pad(range(pts[, 1L]))
  yr <- pad(range(pts[, 2L]))
  labels <- colnames(ok$par) %||% c("x[1]", "x[2]")
  graphics::plot(xr, yr, type = "n", xlab = labels[1L], ylab = labels[2L], ...)
  objective <- attr(x$best, "objective")
  if (!is.null(objective)) {
    gx <- seq(xr[1L], xr[2L], length.out = grid_size)
    gy <- seq(yr[1L], yr[2L], length.out = grid_size)
    z <- outer(gx, gy, Vectorize(function(a, b) {
      tryCatch(as.double(objective(c(a, b)))[1L], error = function(e) NA_real_)
    }))
    finite <- z[is.finite(z)]
    if (length(finite) > 1L) {
      levels <- unique(stats::quantile(finite, probs = seq(0, 1, length.out = n_levels)^2,
                                       names = FALSE))
      graphics::contour(gx, gy, z, levels = levels, drawlabels = FALSE, add = TRUE,
                        col = "grey70")
    }
  }
  graphics::segments(ok$start_par[, 1L], ok$start_par[, 2L], ok$par[, 1L], ok$par[, 2L],
                     col = "steelblue")
  graphics::points(ok$start_par[, 1L], ok$start_par[, 2L], pch = 1, cex = 0.6)
  graphics::points(ok$par[, 1L], ok$par[, 2L], pch = 19, cex = 0.8, col = "darkred")
  graphics::points(ok$par[1L, 1L], ok$par[1L, 2L], pch = 8, cex = 1.6, col = "darkgreen")
}
