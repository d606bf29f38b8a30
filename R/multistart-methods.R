# print(), summary() and plot() of a multistart() result.

#' @export
print.quorvel_multistart <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  tab <- x$table
  failed <- sum(!is.na(tab$error))
  cat_wrapped("Multistart: ", nrow(tab), " start", if (nrow(tab) != 1L) "s", " of ",
              method_words(x$method), " on ", x$workers, " worker",
              if (x$workers != 1L) "s", " in ", format(x$elapsed, digits = 3L), " s; ",
              failed, " failed")
  if (is.null(x$best)) {
    cat("No start finished.\n")
  } else {
    cat_wrapped("Best value:  ", format(x$best$value, digits = digits), " (start ",
                tab$start[1L], ", convergence ", x$best$convergence, ")")
    cat("Parameters:\n")
    print_vector(x$best$par, digits = digits)
  }
  shown <- utils::head(tab[c("start", "value", "convergence", "evaluations", "time", "error")], 6L)
  cat(sprintf("\nRuns by value (%d of %d shown):\n", nrow(shown), nrow(tab)))
  print(shown, digits = digits, row.names = FALSE)
  invisible(x)
}

# The method for a heading; unknown when every start failed before one was
# chosen.
method_words <- function(method) {
  if (all(is.na(method))) "minimise()" else paste(method, collapse = ", ")
}

#' Summarise a multistart run: the distinct minima and how often each was found
#'
#' Final points of the finished runs are grouped into minima (maxima when
#' the run maximised, with `control$fnscale < 0`): taking the runs best
#' first, a run joins the first minimum found so far whose
#' point (or value, with `by = "value"`) is within the tolerance of its own,
#' and otherwise opens a new one. Coordinates `a` and `b` are within the
#' tolerance when `|a - b| <= tol * max(1, |a|)`.
#'
#' @param object a result of [multistart()].
#' @param tol the tolerance, relative for numbers above 1 in size.
#' @param by `"par"` to tell minima apart by their points (minima of equal
#'   value at different points count separately), or `"value"` by their
#'   values only.
#' @param ... not used.
#' @return An object of class `summary.quorvel_multistart`: a list with
#'   `starts`, `finished`, `converged` (numbers of runs), `tol`, `by`,
#'   `minima` (a data frame, best first: `value`, `par` (matrix), `count`,
#'   the runs that reached it, `share` of the finished runs, and
#'   `first_start`, the start of its best run), `errors` (a table of the
#'   error messages) and `time` (the total seconds of the runs and the
#'   elapsed seconds of the call).
#' @export
summary.quorvel_multistart <- function(object, tol = 1e-4, by = c("par", "value"), ...) {
  check_number(tol, "tol", lower = 0)
  by <- match.arg(by)
  tab <- object$table
  ok <- tab[is.na(tab$error) & is.finite(tab$value), , drop = FALSE]
  group <- integer(nrow(ok))
  reps <- integer()
  close <- function(a, b) all(abs(a - b) <= tol * pmax(1, abs(a)))
  for (i in seq_len(nrow(ok))) {
    key <- if (by == "par") ok$par[i, ] else ok$value[i]
    found <- 0L
    for (g in seq_along(reps)) {
      rep_key <- if (by == "par") ok$par[reps[g], ] else ok$value[reps[g]]
      if (close(rep_key, key)) {
        found <- g
        break
      }
    }
    if (found == 0L) {
      reps <- c(reps, i)
      found <- length(reps)
    }
    group[i] <- found
  }
  count <- tabulate(group, nbins = length(reps))
  minima <- data.frame(value = ok$value[reps])
  minima$par <- ok$par[reps, , drop = FALSE]
  minima$count <- count
  minima$share <- if (nrow(ok)) count / nrow(ok) else numeric()
  minima$first_start <- ok$start[reps]
  errors <- table(tab$error[!is.na(tab$error)])
  out <- list(starts = nrow(tab), finished = sum(is.na(tab$error)),
              converged = sum(tab$convergence == 0L, na.rm = TRUE), tol = tol, by = by,
              minima = minima, errors = errors, method = object$method,
              time = c(runs = sum(tab$time), elapsed = object$elapsed),
              workers = object$workers, maximise = isTRUE(object$maximise))
  class(out) <- "summary.quorvel_multistart"
  out
}

#' @export
print.summary.quorvel_multistart <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  cat_wrapped("Multistart of ", method_words(x$method), ": ", x$starts, " starts, ",
              x$finished, " finished (", x$converged, " converged), ",
              x$starts - x$finished, " failed")
  cat_wrapped("Time: ", format(x$time[["runs"]], digits = 3L), " s of runs in ",
              format(x$time[["elapsed"]], digits = 3L), " s elapsed on ", x$workers,
              " worker", if (x$workers != 1L) "s")
  m <- nrow(x$minima)
  optima <- if (isTRUE(x$maximise)) "maxima" else "minima"
  cat_wrapped("Distinct ", optima, " (", if (x$by == "par") "points" else "values",
              " within tol = ", format(x$tol), "): ", m)
  if (m) {
    shown <- utils::head(x$minima, 10L)
    if (ncol(shown$par) > 6L) shown$par <- NULL
    print(shown, digits = digits, row.names = FALSE)
    if (m > nrow(shown)) cat(sprintf("... %d more %s\n", m - nrow(shown), optima))
  }
  if (length(x$errors)) {
    cat("Errors:\n")
    for (e in names(x$errors)) cat_wrapped("  ", x$errors[[e]], " x ", e)
  }
  invisible(x)
}

