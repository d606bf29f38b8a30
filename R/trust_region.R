# Exact trust-region minimisation of an objective with value, gradient and
# Hessian.

#' Exact trust-region minimisation
#'
#' Minimises (or, with `control$fnscale < 0`, maximises) a smooth function
#' from its value, gradient and Hessian. Each iteration minimises the
#' quadratic model exactly within a trust region (through an
#' eigen-decomposition of the Hessian, or a Cholesky factorisation when the
#' Newton step fits), so the method takes few, well-chosen steps and handles
#' indefinite Hessians. It is the method of choice when the Hessian is
#' available and `n` is moderate (up to a few hundred).
#'
#' @param par start point: a numeric vector; its names are put on the point
#'   every user function receives and on the result.
#' @param fn the objective, `fn(x, ...)`. Either it returns
#'   `list(value = , gradient = , hessian = )` (all three at once, often the
#'   cheapest), or a single number, with `gr` and `hess` given.
#' @param gr,hess when `fn` returns only the value: the gradient
#'   `gr(x, ...)` (a numeric vector) and the Hessian `hess(x, ...)` (a
#'   symmetric matrix). Then `fn` is called once at every point the run
#'   evaluates (the start, each trial point, the answer), while `gr` and
#'   `hess` are called only at the start, at trial points whose value makes
#'   the step acceptable (before it is taken) and at the answer; a rejected
#'   trial point costs one call of `fn` alone. A `fn` returning the list
#'   gives all three at every point it is called.
#' @param ... further arguments passed to `fn`, `gr` and `hess`.
#' @param lower,upper bounds on the parameters, recycled to `length(par)`
#'   (`lower[i] == upper[i]` fixes parameter `i`). With any finite bound the
#'   run is a bound-constrained trust-region Newton method (see
#'   [quorvel_bounds]); without, nothing changes.
#' @param control a list of settings ([quorvel_control]): the common `trace`,
#'   `maxit` (default 100), `fnscale`, `parscale`, `history`, and
#'   \describe{
#'     \item{`rinit`}{initial trust-region radius (default 1), in the
#'       coordinates `par / parscale`; or `"cauchy"` for the length
#'       `||g||^3 / (g' H g)` of the Cauchy step at `par` (the minimiser of
#'       the quadratic model along the steepest descent direction), which
#'       follows the scales of `par` and of `fn` where a fixed radius does
#'       not: `||g|| / ||H||_F` where the model has no minimiser along that
#'       direction, `1` where neither is defined (a zero gradient or
#'       Hessian), never above `rmax` nor below
#'       `sqrt(.Machine$double.eps) * max(1, ||par / parscale||)`. Not
#'       available with bounds;}
#'     \item{`rmax`}{largest radius (default `1e10`); must not be below `rinit`;}
#'     \item{`value_tol`, `pred_tol`}{the run has converged when the actual
#'       or the predicted change of `fn / fnscale` in an iteration is below
#'       these (defaults `sqrt(.Machine$double.eps)`);}
#'     \item{`path`}{record every iteration in the result's `path` (default
#'       `TRUE`; it costs little and [plot()] uses it).}
#'   }
#' @param hessian `TRUE` to return the (exact) Hessian at the answer.
#'
#' @return A [quorvel_result] of class `c("trust_region", "quorvel_result")`
#'   with, besides the common elements, `gradient` (at `par`), `control`
#'   (the settings used) and, with `control$path`, `path`: a list of the
#'   iterations' start points (`par`, a matrix with one row per iteration),
#'   trial points (`trial`), radii (`radius`), values (`value`,
#'   `trial_value`), ratios of actual to predicted change (`rho`), step
#'   kinds (`step_type`: `"Newton"`, `"easy-easy"`, `"hard-easy"` or
#'   `"hard-hard"`), acceptance (`accepted`), predicted changes
#'   (`predicted_change`, in the sign of the minimisation), step lengths
#'   (`step_norm`, scaled) and how each step was computed (`solver`:
#'   `"cholesky"` for the Newton step and for boundary steps of a positive
#'   definite Hessian with at least 32 parameters, found by factorising the
#'   shifted Hessian; `"eigen"` for steps from its eigen-decomposition,
#'   which also handles the hard case and indefinite Hessians). A run that
#'   a failure ended (`control$on_error = "return"`) has the `path` of the
#'   iterations completed before it, without `solver`.
#'
#'   Every trial step lies inside its trust region (in the coordinates
#'   `par / parscale`). The run reports convergence (code `0`) only when the
#'   termination test on the changes fires at a point whose scaled gradient
#'   norm is at most `1e-4 * max(1, abs(value))`; where the changes become
#'   negligible far from such a point the iteration goes on, and if the
#'   region then collapses below the rounding of the point the run stops
#'   with code `10` and a message saying so. Settings that cannot work (a
#'   subnormal `rinit` or `rmax`, `parscale` entries outside
#'   `[1e-150, 1e150]`) are refused with an error of class
#'   `quorvel_error_bad_input`.
#'
#'   An error raised by a user function reaches the caller unchanged, unless
#'   `control$on_error = "return"` or it happens in the final evaluation at
#'   the answer (see [quorvel_control]). A
#'   trial point where `fn` is not finite (or its derivatives are not) is
#'   rejected and the radius shrinks; at the start point it is an error, and
#'   at the answer (an objective that is not a function of `x` alone) it ends
#'   the run with convergence code 10 and `NA` derivatives. A
#'   Hessian that is not symmetric is replaced by its symmetric part
#'   `(H + t(H)) / 2`, with one warning per run.
#'
#' @seealso [minimise()] to let the package choose the method; [steihaug()]
#'   for large problems with Hessian-vector products.
#' @references Moré, J. J. and Sorensen, D. C. (1983). Computing a trust
#'   region step. *SIAM Journal on Scientific and Statistical Computing*
#'   4(3), 553--572.
#'
#'   Nocedal, J. and Wright, S. J. (2006). *Numerical Optimization*, 2nd ed.,
#'   chapter 4. Springer.
#' @examples
#' rosenbrock <- function(x) {
#'   a <- x[1]; b <- x[2]; d <- b - a^2
#'   list(value = 100 * d^2 + (1 - a)^2,
#'        gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
#'        hessian = matrix(c(1200 * a^2 - 400 * b + 2, -400 * a, -400 * a, 200), 2))
#' }
#' res <- trust_region(c(a = -1.2, b = 1), rosenbrock)
#' res
#' res$par
#'
#' # value, gradient and Hessian as three functions
#' f <- function(x, centre) sum((x - centre)^4 + (x - centre)^2)
#' g <- function(x, centre) 4 * (x - centre)^3 + 2 * (x - centre)
#' h <- function(x, centre) diag(12 * (x - centre)^2 + 2, length(x))
#' trust_region(c(0, 0, 0), f, g, h, centre = 1:3)$par
#' @export
trust_region <- function(par, fn, gr = NULL, hess = NULL, ..., lower = -Inf, upper = Inf,
                         control = list(), hessian = FALSE) {
  check_common_args(par, fn)
  if (!is.null(gr)) check_function(gr, "gr")
  if (!is.null(hess)) check_function(hess, "hess")
  check_flag(hessian, "hessian")
  if (...length()) check_dots("trust_region", list(fn, gr, hess), ...)
  box <- box_bounds(lower, upper, length(par))
  settings <- method_settings("trust_region", control, length(par))
  funs <- bind_functions(par, fn, gr, hess, NULL, ...)
  if (!is.null(box)) {
    check_bounded_derivatives(settings)
    return(run_bounded("trust_region", par, funs, box, settings, hessian))
  }
  check_start_derivatives(par, funs, settings)
  run_trust_region(par, funs, settings, hessian)
}

