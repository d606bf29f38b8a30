# Pictures of a run: one design for every method.

#' Plot a run of a Quorvel minimiser
#'
#' Draws how a run went, for a result of any method ([trust_region()],
#' [steihaug()], [bobyqa()], [newuoa()], [minimise()]):
#' \describe{
#'   \item{`"convergence"`}{the best value found so far, as its gap to the
#'     final value, against the evaluations of `fn`, on a log scale; with the
#'     trust-region radius on the right-hand axis ([trust_region()]: the
#'     radius of each iteration; [steihaug()]: of each trial). [bobyqa()] and
#'     [newuoa()] do not report their radius rho, so they show instead the
#'     length of each move to a new best point (a step within the trust
#'     region, so it follows rho down), with the final rho (`rhoend`)
#'     marked.}
#'   \item{`"path"`}{for two parameters (or the two named by `pars`), the
#'     path of the run over contours of `fn`: the start, the points the run
#'     moved to, the trial points ([trust_region()]), every evaluated point
#'     (when the run kept them with `control$history = "points"`) and the
#'     answer. The contours come from `grid[1] * grid[2]` evaluations of the
#'     value alone: when `fn` returns only the value, `gr` and `hess` are not
#'     called; when `fn` returns a list, its `value` is used. With more than
#'     two parameters the others are held at the answer, so the contours are
#'     a slice through the answer.}
#' }
#'
#' What the pictures need is recorded by default at little cost (the path
#' of the run, `control$path = TRUE`). The points of the path are kept for
#' up to 100 parameters; for more, run with `control$history = "points"` to
#' draw the path. For the contours the result refers to the objective (its
#' attribute `"objective"`: the function you passed, with the further
#' arguments you gave) without holding it: the reference is not saved with
#' the result, so the result's size does not grow with the objective's data,
#' and a result read back from a file (or in another session) is drawn
#' without contours.
#'
#' @param x a [quorvel_result].
#' @param which `"convergence"`, `"path"` or both; by default both when the
#'   run had two parameters or `pars` is given, otherwise `"convergence"`.
#' @param pars the two parameters of the path picture: names or positions
#'   in `x$par` (default the first two).
#' @param grid points per axis of the contour grid: one number, or two (for
#'   the first and the second parameter). By default 40, or fewer (down to
#'   5) when `fn` is so slow that 40 x 40 evaluations would take more than
#'   about 5 seconds; a message of class `quorvel_message_coarse_grid` then
#'   says so. Only `fn`'s value is used: when `fn` returns its gradient and
#'   Hessian as well, each point costs all three, so give them as `gr` and
#'   `hess` for cheaper contours.
#' @param levels the number of contour levels.
#' @param ... further graphical arguments, passed to the first
#'   [graphics::plot()] call of each picture (e.g. `main`, `xlim`).
#' @return `x`, invisibly.
#' @examples
#' rosenbrock <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' res <- newuoa(c(a = -1.2, b = 1), rosenbrock)
#' plot(res)
#' plot(res, which = "convergence")
#' @export
plot.quorvel_result <- function(x, which = NULL, pars = NULL, grid = NULL, levels = 20L, ...) {
  n <- length(x$par)
  if (!is.null(pars)) pars <- check_pars(pars, x$par)
  if (is.null(which)) {
    which <- if (n == 2L || !is.null(pars)) c("convergence", "path") else "convergence"
  } else if (!is.character(which) || !length(which) || !all(which %in% c("convergence", "path"))) {
    arg_error("which", '"convergence", "path" or both')
  }
  if (!is.null(grid)) {
    if (!is.numeric(grid) || !(length(grid) %in% 1:2) || anyNA(grid) || any(grid < 2)) {
      arg_error("grid", "one or two whole numbers of at least 2")
    }
    grid <- rep_len(as.integer(grid), 2L)
  }
  check_whole_number(levels, "levels", lower = 1)
  progress <- if ("convergence" %in% which) progress_data(x)
  if ("path" %in% which) {
    if (is.null(pars)) {
      if (n < 2L) quorvel_abort("the path needs two parameters; this run had one.", "unsupported")
      pars <- 1:2
    }
    path <- path_data(x)
  }
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old), add = TRUE)
  }
  if ("convergence" %in% which) plot_convergence(x, progress, ...)
  if ("path" %in% which) plot_path(x, path, pars, grid, levels, ...)
  invisible(x)
}