#' Plot a multistart run
#'
#' Two pictures in the design of the single-run plots ([plot.quorvel_result()]):
#' \describe{
#'   \item{`"values"`}{the final values of the finished runs, best first
#'     (increasing, or decreasing for a maximisation; on a log scale when
#'     they are positive and span more than three orders of magnitude), so
#'     that plateaus show how often each minimum was reached; when every run
#'     ended within a millionth of the best value, their distances from it
#'     are shown instead; the best run is marked, and failed starts, which
#'     have no value, are marked below the frame after the finished runs.}
#'   \item{`"starts"`}{for two parameters (or the two named by `pars`), each
#'     start joined to its answer over contours of `fn`, the best answer
#'     marked and failed starts crossed out where they started. With more
#'     than two parameters the contours are a slice through the best answer,
#'     the other parameters held there.}
#' }
#'
#' @param x a result of [multistart()].
#' @param which `"values"`, `"starts"` or both; by default both when there
#'   are two parameters or `pars` is given, otherwise `"values"`.
#' @param pars the two parameters of the `"starts"` picture: names or
#'   positions (default the first two).
#' @param grid points per axis of the contour grid: one number, or two. By
#'   default 40, or fewer when `fn` is slow (as for [plot.quorvel_result()]).
#' @param levels the number of contour levels.
#' @param ... further graphical arguments, passed to the first
#'   [graphics::plot()] call of each picture (e.g. `main`, `xlim`).
#' @param grid_size,n_levels deprecated names of `grid` and `levels`; they
#'   still work, with a warning of class `quorvel_warning_deprecated`.
#' @return `x`, invisibly.
#' @examples
#' camel <- function(x) {
#'   (4 - 2.1 * x[1]^2 + x[1]^4 / 3) * x[1]^2 + x[1] * x[2] + (-4 + 4 * x[2]^2) * x[2]^2
#' }
#' set.seed(1)
#' res <- multistart(12, camel, lower = c(-2, -1), upper = c(2, 1))
#' plot(res)
#' @export
plot.quorvel_multistart <- function(x, which = NULL, pars = NULL, grid = NULL, levels = 20L, ...,
                                    grid_size = NULL, n_levels = NULL) {
  if (!is.null(grid_size)) grid <- deprecated_argument("grid_size", "grid", grid_size)
  if (!is.null(n_levels)) levels <- deprecated_argument("n_levels", "levels", n_levels)
  tab <- x$table
  n <- ncol(tab$par)
  if (!is.null(pars)) pars <- check_pars(pars, tab$par[1L, ])
  if (is.null(which)) {
    which <- if (n == 2L || !is.null(pars)) c("values", "starts") else "values"
  } else if (!is.character(which) || !length(which) || !all(which %in% c("values", "starts"))) {
    arg_error("which", '"values", "starts" or both')
  }
  if ("starts" %in% which && is.null(pars)) {
    if (n < 2L) {
      quorvel_abort(sprintf('`which` = "starts" needs two parameters; this run has %d.', n),
                    argument = "which")
    }
    pars <- 1:2
  }
  if (!is.null(grid)) {
    if (!is.numeric(grid) || !(length(grid) %in% 1:2) || anyNA(grid) || any(grid < 2)) {
      arg_error("grid", "one or two whole numbers of at least 2")
    }
    grid <- rep_len(as.integer(grid), 2L)
  }
  check_whole_number(levels, "levels", lower = 1)
  if (!any(is.na(tab$error) & is.finite(tab$value))) {
    quorvel_abort("no start finished with a finite value: nothing to plot.", class = "no_record")
  }
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old), add = TRUE)
  }
  if ("values" %in% which) plot_final_values(x, ...)
  if ("starts" %in% which) plot_starts(x, pars, grid, levels, ...)
  invisible(x)
}

# The value of an argument given under its old name, with a warning.
deprecated_argument <- function(old, new, value) {
  quorvel_warn(sprintf("`%s` is deprecated; use `%s`.", old, new), class = "deprecated",
               argument = old)
  value
}

# A line under the title: what ran and how many starts failed.
runs_subtitle <- function(x) {
  tab <- x$table
  failed <- sum(!is.na(tab$error))
  graphics::mtext(sprintf("%d starts of %s; %d failed", nrow(tab), method_words(x$method), failed),
                  side = 3, line = 0.25, cex = 0.8)
}

