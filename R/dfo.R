# What bobyqa() and newuoa() share: their settings, the run through the
# native routine, and the reading of its exit code.

dfo_settings <- function(method) {
  list(
    defaults = list(maxit = 10000L, npt = NULL, rhobeg = NULL, rhoend = NULL, path = TRUE),
    checks = list(
      maxit = function(v, arg, n) check_whole_number(v, arg, lower = 1),
      # Its range depends on the number of free parameters: see
      # dfo_complete_settings().
      npt = function(v, arg, n) check_whole_number(v, arg, lower = 3),
      rhobeg = function(v, arg, n) check_number(v, arg, lower = 0, lower_open = TRUE),
      rhoend = function(v, arg, n) check_number(v, arg, lower = 0, lower_open = TRUE),
      path = function(v, arg, n) check_flag(v, arg)
    )
  )
}

# npt from n + 2 to (n + 1)(n + 2)/2; `what` says what n counts.
check_npt <- function(v, arg, n, what) {
  check_whole_number(v, arg, lower = n + 2)
  npt_max <- (n + 1) * (n + 2) / 2
  if (v > npt_max) {
    quorvel_abort(sprintf("`%s` must be between n + 2 = %d and (n + 1)(n + 2)/2 = %d for %s.",
                          arg, as.integer(n + 2), as.integer(npt_max), what), "bad_input",
                  argument = arg)
  }
}

# How each raw exit code ends a run: convergence code and message.
dfo_exits <- list(
  "0" = list(0L, "converged: the trust-region radius reached rhoend"),
  "390" = list(1L, "stopped: the evaluation limit maxit was reached"),
  "430" = list(10L, "stopped: a trust-region step did not reduce the model"),
  "3701" = list(10L, "stopped: a trust-region step did not reduce the model"),
  "320" = list(11L, "stopped: degenerate interpolation points could not be rescued"),
  "450" = list(10L, "stopped: NaN or infinite values of fn blocked further progress; par is the best finite point"),
  "10" = list(20L, "refused: npt outside [n + 2, (n + 1)(n + 2)/2]; nothing done"),
  "20" = list(20L, "refused: some upper - lower below 2 rhobeg; nothing done")
)

# The run itself, with fn bound by bind_functions().  `lower`, `upper` are
# NULL for newuoa(); otherwise vectors of length n, where lower[i] == upper[i]
# holds parameter i fixed.  `first` is fn's value at `par` when the caller
# has it (newuoa only: its first evaluation is at the start point itself).
# Returns a result with the full `par` whatever was fixed.
run_dfo <- function(method, par, fn, lower = NULL, upper = NULL, settings, hessian,
                    first = NULL) {
  space <- dfo_space(par, lower, upper, settings$parscale)
  if (length(space$free) == 0L) return(dfo_all_fixed(method, fn, space, settings, hessian))
  settings <- dfo_complete_settings(settings, space)
  n <- length(par)
  guard <- new_guard(settings)
  evaluated <- fn
  journal <- open_run_journal(method, par, settings, space$user_lower, space$user_upper)
  if (!is.null(journal)) {
    on.exit(close_journal(journal), add = TRUE)
    evaluated <- journal_functions(list(fn = fn), journal)$fn
    # The start goes through the journal like every other evaluation.
    first <- journal_pending(journal, first)
  }
  f <- guard_functions(list(fn = evaluated), guard)$fn
  if (!is.null(first)) guard_seed(guard, par, first)
  monitor <- new_monitor(settings, n, names(par), record_best = settings$path,
                         best_points = settings$path && n <= path_points_max_n)
  if (settings$trace > 0L) {
    dfo_trace_header(method, length(space$free), settings, fixed = n - length(space$free))
  }
  if (!is.null(first)) {
    first <- as_value(first, "fn", strict = TRUE)
    check_scaled_start(first, settings$fnscale, "fn")
    if (!is.null(monitor)) monitor$add(as.double(par), first)
  }
  objective <- solver_value_function(f, n, settings, monitor, first = first,
                                     to_user = space$to_user)
  # The evaluation lines come from the monitor, which shortens the point.
  iprint <- if (settings$trace > 0L) 2L else 0L
  control <- list2env(list(npt = as.integer(settings$npt), rhobeg = as.double(settings$rhobeg),
                           rhoend = as.double(settings$rhoend), iprint = iprint,
                           maxfun = as.integer(settings$maxit), guard = guard),
                      parent = emptyenv())

  res <- guarded_run(guard, if (method == "bobyqa") {
    .Call(`_Quorvel_dfo_bobyqa_r`, space$y0, space$lower, space$upper, control, objective)
  } else {
    .Call(`_Quorvel_dfo_newuoa_r`, space$y0, control, objective)
  })
  if (guard$stopped) {
    calls <- guard$calls[["fn"]] + !is.null(first)
    guard$calls[["fn"]] <- calls
    out <- stopped_result(method, guard, par, settings, calls, counted = "fn", extra = list(
      exit_code = NA_integer_, path = if (settings$path) monitor$improvements(),
      history = monitor_history(monitor, settings)))
    if (settings$trace > 0L) trace_finish(out)
    attr(out, "objective") <- keep_objective(plot_objective(fn, space$user_lower,
                                                            space$user_upper))
    return(out)
  }

  exit <- dfo_exits[[as.character(res$ierr)]]
  if (is.null(exit)) exit <- list(20L, sprintf("stopped with the unknown exit code %d", res$ierr))
  if (isTRUE(res$final_failed)) {
    # A point evaluated twice during the run, failing there, leaves no answer.
    if (is.null(res$par)) stop(guard$condition)
    warn_final_call(guard, "its final evaluation at par")
  }
  x <- if (is.null(space$to_user)) res$par else space$to_user(res$par)
  # fval comes from one more call of fn, except after non-finite values
  # stopped the run (450): then it is the value the run found at par.
  calls <- res$feval + if (res$ierr == 450L) 0L else 1L
  dfo_result(method, x, res$fval * settings$fnscale, calls, exit, res$feval, res$ierr,
             f, space, settings, monitor, hessian, guard, plotted = fn)
}