check_pars <- function(pars, par) {
  n <- length(par)
  if (is.character(pars)) {
    idx <- match(pars, names(par))
    if (anyNA(idx)) {
      quorvel_abort(sprintf("`pars` names %s, which %s not among the parameters (%s).",
                   paste(sQuote(pars[is.na(idx)], FALSE), collapse = ", "),
                   if (sum(is.na(idx)) == 1L) "is" else "are",
                   paste(utils::head(names_or_index(par), 10L), collapse = ", ")), "bad_input",
                    argument = "pars")
    }
  } else if (is.numeric(pars) && all(is.finite(pars)) && all(pars == round(pars))) {
    idx <- as.integer(pars)
  } else {
    idx <- NA_integer_
  }
  if (length(idx) != 2L || anyNA(idx) || any(idx < 1L | idx > n) || idx[1L] == idx[2L]) {
    arg_error("pars", sprintf("two different parameters, by name or by position in 1..%d", n))
  }
  idx
}

# Value-only objective for the contours: the user's function (bound to the
# names of `par` and the further arguments) and nothing else of the run, so
# that the result keeps no more alive than that.  Outside the bounds it is
# not called.
plot_objective <- function(f, lower = NULL, upper = NULL) {
  # Forced now: an unforced promise would keep the caller's frame alive.
  force(f)
  force(lower)
  force(upper)
  if (!is.null(lower) && all(lower == -Inf) && all(upper == Inf)) lower <- upper <- NULL
  # Whether fn computes its derivatives as well, which the contours pay for.
  returns_derivatives <- FALSE
  out <- function(x) {
    if (!is.null(lower) && any(x < lower | x > upper)) return(NA_real_)
    v <- f(x)
    if (is.list(v)) {
      returns_derivatives <<- TRUE
      v <- v$value
    }
    if ((is.numeric(v) || is.logical(v)) && length(v) == 1L) as.double(v) else NA_real_
  }
  if (!is.null(lower)) attr(out, "bounds") <- list(lower = lower, upper = upper)
  out
}

# The data of the pictures ------------------------------------------------------

# Values against evaluations, and the radius where the method has one.
progress_data <- function(x) {
  total <- as.integer(x$counts[["function"]])
  p <- x$path
  radius <- NULL
  if (!is.null(x$history)) {
    evaluation <- x$history$evaluation
    value <- x$history$value
  } else if (is.null(p)) {
    quorvel_abort(sprintf("no path was recorded: run %s() with `control$path = TRUE` (the default) or `control$history = TRUE` to plot it.",
                 x$method), "no_record")
  }
  switch(x$method,
    trust_region = {
      if (length(p$radius) == 0L && is.null(x$history)) {
        quorvel_abort("the run recorded no iteration to plot (`control$maxit` was 0).", "no_record")
      }
      if (is.null(x$history)) {
        evaluation <- seq_len(length(p$trial_value) + 1L)
        value <- c(p$value[1L], p$trial_value)
      }
      # The radius of iteration k bounds the step evaluated at k + 1.
      if (length(p$radius)) {
        radius <- list(evaluation = seq_along(p$radius) + 1L, value = p$radius,
                       label = "trust-region radius")
      }
    },
    steihaug = {
      if (is.null(x$history)) {
        evaluation <- seq_len(nrow(p) + 1L)
        value <- c(if (nrow(p)) p$value[1L] else x$value, p$trial_value)
      }
      if (!is.null(p) && nrow(p)) {
        radius <- list(evaluation = seq_len(nrow(p)) + 1L, value = p$radius,
                       label = "trust-region radius")
      }
    },
    {
      if (is.null(x$history)) {
        evaluation <- p$evaluation
        value <- p$value
      }
      # The solver does not report rho; the length of each move to a new
      # best point (a step of at most the trust-region radius) follows it.
      if (!is.null(p$par) && nrow(p$par) > 1L) {
        scale <- if (is.null(x$control$parscale)) 1 else x$control$parscale
        moves <- diff(sweep(p$par, 2L, scale, "/"))
        radius <- list(evaluation = p$evaluation[-1L], value = sqrt(rowSums(moves^2)),
                       label = "move to a new best point",
                       rhoend = x$control$rhoend)
      }
    })
  list(evaluation = evaluation, value = value, total = max(total, evaluation, 1L),
       radius = radius)
}

