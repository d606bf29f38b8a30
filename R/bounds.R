# Bound-constrained runs of trust_region() and steihaug(): the box, the start
# moved into it, the user's functions in the solver's coordinates, and the
# result.  The engine (src/bounded/) is the trust-region Newton method of
# Lin & Moré (1999) on the framework of Conn, Gould & Toint (1988): a
# generalised Cauchy point, then a step over the variables it leaves free.
#
# Contract: user functions are called only at points with
# lower <= x <= upper (the start included); lower[i] == upper[i] fixes
# parameter i; convergence is judged on the projected gradient.

#' Bounds for the derivative-based methods
#'
#' [trust_region()] and [steihaug()] (and [minimise()] over them) take
#' `lower` and `upper`. With any finite bound they run a bound-constrained
#' trust-region Newton method: each iteration finds a generalised Cauchy
#' point by a projected search along the steepest-descent path, then
#' improves it over the parameters that point leaves free (the exact
#' trust-region subproblem for [trust_region()], with a projected search
#' back into the box; for [steihaug()], truncated conjugate gradients that
#' stop at the region's edge, or at a bound, which then holds its parameter
#' while the conjugate gradients go on over the others); the radius and the
#' acceptance of a step follow the unconstrained method. Without `hess` or
#' `hessvec`, [steihaug()] takes its Hessian-vector products by differences
#' of `gr`, one call each, at points inside the box.
#'
#' \itemize{
#'   \item The user's functions are only ever called inside the box. A start
#'     outside is moved onto the nearest bound, with a message of class
#'     `quorvel_message_start_moved`.
#'   \item `lower[i] == upper[i]` fixes parameter `i`.
#'   \item Convergence is judged on the projected gradient (the gradient
#'     with the entries that push against an active bound set to zero):
#'     [steihaug()]'s `grad_tol` and `rel_grad_tol` apply to it;
#'     [trust_region()] keeps its `value_tol` and `pred_tol`.
#'     [steihaug()]'s `rel_step_tol`, `rel_value_tol` and `target_value`
#'     are not available with bounds. A run also ends, as converged (stop
#'     test `"Rounding"`), when a step inside the trust region (not cut by
#'     it) is predicted to lower the value by less than its rounding error
#'     (ten times the machine epsilon times its size), which no evaluation
#'     could confirm.
#'   \item The result has, besides the usual elements, `active` (which
#'     parameters lie on a bound), `lower`, `upper`, `radius`, `stop_test`,
#'     and in `path` a column `active`: the number of bounds active at each
#'     iteration's point. `hessian = TRUE` returns the Hessian of `fn` itself
#'     at the answer, also on a bound (not a reduced or Lagrangian Hessian).
#'     Without `hess` or `hessvec` it comes from differences of `gr` inside
#'     the box (central, or one-sided of second order on a bound); a fixed
#'     parameter leaves no room to move, so its own diagonal entry is `NA`
#'     and its other entries come from the other parameters' differences.
#' }
#' Without finite bounds both methods run exactly as before.
#'
#' @references Conn, A. R., Gould, N. I. M. and Toint, Ph. L. (1988).
#'   Global convergence of a class of trust region algorithms for
#'   optimization with simple bounds. *SIAM Journal on Numerical Analysis*
#'   25(2), 433--460.
#'
#'   Lin, C.-J. and Moré, J. J. (1999). Newton's method for large
#'   bound-constrained optimization problems. *SIAM Journal on Optimization*
#'   9(4), 1100--1127.
#' @examples
#' fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
#'                      200 * (x[2] - x[1]^2))
#' steihaug(c(-1.2, 1), fr, grr, upper = c(0.5, Inf))$par  # 0.5, 0.25
#' @name quorvel_bounds
NULL

