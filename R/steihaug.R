# Steihaug-Toint truncated conjugate-gradient trust-region minimisation.

#' Steihaug-Toint truncated-CG trust-region minimisation
#'
#' Minimises a smooth function of many variables from its value, its
#' gradient and its curvature, given as Hessian-vector products
#' (`hessvec`), as a dense Hessian (`hess`), or, when neither is given,
#' approximated by finite differences of the gradient. Each iteration solves
#' the trust-region subproblem approximately by conjugate gradients that stop
#' at the trust-region boundary or at negative curvature, so no matrix is
#' ever formed or factorised in product mode: it scales to large problems.
#'
#' @inheritParams trust_region
#' @param fn the objective, `fn(x, ...)`, returning a single number.
#' @param gr its gradient, `gr(x, ...)`, returning a numeric vector.
#' @param hess optional Hessian, `hess(x, ...)`, returning a matrix (used
#'   when `hessvec` is not given).
#' @param hessvec optional Hessian-vector product, `hessvec(x, v, ...)`,
#'   returning the product of the Hessian at `x` with `v`. Without `hess`
#'   and `hessvec`, products are approximated by forward differences of
#'   `gr`, one extra gradient call each.
#' @param ... further arguments passed to `fn`, `gr`, `hess` and `hessvec`.
#' @param hessian `TRUE` to return the Hessian of `fn` at the answer:
#'   `hess(par)` when `hess` is given, otherwise from `n` products with
#'   `hessvec` (made symmetric). Without either it is not exact but a
#'   central difference of `gr` with steps of `1e-3` ([stats::optimHess()]),
#'   whose error grows with the third derivatives of `fn` (about `4e-4` on
#'   the 2-D Rosenbrock function at its minimum, where the entries are in the
#'   hundreds).
#' @param control a list of settings ([quorvel_control]): the common `trace`,
#'   `maxit` (default 1000), `fnscale`, `parscale`, `history`, and
#'   \describe{
#'     \item{`rinit`, `rmax`}{initial and largest trust-region radius
#'       (defaults 1 and `1e10`), in the coordinates `par / parscale`;}
#'     \item{`eta`}{a trial step is accepted when the ratio of actual to
#'       predicted reduction exceeds `eta` (in \[0, 0.25), default 0.125);}
#'     \item{`max_inner`}{trials per iteration (default 10);}
#'     \item{`cg_maxit`}{conjugate-gradient iterations per trial (default 0:
#'       the number of parameters);}
#'     \item{`kappa`, `theta`}{the CG stops when the residual is below
#'       `min(kappa, |g|^theta) |g|` (defaults 0.1 and 1);}
#'     \item{`grad_tol`}{stop when the gradient norm is at most this
#'       (default `1e-6`);}
#'     \item{`rel_grad_tol`}{... at most this times the first gradient norm;}
#'     \item{`step_tol`}{stop when an iteration moves `par / parscale` by at
#'       most this (default `1e-12`);}
#'     \item{`rel_step_tol`}{... by at most this times its norm;}
#'     \item{`value_tol`, `rel_value_tol`}{stop when the value changes by at
#'       most this (absolutely, or relatively);}
#'     \item{`target_value`}{stop once the value is at or below this (at or
#'       above when maximising);}
#'     \item{`max_fn_evals`, `max_gr_evals`}{limits on the calls of `fn` and
#'       `gr` (convergence code 2);}
#'     \item{`path`}{record every trial in the result's `path`, and the
#'       points the run moved to in `iterates` (default `TRUE`; [plot()]
#'       uses it. It costs little: on the 2-D Rosenbrock function, where
#'       the work around the solver weighs most, a run with it takes about
#'       1.1 times as long as one without.)}
#'   }
#'   A tolerance or limit set to `NULL` is switched off; those without a
#'   default above are off unless given.
#'
#' @details A trial step whose value is not finite is a failed trial, like
#'   one that does not lower the value: the radius shrinks and the run goes
#'   on from the same point. A run whose trials keep failing until the radius
#'   is below the smallest step the stop tests count (`step_tol`, or
#'   `rel_step_tol` times the size of `par / parscale`), or whose model
#'   predicts no decrease, converges only if the gradient is small enough
#'   that rounding of the value explains it: otherwise it ends with
#'   convergence code `10` and a message that says what went wrong (`fn` not
#'   finite near `par`, or a gradient that promised a decrease `fn` did not
#'   show, as when `gr` is not the gradient of `fn`).
#'
#' @return A [quorvel_result] of class `c("steihaug", "quorvel_result")` with,
#'   besides the common elements, `gradient` (at `par`), `radius` (at the
#'   end), `stop_test` (the test that ended the run, e.g.
#'   `"GradientTolerance"`), `hessvec_count` (Hessian-vector products
#'   computed), `control`, and, with `control$path`, `path`: a data frame
#'   with one row per trial (iteration, radius, value, gradient norm, trial
#'   value, predicted reduction, ratio, step norm, acceptance, whether the CG
#'   ended on the boundary, CG iterations) and, for up to 100 parameters,
#'   `iterates`: a matrix of the start and each point the run moved to, one
#'   row each. A run that a failure ended (`control$on_error = "return"`)
#'   has the `path` of the trials it made before the failure.
#'
#' @seealso [minimise()], [trust_region()].
#' @references Steihaug, T. (1983). The conjugate gradient method and trust
#'   regions in large scale optimization. *SIAM Journal on Numerical
#'   Analysis* 20(3), 626--637.
#'
#'   Toint, Ph. L. (1981). Towards an efficient sparsity exploiting Newton
#'   method for minimization. In *Sparse Matrices and Their Uses*, 57--88.
#'   Academic Press.
#' @examples
#' fn <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
#' gr <- function(x) {
#'   n <- length(x); t <- x[-1] - x[-n]^2
#'   c(-400 * x[-n] * t - 2 * (1 - x[-n]), 0) + c(0, 200 * t)
#' }
#' hessvec <- function(x, v) {
#'   n <- length(x); h11 <- 1200 * x[-n]^2 - 400 * x[-1] + 2; h12 <- -400 * x[-n]
#'   c(h11 * v[-n] + h12 * v[-1], 0) + c(0, h12 * v[-n] + 200 * v[-1])
#' }
#' # The chained Rosenbrock function has a second, local minimum (value
#' # about 3.99, par[1] near -1) besides the global one (0 at all ones);
#' # from this start the run ends at the local one.
#' res <- steihaug(rep(c(-1.2, 1), 50), fn, gr, hessvec = hessvec)
#' res
#' # without curvature: products from differences of the gradient
#' steihaug(rep(c(-1.2, 1), 5), fn, gr)$par
#' @export
steihaug <- function(par, fn, gr, hess = NULL, hessvec = NULL, ..., lower = -Inf, upper = Inf,
                     control = list(), hessian = FALSE) {
  check_common_args(par, fn)
  if (missing(gr) || is.null(gr)) {
    quorvel_abort("steihaug() needs the gradient `gr`; without it use newuoa() or minimise().", "unsupported")
  }
  check_function(gr, "gr")
  check_optional_function(hess, "hess")
  check_optional_function(hessvec, "hessvec")
  check_flag(hessian, "hessian")
  if (...length()) check_dots("steihaug", list(fn, gr, hess, hessvec), ...)
  box <- box_bounds(lower, upper, length(par))
  settings <- method_settings("steihaug", control, length(par))
  funs <- bind_functions(par, fn, gr, hess, hessvec, ...)
  if (!is.null(box)) {
    check_bounded_derivatives(settings)
    return(run_bounded("steihaug", par, funs, box, settings, hessian))
  }
  check_start_derivatives(par, funs, settings)
  run_steihaug(par, funs, settings, hessian)
}