trust_region_settings <- function() {
  list(
    defaults = list(maxit = 100L, rinit = 1, rmax = 1e10, value_tol = sqrt(.Machine$double.eps),
                    pred_tol = sqrt(.Machine$double.eps), path = TRUE),
    checks = list(
      rinit = function(v, arg, n) {
        if (!is.character(v)) return(check_radius(v, arg))
        if (!identical(v, "cauchy")) arg_error(arg, 'a positive number or "cauchy"')
      },
      rmax = function(v, arg, n) check_radius(v, arg),
      value_tol = function(v, arg, n) check_number(v, arg, lower = 0),
      pred_tol = function(v, arg, n) check_number(v, arg, lower = 0),
      path = function(v, arg, n) check_flag(v, arg)
    ),
    finish = function(s, n) {
      if (is.numeric(s$rinit) && s$rinit > s$rmax) {
        quorvel_abort(sprintf("`control$rinit` (%s) must not exceed `control$rmax` (%s).",
                              format(s$rinit), format(s$rmax)), "bad_input",
                      argument = "control$rinit")
      }
      check_trust_parscale(s$parscale)
      s
    }
  )
}

# The first radius as the engine takes it: a number, or NULL for the
# length of the Cauchy step at the start point (control$rinit = "cauchy").
trust_rinit <- function(rinit) if (is.character(rinit)) NULL else as.double(rinit)