# The box of `lower` and `upper` recycled to n values (checked as for every
# method; equal ends fix the parameter), or NULL when every bound is
# infinite (the unconstrained methods then run as they always did).
box_bounds <- function(lower, upper, n) {
  if (identical(lower, -Inf) && identical(upper, Inf)) return(NULL)
  box <- check_bounds(lower, upper, n)
  if (all(box$lower == -Inf) && all(box$upper == Inf)) NULL else box
}

# The start point clamped into the box, with a message when that moved it
# (as nlminb() and optim()'s L-BFGS-B do, but saying so).
move_into_box <- function(x, box) {
  inside <- pmin(pmax(x, box$lower), box$upper)
  moved <- which(inside != x)
  if (length(moved)) {
    quorvel_inform(sprintf("The start point lies outside [lower, upper]: %s moved onto the nearest bound.",
                           if (length(moved) == 1L) sprintf("coordinate %d was", moved) else
                             sprintf("coordinates %s were", paste(moved, collapse = ", "))),
                   "start_moved")
  }
  inside
}

# Settings of the engine (src/r/bounded_r.cpp reads every one, and also
# `difference_gradient`, set by run_bounded()); a tolerance or limit of -1
# is off.
bounded_engine_control <- function(method, s, n) {
  off <- function(v) if (is.null(v)) -1 else as.double(v)
  exact <- identical(method, "trust_region")
  list(exact = exact, rinit = as.double(s$rinit), rmax = as.double(s$rmax),
       eta = if (exact) 0.25 else as.double(s$eta), shrink_to_step = !exact,
       maxit = as.integer(s$maxit),
       # trust_region() has no gradient tolerance: its tests on the value
       # and on the predicted change end the run, as without bounds; an
       # exactly zero projected gradient ends it at once.
       grad_tol = if (exact) 0 else off(s$grad_tol),
       rel_grad_tol = if (exact) -1 else off(s$rel_grad_tol),
       value_tol = off(s$value_tol), pred_tol = if (exact) off(s$pred_tol) else -1,
       step_tol = if (exact) -1 else off(s$step_tol),
       max_fn_evals = if (exact) -1 else off(s$max_fn_evals),
       max_gr_evals = if (exact) -1 else off(s$max_gr_evals),
       cg_maxit = if (exact) 0L else as.integer(s$cg_maxit),
       kappa = if (exact) 0.1 else as.double(s$kappa), theta = if (exact) 1 else as.double(s$theta),
       path = isTRUE(s$path))
}

# steihaug() settings the bounded engine has no test for.
check_bounded_settings <- function(method, s) {
  if (!identical(method, "steihaug")) return(invisible())
  for (key in c("rel_step_tol", "rel_value_tol", "target_value")) {
    if (!is.null(s[[key]])) {
      quorvel_abort(sprintf("steihaug() with bounds has no `control$%s`; drop it or drop the bounds.", key),
                    "unsupported")
    }
  }
}

# The start check of the derivatives takes central differences around the
# start, which may leave the box: refused rather than done outside it.
check_bounded_derivatives <- function(settings) {
  if (is.character(settings$rinit)) {
    quorvel_abort('`control$rinit = "cauchy"` is not available with bounds; give a number.',
                  "unsupported", argument = "control$rinit")
  }
  if (!isFALSE(settings$check_derivatives)) {
    quorvel_abort(paste("`control$check_derivatives` is not available with bounds (its differences",
                        "may leave the box); call check_derivatives() at a point inside it."),
                  "unsupported")
  }
}

