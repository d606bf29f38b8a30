#' Quorvel: trust-region and derivative-free minimisers
#'
#' Minimisers for smooth functions of a real vector, with one interface
#' shaped like [stats::optim()]:
#'
#' - [minimise()] chooses a method from what you give and runs it;
#' - [trust_region()]: exact trust region from value, gradient and Hessian;
#' - [steihaug()]: Steihaug-Toint truncated conjugate gradients from value,
#'   gradient and Hessian-vector products (or a Hessian), for large problems;
#' - [bobyqa()] and [newuoa()]: Powell's derivative-free quadratic-model
#'   methods, with bounds (BOBYQA) or without (NEWUOA).
#'
#' All return a [quorvel_result] and take their settings in `control`
#' ([quorvel_control]). The solvers are also reachable from other packages'
#' C or C++ code through the header `Quorvel.h` (`LinkingTo: Quorvel`).
#'
#' @keywords internal
#' @useDynLib Quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