# A radius must be a normal positive double: a subnormal one has lost its
# precision, and the region it describes is below the rounding of any point.
check_radius <- function(v, arg) {
  check_number(v, arg, lower = 0, lower_open = TRUE)
  if (v < .Machine$double.xmin) arg_error(arg, "a positive number of at least .Machine$double.xmin")
  invisible(v)
}

# The model divides the Hessian by products of two scale factors: factors
# beyond 1e150 either way would overflow or vanish there.
check_trust_parscale <- function(parscale) {
  if (!is.null(parscale) && any(parscale < 1e-150 | parscale > 1e150)) {
    arg_error("control$parscale", "made of numbers between 1e-150 and 1e150 for trust_region()")
  }
  invisible(parscale)
}

# The run itself, for trust_region() and minimise(), with the user's
# functions bound by bind_functions().  `first` is fn's result
# at `par` when the caller has it already (minimise() evaluates it to choose
# the method), so that the start point is not evaluated twice.
run_trust_region <- function(par, funs, settings, hessian, first = NULL) {
  n <- length(par)
  par_names <- names(par)
  x0 <- as.double(par)
  separate <- !is.null(funs$gr) || !is.null(funs$hess)
  plotted <- funs$fn
  journal <- open_run_journal("trust_region", par, settings)
  on.exit(close_journal(journal), add = TRUE)
  funs <- journal_functions(funs, journal)
  first <- journal_pending(journal, first)
  guard <- new_guard(settings)
  funs <- guard_functions(funs, guard)
  if (!is.null(first)) guard_seed(guard, par, if (is.list(first)) first$value else first)
  if (separate && (is.null(funs$gr) || is.null(funs$hess))) {
    quorvel_abort(paste0("trust_region() needs both `gr` and `hess` when `fn` returns only the value; ",
         "give the one that is missing, or let `fn` return list(value, gradient, hessian)."), "unsupported")
  }
  # The history and the evaluation lines see every call of fn, at fn itself.
  monitor <- new_monitor(settings, n, par_names)
  f <- if (is.null(monitor)) funs$fn else monitored_fn(funs$fn, monitor)
  if (!is.null(monitor) && !is.null(first)) monitor$add(x0, first_value(first))

  # The engine minimises or maximises itself; fnscale's size only scales.
  size <- abs(settings$fnscale)
  # With separate functions the engine asks for the value alone at trial
  # points and for the derivatives only where a step may be taken.
  lazy <- if (separate) lazy_trust_functions(f, funs$gr, funs$hess, size, !is.null(first))
  objective <- if (separate) lazy$full else if (size != 1) {
    function(x) scale_trust_result(f(x), size)
  } else f
  scale <- if (is.null(settings$parscale)) NULL else 1 / settings$parscale
  # minimise() passes fn's result at par when it evaluated it already.
  if (settings$trace > 0L) trust_trace_header(n, settings)
  if (!is.null(first)) first <- check_trust_start(scale_trust_result(first, size), n, separate)
  # One route, traced or not: the start evaluation, the infeasible-point
  # policy and the result object are native; the trace lines come from the
  # engine's own iteration events.
  tracer <- if (settings$trace > 0L) {
    trust_trace_observer(n, size, if (separate) function() lazy$counts()[["function"]])
  }
  # The native path goes with a run a failure ends: then it is gathered here.
  recorder <- if (settings$path && identical(settings$on_error, "return")) {
    trust_path_recorder(n, size, par_names)
  }
  parts <- list(control = settings, hessian = hessian,
                objective = keep_objective(plot_objective(plotted)),
                codes = trust_outcome_codes, messages = trust_messages, guard = guard,
                value_fn = if (separate) lazy$value,
                on_iteration = both_observers(tracer, recorder$observe))
  # At most twice: a start passed in is used as it is.
  repeat {
    out <- guarded_run(guard, classed_hessian_warning(.Call(
      `_Quorvel_trust_minimise_r`, objective, first, x0, trust_rinit(settings$rinit),
      settings$rmax, scale, settings$maxit, settings$value_tol, settings$pred_tol,
      settings$fnscale > 0, settings$path, par_names, size, separate, parts)))
    if (guard$stopped) {
      return(trust_stopped(guard, par, settings, separate, plotted,
                           monitor_history(monitor, settings),
                           if (!is.null(recorder)) recorder$path()))
    }
    if (is.object(out)) break
    if (is.character(out)) quorvel_abort(out, "objective")
    # The start result was not in the usual form: checked here, with
    # messages naming the user's function, then passed back converted.
    first <- check_trust_start(out$start, n, separate)
  }
  if (separate) out$counts <- lazy$counts()
  if (!is.null(guard$condition)) warn_final_call(guard, "its final evaluation at par")
  if (!is.null(monitor) && !identical(settings$history, "none")) {
    out$history <- monitor_history(monitor, settings)
  }
  if (settings$trace > 0L) trace_finish(out)
  out
}