# How a bounded run ends: the engine's outcome, its code and message.
bounded_outcomes <- list(
  ProjectedGradient = list("converged", "converged: the projected gradient fell to its tolerance"),
  ValueChange = list("converged", "converged: the change in value fell below its tolerance"),
  PredictedChange = list("converged", "converged: the predicted change fell below its tolerance"),
  NoDecrease = list("converged", "converged: the model predicts no further decrease"),
  Step = list("converged", "converged: a step of at most step_tol"),
  MaxIter = list("maxit", "stopped: the iteration limit maxit was reached"),
  MaxFnEvals = list("eval_limit", "stopped: the limit max_fn_evals on calls of fn was reached"),
  MaxGrEvals = list("eval_limit", "stopped: the limit max_gr_evals on calls of gr was reached"),
  NotFinite = list("no_progress", "stopped: the model or the point reached is not finite"),
  Rounding = list("converged", "converged: the predicted decrease is within the rounding error of the value"),
  RadiusCollapsed = list("no_progress", paste("stopped: the trust region shrank below the rounding of the point",
                                              "while the projected gradient is not small")),
  StepsVanished = list("no_progress", paste("stopped without converging: the steps fell to step_tol while",
                                            "the projected gradient is not small; fn may not be finite just",
                                            "beyond par, or `gr` may not be the gradient of `fn`"))
)

# The run of trust_region() or steihaug() within `box` (from box_bounds()),
# with the user's functions bound by bind_functions().  `first` is fn's
# result at the start moved into the box, when minimise() has it already.
run_bounded <- function(method, par, funs, box, settings, hessian, first = NULL) {
  check_bounded_settings(method, settings)
  n <- length(par)
  par_names <- names(par)
  x0 <- move_into_box(as.double(par), box)
  plotted <- funs$fn
  journal <- open_run_journal(method, par, settings, box$lower, box$upper)
  on.exit(close_journal(journal), add = TRUE)
  funs <- journal_functions(funs, journal)
  first <- journal_pending(journal, first)
  ps <- if (is.null(settings$parscale)) rep(1, n) else settings$parscale
  fnscale <- settings$fnscale
  # Coordinates y = x / parscale; a point is clamped back into the box on
  # its way to the user, so that rounding never takes it outside (by
  # indexing: pmin() and pmax() cost more than a user's gradient on small
  # problems, and this runs once per call).
  lower <- box$lower
  upper <- box$upper
  to_x <- function(y) {
    x <- y * ps
    below <- which(x < lower)
    if (length(below)) x[below] <- lower[below]
    above <- which(x > upper)
    if (length(above)) x[above] <- upper[above]
    x
  }
  monitor <- new_monitor(settings, n, par_names)
  on_point <- if (settings$trace > 0L) bounded_tracer(method, n, settings, box)
  pieces <- bounded_pieces(method, funs, to_x, ps, fnscale, n, monitor, first, on_point)
  ctl <- bounded_engine_control(method, settings, n)
  ctl["difference_gradient"] <- list(pieces$difference_gradient)
  res <- .Call(`_Quorvel_bounded_solve_r`, x0 / ps, box$lower / ps, box$upper / ps,
               pieces$value, pieces$gradient, pieces$hessian, pieces$hessvec, ctl)
  outcome <- bounded_outcomes[[res$outcome]]
  x <- stats::setNames(to_x(res$par), par_names)
  gradient <- if (length(res$gradient) == n) res$gradient * fnscale / ps else rep(NA_real_, n)
  counts <- pieces$counts()
  extra <- list(gradient = stats::setNames(gradient, par_names),
                active = stats::setNames(x <= box$lower | x >= box$upper, par_names),
                lower = box$lower, upper = box$upper, radius = res$radius, stop_test = res$outcome)
  if (identical(method, "steihaug")) extra$hessvec_count <- as.integer(res$counts[["hessvec"]])
  if (hessian) extra$hessian <- bounded_hessian(method, x, funs, box, par_names)
  extra$control <- settings
  if (ctl$path) {
    extra$path <- bounded_path(method, res$path, fnscale, ps, to_x, par_names)
    if (identical(method, "steihaug") && n <= path_points_max_n) {
      extra$iterates <- rbind(stats::setNames(x0, par_names), attr(extra$path, "moves"))
      attr(extra$path, "moves") <- NULL
    }
  }
  extra$history <- monitor_history(monitor, settings)
  out <- new_result(method, x, res$value * fnscale, counts,
                    convergence_code[[outcome[[1L]]]], outcome[[2L]], res$iterations, extra)
  if (settings$trace > 0L) trace_finish(out)
  # A reference, not the function itself: a result must not carry the
  # objective's data (R/kept_objective.R).  The user's fn, not its
  # journaled wrapper: a picture must not write to the journal.
  attr(out, "objective") <- keep_objective(plot_objective(plotted, lower = box$lower,
                                                          upper = box$upper))
  out
}