# The result of a run in the user's coordinates, with what was asked for.
# `fn` serves the Hessian; `plotted`, the user's own function, the
# reference kept for plot().
dfo_result <- function(method, x, value, calls, exit, iterations, exit_code, fn, space,
                       settings, monitor, hessian, guard = new_guard(settings), plotted = fn) {
  par_names <- names(space$par)
  names(x) <- par_names
  extra <- list(exit_code = exit_code)
  if (hessian) {
    extra$hessian <- final_hessian(guard, function() {
      dfo_hessian(x, fn, space$user_lower, space$user_upper, settings$parscale, par_names)
    }, length(x), par_names)
  }
  # Which parameters lower == upper held fixed, when any: summary() and
  # vcov() give them no standard error.
  if (length(space$free) < length(x)) {
    extra$fixed <- stats::setNames(!seq_along(x) %in% space$free, par_names)
  }
  extra$control <- settings
  if (settings$path) extra$path <- monitor$improvements()
  extra$history <- monitor_history(monitor, settings)
  out <- new_result(method, x, value, eval_counts(calls), exit[[1L]], exit[[2L]],
                    iterations, extra)
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- keep_objective(plot_objective(plotted, space$user_lower,
                                                          space$user_upper))
  out
}

# The coordinates the solver works in: the free parameters (lower < upper)
# divided by parscale.  `to_user` maps a solver point back to the user's
# full point: the fixed parameters filled in and every coordinate clamped
# into the box, as y * parscale can round one step outside it.  It is NULL
# where the two coordinates are the same (nothing fixed, no parscale), so
# that the usual run pays nothing.  Settings under which the solver's
# coordinates overflow or lose the box are refused here.
dfo_space <- function(par, lower, upper, parscale) {
  x0 <- as.double(par)
  fixed <- if (is.null(lower)) logical(length(x0)) else lower == upper
  x0[fixed] <- lower[fixed]
  free <- which(!fixed)
  scale <- if (is.null(parscale)) 1 else parscale[free]
  space <- list(par = par, x0 = x0, free = free, y0 = x0[free] / scale,
                lower = if (!is.null(lower)) lower[free] / scale,
                upper = if (!is.null(upper)) upper[free] / scale,
                user_lower = lower, user_upper = upper)
  if (!is.null(parscale)) check_scaled_space(space)
  if (any(fixed) || !is.null(parscale)) {
    space$to_user <- function(y) {
      x <- x0
      x[free] <- y * scale
      if (is.null(lower)) x else pmin(pmax(x, lower), upper)
    }
  }
  space
}

