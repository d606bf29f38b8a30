# What a failure of the user's functions does to a run.
#
# Each run has a guard, an environment shared by the runner, the wrappers of
# the user's functions and the native bindings:
# - the run's finishing evaluation (the final call at the answer) is made
#   under a handler (natively, final_call.h; or by trust_region()'s R
#   caller): the run is over, so a failure there is kept as `condition` and
#   the result is returned with a warning carrying it; the same for the
#   Hessian asked for with hessian = TRUE;
# - with control$on_error = "return", `inside` names the user function that
#   is running, and an error or interrupt raised there ends the run at the
#   best point so far (`stopped` becomes TRUE); the wrappers below keep that
#   point and the counts.  An interrupt that arrives while the method's own
#   native code runs (the engines poll for it between their stages and raise
#   it in R once they have returned) ends the run the same way, with no
#   user function to name (`culprit` NULL).  The handler is a calling handler that leaves the
#   run through a continuation of the runner: nothing is printed and the
#   user's handlers do not see a failure the run takes over; any other
#   condition goes on to them unchanged.  With "stop", the default, no
#   handler is set up at all.

new_guard <- function(settings) {
  guard <- new.env(parent = emptyenv())
  guard$on_error <- settings$on_error
  guard$stopped <- FALSE
  guard$inside <- NULL
  guard$condition <- NULL
  guard$culprit <- "fn"
  guard$sign <- if (settings$fnscale < 0) -1 else 1
  guard$best_par <- NULL
  guard$best_value <- NA_real_
  guard$best_result <- NULL
  guard$calls <- c(fn = 0L, gr = 0L, hess = 0L, hessvec = 0L)
  guard
}

# Evaluates the run `expr` under the guard and returns its value; when a
# failure ended the run (on_error = "return"), guard$stopped is TRUE and
# guard$condition holds it.
guarded_run <- function(guard, expr) {
  if (!identical(guard$on_error, "return")) return(expr)
  callCC(function(leave) {
    guard$leave <- leave
    withCallingHandlers(expr,
                        error = function(e) take_failure(guard, e),
                        interrupt = function(e) take_failure(guard, e))
  })
}

take_failure <- function(guard, e) {
  if (is.null(guard$inside) && !inherits(e, "interrupt")) return()
  guard$condition <- e
  guard$culprit <- guard$inside
  guard$stopped <- TRUE
  guard$leave(NULL)
}

# The user's functions (as bind_functions() returns them) wrapped for
# on_error = "return": each names itself in the guard while it runs and is
# counted; fn's results keep the best point (the least value in the sign of
# the minimisation) with its result, whose gradient a method may report.
guard_functions <- function(funs, guard) {
  if (!identical(guard$on_error, "return")) return(funs)
  for (name in names(funs)) {
    if (!is.null(funs[[name]])) funs[[name]] <- guarded_function(funs[[name]], name, guard)
  }
  funs
}

guarded_function <- function(f, name, guard) {
  force(f)
  force(name)
  function(x, ...) {
    guard$inside <- name
    guard$calls[[name]] <- guard$calls[[name]] + 1L
    v <- f(x, ...)
    guard$inside <- NULL
    if (name == "fn") {
      value <- if (is.list(v)) v$value else v
      if (is.numeric(value) && length(value) == 1L && is.finite(value) &&
          (is.null(guard$best_par) || guard$sign * value < guard$sign * guard$best_value)) {
        guard$best_par <- x
        guard$best_value <- as.double(value)
        guard$best_result <- v
      }
    }
    v
  }
}

# A value the caller evaluated before the run (minimise() evaluates the
# start to choose the method) counts as the first best point.
guard_seed <- function(guard, par, value) {
  if (is.numeric(value) && length(value) == 1L && is.finite(value)) {
    guard$best_par <- as.double(par)
    guard$best_value <- as.double(value)
  }
}

# What a result says about a failure that ended its run.
stop_message <- function(guard) {
  e <- guard$condition
  if (is.null(guard$culprit)) return("stopped: an interrupt arrived; par is the best point so far")
  sprintf("stopped: `%s` raised %s%s; par is the best point so far",
          guard$culprit, if (inherits(e, "interrupt")) "an interrupt" else "an error",
          condition_text(e))
}

# A condition's message in parentheses, or nothing for one without (an
# interrupt).
condition_text <- function(e) {
  text <- conditionMessage(e)
  if (length(text) != 1L || !nzchar(text)) "" else sprintf(" (%s)", text)
}

# The result of a run that a failure ended (on_error = "return"): the best
# point so far, its value, the calls made, `iterations` as the method
# counts them, the record the R side kept, and the condition.  Before any
# value the point is the start and the value NA.
stopped_result <- function(method, guard, par, settings, iterations, extra = list(),
                           counted = c("fn", "gr", "hess")) {
  best <- guard$best_par
  x <- if (is.null(best)) as.double(par) else as.double(best)
  names(x) <- names(par)
  calls <- guard$calls
  counts <- eval_counts(calls[["fn"]], if ("gr" %in% counted) calls[["gr"]] else NA,
                        if ("hess" %in% counted) calls[["hess"]] else NA)
  extra$control <- settings
  extra$condition <- guard$condition
  new_result(method, x, guard$best_value, counts, convergence_code[["stopped"]],
             stop_message(guard), as.integer(iterations), extra)
}

# The warning for a run whose finishing evaluation, or the Hessian asked for
# after it, failed: the run's result is returned without what that call
# would have given.
warn_final_call <- function(guard, what) {
  e <- guard$condition
  quorvel_warn(sprintf("the run ended, but `%s` failed in %s%s; the result is returned without it.",
                       guard$culprit, what, condition_text(e)),
               "final_call", condition = e)
}

# The Hessian asked for with hessian = TRUE, computed by `compute` after
# the run: a failure there loses only the Hessian (NA), with a warning.
final_hessian <- function(guard, compute, n, par_names, culprit = "fn") {
  failed <- function(e) {
    guard$condition <- e
    guard$culprit <- culprit
    NULL
  }
  h <- tryCatch(compute(), error = failed, interrupt = failed)
  if (!is.null(h)) return(h)
  warn_final_call(guard, "the Hessian asked for with hessian = TRUE")
  named_matrix(matrix(NA_real_, n, n), par_names)
}