# The engine's one warning per run about an asymmetric Hessian, with the
# package's class (the native code words it, naming the user's function).
classed_hessian_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("returned a Hessian that is not symmetric", conditionMessage(w), fixed = TRUE)) {
      quorvel_warn(conditionMessage(w), "asymmetric_hessian")
      invokeRestart("muffleWarning")
    }
  })
}

# fn, telling the monitor of every value it returns (a number, or the value
# of the list).  The call stays `fn(x)`, so that a condition names it so.
monitored_fn <- function(fn, monitor) {
  force(fn)
  function(x) {
    v <- fn(x)
    value <- if (is.list(v)) v[["value"]] else v
    if ((is.numeric(value) || is.logical(value)) && length(value) == 1L) {
      monitor$add(x, as.double(value))
    }
    v
  }
}

first_value <- function(first) as.double(if (is.list(first)) first$value else first)

# The result of a run that a failure of a user function ended
# (on_error = "return"): its best point with the gradient fn returned there
# when fn returns all three; the iterations completed, one per trial point
# evaluated after the start; the path of the iterations that ended before
# the failure.
trust_stopped <- function(guard, par, settings, separate, plotted, history = NULL,
                          path = NULL) {
  n <- length(par)
  best <- guard$best_result
  gradient <- if (!separate && is.list(best) && length(best$gradient) == n) {
    as.double(best$gradient)
  } else {
    rep(NA_real_, n)
  }
  names(gradient) <- names(par)
  if (!separate) guard$calls[c("gr", "hess")] <- guard$calls[["fn"]]
  completed <- guard$calls[["fn"]] - 1L - identical(guard$culprit, "fn")
  out <- stopped_result("trust_region", guard, par, settings, max(0L, completed),
                        extra = list(gradient = gradient, path = path, history = history))
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- keep_objective(plot_objective(plotted))
  out
}

