# coef() and vcov() of a fit: the estimates and, for an objective that is a
# negative log-likelihood, their covariance from the Hessian at the answer.

#' Estimates and their covariance
#'
#' `coef()` returns the answer `par` of a run; `vcov()` the inverse of the
#' Hessian of `fn` at `par`, which is the estimated covariance matrix of
#' maximum-likelihood estimates **when `fn` is a negative log-likelihood**
#' (the observed information is then the Hessian). When the run maximised a
#' log-likelihood (`control$fnscale < 0`), the Hessian is negated first, so
#' both ways of writing the same fit give the same covariance.
#'
#' The run must have kept its Hessian: call the method with
#' `hessian = TRUE`. The Hessian is exact for [trust_region()] and for
#' [steihaug()] given `hess` or `hessvec`; otherwise it comes from finite
#' differences (of `gr` for [steihaug()], of `fn` for [bobyqa()] and
#' [newuoa()]), good to a few digits. It is symmetrised before it is
#' inverted.
#'
#' For other objectives rescale the result yourself: for a residual sum of
#' squares `S` of `m` observations and `p` parameters, the usual covariance
#' is `2 * S / (m - p) * vcov(fit)`. The covariance is a local,
#' large-sample approximation; it means little at a point where the run did
#' not converge (see `convergence`).
#'
#' @param object a result of [trust_region()], [steihaug()], [bobyqa()],
#'   [newuoa()] or [minimise()].
#' @param ... not used.
#' @return `coef()`: the named vector `par`. `vcov()`: a symmetric matrix
#'   with the parameters' names on both dimensions.
#'
#'   `vcov()` raises an error of class `quorvel_error_no_record` when the
#'   result has no Hessian, and of class `quorvel_error_hessian` when the
#'   Hessian has entries that are not finite or is not positive definite
#'   (negative definite when maximising): the answer is then not a strict
#'   local minimum, or the model is not identified there, and no
#'   covariance follows.
#'
#'   With bounds, parameters the answer holds on a bound (`active`) or
#'   fixes (`lower == upper`) have NA rows and columns; the covariance of
#'   the others comes from the Hessian over them alone, so it is
#'   conditional on the held values (the usual large-sample theory does
#'   not hold for an estimate on a bound).
#' @seealso [summary()][summary.quorvel_result], which shows the standard
#'   errors `sqrt(diag(vcov(object)))`.
#' @examples
#' set.seed(1)
#' y <- rnorm(100, mean = 3, sd = 2)
#' nll <- function(p) -sum(dnorm(y, p[1], exp(p[2]), log = TRUE))
#' fit <- minimise(c(mu = 0, log_sd = 0), nll, hessian = TRUE)
#' coef(fit)
#' vcov(fit)
#' sqrt(diag(vcov(fit)))   # standard errors
#' # The same fit as a maximisation of the log-likelihood:
#' fit2 <- minimise(c(mu = 0, log_sd = 0), function(p) -nll(p), hessian = TRUE,
#'                  control = list(fnscale = -1))
#' all.equal(vcov(fit), vcov(fit2), tolerance = 1e-4)
#' @name coef.quorvel_result
#' @importFrom stats coef vcov
#' @export
coef.quorvel_result <- function(object, ...) object$par

#' @rdname coef.quorvel_result
#' @export
vcov.quorvel_result <- function(object, ...) {
  cov <- hessian_covariance(object)
  if (is.null(cov$vcov)) quorvel_abort(cov$reason, cov$class)
  cov$vcov
}

# The covariance from the Hessian at the answer, or NULL with the reason
# and the class of the error that vcov() raises for it (summary() shows the
# reason instead).  Parameters held on a bound (a bounded run's `active`)
# or fixed (lower == upper: a derivative-free run's `fixed`) get NA rows
# and columns; the others' covariance is conditional on
# them, from the Hessian over the free parameters.
hessian_covariance <- function(x) {
  h <- x$hessian
  if (is.null(h)) {
    return(list(reason = sprintf("the result has no Hessian: run %s() with `hessian = TRUE`.",
                                 x$method), class = "no_record"))
  }
  held <- held_parameters(x)
  if (all(held)) {
    return(list(reason = "every parameter is fixed or on a bound.", class = "hessian"))
  }
  free <- which(!held)
  hf <- h[free, free, drop = FALSE]
  if (!all(is.finite(hf))) {
    return(list(reason = sprintf(paste("the Hessian at the answer has NA or infinite entries",
                                       "(the run ended with code %d: %s)."),
                                 x$convergence, x$message), class = "hessian"))
  }
  if (maximising(x)) hf <- -hf
  hf <- (hf + t(hf)) / 2
  e <- eigen(hf, symmetric = TRUE)
  smallest <- min(e$values)
  # Within rounding of zero counts as singular: its inverse would be noise.
  if (!(smallest > length(e$values) * .Machine$double.eps * max(abs(e$values)))) {
    return(list(reason = sprintf(paste(
      "the %sHessian at the answer is %s (smallest eigenvalue %s):",
      "the answer is not a strict local %s, or the model is not identified there."),
      if (maximising(x)) "negated " else "",
      if (smallest > 0) "singular to rounding" else "not positive definite",
      format(smallest, digits = 3L), if (maximising(x)) "maximum" else "minimum"),
      class = "hessian"))
  }
  vf <- e$vectors %*% (t(e$vectors) / e$values)
  v <- matrix(NA_real_, length(held), length(held))
  v[free, free] <- (vf + t(vf)) / 2
  labels <- names(x$par)
  if (!is.null(labels)) dimnames(v) <- list(labels, labels)
  list(vcov = v, held = held)
}

# Which parameters have no standard error of their own: those a bounded
# run ended with on a bound (`active`) and those a derivative-free run held
# fixed by lower == upper (`fixed`).
held_parameters <- function(x) {
  n <- length(x$par)
  held <- if (length(x$active) == n) as.logical(x$active) else rep(FALSE, n)
  if (length(x$fixed) == n) held <- held | as.logical(x$fixed)
  held & !is.na(held)
}
