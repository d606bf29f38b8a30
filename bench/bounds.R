# Bound-constrained problems: trust_region() and steihaug() with bounds
# against optim(method = "L-BFGS-B") and nlminb(), side by side in one run.
#   Rscript bench/bounds.R
# Baseline: L-BFGS-B on the same problem from the same start, with the same
# gradient.  Reported per problem and method: the value reached, whether it
# is at least as low as both L-BFGS-B's and nlminb's (to 1e-7 relative), the
# calls of fn and gr, and the time relative to L-BFGS-B (CPU time of
# interleaved batches in random order, the fastest batch of each compared,
# since other load on the machine can only add time).
suppressPackageStartupMessages(library(Quorvel))
set.seed(20261218)

# Logistic regression, nine coefficients >= 0 (the intercept free); some of
# the true coefficients are negative, so their bounds are active.
logistic <- local({
  m <- 400
  X <- cbind(1, matrix(stats::rnorm(m * 9), m, 9))
  beta <- c(0.3, 1, -0.5, 0.8, 0, -1, 0.5, 0.2, -0.3, 1.2)
  y <- stats::rbinom(m, 1, stats::plogis(drop(X %*% beta)))
  fn <- function(b) {
    eta <- drop(X %*% b)
    sum(log1p(exp(-abs(eta))) + pmax(eta, 0) - y * eta)
  }
  gr <- function(b) drop(crossprod(X, stats::plogis(drop(X %*% b)) - y))
  hess <- function(b) {
    p <- stats::plogis(drop(X %*% b))
    crossprod(X, X * (p * (1 - p)))
  }
  list(name = "logistic, coefficients >= 0", fn = fn, gr = gr, hess = hess, start = rep(0.1, 10),
       lower = c(-Inf, rep(0, 9)), upper = Inf)
})

# Normal likelihood with the standard deviation bounded below (above the
# sample's, so the bound is active).
normal_sd <- local({
  y <- stats::rnorm(200, 2, 0.5)
  n <- length(y)
  fn <- function(p) n * log(p[2]) + sum((y - p[1])^2) / (2 * p[2]^2)
  gr <- function(p) c(-sum(y - p[1]) / p[2]^2, n / p[2] - sum((y - p[1])^2) / p[2]^3)
  hess <- function(p) {
    s2 <- sum((y - p[1])^2)
    matrix(c(n / p[2]^2, 2 * sum(y - p[1]) / p[2]^3, 2 * sum(y - p[1]) / p[2]^3,
             -n / p[2]^2 + 3 * s2 / p[2]^4), 2)
  }
  list(name = "normal likelihood, sd >= 0.7", fn = fn, gr = gr, hess = hess, start = c(0, 1),
       lower = c(-Inf, 0.7), upper = Inf)
})

# Convex quadratic, n = 100, in [0, 1]^100 with many bounds active.
quadratic <- local({
  n <- 100
  Q <- qr.Q(qr(matrix(stats::rnorm(n * n), n)))
  A <- crossprod(Q * sqrt(seq(1, 50, length.out = n)))
  A <- (A + t(A)) / 2
  b <- stats::rnorm(n, sd = 10)
  list(name = "convex quadratic n = 100 in [0, 1]", fn = function(x) 0.5 * sum(x * (A %*% x)) - sum(b * x),
       gr = function(x) drop(A %*% x) - b, hess = function(x) A, start = rep(0.5, n),
       lower = 0, upper = 1)
})

rosenbrock_cut <- list(
  name = "Rosenbrock, x1 <= 0.5", fn = function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2,
  gr = function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
  hess = function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2),
  start = c(-1.2, 1), lower = -2, upper = c(0.5, 2))

# Chained Rosenbrock, n = 10, in [-2, 0.8]: several bounds active.
chained <- local({
  fn <- function(x) {
    n <- length(x)
    sum(100 * (x[-1] - x[-n]^2)^2 + (1 - x[-n])^2)
  }
  gr <- function(x) {
    n <- length(x)
    t <- x[-1] - x[-n]^2
    c(-400 * x[-n] * t - 2 * (1 - x[-n]), 0) + c(0, 200 * t)
  }
  hess <- function(x) {
    n <- length(x)
    h <- matrix(0, n, n)
    for (i in seq_len(n - 1)) {
      h[i, i] <- h[i, i] + 1200 * x[i]^2 - 400 * x[i + 1] + 2
      h[i, i + 1] <- h[i + 1, i] <- -400 * x[i]
      h[i + 1, i + 1] <- h[i + 1, i + 1] + 200
    }
    h
  }
  list(name = "chained Rosenbrock n = 10 in [-2, 0.8]", fn = fn, gr = gr, hess = hess,
       start = rep(c(-1.2, 1), 5), lower = -2, upper = 0.8)
})

problems <- list(logistic, normal_sd, quadratic, rosenbrock_cut, chained)