steihaug_settings <- function() {
  number <- function(lower = -Inf, lower_open = FALSE, allow_null = FALSE) {
    function(v, arg, n) check_number(v, arg, lower = lower, lower_open = lower_open,
                                     allow_null = allow_null)
  }
  tolerance <- number(lower = 0, allow_null = TRUE)
  list(
    defaults = list(maxit = 1000L, rinit = 1, rmax = 1e10, eta = 0.125, max_inner = 10L,
                    cg_maxit = 0L, kappa = 0.1, theta = 1, grad_tol = 1e-6, rel_grad_tol = NULL,
                    step_tol = 1e-12, rel_step_tol = NULL, value_tol = NULL,
                    rel_value_tol = NULL, target_value = NULL, max_fn_evals = NULL,
                    max_gr_evals = NULL, path = TRUE),
    checks = list(
      rinit = number(lower = 0, lower_open = TRUE),
      rmax = number(lower = 0, lower_open = TRUE),
      eta = function(v, arg, n) {
        if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 0 || v >= 0.25) {
          arg_error(arg, "a single number in [0, 0.25)")
        }
      },
      max_inner = function(v, arg, n) check_whole_number(v, arg, lower = 1),
      cg_maxit = function(v, arg, n) check_whole_number(v, arg, lower = 0),
      kappa = function(v, arg, n) {
        if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 0 || v >= 1) {
          arg_error(arg, "a single number in [0, 1)")
        }
      },
      theta = number(lower = 0),
      grad_tol = tolerance, rel_grad_tol = tolerance, step_tol = tolerance,
      rel_step_tol = tolerance, value_tol = tolerance, rel_value_tol = tolerance,
      target_value = number(allow_null = TRUE),
      max_fn_evals = function(v, arg, n) check_whole_number(v, arg, lower = 1, allow_null = TRUE),
      max_gr_evals = function(v, arg, n) check_whole_number(v, arg, lower = 1, allow_null = TRUE),
      path = function(v, arg, n) check_flag(v, arg)
    ),
    finish = function(s, n) {
      if (s$rinit > s$rmax) {
        quorvel_abort(sprintf("`control$rinit` (%s) must not exceed `control$rmax` (%s).",
                     format(s$rinit), format(s$rmax)), "bad_input", argument = "control$rinit")
      }
      s
    }
  )
}

