# Bound-constrained problems with known constrained minimisers, each with
# value, gradient and Hessian, for test-bounds.R.

bounded_problem <- function(name, fn, gr, hess, start, lower, upper, answer) {
  list(name = name, fn = fn, gr = gr, hess = hess, start = start, lower = lower, upper = upper,
       answer = answer)
}

bounded_problems <- function() {
  w <- c(1, 4, 9)
  quad <- function(centre) list(
    fn = function(x) sum(w * (x - centre)^2),
    gr = function(x) 2 * w * (x - centre),
    hess = function(x) diag(2 * w))
  outside <- quad(c(3, -2, 0.5))
  inside <- quad(c(0.5, -0.5, 0.25))
  rosen <- list(
    fn = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
    gr = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
    hess = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2))
  # Concave: the minimum is at a vertex, reached through negative curvature.
  cap <- list(fn = function(x) -sum(x^2) - x[1], gr = function(x) -2 * x - c(1, 0),
              hess = function(x) diag(-2, 2))
  # The gradient vanishes at the minimiser on the bound (degenerate).
  bowl <- list(fn = function(x) sum(x^2), gr = function(x) 2 * x, hess = function(x) diag(2, 2))
  list(
    bounded_problem("active bounds", outside$fn, outside$gr, outside$hess, c(0.5, 0.5, 0.5),
                    c(-1, -1, -1), c(1, 1, 1), c(1, -1, 0.5)),
    bounded_problem("inactive bounds", inside$fn, inside$gr, inside$hess, c(0.9, 0.9, -0.9),
                    c(-1, -1, -1), c(1, 1, 1), c(0.5, -0.5, 0.25)),
    bounded_problem("bound cutting off Rosenbrock's minimum", rosen$fn, rosen$gr, rosen$hess,
                    c(-1.2, 1), c(-2, -2), c(0.5, 2), c(0.5, 0.25)),
    bounded_problem("vertex through negative curvature", cap$fn, cap$gr, cap$hess, c(0.1, 0.2),
                    c(-1, -1), c(2, 1.5), c(2, 1.5)),
    bounded_problem("degenerate vertex", bowl$fn, bowl$gr, bowl$hess, c(0.7, 0.4), c(0, 0),
                    c(1, 1), c(0, 0)),
    bounded_problem("fixed parameter", rosen$fn, rosen$gr, rosen$hess, c(0.3, 1), c(0.3, -5),
                    c(0.3, 5), c(0.3, 0.09)),
    bounded_problem("start outside the box", outside$fn, outside$gr, outside$hess, c(5, -3, 0),
                    c(-1, -1, -1), c(1, 1, 1), c(1, -1, 0.5))
  )
}

# Wraps the problem's functions so that every point they are called at is
# kept; `points()` returns them as rows.
recording_problem <- function(p) {
  seen <- list()
  keep <- function(f) function(x, ...) {
    seen[[length(seen) + 1L]] <<- x
    f(x, ...)
  }
  hessvec <- function(x, v) drop(p$hess(x) %*% v)
  list(fn = keep(p$fn), gr = keep(p$gr), hess = keep(p$hess), hessvec = keep(hessvec),
       list_fn = keep(function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))),
       points = function() do.call(rbind, seen))
}

# Runs one way of solving a bounded problem on recording functions; the
# start-moved message is muffled (its own test checks it).
run_bounded_way <- function(way, p, r, ...) {
  args <- list(p$start, lower = p$lower, upper = p$upper, ...)
  call <- switch(way,
    trust_list = function() do.call(trust_region, c(list(fn = r$list_fn), args)),
    trust_separate = function() do.call(trust_region, c(list(fn = r$fn, gr = r$gr, hess = r$hess), args)),
    steihaug_hessvec = function() do.call(steihaug, c(list(fn = r$fn, gr = r$gr, hessvec = r$hessvec), args)),
    steihaug_hess = function() do.call(steihaug, c(list(fn = r$fn, gr = r$gr, hess = r$hess), args)),
    steihaug_differences = function() do.call(steihaug, c(list(fn = r$fn, gr = r$gr), args)))
  withCallingHandlers(call(), quorvel_message_start_moved = function(m) invokeRestart("muffleMessage"))
}

bounded_ways <- c("trust_list", "trust_separate", "steihaug_hessvec", "steihaug_hess",
                  "steihaug_differences")
