# Argument checks shared by the user-facing functions.  Each names the
# argument in its message so that the user knows what to fix.

arg_error <- function(arg, what) {
  quorvel_abort(sprintf("`%s` must be %s.", arg, what), "bad_input", argument = arg)
}

check_function <- function(x, arg) {
  if (!is.function(x)) arg_error(arg, "a function")
  invisible(x)
}

check_number <- function(x, arg, lower = -Inf, upper = Inf,
                         lower_open = FALSE, finite = TRUE, allow_null = FALSE) {
  if (allow_null && is.null(x)) return(invisible(x))
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && (!finite || is.finite(x))
  ok <- ok && (if (lower_open) x > lower else x >= lower) && x <= upper
  if (!ok) {
    what <- if (is.finite(lower) && lower == 0 && lower_open) {
      "a single positive number"
    } else if (is.finite(lower) && lower == 0) {
      "a single non-negative number"
    } else {
      "a single number"
    }
    if (finite) what <- sub("number$", "finite number", what)
    if (is.finite(upper)) what <- paste0(what, " not above ", format(upper))
    if (allow_null) what <- paste(what, "or NULL")
    arg_error(arg, what)
  }
  invisible(x)
}

check_whole_number <- function(x, arg, lower = 0, allow_null = FALSE) {
  if (allow_null && is.null(x)) return(invisible(x))
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= lower && abs(x) <= .Machine$integer.max
  if (!ok) {
    what <- sprintf("a single whole number of at least %d", as.integer(lower))
    if (allow_null) what <- paste(what, "or NULL")
    arg_error(arg, what)
  }
  invisible(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) arg_error(arg, "TRUE or FALSE")
  invisible(x)
}

# The start point and the objective, which every minimiser takes, checked
# in one call: a fit of a cheap objective costs only a few times as much as
# its checks.
check_common_args <- function(par, fn) {
  if (!is.numeric(par) || length(par) < 1L) arg_error("par", "a non-empty numeric vector")
  if (!all(is.finite(par))) arg_error("par", "finite (no NA, NaN or Inf)")
  if (!is.function(fn)) arg_error("fn", "a function")
}

check_optional_function <- function(x, arg) {
  if (!is.null(x)) check_function(x, arg)
  invisible(x)
}