# The native routine's settings, in its own names and in the solver's scale.
steihaug_native_control <- function(s) {
  list(rinit = as.double(s$rinit), rmax = as.double(s$rmax), eta = as.double(s$eta),
       maxInner = as.integer(s$max_inner), cgMaxit = as.integer(s$cg_maxit),
       kappa = as.double(s$kappa), theta = as.double(s$theta), maxit = as.integer(s$maxit),
       maxCostEvals = s$max_fn_evals, maxGradEvals = s$max_gr_evals,
       targetCost = if (!is.null(s$target_value)) s$target_value / s$fnscale,
       gradTol = s$grad_tol, relGradTol = s$rel_grad_tol, stepTol = s$step_tol,
       relStepTol = s$rel_step_tol, costTol = s$value_tol, relCostTol = s$rel_value_tol,
       trace = isTRUE(s$path))
}

# How each stop test ends a run: convergence code and message.
steihaug_stops <- list(
  MaxIter = list(1L, "stopped: the iteration limit maxit was reached"),
  MaxCostEvals = list(2L, "stopped: the limit max_fn_evals on calls of fn was reached"),
  MaxGradientEvals = list(2L, "stopped: the limit max_gr_evals on calls of gr was reached"),
  TargetCost = list(0L, "converged: the value reached target_value"),
  GradientTolerance = list(0L, "converged: the gradient norm fell to grad_tol"),
  RelativeGradientTolerance = list(0L, "converged: the gradient norm fell by the factor rel_grad_tol"),
  ParamTolerance = list(0L, "converged: a step of at most step_tol"),
  RelativeParamTolerance = list(0L, "converged: a step of at most rel_step_tol times |par|"),
  CostTolerance = list(0L, "converged: the change in value fell to value_tol"),
  RelativeCostTolerance = list(0L, "converged: the relative change in value fell to rel_value_tol"),
  SolverConverged = list(0L, "converged: the model predicts no further decrease"),
  SolverFailed = list(10L, "stopped: the model or the point reached is not finite")
)