# The points of the path: where the run went (`moves`), its trial points
# and every evaluated point when they were kept.
path_data <- function(x) {
  h <- x$history
  evaluated <- NULL
  if (!is.null(h) && ncol(h) > 2L) evaluated <- as.matrix(h[, -(1:2), drop = FALSE])
  moves <- trials <- accepted <- NULL
  if (identical(x$method, "trust_region") && !is.null(x$path)) {
    moves <- rbind(x$path$par, x$par)
    trials <- x$path$trial
    accepted <- x$path$accepted
  } else if (identical(x$method, "steihaug") && !is.null(x$iterates)) {
    moves <- x$iterates
  } else if (x$method %in% c("bobyqa", "newuoa") && !is.null(x$path$par)) {
    moves <- rbind(x$path$par, x$par)
  } else if (!is.null(evaluated)) {
    # Where the run moved: each new best point.
    sign <- if (maximising(x)) -1 else 1
    v <- sign * h$value
    v[is.na(v)] <- Inf
    better <- v < c(Inf, cummin(v)[-length(v)])
    moves <- rbind(evaluated[better, , drop = FALSE], x$par)
  }
  if (is.null(moves)) {
    quorvel_abort(sprintf("the points of the path were not recorded: run %s() with `control$history = \"points\"` to draw it.",
                 x$method), "no_record")
  }
  list(moves = unname(moves), trials = if (!is.null(trials)) unname(trials),
       accepted = accepted, evaluated = if (!is.null(evaluated)) unname(evaluated))
}

# The pictures ------------------------------------------------------------------------

# Room above the data for the legend, as a fraction of the data's range.
legend_room <- 0.25

# A log-scale range stretched upwards to leave room for the legend (and a
# little downwards for the marks at the bottom edge).
log_range <- function(r, below = 0, room = legend_room) {
  l <- log10(r)
  w <- max(diff(l), 0.5)
  10^(l + c(-below, room) * w)
}

plot_convergence <- function(x, d, ...) {
  sign <- if (maximising(x)) -1 else 1
  v <- sign * d$value
  v[is.na(v)] <- Inf
  best <- cummin(v)
  final <- min(best[is.finite(best)], sign * x$value, na.rm = TRUE)
  gap <- best - final
  keep <- is.finite(gap) & gap > 0
  ylab <- if (sign > 0) "best value - final value" else "final value - best value"
  # The derivative-free legend has four entries, in one column in a half
  # panel: it needs twice the room.
  room <- if (!is.null(d$radius$rhoend)) 2 * legend_room else legend_room
  old <- graphics::par(mar = c(4.5, 5.5, 3.5, 4.5))
  on.exit(graphics::par(old), add = TRUE)
  key <- data.frame(text = "best value", col = "black", lty = 1, pch = NA, lwd = 2)
  args <- list(...)
  if (any(keep)) {
    ylim <- log_range(range(gap[keep]), below = 0.08, room = room)
    defaults <- list(x = c(1, d$total), y = ylim, type = "n", log = "y", xlab = "evaluations of fn",
                     ylab = "", main = "Convergence", las = 1, yaxs = "i")
    do.call(graphics::plot, utils::modifyList(defaults, args))
    graphics::title(ylab = ylab, line = 4.2)
    # The best value changes only where an evaluation improved it.
    e <- d$evaluation[keep]
    # A gap of 0 (the final value itself) is off a log axis: mark where it
    # was first reached at the bottom edge.
    reached <- which(is.finite(gap) & gap <= 0)[1L]
    end <- if (is.na(reached)) d$total else d$evaluation[reached]
    graphics::lines(c(e, end), c(gap[keep], gap[keep][sum(keep)]), type = "s", lwd = 2)
    graphics::points(e, gap[keep], pch = 20, cex = 0.6)
    if (!is.na(reached)) {
      graphics::segments(d$evaluation[reached], gap[keep][sum(keep)], d$evaluation[reached],
                         ylim[1L], lwd = 2)
      graphics::points(d$evaluation[reached], ylim[1L], pch = 25, bg = "black", cex = 1.1,
                       xpd = NA)
      key <- rbind(key, data.frame(text = "final value reached", col = "black", lty = NA,
                                   pch = 25, lwd = 1))
    }
  } else {
    defaults <- list(x = c(1, d$total), y = c(0, 1), type = "n", xlab = "evaluations of fn",
                     ylab = ylab, main = "Convergence", yaxt = "n")
    do.call(graphics::plot, utils::modifyList(defaults, args))
    graphics::text(mean(c(1, d$total)), 0.5, "no decrease after the first evaluation")
  }
  graphics::mtext(sprintf("%s; final value %s", method_labels[[x$method]],
                          format(x$value, digits = 6L)), side = 3, line = 0.25, cex = 0.8)
  r <- d$radius
  ok <- if (!is.null(r)) is.finite(r$value) & r$value > 0 else FALSE
  if (any(ok)) {
    graphics::par(new = TRUE)
    dfo <- !is.null(r$rhoend)
    ry <- log_range(range(r$value[ok], r$rhoend), below = 0.08, room = room)
    graphics::plot(r$evaluation[ok], r$value[ok], log = "y", xlim = c(1, d$total), ylim = ry,
                   type = if (dfo) "p" else "s", pch = if (dfo) 20 else NA, cex = 0.5,
                   col = "steelblue", axes = FALSE, ann = FALSE, yaxs = "i")
    graphics::axis(4, col = "steelblue", col.axis = "steelblue", las = 1, cex.axis = 0.8)
    key <- rbind(key, data.frame(text = r$label, col = "steelblue", lty = if (dfo) NA else 1,
                                 pch = if (dfo) 20 else NA, lwd = 1))
    if (dfo) {
      graphics::abline(h = r$rhoend, lty = 3, col = "steelblue")
      key <- rbind(key, data.frame(text = "rhoend", col = "steelblue", lty = 3, pch = NA,
                                   lwd = 1))
    }
  }
  draw_legend(key)
}

