# Pictures of a run.

#' Plot a trust-region run
#'
#' With two parameters, the recorded iterates and trial points over
#' contours of the objective; otherwise the value at the start of each
#' iteration.
#'
#' @param x a result of [trust_region()] run with `control$path = TRUE`
#'   (the default).
#' @param grid_size points per axis of the contour grid.
#' @param n_levels number of contour levels.
#' @param ... further graphical arguments.
#' @return `x`, invisibly.
#' @export
plot.trust_region <- function(x, grid_size = 40L, n_levels = 25L, ...) {
  path <- x$path
  if (is.null(path)) {
    stop("no path was recorded: run trust_region() with `control$path = TRUE` to plot it.",
         call. = FALSE)
  }
  if (nrow(path$par) == 0L) {
    stop("the run recorded no iteration to plot (`control$maxit` was 0).", call. = FALSE)
  }
  if (ncol(path$par) == 2L) {
    plot_path_2d(x, attr(x, "objective"), grid_size, n_levels, ...)
  } else {
    graphics::plot(seq_along(path$value), path$value, type = "b", pch = 19,
                   xlab = "iteration", ylab = "value at the start of the iteration", ...)
  }
  invisible(x)
}

plot_path_2d <- function(x, objective, grid_size, n_levels, ...) {
  path <- x$path
  pts <- rbind(path$par, path$trial, x$par)
  pad <- function(r) r + c(-1, 1) * max(diff(r), 1e-8) * 0.1
  xr <- pad(range(pts[, 1L]))
  yr <- pad(range(pts[, 2L]))
  labels <- names_or_index(x$par)
  graphics::plot(xr, yr, type = "n", xlab = labels[1L], ylab = labels[2L], ...)
  if (!is.null(objective)) {
    gx <- seq(xr[1L], xr[2L], length.out = grid_size)
    gy <- seq(yr[1L], yr[2L], length.out = grid_size)
    z <- outer(gx, gy, Vectorize(function(a, b) objective(c(a, b))))
    finite <- z[is.finite(z)]
    if (length(finite) > 1L) {
      levels <- unique(stats::quantile(finite, probs = seq(0, 1, length.out = n_levels)^2,
                                       names = FALSE))
      graphics::contour(gx, gy, z, levels = levels, drawlabels = FALSE, add = TRUE,
                        col = "grey60")
    }
  }
  graphics::lines(path$par[, 1L], path$par[, 2L], type = "o", pch = 19, cex = 0.6)
  if (nrow(path$trial) > 0L) {
    graphics::points(path$trial[, 1L], path$trial[, 2L], pch = ifelse(path$accepted, 19, 1),
                     col = "steelblue", cex = 0.8)
  }
  graphics::points(path$par[1L, 1L], path$par[1L, 2L], pch = 17, col = "darkgreen")
}

#' Plot a Steihaug-Toint run
#'
#' The value and the gradient norm at each iteration.
#'
#' @param x a result of [steihaug()] run with `control$path = TRUE` (the
#'   default).
#' @param ... further graphical arguments.
#' @return `x`, invisibly.
#' @export
plot.steihaug <- function(x, ...) {
  path <- x$path
  if (is.null(path)) {
    stop("no path was recorded: run steihaug() with `control$path = TRUE` to plot it.",
         call. = FALSE)
  }
  if (nrow(path) == 0L) stop("the path is empty: the run stopped before any trial.", call. = FALSE)
  first <- !duplicated(path$iteration)
  iter <- path$iteration[first]
  value <- path$value[first]
  gradnorm <- path$gradient_norm[first]
  log_axis <- function(v) if (all(is.finite(v) & v > 0)) "y" else ""
  old <- graphics::par(mfrow = c(2L, 1L), mar = c(4, 4, 1.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(iter, value, type = "b", pch = 20, log = log_axis(value),
                 xlab = "iteration", ylab = "value", main = "Objective value", ...)
  graphics::plot(iter, gradnorm, type = "b", pch = 20, log = log_axis(gradnorm),
                 xlab = "iteration", ylab = "gradient norm", main = "Gradient norm", ...)
  invisible(x)
}
