#' Quorvel: trust-region and derivative-free minimisers
#'
#' Minimisers for smooth functions of a real vector, with a C++ core and one
#' interface shaped like [stats::optim()]: `f(par, fn, gr, ..., control,
#' hessian)`, returning `par`, `value`, `counts`, `convergence` and
#' `message`.
#'
#' @section Choosing a method:
#' \describe{
#'   \item{value, gradient, Hessian:}{[trust_region()]: exact trust region
#'     (eigen-decomposition of the Hessian).}
#'   \item{value, gradient (Hessian-vector products optional):}{[steihaug()]:
#'     Steihaug-Toint truncated conjugate gradients, for many parameters.}
#'   \item{values only:}{[newuoa()]: Powell's NEWUOA, quadratic models from
#'     interpolation.}
#'   \item{values only, bounds:}{[bobyqa()]: Powell's BOBYQA, never
#'     evaluating outside the box.}
#' }
#' [minimise()] makes this choice from the arguments it is given. The
#' vignette "Choosing a method" (`vignette("choosing-a-method", package =
#' "Quorvel")`) compares the methods with those of `optim()` on standard
#' test problems and shows a plot of a run of each.
#'
#' @section Results and settings:
#' Every method returns a [quorvel_result] (print it, `summary()` it,
#' `plot()` it) and takes its settings in one list, `control`
#' ([quorvel_control]); the settings every method shares keep `optim()`'s
#' names (`trace`, `maxit`, `fnscale`, `parscale`).
#'
#' @section From C or C++:
#' Other packages' native code reaches the solvers through registered
#' C-callables and the header `Quorvel.h` (`LinkingTo: Quorvel`,
#' `Imports: Quorvel`): `trust_solve_c`, `steihaug_solve_c`,
#' `bobyqa_solve_c` and `newuoa_solve_c`, each with its `*_result_free`.
#' They report through return codes, never raise an R error, and keep no
#' global state.
#'
#' @useDynLib Quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
