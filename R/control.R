# The `control` list: settings every method shares, each method's own
# settings, their defaults and their checks.

#' Settings of the Quorvel minimisers
#'
#' Every minimiser takes its settings in one list, `control`, after `...`
#' (so that a setting can never be taken for an argument of the objective).
#' Unknown names are an error that lists the method's settings.
#'
#' @section Settings every method understands:
#' \describe{
#'   \item{`trace`}{a whole number: `0` (default) prints nothing; `1` prints a
#'     header naming the columns, then one line per iteration while the run
#'     goes on ([trust_region()]: iteration, evaluations, value, radius, ratio
#'     of actual to predicted change, accepted or rejected; [steihaug()]: one
#'     line per accepted step with the gradient norm, the trials and the step
#'     length; [bobyqa()] and [newuoa()]: the solver's own line at each
#'     reduction of the radius rho, and its final lines), and at the end how
#'     the run ended; `2` and above add a line per evaluation of `fn`,
#'     `count: value: point`. Points are cut to the console width.}
#'   \item{`maxit`}{the iteration limit: default 100 for [trust_region()],
#'     1000 for [steihaug()]; for [bobyqa()] and [newuoa()] it limits the
#'     evaluations (default 10000), as `maxit` does for `optim()`'s
#'     Nelder-Mead.}
#'   \item{`fnscale`}{a non-zero number; the method works on
#'     `fn(par) / fnscale`, so a negative value maximises, as in
#'     [stats::optim()]. Reported values stay in `fn`'s own scale.}
#'   \item{`parscale`}{positive numbers, one per parameter (or one for all):
#'     the method works on `par / parscale`, as in `optim()`, so a radius or
#'     a step tolerance applies to the scaled parameters. Give the typical
#'     size of each parameter when they differ by orders of magnitude.}
#'   \item{`on_error`}{what an error or an interrupt raised by `fn`, `gr`,
#'     `hess` or `hessvec` does: `"stop"` (default) lets the condition reach
#'     the caller unchanged and returns nothing; `"return"` ends the run and
#'     returns its result at the best point found so far, with convergence
#'     code 3, a message naming the function and the condition, and the
#'     condition itself as the result's element `condition` (see
#'     [quorvel_result]). Meant for objectives that are slow to evaluate,
#'     where the points already evaluated are worth keeping. An interrupt
#'     that arrives while the method's own computation runs (between calls
#'     of these functions) is treated alike, under either setting. Whatever this
#'     setting, a failure in the evaluation a method makes after its run has
#'     ended (the final call at the answer, or the Hessian asked for with
#'     `hessian = TRUE`) only warns (class `quorvel_warning_final_call`, the
#'     condition in its field `condition`) and the result is returned
#'     without what that call would have given.}
#'   \item{`journal`}{`NULL` (default: none), or the path of a file that
#'     keeps every call of the user's functions (`fn`, and `gr`, `hess`,
#'     `hessvec` as the method asks for them: the point, the direction of a
#'     Hessian-vector product, and the result), each written and flushed
#'     before the method uses it. Run the same minimisation again with the
#'     same journal, after an interruption, a crash or a killed process,
#'     and the recorded results are used instead of calling the functions,
#'     then the run goes on: it ends with exactly the result (`par`,
#'     `value`, `counts`) of a run never interrupted, calling the functions
#'     only for what the journal lacks. A last record cut short is ignored.
#'     A journal of another problem (another method, start point, bounds or
#'     setting among those that shape the run, or a run that asks for other
#'     evaluations) is refused with an error of class
#'     `quorvel_error_bad_input` before the file is changed; `trace`,
#'     `history`, `path`, `on_error` and `hessian` may differ.
#'     The objective itself is not checked: give a new journal when `fn` or
#'     its data change. Not kept: the check of `check_derivatives`, made
#'     before the run, and the single evaluation of a [bobyqa()] run whose
#'     parameters are all fixed. A result of a form the method refuses is
#'     not recorded, nor anything after it. [minimise()] without `method`
#'     takes the method from an existing journal rather than calling `fn`
#'     to choose. For [multistart()], `journal` names a directory holding
#'     one journal per start (see there). The file is text, one line per record, numbers as hexadecimal floats
#'     (`sprintf("%a")`, read back exactly; `NA`, `NaN`, `Inf` as words),
#'     fields separated by one blank: four header lines (`quorvel-journal 2`;
#'     `method <name> n <n>`; `start` and the start point; `settings` and
#'     the settings that shape the run, each name followed by its values),
#'     then one line per call, opening with its kind: `f <x> <value>`,
#'     `fgh <x> <value> <gradient> <Hessian>` (`fn` returning the list),
#'     `g <x> <gradient>`, `h <x> <Hessian>` (Hessians by columns) and
#'     `hv <x> <v> <product>`, where `<x>` is the point's `n` numbers.}
#'   \item{`history`}{`FALSE` (default), `TRUE` or `"values"` to keep the value
#'     of every evaluation of `fn` in the result's `history` data frame, or
#'     `"points"` to keep the evaluated points as well.}
#' }
#'
#' @section Settings of the methods that take derivatives:
#' [trust_region()] and [steihaug()] (and [minimise()] when it runs them)
#' also understand
#' \describe{
#'   \item{`check_derivatives`}{`FALSE` (default), `TRUE`, or a positive
#'     number: before the run, compare the derivatives given (`gr`, `hess`,
#'     `hessvec`, or the gradient and Hessian in `fn`'s list) with central
#'     differences at `par`, and stop with an error of class
#'     `quorvel_error_derivatives` naming the derivative, its worst
#'     component and both numbers when they disagree by more than the
#'     tolerance (a number given here, else `1e-3`) beyond what the
#'     differences can resolve. See [check_derivatives()], which shows the
#'     whole comparison.}
#' }
#' Each method's own settings are listed on its help page.
#'
#' @name quorvel_control
NULL