# par / parscale must be finite and the box must keep lower < upper once
# divided by parscale: an extreme parscale can overflow the one or
# collapse the other.
check_scaled_space <- function(space) {
  bad <- !is.finite(space$y0)
  if (!is.null(space$lower)) {
    bad <- bad | space$lower == Inf | space$upper == -Inf | !(space$lower < space$upper)
  }
  if (any(bad)) {
    quorvel_abort(sprintf(paste(
      "`control$parscale` must keep `par / parscale` finite and `lower / parscale` below",
      "`upper / parscale`; it does not at index %s."),
      paste(space$free[bad], collapse = ", ")), "bad_input", argument = "control$parscale")
  }
}

# rhobeg, rhoend and npt filled in for the start and the box in the
# solver's coordinates, and checked against them.
dfo_complete_settings <- function(settings, space) {
  m <- length(space$free)
  if (!is.null(settings$npt)) {
    check_npt(settings$npt, "control$npt", m, if (m == length(space$par)) sprintf("n = %d", m) else
      sprintf("the %d free parameter%s", m, if (m == 1L) "" else "s"))
  }
  settings <- dfo_radii(settings, space)
  check_radii_usable(settings, space)
  if (is.null(settings$npt)) settings$npt <- 2L * m + 1L
  settings
}

# The first points step rhobeg from the start in both directions along each
# coordinate, so every gap between the bounds must hold two such steps;
# rhoend is at most rhobeg.
dfo_radii <- function(settings, space) {
  max_rhobeg <- if (is.null(space$lower)) Inf else min(space$upper - space$lower) / 2
  if (is.null(settings$rhobeg)) {
    settings$rhobeg <- min(max(0.1, 0.1 * max(abs(space$y0))), max_rhobeg)
  } else if (settings$rhobeg > max_rhobeg) {
    quorvel_abort(sprintf(paste0("`control$rhobeg` must not exceed half the smallest gap between ",
                        "`lower` and `upper` (%s)."), format(max_rhobeg)), "bad_input",
                  argument = "control$rhobeg")
  }
  if (is.null(settings$rhoend)) {
    settings$rhoend <- 1e-6 * settings$rhobeg
  } else if (settings$rhoend > settings$rhobeg) {
    quorvel_abort(sprintf("`control$rhoend` must not exceed `control$rhobeg` (%s).",
                 format(settings$rhobeg)), "bad_input", argument = "control$rhoend")
  }
  settings
}

# Radii the solver cannot work with: a box a few doubles wide or a tiny
# rhobeg leaves defaults that underflow to zero, and a rhobeg below the
# spacing of the doubles at the start makes the first points coincide.
check_radii_usable <- function(settings, space) {
  if (!(settings$rhobeg > 0)) {
    quorvel_abort(paste(
      "`control$rhobeg` must be positive, but its default, half the smallest gap between",
      "`lower` and `upper` in `par / parscale`, underflows to 0: widen the box or use a",
      "smaller `control$parscale`."),
      "bad_input", argument = "control$rhobeg")
  }
  # bobyqa() moves a start outside the box onto it first.
  y0 <- if (is.null(space$lower)) space$y0 else pmin(pmax(space$y0, space$lower), space$upper)
  stuck <- which(y0 + settings$rhobeg == y0 | y0 - settings$rhobeg == y0)
  if (length(stuck)) {
    quorvel_abort(sprintf(paste(
      "`control$rhobeg` (%s) must be large enough to move `par / parscale` (it is not at",
      "index %s, where the first points would coincide): give a larger rhobeg or a wider box."),
      format(settings$rhobeg), paste(space$free[stuck], collapse = ", ")),
      "bad_input", argument = "control$rhobeg")
  }
  if (!(settings$rhoend > 0)) {
    quorvel_abort(sprintf(paste(
      "`control$rhoend` must be positive, but its default, 1e-6 rhobeg = 1e-6 * %s, underflows",
      "to 0: give `control$rhoend`, a larger `control$rhobeg` or a wider box."),
      format(settings$rhobeg)), "bad_input", argument = "control$rhoend")
  }
}