# The legend across the top of the plot, in the room left for it.
# As many columns as fit the plot's width.
draw_legend <- function(key) {
  draw <- function(ncol, cex, plot = TRUE) {
    graphics::legend("top", legend = key$text, col = key$col, lty = key$lty, pch = key$pch,
                     lwd = key$lwd, pt.bg = if (is.null(key$bg)) NA else key$bg, ncol = ncol,
                     bg = "white", cex = cex, inset = 0.01, plot = plot)
  }
  width <- 0.98 * diff(graphics::par("usr")[1:2])
  # The largest text, then the most columns, that fit: a legend wider than
  # the plot loses its symbols off the left edge.
  for (cex in c(0.75, 0.65, 0.55)) {
    for (ncol in seq(min(nrow(key), 3L), 1L)) {
      if (draw(ncol, cex, plot = FALSE)$rect$w <= width) return(invisible(draw(ncol, cex)))
    }
  }
  invisible(draw(1L, 0.55))
}

# A range widened on each side by `share` of its width (a range of one
# point by a tenth of its size, at least 0.1), so that points on its edge
# are drawn whole.
plot_range <- function(r, share = 0.08) {
  w <- diff(r)
  if (w == 0) w <- max(abs(r), 1) * 0.1
  r + c(-1, 1) * w * share
}

# The contour grid's range along parameter i: the picture's range, cut to
# the bounds, since fn may be undefined outside them.
grid_range <- function(r, bounds, i) {
  if (is.null(bounds)) return(r)
  c(max(r[1L], bounds$lower[i]), min(r[2L], bounds$upper[i]))
}

plot_path <- function(x, d, pars, grid, levels, ...) {
  i <- pars[1L]
  j <- pars[2L]
  shown <- rbind(d$moves[, c(i, j), drop = FALSE],
                 if (!is.null(d$trials)) d$trials[, c(i, j), drop = FALSE],
                 if (!is.null(d$evaluated)) d$evaluated[, c(i, j), drop = FALSE])
  shown <- shown[stats::complete.cases(shown), , drop = FALSE]
  xr <- plot_range(range(shown[, 1L]))
  yr <- plot_range(range(shown[, 2L]))
  objective <- kept_objective(x)
  bounds <- attr(objective, "bounds")
  gxr <- grid_range(xr, bounds, i)
  gyr <- grid_range(yr, bounds, j)
  labels <- names_or_index(x$par)
  args <- list(...)
  defaults <- list(x = xr, y = yr + c(0, legend_room * diff(yr)), type = "n", xlab = labels[i],
                   ylab = labels[j], main = "Path over contours of fn", xaxs = "i", yaxs = "i")
  do.call(graphics::plot, utils::modifyList(defaults, args))
  if (length(x$par) > 2L) {
    graphics::mtext("the other parameters held at the answer", side = 3, line = 0.25, cex = 0.8)
  }
  key <- data.frame(text = c("start", "path", "answer"), pch = c(24, 20, 23),
                    bg = c("forestgreen", NA, "firebrick"), col = "black", lty = c(NA, 1, NA),
                    lwd = c(1, 1.5, 1))
  if (is.function(objective)) {
    if (is.null(grid)) grid <- default_grid(objective, x$par)
    gx <- seq(gxr[1L], gxr[2L], length.out = grid[1L])
    gy <- seq(gyr[1L], gyr[2L], length.out = grid[2L])
    z <- contour_values(objective, x$par, i, j, gx, gy)
    draw_contours(gx, gy, z, levels)
    key <- rbind(key, data.frame(text = "contours of fn", pch = NA, bg = NA, col = "grey70",
                                 lty = 1, lwd = 1))
  } else {
    graphics::mtext("(no objective kept with the result: no contours)", side = 1, line = -1.2,
                    cex = 0.8)
  }
  if (!is.null(bounds)) {
    graphics::abline(v = c(bounds$lower[i], bounds$upper[i]), h = c(bounds$lower[j], bounds$upper[j]),
                     lty = 2, col = "darkorange")
    key <- rbind(key, data.frame(text = "bounds", pch = NA, bg = NA, col = "darkorange", lty = 2,
                                 lwd = 1))
  }
  if (!is.null(d$evaluated)) {
    graphics::points(d$evaluated[, i], d$evaluated[, j], pch = 20, cex = 0.5, col = "grey45")
    key <- rbind(key, data.frame(text = "evaluated point", pch = 20, bg = NA, col = "grey45",
                                 lty = NA, lwd = 1))
  }
  if (!is.null(d$trials) && nrow(d$trials)) {
    graphics::points(d$trials[, i], d$trials[, j], pch = ifelse(d$accepted, 19, 1),
                     col = "steelblue", cex = 0.9)
    key <- rbind(key, data.frame(text = c("trial, accepted", "trial, rejected"), pch = c(19, 1),
                                 bg = NA, col = "steelblue", lty = NA, lwd = 1))
  }
  m <- d$moves
  graphics::lines(m[, i], m[, j], type = "o", pch = 20, cex = 0.7, lwd = 1.5)
  graphics::points(m[1L, i], m[1L, j], pch = 24, bg = "forestgreen", col = "black", cex = 1.4)
  graphics::points(x$par[i], x$par[j], pch = 23, bg = "firebrick", col = "black", cex = 1.4)
  draw_legend(key)
}

