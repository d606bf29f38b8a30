# Exact trust-region minimisation of an R objective that returns its value,
# gradient and Hessian.  The native engine calls the objective through
# `objfun_caller(objfun, x)`; whatever that returns is either the
# objective's list or a "try-error", which ends the run without an R error.

# The caller the engine evaluates when the objective takes no further
# arguments.  `try()` alone stands between the engine and the objective, so
# that an error inside the objective becomes a value the run can report.
objfun_caller <- function(objfun, x) try(objfun(x), silent = TRUE)

# The same with the user's further arguments.  `...` is found in this
# function's frame, so the promises are forced once, on the first call.
objfun_caller_with <- function(...) {
  function(objfun, x) try(objfun(x, ...), silent = TRUE)
}

trust_region <- function(objfun, par, ..., rinit = 1, rmax = 1000, scale = NULL,
                         max_iter = 100L, value_tol = sqrt(.Machine$double.eps),
                         pred_tol = sqrt(.Machine$double.eps), minimize = TRUE,
                         record_path = FALSE) {
  check_function(objfun, "objfun")
  check_start(par, "par")
  check_number(rinit, "rinit", lower = 0, lower_open = TRUE)
  check_number(rmax, "rmax", lower = 0, lower_open = TRUE)
  check_scale(scale, length(par))
  check_whole_number(max_iter, "max_iter", lower = 0)
  check_number(value_tol, "value_tol", lower = 0)
  check_number(pred_tol, "pred_tol", lower = 0)
  check_flag(minimize, "minimize")
  check_flag(record_path, "record_path")

  caller <- if (...length() == 0L) objfun_caller else objfun_caller_with(...)
  res <- trust_solve_r(objfun, caller, as.double(par), rinit, rmax,
                       if (is.null(scale)) NULL else as.double(scale),
                       as.integer(max_iter), value_tol, pred_tol, minimize, record_path)
  if (!is.null(names(par))) {
    names(res$argument) <- names(par)
    if (!is.null(res$gradient)) names(res$gradient) <- names(par)
  }
  res$minimize <- minimize
  res$call <- match.call()
  attr(res, "objective") <- objective_at(objfun, caller)
  class(res) <- "trust_region"
  res
}

# Kept for plot(): the objective at a point, with the same further arguments
# and the same protection against its errors as during the run.
objective_at <- function(objfun, caller) {
  force(objfun)
  force(caller)
  function(x) caller(objfun, x)
}

check_scale <- function(scale, n) {
  if (is.null(scale)) return(invisible(scale))
  ok <- is.numeric(scale) && length(scale) == n && all(is.finite(scale)) && all(scale > 0)
  if (!ok) {
    arg_error("scale", sprintf("NULL or %d positive finite number%s (one per parameter)",
                               n, if (n == 1L) "" else "s"))
  }
  invisible(scale)
}

# Internal faces of the native routines, for tests and benchmarks.

trust_solve_r <- function(objfun, objfun_caller, parinit, rinit, rmax, scale, max_iter,
                          value_tol, pred_tol, find_minimum, record_path) {
  .Call(`_Quorvel_trust_solve_r`, objfun, objfun_caller, parinit, rinit, rmax, scale,
        max_iter, value_tol, pred_tol, find_minimum, record_path)
}

trust_check_numeric_output_test <- function(value, gradient, hessian, n, find_minimum) {
  .Call(`_Quorvel_trust_check_numeric_output_test`, value, gradient, hessian, n, find_minimum)
}

trust_solve_lagrange_multiplier_test <- function(beta, gq, r, C1, C2, C3) {
  .Call(`_Quorvel_trust_solve_lagrange_multiplier_test`, beta, gq, r, C1, C2, C3)
}

trust_solve_subproblem_test <- function(eigenvalues, eigenvectors, gq, r) {
  .Call(`_Quorvel_trust_solve_subproblem_test`, eigenvalues, eigenvectors, gq, r)
}

# Methods --------------------------------------------------------------------

trust_region_failed <- function(x) !is.null(x$error)

trust_region_status <- function(x) {
  if (trust_region_failed(x)) return("the objective failed")
  if (isTRUE(x$converged)) "converged" else "iteration limit reached"
}

print.trust_region <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Exact trust-region", if (isFALSE(x$minimize)) "maximisation" else "minimisation", "\n")
  cat("Status:     ", trust_region_status(x), "after", x$iterations,
      if (identical(x$iterations, 1L)) "iteration\n" else "iterations\n")
  if (trust_region_failed(x)) {
    cat("Error:      ", trimws(as.character(x$error)), "\n")
    cat("At argument:", format(x$argument, digits = digits), "\n")
  } else {
    cat("Value:      ", format(x$value, digits = digits), "\n")
    cat("Argument:   ", format(x$argument, digits = digits), "\n")
    cat("|gradient|: ", format(sqrt(sum(x$gradient^2)), digits = digits), "\n")
  }
  if (!is.null(x$argpath)) cat("Path:        recorded,", nrow(x$argtry), "trial points\n")
  invisible(x)
}