plot_final_values <- function(x, ...) {
  tab <- x$table
  ok <- is.na(tab$error) & is.finite(tab$value)
  v <- tab$value[ok]
  failed <- sum(!ok)
  # Runs that all reached one minimum to within rounding would show as one
  # label repeated (or as noise magnified by a log scale): their distances
  # from the best say more.
  best <- v[1L]
  relative <- length(v) > 1L && diff(range(v)) <= 1e-6 * max(1, abs(best))
  if (relative) v <- abs(v - best)
  log_y <- !relative && all(v > 0) && max(v) / min(v) > 1e3
  yr <- if (relative) c(0, max(v, 1e-6 * max(1, abs(best)))) else range(v)
  if (diff(yr) == 0) yr <- yr + c(-1, 1) * max(abs(yr[1L]), 1) * 0.1
  ylim <- if (log_y) log_range(yr, below = 0.08) else yr + c(-0.08, legend_room) * diff(yr)
  runs <- max(length(v) + failed, 2L)
  defaults <- list(x = c(1, runs), y = ylim, type = "n", xaxt = "n",
                   log = if (log_y) "y" else "", xlab = "run, best first",
                   ylab = if (relative) sprintf("distance from the best, %s", format(best, digits = 10L)) else "final value",
                   main = if (isTRUE(x$maximise)) "Final values (maximised)" else "Final values",
                   yaxs = "i")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  ticks <- unique(pmax(1, round(pretty(c(1, runs)))))
  graphics::axis(1, at = ticks[ticks <= runs])
  runs_subtitle(x)
  graphics::points(seq_along(v), v, pch = 20, cex = 0.8)
  graphics::points(1, v[1L], pch = 23, bg = "firebrick", col = "black", cex = 1.4)
  key <- data.frame(text = c("finished run", "best"), pch = c(20, 23), bg = c(NA, "firebrick"),
                    col = "black", lty = NA, lwd = 1)
  if (failed) {
    # Below the frame, so that no mark of a failed start reads as a value.
    below <- graphics::grconvertY(-0.04, from = "npc")
    graphics::points(length(v) + seq_len(failed), rep(below, failed), pch = 4, col = "red",
                     cex = 1.1, lwd = 2, xpd = NA)
    key <- rbind(key, data.frame(text = "failed start (no value, below the frame)", pch = 4,
                                 bg = NA, col = "red", lty = NA, lwd = 2))
  }
  draw_legend(key)
}

plot_starts <- function(x, pars, grid, levels, ...) {
  tab <- x$table
  i <- pars[1L]
  j <- pars[2L]
  ok <- is.na(tab$error) & is.finite(tab$value)
  shown <- rbind(tab$start_par[, c(i, j), drop = FALSE], tab$par[ok, c(i, j), drop = FALSE])
  xr <- plot_range(range(shown[, 1L]))
  yr <- plot_range(range(shown[, 2L]))
  best <- x$best
  objective <- kept_objective(best)
  bounds <- attr(objective, "bounds")
  gxr <- grid_range(xr, bounds, i)
  gyr <- grid_range(yr, bounds, j)
  labels <- names_or_index(tab$par[1L, ])
  defaults <- list(x = xr, y = yr + c(0, legend_room * diff(yr)), type = "n", xlab = labels[i],
                   ylab = labels[j], main = "Starts and answers",
                   xaxs = "i", yaxs = "i")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  runs_subtitle(x)
  key <- data.frame(text = c("start", "run", "answer", "best answer"), pch = c(1, NA, 20, 23),
                    bg = c(NA, NA, NA, "firebrick"), col = c("black", "steelblue", "black",
                                                             "black"),
                    lty = c(NA, 1, NA, NA), lwd = 1)
  if (is.function(objective)) {
    if (is.null(grid)) grid <- default_grid(objective, best$par)
    gx <- seq(gxr[1L], gxr[2L], length.out = grid[1L])
    gy <- seq(gyr[1L], gyr[2L], length.out = grid[2L])
    draw_contours(gx, gy, contour_values(objective, best$par, i, j, gx, gy), levels)
    key <- rbind(key, data.frame(text = "contours of fn", pch = NA, bg = NA, col = "grey70",
                                 lty = 1, lwd = 1))
  }
  if (!is.null(bounds)) {
    graphics::abline(v = c(bounds$lower[i], bounds$upper[i]),
                     h = c(bounds$lower[j], bounds$upper[j]), lty = 2, col = "darkorange")
    key <- rbind(key, data.frame(text = "bounds", pch = NA, bg = NA, col = "darkorange", lty = 2,
                                 lwd = 1))
  }
  s <- tab$start_par[ok, , drop = FALSE]
  a <- tab$par[ok, , drop = FALSE]
  graphics::segments(s[, i], s[, j], a[, i], a[, j], col = "steelblue")
  graphics::points(s[, i], s[, j], pch = 1, cex = 0.8)
  graphics::points(a[, i], a[, j], pch = 20, cex = 0.9)
  graphics::points(best$par[i], best$par[j], pch = 23, bg = "firebrick", col = "black", cex = 1.4)
  if (any(!ok)) {
    f <- tab$start_par[!ok, , drop = FALSE]
    graphics::points(f[, i], f[, j], pch = 4, col = "red", cex = 1.2, lwd = 2)
    key <- rbind(key, data.frame(text = "failed start", pch = 4, bg = NA, col = "red", lty = NA,
                                 lwd = 2))
  }
  draw_legend(key)
}