run_steihaug <- function(par, funs, settings, hessian) {
  n <- length(par)
  par_names <- names(par)
  plotted <- funs$fn
  journal <- open_run_journal("steihaug", par, settings)
  on.exit(close_journal(journal), add = TRUE)
  funs <- journal_functions(funs, journal)
  guard <- new_guard(settings)
  guard$hess_counted <- !is.null(funs$hess) && is.null(funs$hessvec)
  funs <- guard_functions(funs, guard)
  f <- funs$fn
  h <- funs$hess
  parscale <- settings$parscale
  fnscale <- settings$fnscale
  y0 <- as.double(par)
  if (!is.null(parscale)) y0 <- y0 / parscale

  monitor <- new_monitor(settings, n, par_names)
  if (settings$trace > 0L) steihaug_trace_header(n, settings)
  x0 <- if (is.null(parscale)) y0 else y0 * parscale
  calls <- NULL
  guarded_run(guard, {
    start_value <- as_value(f(x0), "fn", strict = TRUE)
    if (!is.null(monitor)) monitor$add(x0, start_value)
    start_gradient <- as_gradient(funs$gr(x0), n, "gr", strict = TRUE)
  })
  if (guard$stopped) return(steihaug_stopped(guard, par, settings, calls, monitor, plotted))

  calls <- steihaug_callbacks(funs, settings, monitor, y0, start_value, start_gradient)
  res <- guarded_run(guard, steihaug_drive(y0, calls, settings, stopped = guard))
  if (guard$stopped) return(steihaug_stopped(guard, par, settings, calls, monitor, plotted))
  outcome <- steihaug_outcome(res, calls$stall(), settings)

  counts <- res$counts
  x <- calls$to_x(res$par)
  names(x) <- par_names
  gradient <- res$gradient * fnscale
  if (!is.null(parscale)) gradient <- gradient / parscale
  names(gradient) <- par_names
  extra <- list(gradient = gradient, radius = res$radius, stop_test = res$message,
                hessvec_count = as.integer(counts[["hessvec"]]))
  if (hessian) {
    extra$hessian <- final_hessian(
      guard, function() steihaug_hessian(x, f, funs$gr, h, funs$hessvec, par_names), n, par_names,
      culprit = if (!is.null(h)) "hess" else if (!is.null(funs$hessvec)) "hessvec" else "gr")
  }
  extra$control <- settings
  if (isTRUE(settings$path)) extra$path <- steihaug_path(res$trace, fnscale)
  if (calls$keep_points) extra$iterates <- calls$iterates(par_names)
  extra$history <- monitor_history(monitor, settings)
  hess_count <- if (is.null(h) || !is.null(funs$hessvec)) NA else counts[["hess"]]
  out <- new_result("steihaug", x, res$value * fnscale,
                    eval_counts(counts[["fn"]], calls$gr_calls(), hess_count),
                    outcome[[1L]], outcome[[2L]], res$iterations, extra)
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- keep_objective(plot_objective(plotted))
  out
}

# The result of a run that a failure of a user function ended
# (on_error = "return"): the best point so far, with the gradient when that
# point is the iterate (where the run has it); the accepted steps as its
# iterations; the trials made so far as its path.  `calls` is NULL when the
# start failed.
steihaug_stopped <- function(guard, par, settings, calls, monitor, plotted) {
  n <- length(par)
  gradient <- rep(NA_real_, n)
  at <- if (!is.null(calls)) calls$position()
  if (!is.null(at) && !is.null(guard$best_par) &&
      identical(as.double(calls$to_x(at$y)), as.double(guard$best_par))) {
    gradient <- at$g * settings$fnscale
    if (!is.null(settings$parscale)) gradient <- gradient / settings$parscale
  }
  names(gradient) <- names(par)
  counted <- c("fn", "gr", if (isTRUE(guard$hess_counted)) "hess")
  out <- stopped_result("steihaug", guard, par, settings, if (is.null(at)) 0L else at$steps,
                        counted = counted,
                        extra = list(gradient = gradient, radius = NA_real_,
                                     stop_test = NA_character_, hessvec_count = NA_integer_,
                                     path = if (isTRUE(settings$path)) {
                                       steihaug_path(steihaug_stopped_trace(guard),
                                                     settings$fnscale)
                                     },
                                     history = monitor_history(monitor, settings)))
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- keep_objective(plot_objective(plotted))
  out
}

