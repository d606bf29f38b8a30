# trust_region() against nlminb() given the gradient and the Hessian (the
# baseline) on larger problems:
#   Rscript bench/trust_large.R
#
# Extended Rosenbrock at n = 100 and 1000 (tests/testthat/helper-mgh.R) and
# a logistic regression with 200 coefficients on simulated data.  Times are
# the elapsed time of whole runs taken in interleaved rounds (each round runs
# every contender once, in alternating order); the ratio of the medians is
# printed, with the values both reached.
library(Quorvel)

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
source(file.path(bench_dir, "..", "tests", "testthat", "helper-mgh.R"))

logistic_problem <- function(p, m = 2000L, seed = 1L) {
  set.seed(seed)
  X <- matrix(stats::rnorm(m * p), m, p)
  beta <- stats::rnorm(p) / sqrt(p)
  y <- stats::rbinom(m, 1L, stats::plogis(drop(X %*% beta)))
  fn <- function(b) {
    eta <- drop(X %*% b)
    mu <- stats::plogis(eta)
    list(value = sum(log1p(exp(-abs(eta))) + pmax(eta, 0) - y * eta),
         gradient = drop(crossprod(X, mu - y)),
         hessian = crossprod(X * (mu * (1 - mu)), X))
  }
  list(name = sprintf("logistic regression p=%d", p), start = rep(0, p), fn = fn)
}

contenders <- function(problem) {
  fn <- problem$fn
  list(
    nlminb = function() {
      stats::nlminb(problem$start, function(x) fn(x)$value, function(x) fn(x)$gradient,
                    function(x) fn(x)$hessian,
                    control = list(iter.max = 1000, eval.max = 2000))$objective
    },
    trust_region = function() trust_region(problem$start, fn, control = list(maxit = 1000))$value
  )
}

rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "3"))
problems <- list(mgh_extended_rosenbrock(100), mgh_extended_rosenbrock(1000),
                 logistic_problem(200))
cat(sprintf("%-28s %12s %14s %14s\n", "problem", "time ratio", "f nlminb", "f trust_region"))
for (problem in problems) {
  fns <- contenders(problem)
  times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, names(fns)))
  values <- numeric(2L)
  for (k in seq_len(rounds)) {
    order <- if (k %% 2L == 1L) 1:2 else 2:1
    for (j in order) {
      t <- system.time(values[j] <- fns[[j]]())[["elapsed"]]
      times[k, j] <- t
    }
  }
  ratio <- stats::median(times[, "trust_region"]) / stats::median(times[, "nlminb"])
  label <- if (is.null(problem[["n"]])) problem$name else sprintf("%s n=%d", problem$name, problem[["n"]])
  cat(sprintf("%-28s %12.3f %14.6g %14.6g\n", label, ratio, values[1], values[2]))
}
cat("time ratio: trust_region() / nlminb(gradient, hessian), median of interleaved rounds\n")
