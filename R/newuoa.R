# Unconstrained derivative-free minimisation (NEWUOA).

#' Derivative-free minimisation (NEWUOA)
#'
#' Minimises a function of several variables without constraints, using
#' values only. A quadratic model interpolates the function at `npt`
#' points and is updated by the least change of its second derivatives;
#' each iteration minimises the model within a trust region or moves a point
#' to keep the interpolation set well poised. Usually needs far fewer
#' evaluations than Nelder-Mead.
#'
#' @inheritParams bobyqa
#' @param control a list of settings ([quorvel_control]): the common `trace`,
#'   `maxit` (the evaluation limit, default 10000), `fnscale`, `parscale`,
#'   `history`, `on_error`, `journal`, and `npt`, `rhobeg`, `rhoend`, `path`
#'   as for [bobyqa()].
#' @param ... further arguments passed to `fn`. `lower` and `upper` are
#'   refused (NEWUOA has no bounds: use [bobyqa()]) unless `fn` has an
#'   argument of exactly that name.
#' @param hessian `TRUE` to return a finite-difference Hessian at the answer
#'   ([stats::optimHess()]).
#'
#' @return A [quorvel_result] of class `c("newuoa", "quorvel_result")` with,
#'   besides the common elements, `exit_code` (the solver's own code: 0
#'   normal, 390 evaluation limit, 3701 no model reduction, 450 stopped by
#'   values of `fn` that were not finite, as for [bobyqa()]), `control` and,
#'   with `control$path`, `path` as for [bobyqa()].
#'
#' @seealso [bobyqa()] with bounds; [minimise()].
#' @references Powell, M. J. D. (2006). The NEWUOA software for
#'   unconstrained optimization without derivatives. In *Large-Scale
#'   Nonlinear Optimization*, 255--297. Springer.
#' @examples
#' rosenbrock <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' newuoa(c(-1.2, 1), rosenbrock, control = list(rhoend = 1e-10))
#' @export
newuoa <- function(par, fn, ..., control = list(), hessian = FALSE) {
  check_common_args(par, fn)
  check_flag(hessian, "hessian")
  if (...length()) {
    check_dots("newuoa", list(fn), ...)
    refuse_bounds(fn, ...names())
  }
  settings <- method_settings("newuoa", control, length(par))
  run_dfo("newuoa", par, bind_functions(par, fn, NULL, NULL, NULL, ...)$fn,
          settings = settings, hessian = hessian)
}

# NEWUOA has no bounds: `lower` or `upper` given to it would pass through
# `...` to fn and be ignored there (by a fn with `...`), so they are refused
# unless fn declares an argument of exactly that name.
refuse_bounds <- function(fn, given) {
  takes <- if (is.primitive(fn)) character() else names(formals(fn))
  for (nm in intersect(c("lower", "upper"), given)) {
    if (!(nm %in% takes)) {
      quorvel_abort(sprintf(paste("newuoa() has no bounds, and `%s` is not an argument of `fn`:",
                                  "use bobyqa() for bounds."), nm),
                    "unsupported", argument = nm)
    }
  }
}
