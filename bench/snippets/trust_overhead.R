# CPU time of trust_region() on Rosenbrock's function against the same
# number of plain calls of the objective, for two list-returning objectives:
# one computed inline (about 2 us a call) and one assembled from separate
# value, gradient and Hessian functions (about 10 us a call).
source(Sys.getenv("QUORVEL_BENCH_HELPER"))
library(Quorvel)
inline <- function(x) {
  a <- x[1]; b <- x[2]; d <- b - a^2
  list(value = 100 * d^2 + (1 - a)^2,
       gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
       hessian = matrix(c(1200 * a^2 - 400 * b + 2, -400 * a, -400 * a, 200), 2))
}
f <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
g <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
h <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
assembled <- function(x) list(value = f(x), gradient = g(x), hessian = h(x))
x0 <- c(-1.2, 1)
cpu <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}
ratio <- function(obj, reps = 1500L, rounds = 5L) {
  calls <- 0L
  counting <- function(x) { calls <<- calls + 1L; obj(x) }
  trust_region(x0, counting)
  t_run <- t_plain <- Inf
  for (r in seq_len(rounds)) {
    t_run <- min(t_run, cpu(for (i in seq_len(reps)) trust_region(x0, obj)))
    t_plain <- min(t_plain, cpu(for (i in seq_len(reps)) for (j in seq_len(calls)) obj(x0)))
  }
  c(calls = calls, run_us = 1e6 * t_run / reps, plain_us = 1e6 * t_plain / reps,
    ratio = t_run / t_plain)
}
bench_result(rbind(inline = ratio(inline), assembled = ratio(assembled)))
