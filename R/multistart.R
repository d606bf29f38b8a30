# Many local runs from many starts, spread over whatever future backend the
# user has set up: the front end (checks, the result).  The starts are in
# multistart-starts.R, how they run in multistart-dispatch.R, print(),
# summary() and plot() in multistart-methods.R.

#' Run a local method from many starts, in parallel where a plan allows
#'
#' For objectives with several local minima (mixture likelihoods,
#' calibration of simulators, Chebyquad-like problems) `multistart()` runs
#' [minimise()] from each of many start points and collects the answers.
#' The starts are independent, so they run side by side on whatever
#' backend of the \pkg{future} framework is set up with [future::plan()]:
#' `plan(multisession)` uses the cores of this machine,
#' `plan(cluster, workers = c("host1", "host2"))` other machines, and any
#' other future backend works the same way. Without \pkg{future}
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
#' chunking, and whether or not \pkg{future} is installed. The call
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
#' runs. When every start fails there is no best result, and a warning of
#' class `quorvel_warning_all_failed` says so.
#'
#' A worker process that dies (the objective crashed it, or it was killed)
#' loses only the starts it was running: once the other workers are done,
#' the plan's workers are started afresh (by setting the plan again) and
#' the starts it lost run again one at a time; those that stop their
#' worker again are recorded as failed, with the reason in `error`, and a
#' warning of class `quorvel_warning_worker_lost` (field `starts`) says
#' which. The session and its plan stay usable.
#'
#' @section Journal:
#' With `control$journal` (see [quorvel_control]) naming a directory (made
#' when missing), each start keeps a journal of its own there,
#' `start-<i>.journal` for the start in row `i` of the start matrix. Call
#' `multistart()` again with the same arguments and directory after a
#' crash, an interrupt or a killed session: each start replays its journal,
#' so a start that had finished calls none of the user's functions, one cut
#' short calls them only for the evaluations its journal lacks, and the
#' result is that of a call never interrupted (but for `time` and
#' `elapsed`). Starts drawn from a number depend on the random numbers: call
#' [set.seed()] with the same seed before both calls, or the journals are
#' refused as records of other starts (each such start then fails, with the
#' reason in `error`). The workers must reach the directory by the same path
#' (a plan on this machine, or a shared file system).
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
#' By default (`chunk_size = NULL`) on a plan of two or more workers, the
#' first starts run in this session as a timing round (about 0.02 s). When
#' the remaining starts would take too little time to gain from the
#' workers, less than the cost of sending them out and back (about 0.3 s
#' of saving), they run in this session too, and a message of class
#' `quorvel_message_sequential` says so (silence it with
#' `suppressMessages(..., classes = "quorvel_message_sequential")`).
#' Otherwise this session and the workers share them: each free worker gets
#' a future with the next chunk of consecutive starts, of a length that
#' shrinks as fewer starts are left, while this session runs single starts
#' from the end whenever a worker is not computing (its future is on the
#' way, or a fresh worker is loading Quorvel) and otherwise waits. So a
#' worker waiting for its future costs little, runs of uneven length and
#' workers of uneven speed even out, and all finish at about the same time.
#' An objective must therefore be able to run in this session too.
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
#'   last may run fewer), on any plan, without a timing round; this session
#'   then only waits. By default the starts are run as the Workers section
#'   says: in this session when the job is small, else shared between the
#'   workers and this session. Each future costs a round trip and a set-up
#'   on its worker (tens of ms between local processes: about 50 ms unless
#'   `options(socketOptions = "no-delay")` was set before `plan()`, as
#'   future's message for a future is large enough to wait for the worker's
#'   acknowledgement), more over a network. The results do not depend on it.
#' @return An object of class `quorvel_multistart`, a list with
#' \describe{
#'   \item{`table`}{a data frame with one row per start, best first (by
#'     increasing `value`, or decreasing when `control$fnscale < 0`
#'     maximises; failures last): `start` (the row of the start matrix),
#'     `start_par` and `par` (matrices: the start and the final point), `value`,
#'     `convergence` (see [quorvel_result]), `evaluations` (calls of `fn`),
#'     `time` (seconds of the run on its worker) and `error` (the error
#'     message, `NA` when the run finished).}
#'   \item{`best`}{the full [quorvel_result] of the best run, or `NULL` when
#'     every start failed.}
#'   \item{`method`}{the method that ran.}
#'   \item{`elapsed`}{the seconds the whole call took.}
#'   \item{`workers`}{the number of workers the starts ran on: those of the
#'     plan, or 1 when they ran in this session.}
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
#' if (requireNamespace("future", quietly = TRUE) &&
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
  journal_dir <- journal_directory(control)
  if (!is.null(journal_dir)) control$journal <- NULL
  job <- list(fn = fn, gr = gr, hess = hess, hessvec = hessvec, dots = list(...),
              method = method, lower = bounds$lower, upper = bounds$upper, control = control,
              sense = sense, journal_dir = journal_dir)
  ran <- dispatch_starts(starts, job, seeds, chunk_size, progress)
  runs <- ran$runs

  table <- start_table(starts, runs, sense)
  best <- NULL
  finished <- which(is.na(table$error))
  if (length(finished)) {
    best <- runs$results[[table$start[finished[1L]]]]
    # The objective with the bounds, as a single run keeps it for its plot.
    attr(best, "objective") <- keep_objective(plot_objective(
      bind_functions(best$par, fn, NULL, NULL, NULL, ...)$fn, bounds$lower, bounds$upper))
  } else {
    quorvel_warn(sprintf("every start failed; the first error: %s", table$error[1L]),
                 class = "all_failed")
  }
  methods_run <- unique(runs$method[!is.na(runs$method)])
  out <- list(table = table, best = best,
              method = if (length(methods_run)) methods_run else planned %||% NA_character_,
              elapsed = proc.time()[["elapsed"]] - t0,
              workers = ran$workers,
              maximise = sense < 0)
  class(out) <- "quorvel_multistart"
  out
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

# control$journal of multistart() names a directory (made when missing)
# that holds one journal per start; returned as an absolute path, which
# workers on this machine share.  NULL without a journal.
journal_directory <- function(control) {
  path <- if (is.list(control)) control[["journal"]]
  if (is.null(path)) return(NULL)
  if (file.exists(path) && !dir.exists(path)) {
    arg_error("control$journal", "the path of a directory for multistart() (one journal per start)")
  }
  if (!dir.exists(path) && !dir.create(path, recursive = TRUE, showWarnings = FALSE)) {
    quorvel_abort(sprintf("`control$journal`: the directory %s cannot be created.", path),
                  "bad_input", argument = "control$journal")
  }
  normalizePath(path)
}

# The journal of start `index` in the directory `dir`.
start_journal <- function(dir, index) file.path(dir, sprintf("start-%d.journal", index))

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
