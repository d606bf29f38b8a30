# Bound-constrained derivative-free minimisation (BOBYQA).

bobyqa <- function(par, fn, lower = -Inf, upper = Inf, control = list(), ...) {
  check_start(par, "par")
  check_function(fn, "fn")
  n <- length(par)
  lower <- dfo_bound(lower, n, "lower")
  upper <- dfo_bound(upper, n, "upper")
  if (any(lower == Inf)) stop("`lower` must not be Inf.", call. = FALSE)
  if (any(upper == -Inf)) stop("`upper` must not be -Inf.", call. = FALSE)
  bad <- which(lower > upper)
  if (length(bad) > 0L) {
    stop(sprintf("`lower` must not exceed `upper` (it does at index %s).",
                 paste(bad, collapse = ", ")), call. = FALSE)
  }
  # The initial points step rhobeg away from the start in both directions
  # along each coordinate, so every gap must hold two such steps.
  max_rhobeg <- min(upper - lower) / 2
  if (max_rhobeg <= 0) {
    stop(sprintf("`upper` must exceed `lower` in every coordinate (they are equal at index %s).",
                 paste(which(upper == lower), collapse = ", ")), call. = FALSE)
  }
  ctrl <- dfo_control(control, par, max_rhobeg = max_rhobeg)
  res <- .Call(`_Quorvel_dfo_bobyqa_r`, as.double(par), lower, upper,
               dfo_control_env(ctrl), dfo_objective(fn, names(par), ...))
  res <- dfo_result(res, names(par))
  res$control <- ctrl
  res
}

# A bound argument recycled to n values; NaN and NA are refused because no
# point can be compared with them.
dfo_bound <- function(bound, n, arg) {
  if (!is.numeric(bound) || !(length(bound) %in% c(1L, n))) {
    stop(sprintf("`%s` must be a numeric vector of length 1 or length(par) = %d.", arg, n),
         call. = FALSE)
  }
  if (anyNA(bound)) stop(sprintf("`%s` must not contain NA or NaN.", arg), call. = FALSE)
  if (length(bound) == 1L) bound <- rep(bound, n)
  as.double(bound)
}