# One observer of iteration events from two, either of which may be NULL.
both_observers <- function(first, second) {
  if (is.null(first)) return(second)
  if (is.null(second)) return(first)
  function(event) {
    first(event)
    second(event)
  }
}

# The path of a run kept from the engine's iteration events (the start's
# aside), in the form of the native path but for the steps' `solver`:
# `observe(event)` takes each, `path()` gives the iterations so far.
trust_path_recorder <- function(n, size, par_names) {
  events <- vector("list", 32L)
  count <- 0L
  observe <- function(event) {
    if (event$iteration == 0L) return(invisible())
    count <<- count + 1L
    if (count > length(events)) length(events) <<- 2L * length(events)
    events[[count]] <<- event
    invisible()
  }
  path <- function() {
    done <- events[seq_len(count)]
    points <- function(field) {
      rows <- lapply(done, function(e) e[[field]] %||% rep(NA_real_, n))
      m <- matrix(as.double(unlist(rows)), ncol = n, byrow = TRUE)
      if (!is.null(par_names)) colnames(m) <- par_names
      m
    }
    numbers <- function(field) vapply(done, function(e) e[[field]], numeric(1))
    list(par = points("point"), trial = points("trial"), radius = numbers("radius"),
         value = numbers("value") * size, trial_value = numbers("trial_value") * size,
         rho = numbers("ratio"), predicted_change = numbers("predicted_change") * size,
         step_type = vapply(done, function(e) e$step, ""),
         accepted = vapply(done, function(e) e$accepted, logical(1)),
         step_norm = numbers("step_norm"))
  }
  list(observe = observe, path = path)
}

# The value-only and the full objective of a run with separate `fn`, `gr`
# and `hess` (values divided by `size`): `value(x)` calls fn alone; `full(x)`
# adds the derivatives, reusing fn's value when x is the point fn saw last
# (the engine asks for derivatives only at a trial point it may accept).
# `counts()` gives the calls made, one of each already made at the start
# when `started`.
lazy_trust_functions <- function(f, g, h, size, started) {
  calls <- if (started) c(fn = 1L, der = 1L) else c(fn = 0L, der = 0L)
  last_x <- NULL
  last_value <- NULL
  value <- function(x) {
    v <- f(x)
    calls[["fn"]] <<- calls[["fn"]] + 1L
    last_x <<- x
    last_value <<- v
    if (is.numeric(v)) v / size else v
  }
  full <- function(x) {
    v <- if (identical(x, last_x)) last_value else {
      calls[["fn"]] <<- calls[["fn"]] + 1L
      f(x)
    }
    calls[["der"]] <<- calls[["der"]] + 1L
    scale_trust_result(list(value = v, gradient = g(x), hessian = h(x)), size)
  }
  list(value = value, full = full,
       counts = function() eval_counts(calls[["fn"]], calls[["der"]], calls[["der"]]))
}

# How a run ends, in the order the native result builder indexes them.  A
# run stops without converging ("stalled") when the changes in value became
# negligible, or the region shrank below the rounding of the point, while the
# gradient was still far from zero: going on could not help, and calling it
# converged would be false.
trust_messages <- c(
  converged = "converged: the change in value fell below its tolerance",
  maxit = "stopped: the iteration limit maxit was reached",
  not_finite = "stopped: the value at the answer is not finite",
  stalled = paste("stopped without converging: the trust region collapsed (no step could",
                  "reduce the value) while the gradient was not small")
)
trust_outcome_codes <- stats::setNames(
  convergence_code[c("converged", "maxit", "no_progress", "no_progress")], names(trust_messages))

