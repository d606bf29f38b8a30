# What bobyqa() and newuoa() share: their settings, the run through the
# native routine, and the reading of its exit code.

dfo_settings <- function(method) {
  list(
    defaults = list(maxit = 10000L, npt = NULL, rhobeg = NULL, rhoend = NULL, path = TRUE),
    checks = list(
      maxit = function(v, arg, n) check_whole_number(v, arg, lower = 1),
      npt = function(v, arg, n) {
        check_whole_number(v, arg, lower = n + 2)
        npt_max <- (n + 1) * (n + 2) / 2
        if (v > npt_max) {
          quorvel_abort(sprintf("`%s` must be between n + 2 = %d and (n + 1)(n + 2)/2 = %d for n = %d.",
                       arg, as.integer(n + 2), as.integer(npt_max), n), "bad_input")
        }
      },
      rhobeg = function(v, arg, n) check_number(v, arg, lower = 0, lower_open = TRUE),
      rhoend = function(v, arg, n) check_number(v, arg, lower = 0, lower_open = TRUE),
      path = function(v, arg, n) check_flag(v, arg)
    )
  )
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
# NULL for newuoa(); otherwise
# vectors of length n.  `first` is fn's value at `par` when the caller has
# it (newuoa only: its first evaluation is at the start point itself).
run_dfo <- function(method, par, fn, lower = NULL, upper = NULL, settings, hessian,
                    first = NULL) {
  n <- length(par)
  par_names <- names(par)
  parscale <- settings$parscale
  fnscale <- settings$fnscale
  y0 <- as.double(par)
  if (!is.null(parscale)) {
    y0 <- y0 / parscale
    if (!is.null(lower)) {
      lower <- lower / parscale
      upper <- upper / parscale
    }
  }

  # The first points step rhobeg from the start in both directions along each
  # coordinate, so every gap between the bounds must hold two such steps.
  max_rhobeg <- if (is.null(lower)) Inf else min(upper - lower) / 2
  if (is.null(settings$rhobeg)) {
    settings$rhobeg <- min(max(0.1, 0.1 * max(abs(y0))), max_rhobeg)
  } else if (settings$rhobeg > max_rhobeg) {
    quorvel_abort(sprintf(paste0("`control$rhobeg` must not exceed half the smallest gap between ",
                        "`lower` and `upper` (%s)."), format(max_rhobeg)), "bad_input")
  }
  if (is.null(settings$rhoend)) {
    settings$rhoend <- 1e-6 * settings$rhobeg
  } else if (settings$rhoend > settings$rhobeg) {
    quorvel_abort(sprintf("`control$rhoend` must not exceed `control$rhobeg` (%s).",
                 format(settings$rhobeg)), "bad_input")
  }
  if (is.null(settings$npt)) settings$npt <- 2L * n + 1L

  f <- fn
  monitor <- new_monitor(settings, n, par_names, record_best = settings$path,
                         best_points = settings$path && n <= path_points_max_n)
  if (settings$trace > 0L) dfo_trace_header(method, n, settings)
  if (!is.null(first)) {
    first <- as_value(first, "fn", strict = TRUE)
    if (!is.null(monitor)) monitor$add(as.double(par), first)
  }
  objective <- solver_value_function(f, n, settings, monitor, first = first)
  # The evaluation lines come from the monitor, which shortens the point.
  iprint <- if (settings$trace > 0L) 2L else 0L
  control <- list2env(list(npt = as.integer(settings$npt), rhobeg = as.double(settings$rhobeg),
                           rhoend = as.double(settings$rhoend), iprint = iprint,
                           maxfun = as.integer(settings$maxit)),
                      parent = emptyenv())

  res <- if (method == "bobyqa") {
    .Call(`_Quorvel_dfo_bobyqa_r`, y0, lower, upper, control, objective)
  } else {
    .Call(`_Quorvel_dfo_newuoa_r`, y0, control, objective)
  }

  exit <- dfo_exits[[as.character(res$ierr)]]
  if (is.null(exit)) exit <- list(20L, sprintf("stopped with the unknown exit code %d", res$ierr))
  x <- if (is.null(parscale)) res$par else res$par * parscale
  names(x) <- par_names
  extra <- list(exit_code = res$ierr)
  if (hessian) extra$hessian <- dfo_hessian(x, f, lower, upper, parscale, par_names)
  extra$control <- settings
  if (settings$path) extra$path <- monitor$improvements()
  extra$history <- monitor_history(monitor, settings)
  # fval comes from one more call of fn, except after non-finite values
  # stopped the run (450): then it is the value the run found at par.
  calls <- res$feval + if (res$ierr == 450L) 0L else 1L
  out <- new_result(method, x, res$fval * fnscale, eval_counts(calls), exit[[1L]],
                    exit[[2L]], res$feval, extra)
  if (settings$trace > 0L) trace_finish(out)
  attr(out, "objective") <- plot_objective(
    f, lower = if (!is.null(lower)) lower * (if (is.null(parscale)) 1 else parscale),
    upper = if (!is.null(upper)) upper * (if (is.null(parscale)) 1 else parscale))
  out
}

# Bound arguments recycled to n values.
dfo_bound <- function(bound, n, arg) {
  if (!is.numeric(bound) || !(length(bound) %in% c(1L, n))) {
    quorvel_abort(sprintf("`%s` must be a numeric vector of length 1 or length(par) = %d.", arg, n), "bad_input")
  }
  if (anyNA(bound)) quorvel_abort(sprintf("`%s` must not contain NA or NaN.", arg), "bad_input")
  rep_len(as.double(bound), n)
}

check_bounds <- function(lower, upper, n) {
  lower <- dfo_bound(lower, n, "lower")
  upper <- dfo_bound(upper, n, "upper")
  if (any(lower == Inf)) quorvel_abort("`lower` must not be Inf.", "bad_input")
  if (any(upper == -Inf)) quorvel_abort("`upper` must not be -Inf.", "bad_input")
  bad <- which(lower >= upper)
  if (length(bad)) {
    quorvel_abort(sprintf("`upper` must exceed `lower` in every coordinate (it does not at index %s).",
                 paste(bad, collapse = ", ")), "bad_input")
  }
  list(lower = lower, upper = upper)
}

# The Hessian at the answer by differences of values.  Away from the bounds
# this is optimHess(); next to a bound the differences are taken inwards so
# that fn is never evaluated outside the box.
dfo_hessian <- function(x, f, lower, upper, parscale, par_names) {
  n <- length(x)
  step <- 1e-3 * (if (is.null(parscale)) rep(1, n) else parscale)
  if (!is.null(lower)) {
    lo <- lower * (if (is.null(parscale)) 1 else parscale)
    up <- upper * (if (is.null(parscale)) 1 else parscale)
  }
  if (is.null(lower) || all(x - 2 * step >= lo & x + 2 * step <= up)) {
    m <- stats::optimHess(x, f, control = list(ndeps = rep(1e-3, n),
                                                parscale = if (is.null(parscale)) rep(1, n) else parscale))
    return(named_matrix(unname(m), par_names))
  }
  # One-sided where a central difference would leave the box.
  sgn <- ifelse(x + 2 * step <= up, 1, -1)
  h <- step * sgn
  value <- function(p) as_value(f(p), "fn", strict = FALSE)
  f0 <- value(x)
  e <- function(i) replace(numeric(n), i, h[i])
  f1 <- vapply(seq_len(n), function(i) value(x + e(i)), numeric(1))
  m <- matrix(0, n, n)
  for (i in seq_len(n)) {
    central <- x[i] - step[i] >= lo[i] && x[i] + step[i] <= up[i]
    m[i, i] <- if (central) {
      (value(x + e(i) * sgn[i]) - 2 * f0 + value(x - e(i) * sgn[i])) / step[i]^2
    } else {
      (value(x + 2 * e(i)) - 2 * f1[i] + f0) / h[i]^2
    }
    for (j in seq_len(i - 1L)) {
      m[i, j] <- m[j, i] <- (value(x + e(i) + e(j)) - f1[i] - f1[j] + f0) / (h[i] * h[j])
    }
  }
  named_matrix(m, par_names)
}