# The objective's pieces as the engine calls them, in the solver's
# coordinates and sign: value(y), gradient(y), and hessian(y) (exact
# subproblem), hessvec(y, v) or, for products by differences,
# difference_gradient(y) (truncated CG), with the calls counted.
# trust_region()'s objective may return list(value, gradient, hessian): it
# is then called once per point and its result kept for the derivatives.  A
# value that is not finite, or derivatives that are not, make the point one
# the engine rejects; a result of the wrong form is an error naming the
# user's function.
bounded_pieces <- function(method, funs, to_x, ps, fnscale, n, monitor, first,
                           on_point = NULL) {
  calls <- c(fn = 0L, gr = 0L, hess = 0L)
  strict <- TRUE  # the start's results are checked strictly
  count <- function(what) calls[[what]] <<- calls[[what]] + 1L
  solver_hessian <- function(h) h * tcrossprod(ps) / fnscale
  fn <- funs$fn
  list_fn <- identical(method, "trust_region") && is.null(funs$gr) && is.null(funs$hess)
  if (list_fn) {
    kept_y <- NULL
    kept <- NULL
    evaluate <- function(y) {
      if (!identical(y, kept_y)) {
        x <- to_x(y)
        if (!is.null(first)) {
          v <- first
          first <<- NULL
        } else {
          v <- fn(x)
        }
        count("fn")
        v <- if (strict) check_trust_start(v, n, FALSE) else bounded_list_result(v, n)
        if (!is.null(monitor)) monitor$add(x, v$value)
        kept_y <<- y
        kept <<- v
      }
      kept
    }
    value <- function(y) {
      v <- evaluate(y)
      if (!is.finite(v$value) || !all(is.finite(v$gradient)) || !all(is.finite(v$hessian))) {
        return(Inf)
      }
      v$value / fnscale
    }
    gradient <- function(y) {
      strict <<- FALSE
      v <- evaluate(y)
      out <- v$gradient * ps / fnscale
      if (!is.null(on_point)) on_point(to_x(y), v$value, out, calls[["fn"]])
      out
    }
    hessian <- function(y) solver_hessian(evaluate(y)$hessian)
    return(list(value = value, gradient = gradient, hessian = hessian, hessvec = NULL,
                counts = function() eval_counts(calls[["fn"]], calls[["fn"]], calls[["fn"]])))
  }
  g <- funs$gr
  h <- funs$hess
  hv <- funs$hessvec
  if (identical(method, "trust_region") && (is.null(g) || is.null(h))) {
    quorvel_abort(paste0("trust_region() needs both `gr` and `hess` when `fn` returns only the value; ",
                         "give the one that is missing, or let `fn` return list(value, gradient, hessian)."),
                  "unsupported")
  }
  value <- function(y) {
    x <- to_x(y)
    v <- if (!is.null(first)) first else fn(x)
    first <<- NULL
    count("fn")
    v <- as_value(if (is.list(v)) v$value else v, "fn", strict = strict)
    if (!is.null(monitor)) monitor$add(x, v)
    last_value <<- v
    v / fnscale
  }
  # The Hessian of trust_region() is taken with the gradient, at the points
  # the engine accepts, so that a non-finite one rejects the point.
  kept_h <- NULL
  last_value <- NA_real_
  gradient <- function(y) {
    x <- to_x(y)
    count("gr")
    out <- as_gradient(g(x), n, "gr", strict = strict)
    if (identical(method, "trust_region")) {
      count("hess")
      kept_h <<- as_hessian(h(x), n, "hess", strict = strict)
      if (!all(is.finite(kept_h))) out[] <- NA_real_
    }
    strict <<- FALSE
    out <- out * ps / fnscale
    if (!is.null(on_point)) on_point(x, last_value, out, calls[["fn"]])
    out
  }
  if (identical(method, "trust_region")) {
    return(list(value = value, gradient = gradient, hessian = function(y) solver_hessian(kept_h),
                hessvec = NULL,
                counts = function() eval_counts(calls[["fn"]], calls[["gr"]], calls[["hess"]])))
  }
  hessvec <- if (!is.null(hv)) {
    function(y, v) {
      as_gradient(hv(to_x(y), v * ps), n, "hessvec", strict = FALSE) * ps / fnscale
    }
  } else if (!is.null(h)) {
    h_y <- NULL
    function(y, v) {
      if (!identical(y, h_y)) {
        count("hess")
        kept_h <<- solver_hessian(as_hessian(h(to_x(y)), n, "hess", strict = FALSE))
        h_y <<- y
      }
      drop(kept_h %*% v)
    }
  }
  # Without hess or hessvec the engine takes products by differences of
  # the gradient (inside the box), asking for it here.
  difference_gradient <- if (is.null(hv) && is.null(h)) {
    function(y) {
      count("gr")
      as_gradient(g(to_x(y)), n, "gr", strict = FALSE) * ps / fnscale
    }
  }
  list(value = value, gradient = gradient, hessian = NULL, hessvec = hessvec,
       difference_gradient = difference_gradient,
       counts = function() eval_counts(calls[["fn"]], calls[["gr"]],
                                       if (is.null(h) || !is.null(hv)) NA else calls[["hess"]]))
}

