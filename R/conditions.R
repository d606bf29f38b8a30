#' Conditions raised by Quorvel
#'
#' Every error, warning and message the package raises itself carries
#' classes, so that code calling it can react to a kind of problem without
#' matching the wording, which may change. Conditions raised by the user's
#' own functions (`fn`, `gr`, `hess`, `hessvec`) are never wrapped: they
#' reach the caller with their own classes.
#'
#' Each condition has the general class of its kind (`quorvel_error`,
#' `quorvel_warning` or `quorvel_message`) and one specific class:
#' \describe{
#'   \item{`quorvel_error_bad_input`:}{an argument or a setting is not
#'     usable; the condition's `argument` field names it.}
#'   \item{`quorvel_error_objective`:}{`fn`, `gr`, `hess` or `hessvec`
#'     returned something the method cannot use (a wrong length, a
#'     non-finite value at the start).}
#'   \item{`quorvel_error_unsupported`:}{a method cannot honour what was
#'     asked of it (bounds given to a method without them, a missing
#'     derivative).}
#'   \item{`quorvel_error_no_record`:}{`plot()` or `summary()` needs a part
#'     of the result that the run did not record.}
#'   \item{`quorvel_error_derivatives`:}{`control$check_derivatives` found a
#'     derivative that disagrees with finite differences at the start (see
#'     [check_derivatives()]); the condition's `table` field holds the
#'     comparison.}
#'   \item{`quorvel_error_hessian`:}{[vcov()][coef.quorvel_result] met a
#'     Hessian with entries that are not finite or that is not positive
#'     definite.}
#'   \item{`quorvel_message_coarse_grid`:}{[plot()][plot.quorvel_result]
#'     draws its contours on a coarser grid because `fn` is slow.}
#'   \item{`quorvel_warning_final_call`:}{a run ended, but the user's
#'     function failed in the evaluation made after it (the final call at
#'     the answer, or the Hessian asked for with `hessian = TRUE`); the
#'     result is returned without what that call would have given, and the
#'     warning's `condition` field holds the failure.}
#' }
#' Other specific classes are documented with the function that raises
#' them.
#'
#' @examples
#' res <- tryCatch(minimise("a", function(x) sum(x^2)),
#'                 quorvel_error_bad_input = function(e) e$argument)
#' res
#' @name quorvel_conditions
NULL

# The one constructor, so that every condition has the same shape: the
# specific class, the general one, then R's own.
quorvel_condition <- function(message, kind, class, fields) {
  structure(
    class = c(paste0("quorvel_", kind, "_", class), paste0("quorvel_", kind),
              kind, "condition"),
    c(list(message = message, call = NULL), fields)
  )
}

quorvel_abort <- function(message, class = "bad_input", ...) {
  stop(quorvel_condition(message, "error", class, list(...)))
}

quorvel_warn <- function(message, class, ...) {
  warning(quorvel_condition(message, "warning", class, list(...)))
}

quorvel_inform <- function(message, class, ...) {
  message(quorvel_condition(paste0(message, "\n"), "message", class, list(...)))
}