# Settings of the methods that take the user's derivatives.
methods_with_derivatives <- c("trust_region", "steihaug")
derivative_defaults <- list(check_derivatives = FALSE)
derivative_checks <- list(
  check_derivatives = function(v, arg, n) {
    ok <- (is.logical(v) && length(v) == 1L && !is.na(v)) ||
      (is.numeric(v) && length(v) == 1L && is.finite(v) && v > 0)
    if (!ok) arg_error(arg, "TRUE, FALSE or a positive number (the tolerance)")
  }
)

common_defaults <- list(trace = 0L, maxit = NULL, fnscale = 1, parscale = 1, history = FALSE,
                        on_error = "stop", journal = NULL)

# Names of other packages' or earlier versions' settings and the name that
# does the job here, so that the error for an unknown setting can say so.
setting_hints <- c(
  max_iter = "maxit", maxfun = "maxit", maxiter = "maxit", iprint = "trace",
  record_path = "path", minimize = "fnscale", maxInner = "max_inner",
  cgMaxit = "cg_maxit", maxCostEvals = "max_fn_evals", maxGradEvals = "max_gr_evals",
  targetCost = "target_value", gradTol = "grad_tol", relGradTol = "rel_grad_tol",
  stepTol = "step_tol", relStepTol = "rel_step_tol", costTol = "value_tol",
  relCostTol = "rel_value_tol", reltol = "value_tol", abstol = "target_value"
)

# Merges the user's `control` into `defaults` (common settings first, then
# the method's own) and checks only what the user gave: the defaults are
# known to be valid, and skipping them keeps a call cheap.
settings_for <- function(control, defaults, checks, fn_name, n) {
  if (is.null(control) || length(control) == 0L) {
    if (!is.null(control) && !is.list(control)) arg_error("control", "a list")
    return(defaults)
  }
  if (!is.list(control)) arg_error("control", "a list")
  given <- names(control)
  if (is.null(given) || anyNA(given) || any(!nzchar(given))) {
    arg_error("control", "a list with named elements")
  }
  if (anyDuplicated(given)) {
    quorvel_abort(sprintf("`control` names %s more than once.",
                 paste(sQuote(unique(given[duplicated(given)]), FALSE), collapse = ", ")), "bad_input",
                  argument = "control")
  }
  known <- given %in% names(defaults)
  if (!all(known)) unknown_settings(unique(given[!known]), names(defaults), fn_name)
  for (nm in given) {
    value <- control[[nm]]
    checks[[nm]](value, paste0("control$", nm), n)
    defaults[nm] <- list(value)
  }
  defaults
}