# Trace lines of a bounded run, one per point the run moves to (the start
# included): the step, the calls of fn so far, the value, the projected
# gradient's norm (in the solver's coordinates) and the bounds active there.
bounded_trace_formats <- c("%5s", "%6s", "%15s", "%11s", "%7s")

bounded_tracer <- function(method, n, s, box) {
  cat_lines(sprintf("%s with bounds: n = %d, maxit = %d, rinit = %s, %d of %d bounds finite%s",
                    method, n, as.integer(s$maxit), format(s$rinit),
                    sum(is.finite(c(box$lower, box$upper))), 2L * n,
                    if (s$fnscale < 0) ", maximising" else ""))
  cat(table_header(bounded_trace_formats, c("step", "evals", "value", "|proj grad|", "active")),
      "\n", sep = "")
  step <- 0L
  function(x, value, gradient, evals) {
    at_lower <- x <= box$lower
    at_upper <- x >= box$upper
    pushed_out <- (at_lower & gradient > 0) | (at_upper & gradient < 0) | box$lower == box$upper
    projected <- ifelse(pushed_out, 0, gradient)
    cat(table_line(c("%5d", "%6d", "%15.8g", "%11.4g", "%7d"),
                   list(step, as.integer(evals), value, sqrt(sum(projected^2)),
                        sum(at_lower | at_upper)), x), "\n", sep = "")
    step <<- step + 1L
  }
}

# trust_region()'s list result during the run: converted, or an error
# naming `fn` when it is not of the right form (a non-finite part is left
# for the caller to treat as a rejected point).
bounded_list_result <- function(v, n) {
  if (!is.list(v) || !all(c("value", "gradient", "hessian") %in% names(v))) {
    quorvel_abort(sprintf("`fn` must return list(value =, gradient =, hessian =), but during the run it returned %s.",
                          describe_value(v)), "objective")
  }
  list(value = as_value(v$value, "fn", strict = FALSE),
       gradient = as_gradient(v$gradient, n, "fn", strict = FALSE, element = TRUE),
       hessian = as_hessian(v$hessian, n, "fn", strict = FALSE, element = TRUE))
}

