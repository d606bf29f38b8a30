# What a run records and prints while it goes on: the evaluation history,
# the cheap record the pictures need, and the live trace lines.

# Above this many parameters the points of a path are kept only when asked
# for (control$history = "points"): they would cost n numbers per step.
path_points_max_n <- 100L

# Evaluation monitor ---------------------------------------------------------
#
# Called once per evaluation of `fn` with the point (the user's coordinates)
# and the value (the user's scale).  It keeps
# - the history (values, and points when asked) for control$history;
# - with `record_best`: each new best value, the evaluation that found it
#   and (with `best_points`) its point, which make the path of a method whose
#   solver reports none;
# and at trace level 2 prints one line per evaluation.  NULL when nothing
# is wanted, so that the solvers' callbacks pay nothing.
new_monitor <- function(settings, n, par_names, record_best = FALSE, best_points = FALSE) {
  trace <- settings$trace
  keep <- settings$history
  if (trace < 2L && identical(keep, "none") && !record_best) return(NULL)
  sign <- if (settings$fnscale < 0) -1 else 1
  count <- 0L
  keep_values <- !identical(keep, "none")
  values <- if (keep_values) numeric(64L)
  points <- if (identical(keep, "points")) matrix(NA_real_, 64L, n)
  best <- Inf
  # Grown by doubling, as the improvements come at any pace.
  n_best <- 0L
  best_eval <- integer(16L)
  best_value <- numeric(16L)
  best_par <- if (best_points) matrix(NA_real_, 16L, n)
  new_best <- function(x, value) {
    n_best <<- n_best + 1L
    if (n_best > length(best_eval)) {
      best_eval <<- c(best_eval, integer(length(best_eval)))
      best_value <<- c(best_value, numeric(length(best_value)))
      if (best_points) best_par <<- rbind(best_par, matrix(NA_real_, nrow(best_par), n))
    }
    best_eval[n_best] <<- count
    best_value[n_best] <<- value
    if (best_points) best_par[n_best, ] <<- x
  }
  eval_line <- if (trace >= 2L) evaluation_line

  # The derivative-free methods' default record alone: the lean version of
  # add() below, as it runs on every evaluation of every default run.
  if (record_best && !keep_values && is.null(eval_line)) {
    add <- function(x, value) {
      count <<- count + 1L
      if (!is.na(value) && sign * value < best) {
        best <<- sign * value
        new_best(x, value)
      }
    }
  } else add <- function(x, value) {
    count <<- count + 1L
    if (keep_values) {
      if (count > length(values)) {
        values <<- c(values, numeric(length(values)))
        if (!is.null(points)) points <<- rbind(points, matrix(NA_real_, nrow(points), n))
      }
      values[count] <<- value
      if (!is.null(points)) points[count, ] <<- x
    }
    if (!is.na(value) && sign * value < best) {
      best <<- sign * value
      if (record_best) new_best(x, value)
    }
    if (!is.null(eval_line)) eval_line(count, value, x)
  }
  history <- function() {
    if (!keep_values) return(NULL)
    out <- data.frame(evaluation = seq_len(count), value = values[seq_len(count)])
    if (!is.null(points)) {
      p <- points[seq_len(count), , drop = FALSE]
      colnames(p) <- if (is.null(par_names)) paste0("x", seq_len(n)) else par_names
      out <- cbind(out, as.data.frame(p))
    }
    out
  }
  # The record of the best values (and points) for the derivative-free
  # methods' path.
  improvements <- function() {
    kept <- seq_len(n_best)
    par <- if (best_points) {
      m <- best_par[kept, , drop = FALSE]
      colnames(m) <- par_names
      m
    }
    list(evaluation = best_eval[kept], value = best_value[kept], par = par)
  }
  list(add = add, history = history, improvements = improvements)
}

# The history element of a result, when one was asked for.
monitor_history <- function(monitor, settings) {
  if (is.null(monitor) || identical(settings$history, "none")) NULL else monitor$history()
}

# Trace lines ------------------------------------------------------------------

# The coordinates shown on a trace line: as many as fit in `room`
# characters, then how many were left out.  `format` is the conversion of
# one coordinate (with its leading blank).
format_point <- function(x, room, format = " %#8g") {
  n <- length(x)
  # Each cell takes at least two characters: no more can fit than this.
  cells <- sprintf(format, x[seq_len(min(n, max(room, 0L) %/% 2L + 1L))])
  used <- cumsum(nchar(cells))
  if (length(cells) == n && used[n] <= room) return(paste(cells, collapse = ""))
  suffix <- function(k) sprintf(" ... %d %s", n - k, if (k == 0L) "values" else "more")
  fits <- which(used + nchar(suffix(1L)) <= room)
  k <- if (length(fits)) max(fits) else 0L
  if (k == 0L && nchar(suffix(0L)) > room) return("")
  paste0(paste(cells[seq_len(k)], collapse = ""), suffix(k))
}

# Prose lines of the trace, wrapped to the console width.
cat_lines <- function(...) {
  cat(strwrap(paste0(...), width = getOption("width") - 1L, exdent = 2L), sep = "\n")
}

# One line per evaluation, in the layout of the derivative-free solvers' own
# evaluation lines ("count: value: point"), with the point cut to the
# console width.
evaluation_line <- function(count, value, x) {
  head <- sprintf("%3d:%#14.8g:", count, value)
  room <- getOption("width") - nchar(head) - 1L
  cat(head, format_point(x, room), "\n", sep = "")
}