scale_trust_result <- function(v, size) {
  if (!is.list(v)) return(v)
  for (nm in c("value", "gradient", "hessian")) {
    if (is.numeric(v[[nm]])) v[[nm]] <- v[[nm]] / size
  }
  v
}

# The checks of the start point, with messages naming the user's function.
# A well-formed result passes the first test and is used as it is.
check_trust_start <- function(v, n, separate) {
  if (is.list(v) && is.double(value <- v$value) && length(value) == 1L &&
      is.double(g <- v$gradient) && length(g) == n && is.double(h <- v$hessian) &&
      identical(dim(h), c(n, n)) && is.finite(value + sum(g) + sum(h))) {
    return(v)
  }
  if (separate) {
    return(list(value = as_value(v$value, "fn", strict = TRUE),
                gradient = as_gradient(v$gradient, n, "gr", strict = TRUE),
                hessian = as_hessian(v$hessian, n, "hess", strict = TRUE)))
  }
  if (!is.list(v)) {
    if ((is.numeric(v) || is.logical(v)) && length(v) == 1L) {
      quorvel_abort(paste0("trust_region() needs derivatives: `fn` returned a single number, so give ",
           "`gr` and `hess`, or let `fn` return list(value =, gradient =, hessian =)."), "unsupported")
    }
    quorvel_abort(paste0("`fn` must return list(value =, gradient =, hessian =) (or a number with `gr` ",
         "and `hess` given), but at the start point it returned ", describe_value(v), "."), "objective")
  }
  missing <- setdiff(c("value", "gradient", "hessian"), names(v))
  if (length(missing)) {
    quorvel_abort(sprintf("`fn` must return list(value =, gradient =, hessian =), but at the start point it returned %s without %s.",
                 describe_value(v), paste(sQuote(missing, FALSE), collapse = ", ")), "objective")
  }
  list(value = as_value(v$value, "fn", strict = TRUE),
       gradient = as_gradient(v$gradient, n, "fn", strict = TRUE, element = TRUE),
       hessian = as_hessian(v$hessian, n, "fn", strict = TRUE, element = TRUE))
}

named_matrix <- function(m, par_names) {
  if (!is.null(par_names)) dimnames(m) <- list(par_names, par_names)
  m
}

# Internal faces of the native routines, for tests and benchmarks.

trust_solve_r <- function(objfun, objfun_caller, parinit, rinit, rmax, scale, max_iter,
                          value_tol, pred_tol, find_minimum, record_path) {
  .Call(`_Quorvel_trust_solve_r`, objfun, objfun_caller, parinit, rinit, rmax, scale,
        max_iter, value_tol, pred_tol, find_minimum, record_path)
}

# The caller the native routine expects from R code that wants a failing
# objective reported in the result rather than raised.
objfun_caller <- function(objfun, x) try(objfun(x), silent = TRUE)

trust_check_numeric_output_test <- function(value, gradient, hessian, n, find_minimum) {
  .Call(`_Quorvel_trust_check_numeric_output_test`, value, gradient, hessian, n, find_minimum)
}

trust_solve_lagrange_multiplier_test <- function(beta, gq, r, C1, C2, C3) {
  .Call(`_Quorvel_trust_solve_lagrange_multiplier_test`, beta, gq, r, C1, C2, C3)
}

trust_solve_subproblem_test <- function(eigenvalues, eigenvectors, gq, r) {
  .Call(`_Quorvel_trust_solve_subproblem_test`, eigenvalues, eigenvectors, gq, r)
}

# The engine's step for the model (hessian, gradient) and radius r, as in a
# first iteration; `solver = "eigen"` forces the eigen-decomposition.
# `repeats` recomputes it from a fresh model that many times (for timing).
trust_model_step_test <- function(hessian, gradient, r, solver = "engine", repeats = 1L) {
  .Call(`_Quorvel_trust_model_step_test`, hessian, gradient, r, solver, as.integer(repeats))
}
