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
#'       points the run moved to in `iterates` (default `TRUE`; it costs
#'       little and [plot()] uses it).}
#'   }
#'   A tolerance or limit set to `NULL` is switched off; those without a
#'   default above are off unless given.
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
#'   row each.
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
  if (!is.null(box)) {
    return(run_bounded("steihaug", par, bind_functions(par, fn, gr, hess, hessvec, ...), box,
                       settings, hessian))
  }
  run_steihaug(par, bind_functions(par, fn, gr, hess, hessvec, ...), settings, hessian)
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
                     format(s$rinit), format(s$rmax)), "bad_input")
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
  f <- funs$fn
  g <- funs$gr
  h <- funs$hess
  hv <- funs$hessvec
  parscale <- settings$parscale
  fnscale <- settings$fnscale
  to_x <- if (is.null(parscale)) identity else function(y) y * parscale
  y0 <- as.double(par)
  if (!is.null(parscale)) y0 <- y0 / parscale

  monitor <- new_monitor(settings, n, par_names)
  if (settings$trace > 0L) steihaug_trace_header(n, settings)
  x0 <- to_x(y0)
  start_value <- as_value(f(x0), "fn", strict = TRUE)
  if (!is.null(monitor)) monitor$add(x0, start_value)
  start_gradient <- as_gradient(g(x0), n, "gr", strict = TRUE)

  fn1 <- solver_value_function(f, n, settings, monitor, first = start_value)
  # The accepted points for the picture of the path, and the step lines of
  # the trace: both are taken at each accepted step (when gr is asked for
  # the new point), from the last trial value.
  keep_points <- isTRUE(settings$path) && n <= path_points_max_n
  stepping <- keep_points || settings$trace > 0L
  if (stepping) {
    iterates <- if (keep_points) list(x0)
    steps <- 0L
    # The native solver's first call is the start, already evaluated: it
    # is counted but is no trial.
    fn_calls <- 0L
    trials <- 0L
    last_value <- start_value / fnscale
    value1 <- fn1
    fn1 <- function(y) {
      v <- value1(y)
      if (fn_calls > 0L) trials <<- trials + 1L
      fn_calls <<- fn_calls + 1L
      last_value <<- v
      v
    }
    accepted_step <- function(y, y_before, gradient) {
      steps <<- steps + 1L
      if (keep_points) iterates[[length(iterates) + 1L]] <<- to_x(y)
      if (settings$trace > 0L) {
        d <- y - y_before
        steihaug_step_line(steps, fn_calls, last_value * fnscale,
                           sqrt(sum(gradient * gradient)) * abs(fnscale), trials,
                           sqrt(sum(d * d)), to_x(y))
      }
      trials <<- 0L
    }
    if (settings$trace > 0L) {
      steihaug_step_line(0L, 1L, start_value,
                         sqrt(sum(solver_gradient(start_gradient, parscale, fnscale)^2)) *
                           abs(fnscale), 0L, 0, x0)
    }
  }

  # Gradient in the solver's coordinates; the last one is kept for the
  # finite-difference products, which are taken at the current point.
  gr_calls <- 1L
  gradient_at <- function(y) {
    gr_calls <<- gr_calls + 1L
    solver_gradient(as_gradient(g(to_x(y)), n, "gr", strict = FALSE), parscale, fnscale)
  }
  last_y <- y0
  last_g <- solver_gradient(start_gradient, parscale, fnscale)
  first_gradient <- TRUE
  gr1 <- function(y) {
    if (first_gradient) {
      first_gradient <<- FALSE
      return(last_g)
    }
    y_before <- last_y
    last_g <<- gradient_at(y)
    last_y <<- y
    if (stepping) accepted_step(y, y_before, last_g)
    last_g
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
    # the size of the point and of v.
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

  res <- .Call(`_Quorvel_steihaug_solve_r`, y0, fn1, gr1, hess1, hessvec1,
               steihaug_native_control(settings))

  stop_info <- steihaug_stops[[res$message]]
  counts <- res$counts
  x <- to_x(res$par)
  names(x) <- par_names
  gradient <- res$gradient * fnscale
  if (!is.null(parscale)) gradient <- gradient / parscale
  names(gradient) <- par_names
  extra <- list(gradient = gradient, radius = res$radius, stop_test = res$message,
                hessvec_count = as.integer(counts[["hessvec"]]))
  if (hessian) extra$hessian <- steihaug_hessian(x, f, g, h, hv, par_names)
  extra$control <- settings
  if (isTRUE(settings$path)) extra$path <- steihaug_path(res$trace, fnscale)
  if (stepping && keep_points) extra$iterates <- iterate_matrix(iterates, par_names)
  extra$history <- monitor_history(monitor, settings)
  out <- new_result(
    "steihaug", x, res$value * fnscale,
    eval_counts(counts[["fn"]], gr_calls, if (is.null(h) || !is.null(hv)) NA else counts[["hess"]]),
    stop_info[[1L]], stop_info[[2L]], res$iterations, extra)
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- plot_objective(f)
  out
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

steihaug_path <- function(trace, fnscale) {
  if (is.null(trace)) return(NULL)
  data.frame(iteration = trace$iter, radius = trace$radius, value = trace$value * fnscale,
             gradient_norm = trace$gradnorm * abs(fnscale),
             trial_value = trace$trialValue * fnscale,
             predicted_reduction = trace$preddiff * abs(fnscale), rho = trace$rho,
             step_norm = trace$stepnorm, accepted = trace$accept,
             hit_boundary = trace$hitBoundary, cg_iterations = trace$cgIter)
}