# Each method counts the calls itself, through wrappers, so that every
# solver is counted the same way.
counted <- function(p) {
  calls <- c(fn = 0L, gr = 0L)
  list(fn = function(x) { calls[["fn"]] <<- calls[["fn"]] + 1L; p$fn(x) },
       gr = function(x) { calls[["gr"]] <<- calls[["gr"]] + 1L; p$gr(x) },
       calls = function() calls)
}

# Each solver returns the value and the point it reached.
solvers <- list(
  `L-BFGS-B` = function(p, f) {
    r <- stats::optim(p$start, f$fn, f$gr, method = "L-BFGS-B", lower = p$lower, upper = p$upper,
                      control = list(maxit = 1000))
    list(value = r$value, par = r$par)
  },
  nlminb = function(p, f) {
    r <- stats::nlminb(p$start, f$fn, f$gr, lower = p$lower, upper = p$upper,
                       control = list(eval.max = 2000, iter.max = 1000))
    list(value = r$objective, par = r$par)
  },
  # A start outside the box is moved onto it with a message, as the
  # baselines do silently.
  steihaug = function(p, f) {
    r <- suppressMessages(steihaug(p$start, f$fn, f$gr, lower = p$lower, upper = p$upper,
                                   control = list(path = FALSE, grad_tol = 1e-8)))
    list(value = r$value, par = unname(r$par))
  },
  trust_region = function(p, f) {
    r <- suppressMessages(trust_region(p$start, f$fn, f$gr, p$hess, lower = p$lower,
                                       upper = p$upper, control = list(path = FALSE)))
    list(value = r$value, par = unname(r$par))
  }
)

# Whether x is a local minimiser of the bounded problem: the projected
# gradient's norm, and the smallest eigenvalue of the Hessian over the
# variables off their bounds (positive: a strict local minimum there).
stationarity <- function(p, x) {
  lower <- rep_len(p$lower, length(x))
  upper <- rep_len(p$upper, length(x))
  g <- p$gr(x)
  pg <- ifelse((x <= lower & g > 0) | (x >= upper & g < 0), 0, g)
  free <- x > lower & x < upper
  h <- p$hess(x)[free, free, drop = FALSE]
  c(projected_gradient = sqrt(sum(pg^2)),
    smallest_free_eigenvalue = if (any(free)) min(eigen(h, symmetric = TRUE, only.values = TRUE)$values) else NA)
}

cpu <- function(run, reps) {
  t <- system.time(for (i in seq_len(reps)) run(), gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}

rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "7"))
rows <- list()
misses <- list()
for (p in problems) {
  values <- calls <- points <- list()
  for (s in names(solvers)) {
    f <- counted(p)
    r <- solvers[[s]](p, f)
    values[[s]] <- r$value
    points[[s]] <- r$par
    calls[[s]] <- f$calls()
  }
  runs <- lapply(solvers, function(solve) function() solve(p, counted(p)))
  reps <- max(1L, ceiling(0.05 / max(cpu(runs[["L-BFGS-B"]], 1L), 1e-4)))
  best <- stats::setNames(rep(Inf, length(runs)), names(runs))
  for (r in seq_len(rounds)) {
    for (s in sample(names(runs))) best[[s]] <- min(best[[s]], cpu(runs[[s]], reps))
  }
  reference <- min(values[["L-BFGS-B"]], values[["nlminb"]])
  for (s in c("steihaug", "trust_region")) {
    if (values[[s]] > reference + 1e-7 * abs(reference)) {
      misses[[length(misses) + 1L]] <- data.frame(problem = p$name, method = s, value = values[[s]],
                                                  t(stationarity(p, points[[s]])))
    }
  }
  for (s in names(solvers)) {
    rows[[length(rows) + 1L]] <- data.frame(
      problem = p$name, method = s, value = values[[s]],
      as_low = values[[s]] <= reference + 1e-7 * abs(reference),
      fn_calls = calls[[s]][["fn"]], gr_calls = calls[[s]][["gr"]],
      time_vs_lbfgsb = best[[s]] / best[["L-BFGS-B"]])
  }
}
table <- do.call(rbind, rows)
print(table, digits = 10, row.names = FALSE)
ours <- table[table$method %in% c("steihaug", "trust_region"), ]
cat(sprintf("\nOurs at least as low as both L-BFGS-B and nlminb (1e-7 relative): %d of %d runs\n",
            sum(ours$as_low), nrow(ours)))
if (length(misses)) {
  cat("Where ours ends higher: is its point a local minimum of the bounded problem?\n")
  print(do.call(rbind, misses), digits = 4, row.names = FALSE)
}
base <- table[table$method == "L-BFGS-B", ]
nlminb_rows <- table[table$method == "nlminb", ]
for (m in c("steihaug", "trust_region")) {
  mine <- table[table$method == m, ]
  cat(sprintf("%s: fn calls <= L-BFGS-B's on %d of %d problems, <= nlminb's on %d; time / L-BFGS-B %.2f to %.2f\n",
              m, sum(mine$fn_calls <= base$fn_calls), nrow(mine),
              sum(mine$fn_calls <= nlminb_rows$fn_calls), min(mine$time_vs_lbfgsb),
              max(mine$time_vs_lbfgsb)))
}