# The Hessian of the objective at the answer, also where it lies on a bound
# (the second derivatives of fn itself, not of a Lagrangian; rows of fixed
# or active parameters included).
bounded_hessian <- function(method, x, funs, box, par_names) {
  n <- length(x)
  m <- if (!is.null(funs$hess)) {
    as_hessian(funs$hess(x), n, "hess", strict = FALSE)
  } else if (identical(method, "trust_region")) {
    as_hessian(funs$fn(x)$hessian, n, "fn", strict = FALSE)
  } else if (!is.null(funs$hessvec)) {
    cols <- vapply(seq_len(n), function(j) as_gradient(funs$hessvec(x, replace(numeric(n), j, 1)), n,
                                                       "hessvec", strict = FALSE), numeric(n))
    (cols + t(cols)) / 2
  } else {
    bounded_difference_hessian(x, function(y) as_gradient(funs$gr(y), n, "gr", strict = FALSE),
                               box)
  }
  named_matrix(unname(m), par_names)
}

# The Hessian at x from differences of the gradient inside the box: along
# each parameter a central difference with step 1e-3 max(1, |x_j|) (as
# stats::optimHess()), the step cut to the room on the nearer side; a
# parameter on a bound takes the one-sided three-point difference inwards
# (second-order accurate, like the central one).  A fixed parameter leaves
# no room: its column is taken from the other parameters' differences (by
# symmetry) and its own diagonal entry is NA.
bounded_difference_hessian <- function(x, gradient, box) {
  n <- length(x)
  g0 <- gradient(x)
  column <- function(j) {
    h <- 1e-3 * max(1, abs(x[j]))
    up <- box$upper[j] - x[j]
    down <- x[j] - box$lower[j]
    at <- function(t) gradient(replace(x, j, x[j] + t))
    if (up > 0 && down > 0) {
      h <- min(h, up, down)
      return((at(h) - at(-h)) / (2 * h))
    }
    if (up <= 0 && down <= 0) return(rep(NA_real_, n))
    s <- if (up > 0) 1 else -1
    h <- min(h, (if (s > 0) up else down) / 2)
    s * (-3 * g0 + 4 * at(s * h) - at(2 * s * h)) / (2 * h)
  }
  cols <- vapply(seq_len(n), column, numeric(n))
  # Symmetric: the mean of the two estimates of each entry, or the one
  # there is.
  both <- cbind(as.vector(cols), as.vector(t(cols)))
  m <- matrix(rowMeans(both, na.rm = TRUE), n, n)
  m[is.nan(m)] <- NA_real_
  m
}

# The record of a bounded run: one row per trial, with the number of
# bounds active at the iteration's point.
# trust_region()'s is a list like its unconstrained record; steihaug()'s a
# data frame like its own, with the points it moved to as attribute "moves".
bounded_path <- function(method, p, fnscale, ps, to_x, par_names) {
  points <- function(m) {
    m <- if (nrow(m)) t(apply(m, 1L, to_x)) else m
    if (ncol(m) != length(ps)) m <- matrix(m, ncol = length(ps))
    colnames(m) <- par_names
    m
  }
  if (identical(method, "steihaug")) {
    out <- data.frame(iteration = p$iteration, radius = p$radius, value = p$value * fnscale,
                      gradient_norm = p$projected_gradient * abs(fnscale),
                      trial_value = p$trial_value * fnscale,
                      predicted_reduction = p$predicted_change * abs(fnscale), rho = p$rho,
                      step_norm = p$step_norm, accepted = p$accepted, step_type = p$step_type,
                      active = p$active)
    attr(out, "moves") <- points(p$trial)[p$accepted, , drop = FALSE]
    return(out)
  }
  list(iteration = p$iteration, par = points(p$par), trial = points(p$trial), radius = p$radius,
       value = p$value * fnscale, trial_value = p$trial_value * fnscale, rho = p$rho,
       predicted_change = -p$predicted_change * abs(fnscale), step_type = p$step_type,
       accepted = p$accepted, step_norm = p$step_norm, active = p$active,
       projected_gradient = p$projected_gradient * abs(fnscale))
}
