# Small problems with every derivative, and one runner per method, shared by
# the tests of the user-facing functions.

# Weighted quadratic around `centre`: minimum 0 at centre, Hessian diag(w).
quad_problem <- function(centre = c(1, -2, 3), w = c(1, 4, 9)) {
  list(
    fn = function(x) sum(w * (x - centre)^2) / 2,
    gr = function(x) w * (x - centre),
    hess = function(x) diag(w, length(x)),
    hessvec = function(x, v) w * v,
    start = rep(0, length(centre)), solution = centre, hessian = diag(w, length(centre))
  )
}

rosen_problem <- function() {
  list(
    fn = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
    gr = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
    hess = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2),
    hessvec = function(x, v) {
      matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2) %*% v
    },
    start = c(-1.2, 1), solution = c(1, 1), hessian = matrix(c(802, -400, -400, 200), 2)
  )
}

# The problem negated, for maximisation with fnscale = -1.
negate_problem <- function(p) {
  p$fn <- local({ f <- p$fn; function(x) -f(x) })
  p$gr <- local({ g <- p$gr; function(x) -g(x) })
  p$hess <- local({ h <- p$hess; function(x) -h(x) })
  p$hessvec <- local({ hv <- p$hessvec; function(x, v) -hv(x, v) })
  p$hessian <- -p$hessian
  p
}

method_names <- c("trust_region", "steihaug", "bobyqa", "newuoa", "minimise")

# Runs a method on a problem; `...` goes to the user functions (the
# runner's own arguments are named so that no test argument matches them
# partially).  The
# derivative-free methods get a small rhoend so that all reach the same
# accuracy.
run_method <- function(which_method, problem, ..., par = problem$start, control = list(),
                       hessian = FALSE) {
  p <- problem
  dfo_control <- function() utils::modifyList(list(rhoend = 1e-9), control)
  switch(which_method,
         trust_region = trust_region(par, p$fn, p$gr, p$hess, ..., control = control,
                                     hessian = hessian),
         steihaug = steihaug(par, p$fn, p$gr, hessvec = p$hessvec, ..., control = control,
                             hessian = hessian),
         bobyqa = bobyqa(par, p$fn, ..., control = dfo_control(), hessian = hessian),
         newuoa = newuoa(par, p$fn, ..., control = dfo_control(), hessian = hessian),
         minimise = minimise(par, p$fn, p$gr, p$hess, ..., control = control, hessian = hessian))
}

# Records every point at which it is called.
point_recorder <- function(f) {
  points <- list()
  list(fn = function(x, ...) {
    points[[length(points) + 1L]] <<- x
    f(x, ...)
  }, points = function() points)
}

# Evaluates expr with the console width set to w.
withr_width <- function(w, expr) {
  old <- options(width = w)
  on.exit(options(old))
  expr
}
