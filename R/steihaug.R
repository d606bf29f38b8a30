# Steihaug-Toint truncated conjugate-gradient trust-region minimiser.

# Every setting the native routine reads; NULL switches a test or limit off.
steihaug_defaults <- function() {
  list(
    rinit = 1,
    rmax = 1e10,
    eta = 0.125,
    maxInner = 10L,
    cgMaxit = 0L,
    kappa = 0.1,
    theta = 1,
    maxit = 1000L,
    maxCostEvals = NULL,
    maxGradEvals = NULL,
    targetCost = NULL,
    gradTol = 1e-6,
    relGradTol = NULL,
    stepTol = 1e-12,
    relStepTol = NULL,
    costTol = NULL,
    relCostTol = NULL,
    trace = FALSE
  )
}

check_steihaug_control <- function(control) {
  arg <- function(key) paste0("control$", key)
  check_number(control$rinit, arg("rinit"), lower = 0, lower_open = TRUE)
  check_number(control$rmax, arg("rmax"), lower = 0, lower_open = TRUE)
  eta <- control$eta
  if (!is.numeric(eta) || length(eta) != 1L || is.na(eta) || eta < 0 || eta >= 0.25) {
    arg_error(arg("eta"), "a single number in [0, 0.25)")
  }
  check_whole_number(control$maxInner, arg("maxInner"), lower = 1)
  check_whole_number(control$cgMaxit, arg("cgMaxit"), lower = 0)
  kappa <- control$kappa
  if (!is.numeric(kappa) || length(kappa) != 1L || is.na(kappa) || kappa < 0 || kappa >= 1) {
    arg_error(arg("kappa"), "a single number in [0, 1)")
  }
  check_number(control$theta, arg("theta"), lower = 0)
  check_whole_number(control$maxit, arg("maxit"), lower = 0)
  for (key in c("maxCostEvals", "maxGradEvals")) {
    check_number(control[[key]], arg(key), lower = 0, finite = FALSE, allow_null = TRUE)
  }
  check_number(control$targetCost, arg("targetCost"), allow_null = TRUE)
  for (key in c("gradTol", "relGradTol", "stepTol", "relStepTol", "costTol", "relCostTol")) {
    check_number(control[[key]], arg(key), lower = 0, allow_null = TRUE)
  }
  check_flag(control$trace, arg("trace"))
  invisible(control)
}

check_optional_function <- function(x, arg) {
  if (!is.null(x)) check_function(x, arg)
  invisible(x)
}

steihaug <- function(par, fn, gr, hess = NULL, hessvec = NULL, ..., control = list()) {
  check_start(par, "par")
  check_function(fn, "fn")
  check_function(gr, "gr")
  check_optional_function(hess, "hess")
  check_optional_function(hessvec, "hessvec")
  if (is.null(hess) && is.null(hessvec)) {
    stop("One of `hess` and `hessvec` must be a function.", call. = FALSE)
  }
  control <- merge_control(control, steihaug_defaults())
  check_steihaug_control(control)
  for (key in c("maxInner", "cgMaxit", "maxit")) control[[key]] <- as.integer(control[[key]])

  # Closures carry `...` to the user's functions; the native routine calls
  # them with the point (and the direction) only.
  fn1 <- function(x) fn(x, ...)
  gr1 <- function(x) gr(x, ...)
  hess1 <- if (!is.null(hess)) function(x) hess(x, ...)
  hessvec1 <- if (!is.null(hessvec)) function(x, v) hessvec(x, v, ...)

  res <- .Call(`_Quorvel_steihaug_solve_r`, as.double(par), fn1, gr1, hess1, hessvec1, control)
  names(res$par) <- names(par)
  names(res$gradient) <- names(par)
  res$mode <- if (is.null(hessvec)) "hessian" else "product"
  structure(res, class = "steihaug")
}

print.steihaug <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Steihaug-Toint trust-region minimisation (", x$mode, " mode)\n", sep = "")
  cat("Stopped: ", x$message, if (x$converged) " (converged)" else " (not converged)",
      " after ", x$iterations, " iteration", if (x$iterations != 1L) "s", "\n", sep = "")
  cat("Value:         ", format(x$value, digits = digits), "\n", sep = "")
  cat("Gradient norm: ", format(sqrt(sum(x$gradient^2)), digits = digits), "\n", sep = "")
  cat("Radius:        ", format(x$radius, digits = digits), "\n", sep = "")
  counts <- x$counts
  cat("Evaluations:   ", paste(names(counts), format(counts, trim = TRUE), sep = " ", collapse = ", "),
      "\n", sep = "")
  n <- length(x$par)
  shown <- x$par[seq_len(min(n, 10L))]
  cat("Solution", if (n > 10L) sprintf(" (first 10 of %d)", n), ":\n", sep = "")
  print(shown, digits = digits)
  invisible(x)
}

plot.steihaug <- function(x, ...) {
  trace <- x$trace
  if (is.null(trace)) {
    stop("No trace recorded: run steihaug() with `control = list(trace = TRUE)`.", call. = FALSE)
  }
  if (nrow(trace) == 0L) stop("The trace is empty: the run stopped before any trial.", call. = FALSE)
  # One point per outer iteration: the iterate's value and gradient norm.
  first <- !duplicated(trace$iter)
  iter <- trace$iter[first]
  value <- trace$value[first]
  gradnorm <- trace$gradnorm[first]
  log_axis <- function(v) if (all(is.finite(v) & v > 0)) "y" else ""
  old <- graphics::par(mfrow = c(2L, 1L), mar = c(4, 4, 1.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(iter, value, type = "b", pch = 20, log = log_axis(value),
                 xlab = "iteration", ylab = "value", main = "Objective value", ...)
  graphics::plot(iter, gradnorm, type = "b", pch = 20, log = log_axis(gradnorm),
                 xlab = "iteration", ylab = "gradient norm", main = "Gradient norm", ...)
  invisible(x)
}