# A row of an iteration table: the cells formatted by `formats`, then the
# point, cut to the console width.
table_line <- function(formats, cells, x) {
  head <- do.call(sprintf, c(list(paste(formats, collapse = "")), cells))
  room <- getOption("width") - nchar(head) - 1L
  paste0(head, "  ", format_point(x, room - 2L, " %10.4g"))
}

table_header <- function(formats, names, par_label = "par") {
  widths <- as.integer(sub("^%-?([0-9]+).*$", "\\1", formats))
  cells <- vapply(seq_along(names), function(i) formatC(names[i], width = widths[i]), "")
  paste0(paste(cells, collapse = ""), "   ", par_label)
}

# The last trace lines of every method: how the run ended.
trace_finish <- function(result) {
  cat_lines(result$message)
  cat_lines(sprintf("iterations %d, evaluations of fn %d, value %s", as.integer(result$iterations),
                    as.integer(result$counts[["function"]]), format(result$value, digits = 8L)))
}

# Exact trust region: one line per iteration --------------------------------
#
# Each line is one of the engine's iteration events: the iteration, the
# evaluations of fn so far, the value and point after the decision, the
# radius the step was computed for, the ratio of actual to predicted
# change, and whether the iterate moved.

trust_trace_formats <- c("%5s", "%6s", "%15s", "%10s", "%10s", "%9s")

trust_trace_header <- function(n, s) {
  cat_lines(sprintf("trust_region: n = %d, maxit = %d, rinit = %s, rmax = %s%s", n,
              as.integer(s$maxit), format(s$rinit), format(s$rmax),
              if (s$fnscale < 0) ", maximising" else ""))
  if (s$trace >= 2L) cat_lines("Evaluation lines 'count: value: point' come before their iteration's line.")
  cat(table_header(trust_trace_formats,
                   c("iter", "evals", "value", "radius", "ratio", "step")), "\n", sep = "")
}

# The observer of a traced run: `size` is |fnscale| (the engine's values are
# fn / size); `calls()`, when given, counts the calls of fn (a run with
# separate gr and hess calls fn alone at most trial points), otherwise the
# event's count of evaluations is that.
trust_trace_observer <- function(n, size, calls = NULL) {
  function(event) {
    evals <- if (is.null(calls)) event$evaluations else calls()
    if (event$iteration == 0L) {
      cells <- list(0L, evals, event$value * size, event$radius, "", "start")
      formats <- c("%5d", "%6d", "%15.8g", "%10.4g", "%10s", "%9s")
      cat(table_line(formats, cells, event$point), "\n", sep = "")
      return(invisible())
    }
    moved <- event$moved
    cells <- list(event$iteration, evals,
                  (if (moved) event$trial_value else event$value) * size, event$radius,
                  event$ratio, if (moved) "accepted" else "rejected")
    formats <- c("%5d", "%6d", "%15.8g", "%10.4g", "%10.4g", "%9s")
    cat(table_line(formats, cells, if (moved) event$trial else event$point), "\n", sep = "")
    invisible()
  }
}

# Steihaug-Toint: one line per accepted step -----------------------------------
#
# The radius and the ratio come from the conjugate-gradient model, which
# stays in the native solver; what R sees is each trial value and, at each
# accepted step, the gradient at the new point.  A line is printed there:
# the step's number, the evaluations of fn so far, the new value, the
# gradient norm (in the solver's coordinates, as in `path`), the trials the
# step took and its length.

steihaug_trace_formats <- c("%5s", "%6s", "%15s", "%11s", "%7s", "%10s")

steihaug_trace_header <- function(n, s) {
  cat_lines(sprintf("steihaug: n = %d, maxit = %d, rinit = %s, grad_tol = %s%s", n,
              as.integer(s$maxit), format(s$rinit),
              if (is.null(s$grad_tol)) "off" else format(s$grad_tol),
              if (s$fnscale < 0) ", maximising" else ""))
  if (s$trace >= 2L) cat_lines("Evaluation lines 'count: value: point' come before their step's line.")
  cat(table_header(steihaug_trace_formats,
                   c("step", "evals", "value", "|gradient|", "trials", "length")), "\n", sep = "")
}

steihaug_step_line <- function(step, evals, value, gradient_norm, trials, length, x) {
  cat(table_line(c("%5d", "%6d", "%15.8g", "%11.4g", "%7d", "%10.4g"),
                 list(step, evals, value, gradient_norm, trials, length), x), "\n", sep = "")
}

# Derivative-free methods ----------------------------------------------------

# The native trace lines have their own layout (the whole point on each
# 'rho:' line); the header says what they hold.  The evaluation lines are
# printed from R, in the same layout but with the point cut to the console
# width.
# `fixed` parameters (lower == upper) are not the solver's, nor on its lines.
dfo_trace_header <- function(method, n, s, fixed = 0L) {
  if (fixed > 0L) n <- sprintf("%d free (%d fixed)", n, fixed)
  cat_lines(sprintf("%s: n = %s, npt = %d, rhobeg = %s, rhoend = %s, maxit = %d", method, n,
              as.integer(s$npt), format(s$rhobeg, digits = 4L), format(s$rhoend, digits = 4L),
              as.integer(s$maxit)))
  cat_lines("Each 'rho:' line: the new radius, evaluations so far, best value, its point.")
  if (s$trace >= 2L) cat_lines("Each evaluation line: 'count: value: point'.")
}