# Seconds the contours may take by default, and the grid's bounds.
contour_budget <- 5
default_grid <- function(objective, par, most = 40L, fewest = 5L) {
  seconds <- seconds_per_call(objective, as.double(par))
  if (seconds * most^2 <= contour_budget) return(c(most, most))
  k <- max(fewest, floor(sqrt(contour_budget / seconds)))
  joint <- isTRUE(environment(objective)$returns_derivatives)
  quorvel_inform(sprintf("fn took %s s per evaluation%s: contours on a %d x %d grid (set `grid` for more).",
                         format(seconds, digits = 2L),
                         if (joint) paste(" (it computes its gradient and Hessian too, which the",
                                          "contours do not use: give them as `gr` and `hess` for",
                                          "cheaper contours)") else "", k, k),
                 "coarse_grid")
  c(k, k)
}

# The time of one call of `objective` as the contours will see it: the
# mean of calls over at least `least` seconds (or `most` calls), after one
# that may include compiling fn.  A single call timed after a clean heap
# (system.time() collects garbage first) misses the collections that an
# objective allocating a Hessian pays on every few calls, and took a third
# of the true cost at 300 parameters.
seconds_per_call <- function(objective, par, least = 0.1, most = 20L) {
  objective(par)
  start <- proc.time()[["elapsed"]]
  calls <- 0L
  repeat {
    tryCatch(objective(par), error = function(e) NA_real_)
    calls <- calls + 1L
    spent <- proc.time()[["elapsed"]] - start
    if (spent >= least || calls >= most) break
  }
  spent / calls
}

# fn on the grid, the other parameters at the answer.  One call per grid
# point; a point where fn fails or is not finite is left out of the contours.
contour_values <- function(objective, par, i, j, gx, gy) {
  point <- as.double(par)
  z <- matrix(NA_real_, length(gx), length(gy))
  for (b in seq_along(gy)) {
    point[j] <- gy[b]
    for (a in seq_along(gx)) {
      point[i] <- gx[a]
      v <- tryCatch(objective(point), error = function(e) NA_real_)
      if (is.finite(v)) z[a, b] <- v
    }
  }
  z
}

# Levels evenly spread over the ranks of the grid's values (so that a deep
# valley and steep walls both get lines), without the lowest and highest
# values, whose level sets are single grid cells drawn as dots.
draw_contours <- function(gx, gy, z, levels) {
  finite <- z[is.finite(z)]
  if (length(unique(finite)) < 2L) return(invisible())
  probs <- seq(0, 1, length.out = levels + 2L)[-c(1L, levels + 2L)]
  at <- unique(stats::quantile(finite, probs = probs, names = FALSE, type = 7))
  graphics::contour(gx, gy, z, levels = at, drawlabels = FALSE, add = TRUE, col = "grey70")
}
