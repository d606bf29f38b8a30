# One front end over the four methods.

#' Minimise a function, choosing the method from what you give
#'
#' `minimise()` is shaped like [stats::optim()]: replacing
#' `optim(par, fn, gr, method = "BFGS")` by `minimise(par, fn, gr)` just
#' works for code that reads `par`, `value`, `counts`, `convergence`,
#' `message` and `hessian`. It runs one of the package's methods, chosen
#' from what the problem provides when `method` is `NULL`:
#'
#' 1. a Hessian `hess`: [trust_region()];
#' 2. a gradient `gr` (with or without `hessvec`): [steihaug()], with
#'    Hessian-vector products from `hessvec` or else from differences of
#'    `gr`;
#' 3. otherwise `fn` is evaluated at `par` (moved into the bounds, if any):
#'    if it returns `list(value, gradient, hessian)`, [trust_region()]; if
#'    it returns a number, [newuoa()], or [bobyqa()] when a bound is
#'    finite. That evaluation is the run's first, not an extra one (except
#'    for [bobyqa()], which starts afresh).
#'
#' All methods but [newuoa()] honour finite bounds (`lower`, `upper`):
#' [trust_region()] and [steihaug()] then run their bound-constrained form.
#'
#' With `control$journal` (see [quorvel_control]) the evaluation that
#' chooses is the run's first record; once the journal exists, the method
#' is the one it records and `fn` is not called to choose.
#'
#' A `method` that cannot honour what is given is an error: bounds with
#' `"newuoa"`, `"steihaug"` without `gr`, `"trust_region"` without second
#' derivatives.
#'
#' @inheritParams trust_region
#' @param fn the objective, `fn(x, ...)`: a number, or for the exact trust
#'   region possibly `list(value, gradient, hessian)`.
#' @param gr,hess optional gradient `gr(x, ...)` and Hessian `hess(x, ...)`.
#' @param ... further arguments passed to every user function.
#' @param method `NULL` (choose as above), or one of `"trust_region"`,
#'   `"steihaug"`, `"bobyqa"`, `"newuoa"`. A method name of `optim()`
#'   (`"BFGS"`, `"CG"`, `"L-BFGS-B"`, `"Nelder-Mead"`, `"SANN"`, `"Brent"`)
#'   is an error of class `quorvel_error_bad_input` that names the method
#'   here that does its job for the call.
#' @param lower,upper bounds on the parameters, recycled to `length(par)`;
#'   where they are equal the parameter is held fixed (every method that
#'   takes bounds allows it).
#' @param control the settings of the method ([quorvel_control] and the
#'   method's help page).
#' @param hessian `TRUE` to return the Hessian at the answer.
#' @param hessvec optional Hessian-vector product `hessvec(x, v, ...)`, for
#'   `"steihaug"`.
#'
#' @return The method's [quorvel_result].
#'
#' @section Coming from optim():
#' \describe{
#'   \item{`optim(par, fn, gr, ...)`:}{`minimise(par, fn, gr, ...)`.}
#'   \item{`method = "BFGS"`, `"CG"`, `"L-BFGS-B"` without bounds:}{with `gr`
#'     given, [steihaug()] (add `hess` for [trust_region()]).}
#'   \item{`method = "Nelder-Mead"`:}{[newuoa()] (no `gr`).}
#'   \item{`method = "L-BFGS-B"` with `lower`, `upper`:}{the same, with `gr`:
#'     [steihaug()]; without: [bobyqa()].}
#'   \item{`control$maxit`, `trace`, `fnscale`, `parscale`:}{the same names
#'     and meanings.}
#'   \item{`control$reltol`, `abstol`:}{the method's tolerances (e.g.
#'     `value_tol`, `rhoend`, `grad_tol`).}
#'   \item{`hessian = TRUE`:}{the same, exact for [trust_region()]; then
#'     [vcov()][coef.quorvel_result] and [summary()][summary.quorvel_result]
#'     give the covariance and standard errors.}
#'   \item{result `par`, `value`, `counts`, `convergence`, `message`,
#'     `hessian`:}{the same; `convergence` 0 is success, 1 the `maxit` limit.}
#' }
#' Unlike `optim()`, settings come after `...`, so an argument of `fn` is
#' never mistaken for one of `minimise()`'s, and an unknown setting is an
#' error instead of being ignored.
#'
#' @seealso [quorvel_result], [quorvel_control].
#' @examples
#' fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
#'                      200 * (x[2] - x[1]^2))
#' minimise(c(-1.2, 1), fr, grr)          # steihaug
#' minimise(c(-1.2, 1), fr)               # newuoa
#' minimise(c(-1.2, 1), fr, lower = -2, upper = 0.5)  # bobyqa
#' @export
minimise <- function(par, fn, gr = NULL, hess = NULL, ..., method = NULL, lower = -Inf,
                     upper = Inf, control = list(), hessian = FALSE, hessvec = NULL) {
  check_common_args(par, fn)
  check_optional_function(gr, "gr")
  check_optional_function(hess, "hess")
  check_optional_function(hessvec, "hessvec")
  check_flag(hessian, "hessian")
  if (...length()) check_dots(method, list(fn, gr, hess, hessvec), ...)
  n <- length(par)
  box <- box_bounds(lower, upper, n)
  bounded <- !is.null(box)
  funs <- bind_functions(par, fn, gr, hess, hessvec, ...)
  first <- NULL
  if (is.null(method)) {
    method <- evident_method(bounded, gr, hess, hessvec)
    if (is.null(method)) method <- journaled_choice(control, bounded)
    if (is.null(method)) {
      # Within the box even before the run (a start outside is moved there).
      first <- funs$fn(if (bounded) pmin(pmax(as.double(par), box$lower), box$upper) else as.double(par))
      method <- if (is.list(first)) "trust_region" else if (bounded) "bobyqa" else "newuoa"
    }
  } else {
    method <- check_method(method, bounded, gr, hess, hessvec)
  }
  settings <- method_settings(method, control, n)
  if (bounded && method %in% c("trust_region", "steihaug")) {
    check_bounded_derivatives(settings)
    return(run_bounded(method, par, funs, box, settings, hessian, first = first))
  }
  bounds <- if (method == "bobyqa") check_bounds(lower, upper, n)
  if (method %in% methods_with_derivatives) check_start_derivatives(par, funs, settings)
  switch(method,
         trust_region = run_trust_region(par, funs, settings, hessian, first = first),
         steihaug = run_steihaug(par, funs, settings, hessian),
         bobyqa = run_dfo("bobyqa", par, funs$fn, bounds$lower, bounds$upper, settings, hessian),
         newuoa = run_dfo("newuoa", par, funs$fn, settings = settings, hessian = hessian,
                          first = first))
}