unknown_settings <- function(unknown, known, fn_name) {
  hint <- setting_hints[unknown]
  hint <- ifelse(!is.na(hint) & hint %in% known, sprintf(" (use '%s')", hint), "")
  quorvel_abort(sprintf("`control` has unknown setting%s %s. The settings of %s() are: %s.",
               if (length(unknown) > 1L) "s" else "",
               paste0("`control$", unknown, "`", hint, collapse = ", "), fn_name,
               paste(known, collapse = ", ")), "bad_input",
                argument = if (length(unknown) == 1L) paste0("control$", unknown) else "control")
}

# Checks of the common settings; each takes (value, argument name, n).
common_checks <- list(
  trace = function(v, arg, n) {
    if (is.logical(v) && length(v) == 1L && !is.na(v)) return(invisible(v))
    check_whole_number(v, arg, lower = 0)
  },
  maxit = function(v, arg, n) check_whole_number(v, arg, lower = 0),
  fnscale = function(v, arg, n) {
    check_number(v, arg)
    if (v == 0) arg_error(arg, "a non-zero number")
    # A subnormal scale turns every ordinary value into an overflow.
    if (abs(v) < .Machine$double.xmin) {
      arg_error(arg, sprintf("a number of magnitude at least %g", .Machine$double.xmin))
    }
  },
  parscale = function(v, arg, n) {
    ok <- is.numeric(v) && length(v) %in% c(1L, n) && all(is.finite(v)) && all(v > 0)
    if (!ok) arg_error(arg, sprintf("positive finite numbers, one or %d (one per parameter)", n))
  },
  on_error = function(v, arg, n) {
    if (!is.character(v) || length(v) != 1L || !(v %in% c("stop", "return"))) {
      arg_error(arg, '"stop" or "return"')
    }
  },
  journal = function(v, arg, n) check_journal_setting(v, arg, n),
  history = function(v, arg, n) {
    ok <- (is.logical(v) && length(v) == 1L && !is.na(v)) ||
      (is.character(v) && length(v) == 1L && v %in% c("values", "points"))
    if (!ok) arg_error(arg, 'FALSE, TRUE, "values" or "points"')
  }
)

# The settings as the wrappers use them: trace as an integer level, history
# as "none", "values" or "points", parscale at full length (NULL when all 1).
normalise_common <- function(s, n) {
  s$trace <- as.integer(s$trace)
  s$history <- if (isFALSE(s$history)) "none" else if (isTRUE(s$history)) "values" else s$history
  s$fnscale <- as.double(s$fnscale)
  s$parscale <- if (all(s$parscale == 1)) NULL else rep_len(as.double(s$parscale), n)
  s
}

# The checked settings of `method` for a problem of n parameters.  Each
# method's defaults and checks are assembled once per session; a call
# without `control` gets the ready defaults.
method_settings <- function(method, control, n) {
  spec <- settings_cache[[method]]
  if (is.null(spec)) spec <- settings_cache[[method]] <- assemble_settings(method)
  if (length(control) == 0L && is.list(control)) return(spec$ready)
  s <- settings_for(control, spec$defaults, spec$checks, method, n)
  if (!is.null(spec$finish)) s <- spec$finish(s, n)
  normalise_common(s, n)
}

settings_cache <- new.env(parent = emptyenv())

setting_names <- function(method) {
  if (is.null(method) || !(method %in% methods_available)) {
    return(unique(unlist(lapply(methods_available, setting_names))))
  }
  spec <- settings_cache[[method]]
  if (is.null(spec)) spec <- settings_cache[[method]] <- assemble_settings(method)
  names(spec$defaults)
}

assemble_settings <- function(method) {
  spec <- switch(method,
                 trust_region = trust_region_settings(),
                 steihaug = steihaug_settings(),
                 bobyqa = ,
                 newuoa = dfo_settings(method))
  defaults <- common_defaults
  checks <- common_checks
  if (method %in% methods_with_derivatives) {
    defaults <- c(defaults, derivative_defaults)
    checks <- c(checks, derivative_checks)
  }
  defaults[names(spec$defaults)] <- spec$defaults
  checks[names(spec$checks)] <- spec$checks
  list(defaults = defaults, checks = checks, finish = spec$finish,
       ready = normalise_common(defaults, 1L))
}