summary.trust_region <- function(object, ...) {
  out <- list(status = trust_region_status(object), minimize = object$minimize,
              iterations = object$iterations, converged = object$converged,
              error = if (trust_region_failed(object)) trimws(as.character(object$error)))
  if (!trust_region_failed(object)) {
    out$value <- object$value
    out$parameters <- data.frame(argument = object$argument, gradient = object$gradient,
                                 row.names = names_or_index(object$argument))
    ev <- eigen(object$hessian, symmetric = TRUE, only.values = TRUE)$values
    out$hessian_eigen_range <- if (length(ev)) range(ev) else numeric(0)
  } else {
    out$argument <- object$argument
  }
  if (!is.null(object$argtry)) {
    ntry <- nrow(object$argtry)
    out$path <- data.frame(iteration = seq_len(ntry), radius = object$r[seq_len(ntry)],
                           value = object$valpath[seq_len(ntry)], trial = object$valtry,
                           rho = object$rho, step = object$steptype,
                           accepted = object$accept, stringsAsFactors = FALSE)
  }
  class(out) <- "summary.trust_region"
  out
}

names_or_index <- function(x) {
  if (is.null(names(x))) paste0("x[", seq_along(x), "]") else names(x)
}

print.summary.trust_region <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Exact trust-region", if (isFALSE(x$minimize)) "maximisation" else "minimisation", "\n")
  cat("Status:", x$status, "after", x$iterations, "iterations\n")
  if (!is.null(x$error)) {
    cat("Error:", x$error, "\n")
    cat("Argument where it failed:", format(x$argument, digits = digits), "\n")
  } else {
    cat("Value:", format(x$value, digits = digits), "\n\n")
    print(x$parameters, digits = digits)
    if (length(x$hessian_eigen_range)) {
      cat("\nHessian eigenvalues from", format(x$hessian_eigen_range[1L], digits = digits),
          "to", format(x$hessian_eigen_range[2L], digits = digits), "\n")
    }
  }
  if (!is.null(x$path)) {
    cat("\nPath:\n")
    print(x$path, digits = digits, row.names = FALSE)
  }
  invisible(x)
}

plot.trust_region <- function(x, objfun = attr(x, "objective"), grid_size = 60L,
                              n_levels = 25L, ...) {
  if (is.null(x$argpath)) {
    stop("no path was recorded: run trust_region() with `record_path = TRUE` to plot it.",
         call. = FALSE)
  }
  if (nrow(x$argpath) == 0L) {
    stop("the run recorded no iteration to plot (`max_iter` was 0 or it failed at once).",
         call. = FALSE)
  }
  n <- ncol(x$argpath)
  if (n == 2L) {
    plot_path_2d(x, objfun, grid_size, n_levels, ...)
  } else {
    iter <- seq_along(x$valpath)
    plot(iter, x$valpath, type = "b", pch = 19, xlab = "iteration",
                   ylab = "value at the start of the iteration", ...)
  }
  invisible(x)
}

# The recorded points over contours of the objective: a line through the
# iterates, filled dots for accepted trial points, open ones for rejected.
plot_path_2d <- function(x, objfun, grid_size, n_levels, ...) {
  pts <- rbind(x$argpath, x$argtry, if (!trust_region_failed(x)) x$argument)
  pad <- function(r) r + c(-1, 1) * max(diff(r), 1e-8) * 0.1
  xr <- pad(range(pts[, 1L]))
  yr <- pad(range(pts[, 2L]))
  plot(xr, yr, type = "n", xlab = "x[1]", ylab = "x[2]", ...)
  if (!is.null(objfun)) {
    gx <- seq(xr[1L], xr[2L], length.out = grid_size)
    gy <- seq(yr[1L], yr[2L], length.out = grid_size)
    value_at <- function(a, b) {
      v <- objfun(c(a, b))
      if (inherits(v, "try-error") || !is.list(v) || !is.numeric(v$value)) NA_real_
      else v$value[1L]
    }
    z <- outer(gx, gy, Vectorize(value_at))
    finite <- z[is.finite(z)]
    if (length(finite) > 1L) {
      levels <- unique(quantile(finite, probs = seq(0, 1, length.out = n_levels)^2,
                                       names = FALSE))
      contour(gx, gy, z, levels = levels, drawlabels = FALSE, add = TRUE,
                        col = "grey60")
    }
  }
  lines(x$argpath[, 1L], x$argpath[, 2L], type = "o", pch = 19, cex = 0.6)
  if (nrow(x$argtry) > 0L) {
    points(x$argtry[, 1L], x$argtry[, 2L], pch = ifelse(x$accept, 19, 1),
                     col = "steelblue", cex = 0.8)
  }
  points(x$argpath[1L, 1L], x$argpath[1L, 2L], pch = 17, col = "darkgreen")
}