# The four functions the native solver calls, in its coordinates
# (par / parscale) and scale (fn / fnscale), and what they keep on the way:
# the points the run moved to (for the picture of the path), the trace's
# step lines, and how the trials since the last move went (see
# steihaug_outcome()).  The start is evaluated already, and so is the point
# a continued run starts from (restart()): the solver's first call of each
# run gets those values back.
steihaug_callbacks <- function(funs, settings, monitor, y0, start_value, start_gradient) {
  n <- length(y0)
  g <- funs$gr
  h <- funs$hess
  hv <- funs$hessvec
  parscale <- settings$parscale
  fnscale <- settings$fnscale
  tracing <- settings$trace > 0L
  to_x <- if (is.null(parscale)) identity else function(y) y * parscale
  value1 <- solver_value_function(funs$fn, n, settings, monitor, first = start_value)

  keep_points <- isTRUE(settings$path) && n <= path_points_max_n
  points <- if (keep_points) vector("list", 32L)
  steps <- 0L
  evals <- 1L
  # The trials since the last move: how many, how many had no finite value,
  # the longest step among the others, and the last trial value.
  trials <- 0L
  failed <- 0L
  longest <- 0
  last_value <- start_value / fnscale
  restart_value <- NULL
  value_at_start <- TRUE
  gradient_at_start <- TRUE
  gr_calls <- 1L
  last_y <- y0
  last_g <- solver_gradient(start_gradient, parscale, fnscale)

  fn1 <- function(y) {
    if (value_at_start) {
      value_at_start <<- FALSE
      return(if (is.null(restart_value)) value1(y) else restart_value)
    }
    v <- value1(y)
    evals <<- evals + 1L
    trials <<- trials + 1L
    if (is.finite(v)) {
      d <- y - last_y
      longest <<- max(longest, sqrt(sum(d * d)))
    } else {
      failed <<- failed + 1L
    }
    last_value <<- v
    v
  }
  gradient_at <- function(y) {
    gr_calls <<- gr_calls + 1L
    solver_gradient(as_gradient(g(to_x(y)), n, "gr", strict = FALSE), parscale, fnscale)
  }
  # The solver asks for the gradient at a trial point only once it has
  # accepted it: the run moves there.
  gr1 <- function(y) {
    if (gradient_at_start) {
      gradient_at_start <<- FALSE
      return(last_g)
    }
    y_before <- last_y
    last_g <<- gradient_at(y)
    last_y <<- y
    moved(y, y_before)
    last_g
  }
  moved <- function(y, y_before) {
    steps <<- steps + 1L
    if (keep_points) {
      if (steps >= length(points)) length(points) <<- 2L * length(points)
      points[[steps + 1L]] <<- y
    }
    if (tracing) {
      d <- y - y_before
      steihaug_step_line(steps, evals, last_value * fnscale,
                         sqrt(sum(last_g * last_g)) * abs(fnscale), trials, sqrt(sum(d * d)),
                         to_x(y))
    }
    trials <<- 0L
    failed <<- 0L
    longest <<- 0
  }
  if (keep_points) points[[1L]] <- y0
  if (tracing) {
    steihaug_step_line(0L, 1L, start_value, sqrt(sum(last_g * last_g)) * abs(fnscale), 0L, 0,
                       to_x(y0))
  }

  hess1 <- if (!is.null(h)) {
    first_hessian <- TRUE
    function(y) {
      m <- as_hessian(h(to_x(y)), n, "hess", strict = first_hessian)
      first_hessian <<- FALSE
      if (!is.null(parscale)) m <- m * tcrossprod(parscale)
      m / fnscale
    }
  }
  hessvec1 <- if (!is.null(hv)) {
    function(y, v) {
      out <- as_gradient(hv(to_x(y), if (is.null(parscale)) v else v * parscale), n, "hessvec",
                         strict = FALSE)
      if (!is.null(parscale)) out <- out * parscale
      out / fnscale
    }
  } else if (is.null(h)) {
    # Forward differences of the gradient along v, with the step scaled to
    # the size of the point and of v; the gradient at the point is the last
    # one taken there.
    function(y, v) {
      size <- sqrt(sum(v * v))
      if (!(size > 0)) return(numeric(n))
      if (!identical(y, last_y)) {
        last_g <<- gradient_at(y)
        last_y <<- y
      }
      t <- sqrt(.Machine$double.eps) * (1 + sqrt(sum(y * y))) / size
      (gradient_at(y + t * v) - last_g) / t
    }
  }

  list(
    fn = fn1, gr = gr1, hess = hess1, hessvec = hessvec1, to_x = to_x,
    keep_points = keep_points, first_gradient_norm = sqrt(sum(last_g * last_g)),
    gr_calls = function() gr_calls,
    # Where the run stands: the accepted steps, the iterate and its gradient.
    position = function() list(steps = steps, y = last_y, g = last_g),
    stall = function() list(trials = trials, failed = failed, longest = longest),
    iterates = function(par_names) {
      m <- matrix(unlist(points[seq_len(steps + 1L)], use.names = FALSE), ncol = n,
                  byrow = TRUE)
      if (!is.null(parscale)) m <- m * rep(parscale, each = nrow(m))
      colnames(m) <- par_names
      m
    },
    # The next run starts where the last one ended, with its value and
    # gradient: neither is evaluated again.
    restart = function(y, value, gradient) {
      value_at_start <<- TRUE
      gradient_at_start <<- TRUE
      restart_value <<- value
      last_y <<- y
      last_g <<- gradient
    }
  )
}

