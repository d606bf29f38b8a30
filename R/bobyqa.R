# Bound-constrained derivative-free minimisation (BOBYQA).

#' Derivative-free minimisation within bounds (BOBYQA)
#'
#' Minimises a function of several variables within simple bounds
#' `lower <= x <= upper` using values only. A quadratic model interpolates
#' the function at `npt` points; each iteration minimises the model within a
#' trust region intersected with the box, or moves a point to keep the
#' interpolation set well poised. The function is never evaluated outside
#' the box (points are clamped into it after scaling by `parscale`, and the
#' Hessian's differences stay inside), which makes the method safe for
#' objectives that are undefined there. Typically the best method when derivatives are not available,
#' evaluations are expensive, and `n` is small to moderate (up to a few
#' hundred).
#'
#' @inheritParams trust_region
#' @param fn the objective, `fn(x, ...)`, returning a single number. An `NA`,
#'   `NaN` or infinite value after the start is a failed trial: the point
#'   never enters the model, the trust region shrinks and the run goes on
#'   (a region where `fn` is undefined is stepped around); at the start it
#'   is an error.
#' @param ... further arguments passed to `fn`.
#' @param lower,upper bounds on the parameters: numbers, recycled to the
#'   length of `par`; `-Inf` and `Inf` for no bound. `upper` must not be
#'   below `lower`; where they are equal the parameter is held fixed at that
#'   value (as in L-BFGS-B and [stats::nlminb()]): the method solves over the
#'   other parameters, `fn` always sees the whole point, and `npt`,
#'   `rhobeg`, `rhoend` refer to the free parameters. When every parameter
#'   is fixed, `fn` is evaluated once, at that point, and the run ends with
#'   convergence 0.
#' @param control a list of settings ([quorvel_control]): the common `trace`,
#'   `maxit` (the evaluation limit, default 10000), `fnscale`, `parscale`,
#'   `history`, `on_error`, `journal`, and
#'   \describe{
#'     \item{`npt`}{the number of interpolation points, from `n + 2` to
#'       `(n + 1)(n + 2) / 2` (default `2n + 1`);}
#'     \item{`rhobeg`}{the initial trust-region radius: about a tenth of the
#'       greatest expected change of a parameter (default
#'       `max(0.1, 0.1 max|par|)`, cut to half the smallest gap between the
#'       bounds);}
#'     \item{`rhoend`}{the final radius, the accuracy wanted in the
#'       parameters (default `1e-6 rhobeg`);}
#'     \item{`path`}{record each new best value and point in the result's
#'       `path` (default `TRUE`; it costs little and [plot()] uses it).}
#'   }
#'   All in the coordinates `par / parscale`. A start point closer than
#'   `rhobeg` to a bound (or outside the box) is moved into the box first.
#'   A `parscale` under which `par / parscale` overflows, or the box
#'   collapses or leaves the doubles, is refused.
#' @param hessian `TRUE` to return a finite-difference Hessian at the answer
#'   (one-sided next to a bound, with a shorter step where the box is
#'   narrow, so that the box is respected; `NA` in the rows and columns of
#'   fixed parameters).
#'
#' @return A [quorvel_result] of class `c("bobyqa", "quorvel_result")` with,
#'   besides the common elements, `exit_code` (the solver's own code: 0
#'   normal, 390 evaluation limit, 430 no model reduction, 320 degenerate
#'   interpolation set, 450 stopped by values of `fn` that were not finite,
#'   with `par` the best point where `fn` was finite; `NA` when every
#'   parameter was fixed and the solver did not run), `fixed` (when some
#'   `lower[i] == upper[i]`: which parameters were held fixed) and
#'   `control` (the settings used, with `npt`, `rhobeg` and `rhoend`
#'   filled in).
#'   `counts["function"]` includes the final evaluation at `par` that gives
#'   `value`, except after code 450, where `value` is the one found at
#'   `par` during the run. With `control$path`,
#'   `path` is a list of the evaluations that found a new best value
#'   (`evaluation`), those values (`value`) and, for up to 100 parameters,
#'   their points (`par`, one row each).
#'
#' @seealso [newuoa()] without bounds; [minimise()].
#' @references Powell, M. J. D. (2009). The BOBYQA algorithm for bound
#'   constrained optimization without derivatives. Report DAMTP 2009/NA06,
#'   University of Cambridge.
#' @examples
#' rosenbrock <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' bobyqa(c(-1.2, 1), rosenbrock, lower = c(-2, -2), upper = c(0.5, 2))
#' @export
bobyqa <- function(par, fn, ..., lower = -Inf, upper = Inf, control = list(),
                   hessian = FALSE) {
  check_common_args(par, fn)
  check_flag(hessian, "hessian")
  if (...length()) check_dots("bobyqa", list(fn), ...)
  bounds <- check_bounds(lower, upper, length(par))
  settings <- method_settings("bobyqa", control, length(par))
  run_dfo("bobyqa", par, bind_functions(par, fn, NULL, NULL, NULL, ...)$fn,
          lower = bounds$lower, upper = bounds$upper, settings = settings, hessian = hessian)
}