# Every parameter fixed by lower == upper: nothing to solve.  The answer is
# the start on its bounds, with its value from one evaluation.
dfo_all_fixed <- function(method, fn, space, settings, hessian) {
  x <- space$x0
  monitor <- new_monitor(settings, length(x), names(space$par), record_best = settings$path,
                         best_points = settings$path && length(x) <= path_points_max_n)
  value <- as_value(fn(x), "fn", strict = TRUE)
  if (!is.null(monitor)) monitor$add(x, value)
  exit <- list(0L, "converged: every parameter is fixed by lower == upper; nothing to solve")
  dfo_result(method, x, value, 1L, exit, 0L, NA_integer_, fn, space, settings, monitor, hessian)
}

# Bound arguments recycled to n values.
dfo_bound <- function(bound, n, arg) {
  if (!is.numeric(bound) || !(length(bound) %in% c(1L, n))) {
    quorvel_abort(sprintf("`%s` must be a numeric vector of length 1 or length(par) = %d.", arg, n),
                  "bad_input", argument = arg)
  }
  if (anyNA(bound)) {
    quorvel_abort(sprintf("`%s` must not contain NA or NaN.", arg), "bad_input", argument = arg)
  }
  rep_len(as.double(bound), n)
}

check_bounds <- function(lower, upper, n) {
  lower <- dfo_bound(lower, n, "lower")
  upper <- dfo_bound(upper, n, "upper")
  if (any(lower == Inf)) quorvel_abort("`lower` must not be Inf.", "bad_input", argument = "lower")
  if (any(upper == -Inf)) quorvel_abort("`upper` must not be -Inf.", "bad_input", argument = "upper")
  # Equal bounds hold a parameter fixed.
  bad <- which(lower > upper)
  if (length(bad)) {
    quorvel_abort(sprintf("`upper` must not be below `lower` (it is at index %s).",
                          paste(bad, collapse = ", ")), "bad_input", argument = "upper")
  }
  list(lower = lower, upper = upper)
}

# The Hessian at the answer by differences of values, fn never leaving the
# box.  Where every free parameter has two steps (1e-3 parscale) of room on
# both sides this is optimHess() over the free parameters; otherwise
# inside_box_hessian().  A fixed parameter (lower == upper) leaves no room
# at all to difference in: its row and column are NA.
dfo_hessian <- function(x, f, lower, upper, parscale, par_names) {
  n <- length(x)
  scale <- if (is.null(parscale)) rep(1, n) else parscale
  step <- 1e-3 * scale
  free <- if (is.null(lower)) seq_len(n) else which(lower < upper)
  m <- matrix(NA_real_, n, n)
  interior <- is.null(lower) || all((x - 2 * step >= lower & x + 2 * step <= upper)[free])
  if (length(free) && interior) {
    g <- if (length(free) == n) f else function(z) f(replace(x, free, z))
    m[free, free] <- stats::optimHess(x[free], g, control = list(
      ndeps = rep(1e-3, length(free)), parscale = scale[free]))
  } else if (length(free)) {
    m[free, free] <- inside_box_hessian(x, f, lower, upper, step, free)
  }
  named_matrix(unname(m), par_names)
}

# Second differences of f at x over the `free` coordinates that stay in
# [lower, upper]: central where a coordinate has a step of room on both
# sides, else one-sided inwards, the step cut to half the room when the box
# is narrower than two steps.
inside_box_hessian <- function(x, f, lower, upper, step, free) {
  room_up <- (upper - x)[free]
  room_down <- (x - lower)[free]
  step <- step[free]
  central <- room_down >= step & room_up >= step
  h <- ifelse(central, step, ifelse(room_up >= room_down, 1, -1) *
                pmin(step, pmax(room_up, room_down) / 2))
  # x + 2h can round one step past the bound it was cut to reach.
  value <- function(p) as_value(f(pmin(pmax(p, lower), upper)), "fn", strict = FALSE)
  e <- function(i) replace(numeric(length(x)), free[i], h[i])
  k <- length(free)
  f0 <- value(x)
  f1 <- vapply(seq_len(k), function(i) value(x + e(i)), numeric(1))
  m <- matrix(NA_real_, k, k)
  for (i in seq_len(k)) {
    m[i, i] <- if (central[i]) {
      (value(x + e(i)) - 2 * f0 + value(x - e(i))) / h[i]^2
    } else {
      (value(x + 2 * e(i)) - 2 * f1[i] + f0) / h[i]^2
    }
    for (j in seq_len(i - 1L)) {
      m[i, j] <- m[j, i] <- (value(x + e(i) + e(j)) - f1[i] - f1[j] + f0) / (h[i] * h[j])
    }
  }
  m
}