# The trace of a run a failure ended: that of the parts of the run that
# had finished (`done`, kept by steihaug_drive()) and that of the part the
# failure cut short (`trace`, kept by the native routine).
steihaug_stopped_trace <- function(stopped) {
  done <- stopped$done
  if (is.null(done)) return(stopped$trace)
  if (is.null(stopped$trace)) return(done$trace)
  steihaug_join(done, list(trace = stopped$trace, iterations = 0L, counts = 0))$trace
}

# The native solver's stop tests compare each iterate with the one before,
# so an iteration whose trials all failed (none lowered the value, or none
# had a finite value) stops the run as if it had converged there.  It has
# not: such a run goes on from the same point with the radius its trials
# shrank, until a stop test holds after a move, or until the radius is below
# the smallest step the tests count (then steihaug_outcome() judges).
# With on_error = "return", the environment `stopped` (the run's guard)
# keeps the parts of the run done so far, and the native routine the trace
# of the part a failure cuts short, for the path of the result.
steihaug_drive <- function(y0, calls, settings, stopped = NULL) {
  control <- steihaug_native_control(settings)
  if (!identical(settings$on_error, "return")) stopped <- NULL
  control$stopped <- stopped
  res <- .Call(`_Quorvel_steihaug_solve_r`, y0, calls$fn, calls$gr, calls$hess, calls$hessvec,
               control)
  if (res$iterations == 0L) return(res)
  repeat {
    if (!steihaug_can_go_on(res, calls$stall(), settings)) return(res)
    control <- steihaug_continued_control(control, res, settings, calls$first_gradient_norm)
    calls$restart(res$par, res$value, res$gradient)
    if (!is.null(stopped)) stopped$done <- res
    more <- .Call(`_Quorvel_steihaug_solve_r`, res$par, calls$fn, calls$gr, calls$hess,
                  calls$hessvec, control)
    res <- steihaug_join(res, more)
  }
}

# Stop tests that hold at once after an iteration without a move.
steihaug_move_tests <- c("ParamTolerance", "RelativeParamTolerance", "CostTolerance",
                         "RelativeCostTolerance")

# The run stopped right after an iteration whose every trial failed (none
# since the last move was accepted, and there were max_inner of them).
steihaug_stopped_unmoved <- function(res, stall, settings) {
  res$message %in% steihaug_move_tests && stall$trials >= settings$max_inner
}

# The smallest radius worth a trial, in the solver's coordinates: the step
# tests' own, and no less than a change of `par` that rounding can keep.
steihaug_smallest_radius <- function(y, settings) {
  size <- sqrt(sum(y * y))
  max(if (is.null(settings$step_tol)) 0 else settings$step_tol,
      if (is.null(settings$rel_step_tol)) 0 else settings$rel_step_tol * size,
      .Machine$double.eps * size)
}

# A step test held after a move while the gradient (in the solver's
# coordinates) is far from small, the rule of the exact trust region: the
# steps shrank for another reason than a minimum, such as a wall beyond
# which fn is not finite.
steihaug_steps_vanished <- function(res) {
  res$message %in% steihaug_move_tests &&
    sqrt(sum(res$gradient^2)) > 1e-4 * max(1, abs(res$value))
}

steihaug_can_go_on <- function(res, stall, settings) {
  (steihaug_stopped_unmoved(res, stall, settings) || steihaug_steps_vanished(res)) &&
    any(res$gradient != 0) &&
    is.finite(res$radius) && res$radius > steihaug_smallest_radius(res$par, settings)
}

# The settings of a continued run: the radius it ended with, and what is
# left of the limits; the relative gradient test keeps its first norm.
steihaug_continued_control <- function(control, res, settings, first_gradient_norm) {
  counts <- res$counts
  control$rinit <- res$radius
  control$maxit <- as.integer(settings$maxit - res$iterations)
  # The continued run counts its start point as one call of each again.
  if (!is.null(settings$max_fn_evals)) {
    control$maxCostEvals <- max(settings$max_fn_evals - counts[["fn"]] + 1, 1)
  }
  if (!is.null(settings$max_gr_evals)) {
    control$maxGradEvals <- max(settings$max_gr_evals - counts[["gr"]] + 1, 1)
  }
  if (!is.null(settings$rel_grad_tol)) {
    control$relGradTol <- settings$rel_grad_tol * first_gradient_norm / sqrt(sum(res$gradient^2))
  }
  control
}

