# Time per iteration of trust_region() on a smooth convex problem of n
# parameters, f(x) = x'Ax/2 + sum(x^4)/4 with A positive definite, from two
# starts: "near" (0.02 per coordinate), where every Newton step fits in the
# radius, and "far" (2 per coordinate), where the first steps lie on the
# boundary and need the eigen-decomposition in any build.
source(Sys.getenv("QUORVEL_BENCH_HELPER"))
library(Quorvel)
sizes <- as.integer(strsplit(commandArgs(trailingOnly = TRUE)[1], ",")[[1]])
per_iteration <- function(n, start) {
  set.seed(n)
  q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  A <- crossprod(q * sqrt(seq(1, 100, length.out = n)))
  obj <- function(x) {
    Ax <- A %*% x
    H <- A
    diag(H) <- diag(H) + 3 * x^2
    list(value = 0.5 * sum(x * Ax) + sum(x^4) / 4, gradient = drop(Ax) + x^3, hessian = H)
  }
  x0 <- rep(start, n)
  best <- Inf
  for (r in 1:3) {
    t <- system.time(res <- trust_region(x0, obj, control = list(path = FALSE)), gcFirst = FALSE)
    best <- min(best, (t[["user.self"]] + t[["sys.self"]]) / res$iterations)
  }
  c(iterations = res$iterations, seconds = best)
}
bench_result(cbind(near = vapply(sizes, per_iteration, numeric(2), start = 0.02),
                   far = vapply(sizes, per_iteration, numeric(2), start = 2)))
