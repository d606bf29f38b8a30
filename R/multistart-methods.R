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
#' `"values"` plots the final values of the finished runs best first
#' (increasing, or decreasing for a maximisation) (on a log scale when they are positive and span several orders of
#' magnitude), so that plateaus show how often each minimum was reached.
#' `"starts"`, for two parameters, draws each start joined to its answer
#' over contours of the objective.
#'
#' @param x a result of [multistart()].
#' @param which `"values"`, `"starts"` or both (the default for two
#'   parameters).
#' @param grid_size points per axis of the contour grid.
#' @param n_levels number of contour levels.
#' @param ... further graphical arguments.
#' @return `x`, invisibly.
#' @export
plot.quorvel_multistart <- function(x, which = NULL, grid_size = 50L, n_levels = 25L, ...) {
  tab <- x$table
  n <- ncol(tab$par)
  if (is.null(which)) which <- if (n == 2L) c("values", "starts") else "values"
  which <- match.arg(which, c("values", "starts"), several.ok = TRUE)
  if ("starts" %in% which && n != 2L) {
    quorvel_abort(sprintf('`which` = "starts" needs two parameters; this run has %d.', n),
                  argument = "which")
  }
  ok <- tab[is.na(tab$error) & is.finite(tab$value), , drop = FALSE]
  if (nrow(ok) == 0L) {
    quorvel_abort("no start finished with a finite value: nothing to plot.", class = "no_record")
  }
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old))
  }
  if ("values" %in% which) {
    v <- ok$value
    log_y <- all(v > 0) && max(v) / min(v) > 1e3
    graphics::plot(seq_along(v), v, log = if (log_y) "y" else "", pch = 19, cex = 0.6,
                   xlab = "run, by value", ylab = "final value", ...)
  }
  if ("starts" %in% which) plot_starts_2d(x, ok, grid_size, n_levels, ...)
  invisible(x)
}

plot_starts_2d <- function(x, ok, grid_size, n_levels, ...) {
  pts <- rbind(ok$start_par, ok$par)
  pad <- function(r) r + c(-1, 1) * max(diff(r), 1e-8) * 0.05
  xr <- pad(range(pts[, 1L]))
  yr <- pad(range(pts[, 2L]))
  labels <- colnames(ok$par) %||% c("x[1]", "x[2]")
  graphics::plot(xr, yr, type = "n", xlab = labels[1L], ylab = labels[2L], ...)
  objective <- attr(x$best, "objective")
  if (!is.null(objective)) {
    gx <- seq(xr[1L], xr[2L], length.out = grid_size)
    gy <- seq(yr[1L], yr[2L], length.out = grid_size)
    z <- outer(gx, gy, Vectorize(function(a, b) {
      tryCatch(as.double(objective(c(a, b)))[1L], error = function(e) NA_real_)
    }))
    finite <- z[is.finite(z)]
    if (length(finite) > 1L) {
      levels <- unique(stats::quantile(finite, probs = seq(0, 1, length.out = n_levels)^2,
                                       names = FALSE))
      graphics::contour(gx, gy, z, levels = levels, drawlabels = FALSE, add = TRUE,
                        col = "grey70")
    }
  }
  graphics::segments(ok$start_par[, 1L], ok$start_par[, 2L], ok$par[, 1L], ok$par[, 2L],
                     col = "steelblue")
  graphics::points(ok$start_par[, 1L], ok$start_par[, 2L], pch = 1, cex = 0.6)
  graphics::points(ok$par[, 1L], ok$par[, 2L], pch = 19, cex = 0.8, col = "darkred")
  graphics::points(ok$par[1L, 1L], ok$par[1L, 2L], pch = 8, cex = 1.6, col = "darkgreen")
}