# One run's record from two: the second continues the first from its end.
steihaug_join <- function(first, second) {
  out <- second
  out$iterations <- first$iterations + second$iterations
  start <- c(fn = 1, gr = 1, hess = 0, hessvec = 0)
  out$counts <- first$counts + second$counts - start
  if (!is.null(first$trace)) {
    second$trace$iter <- second$trace$iter + first$iterations
    out$trace <- rbind(first$trace, second$trace)
  }
  out
}

# How a run ended, as a convergence code and message.  A stop test that
# held where the run could not move, or a step test that held while the
# gradient was far from small, is no convergence when the gradient
# promised a decrease that rounding cannot hide: the first-order change
# over the longest trial step since the last move is well above the
# rounding of the value.  That happens when `gr` is not the gradient of
# `fn`, or when `fn` has no finite value near `par`.
steihaug_outcome <- function(res, stall, settings) {
  stop_info <- steihaug_stops[[res$message]]
  if (stop_info[[1L]] != 0L) return(stop_info)
  unmoved <- steihaug_stopped_unmoved(res, stall, settings)
  no_model_decrease <- res$message == "SolverConverged"
  vanished <- steihaug_steps_vanished(res)
  gradient_norm <- sqrt(sum(res$gradient^2))
  if ((!unmoved && !no_model_decrease && !vanished) || gradient_norm == 0) return(stop_info)
  fails <- convergence_code[["no_progress"]]
  if (stall$trials > 0L && stall$failed == stall$trials) {
    return(list(fails, sprintf(paste(
      "stopped: fn was not finite at any trial point since the last step, down to a radius",
      "of %s; par is the last point with a finite value"), format(res$radius, digits = 3L))))
  }
  rounding <- 1e3 * .Machine$double.eps * abs(res$value)
  if (!(gradient_norm * max(stall$longest, res$radius) > rounding)) return(stop_info)
  norm_text <- format(gradient_norm * abs(settings$fnscale), digits = 3L)
  if (vanished && !unmoved) {
    return(list(fails, sprintf(paste(
      "stopped without converging: the steps became negligible although the gradient norm is",
      "%s; fn may not be finite just beyond par, or `gr` may not be the gradient of `fn`"),
      norm_text)))
  }
  what <- if (unmoved) "no trial step lowered the value" else "the model predicts no decrease"
  list(fails, sprintf(paste(
    "stopped: %s although the gradient norm is %s: check that `gr` is the gradient of",
    "`fn` (and `hess` or `hessvec` its Hessian)"), what, norm_text))
}

solver_gradient <- function(g, parscale, fnscale) {
  if (!is.null(parscale)) g <- g * parscale
  if (fnscale == 1) g else g / fnscale
}

# The Hessian at the answer: exact from `hess` or from n products, otherwise
# by differences of the gradient.
steihaug_hessian <- function(x, f, g, h, hv, par_names) {
  n <- length(x)
  m <- if (!is.null(h)) {
    as_hessian(h(x), n, "hess", strict = FALSE)
  } else if (!is.null(hv)) {
    cols <- vapply(seq_len(n), function(j) as_gradient(hv(x, replace(numeric(n), j, 1)), n,
                                                       "hessvec", strict = FALSE), numeric(n))
    (cols + t(cols)) / 2
  } else {
    stats::optimHess(x, f, g)
  }
  named_matrix(unname(m), par_names)
}

# The native trace frame has the path's columns in the path's order: only
# the names change, and the scale of the values when fnscale is not 1.
steihaug_path <- function(trace, fnscale) {
  if (is.null(trace)) return(NULL)
  if (fnscale != 1) {
    trace$value <- trace$value * fnscale
    trace$gradnorm <- trace$gradnorm * abs(fnscale)
    trace$trialValue <- trace$trialValue * fnscale
    trace$preddiff <- trace$preddiff * abs(fnscale)
  }
  names(trace) <- c("iteration", "radius", "value", "gradient_norm", "trial_value",
                    "predicted_reduction", "rho", "step_norm", "accepted", "hit_boundary",
                    "cg_iterations")
  trace
}