#' @rdname minimise
#' @export
minimize <- minimise

# The method chosen from what is given, without evaluating fn; NULL when
# the choice depends on what fn returns (the list of three or a number).
# minimise() and multistart() both choose through it.
# With bounds, derivatives still choose the method (both derivative-based
# methods take bounds); without them, fn's result chooses between
# trust_region() and bobyqa().
evident_method <- function(bounded, gr, hess, hessvec) {
  if (!is.null(hess)) "trust_region" else
    if (!is.null(gr) || !is.null(hessvec)) "steihaug" else NULL
}

# The method a journal from an earlier run of this call records, when it
# is one fn's result could choose: that run's first call of fn is then
# replayed from the journal rather than made again to choose.  NULL
# otherwise (no journal yet, or one of another problem, which the run
# refuses).
journaled_choice <- function(control, bounded) {
  path <- if (is.list(control)) control[["journal"]]
  if (!is.character(path) || length(path) != 1L || is.na(path)) return(NULL)
  method <- journal_method(path)
  if (isTRUE(method %in% c("trust_region", if (bounded) "bobyqa" else "newuoa"))) method
}

methods_available <- c("trust_region", "steihaug", "bobyqa", "newuoa")

check_method <- function(method, bounded, gr, hess, hessvec) {
  if (is.character(method) && length(method) == 1L && !is.na(method)) {
    advice <- optim_method_advice(method, bounded, gr, hess, hessvec)
    if (!is.null(advice)) {
      quorvel_abort(sprintf('method = "%s" is a method of optim(); %s, or leave `method` NULL to choose from what is given.',
                            method, advice), "bad_input", argument = "method")
    }
  }
  if (!is.character(method) || length(method) != 1L || !(method %in% methods_available)) {
    arg_error("method", sprintf("NULL or one of %s", paste0('"', methods_available, '"', collapse = ", ")))
  }
  if (bounded && method == "newuoa") {
    quorvel_abort(sprintf('method = "%s" cannot honour bounds: use method = "bobyqa", or drop `lower` and `upper`.',
                 method), "unsupported")
  }
  if (method == "steihaug" && is.null(gr)) {
    quorvel_abort('method = "steihaug" needs the gradient `gr`.', "unsupported")
  }
  if (method == "steihaug" && !is.null(hess) && !is.null(hessvec)) {
    quorvel_abort('method = "steihaug" takes `hess` or `hessvec`, not both.', "bad_input")
  }
  if (method == "trust_region" && !is.null(hessvec)) {
    quorvel_abort('method = "trust_region" needs the Hessian `hess` (or `fn` returning it), not `hessvec`.', "unsupported")
  }
  method
}

# Which of the package's methods does the job of one of optim()'s, for
# what this call gives (bounds, derivatives); NULL for other names.
optim_method_advice <- function(method, bounded, gr, hess, hessvec) {
  habit <- gsub("[^a-z]", "", tolower(method))
  if (!(habit %in% c("bfgs", "cg", "lbfgsb", "neldermead", "sann", "brent"))) return(NULL)
  bounds <- 'with bounds use method = "bobyqa" (derivative-free, honours `lower` and `upper`)'
  switch(habit,
    bfgs = , cg = , lbfgsb = if (bounded) bounds else if (!is.null(hess)) {
      'with `hess` given use method = "trust_region" (or "steihaug" for many parameters)'
    } else if (!is.null(gr) || !is.null(hessvec)) {
      'with `gr` given use method = "steihaug" (a trust-region Newton method on gradients; add `hess` for "trust_region")'
    } else {
      'without `gr` use method = "newuoa" (derivative-free; optim() would difference fn), or give `gr` for "steihaug"'
    },
    neldermead = if (bounded) bounds else 'use method = "newuoa" (derivative-free, unconstrained)',
    sann = 'there is no stochastic search here: use multistart() to run a local method from many starts',
    brent = 'for one parameter on an interval use method = "bobyqa" with finite `lower` and `upper` (or stats::optimize())')
}
