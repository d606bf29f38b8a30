# Benchmarks of trust_region() against an installed Quorvel:
#   Rscript bench/trust_region.R
#
# 1. Standard test problems: trust_region() against nlminb() (the baseline,
#    given gradient and Hessian) and optim(method = "BFGS") (given the
#    gradient): evaluations, accuracy and time, from one run.
# 2. Overhead: trust_region() against calling the objective itself (the
#    baseline) as often as the run evaluated it, in a plain R loop; and, for
#    comparison, the try()-style caller the native routine also accepts.
#
# The machine may be shared, so times are the CPU time of this process (user
# plus system, not elapsed time), taken in interleaved rounds (each round
# times every contender once); other load can only add time, so the fastest
# round of each contender is reported and ratios are taken between those.
library(Quorvel)

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
source(file.path(bench_dir, "problems.R"))

cpu_seconds <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}

# CPU seconds per call of each function in `fns`: repetitions are calibrated
# so that one batch lasts about `batch_seconds`; `rounds` interleaved batches.
time_calls <- function(fns, rounds = 5L, batch_seconds = 0.05) {
  reps <- vapply(fns, function(f) {
    n <- 1L
    repeat {
      t <- cpu_seconds(for (i in seq_len(n)) f())
      if (t >= batch_seconds / 4 || n >= 2^20) break
      n <- n * 4L
    }
    max(1L, as.integer(ceiling(n * batch_seconds / max(t, 1e-4))))
  }, numeric(1))
  per_call <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    for (j in seq_along(fns)) {
      f <- fns[[j]]
      per_call[r, j] <- cpu_seconds(for (i in seq_len(reps[j])) f()) / reps[j]
    }
  }
  per_call
}

counted <- function(f) {
  calls <- 0L
  g <- function(...) {
    calls <<- calls + 1L
    f(...)
  }
  list(f = g, count = function() calls, reset = function() calls <<- 0L)
}

as_objfun <- function(p) function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))

# --- 1. Test problems -----------------------------------------------------------

base_solvers <- list(
  trust_region = function(p, fn, gr, hess, obj) {
    res <- trust_region(p$start, obj, control = list(maxit = 1000L))
    list(par = res$par, converged = res$convergence == 0L)
  },
  nlminb = function(p, fn, gr, hess, obj) {
    res <- nlminb(p$start, fn, gr, hess, control = list(eval.max = 2000, iter.max = 1000))
    list(par = res$par, converged = res$convergence == 0)
  },
  optim_bfgs = function(p, fn, gr, hess, obj) {
    res <- optim(p$start, fn, gr, method = "BFGS", control = list(maxit = 10000))
    list(par = res$par, converged = res$convergence == 0)
  }
)

# Brown's problem has x[1] near 1e6 at the answer: giving that size as
# parscale lets the radius start at the right scale.
scaled_variants <- list(brown_badly_scaled = c(1e6, 1))

rows <- list()
for (name in names(problems)) {
  p <- problems[[name]]
  solvers <- base_solvers
  if (!is.null(scaled_variants[[name]])) {
    parscale <- scaled_variants[[name]]
    solvers$trust_region_scaled <- function(p, fn, gr, hess, obj) {
      res <- trust_region(p$start, obj, control = list(maxit = 1000L, parscale = parscale))
      list(par = res$par, converged = res$convergence == 0L)
    }
  }
  fn <- counted(p$fn)
  gr <- counted(p$gr)
  hess <- counted(p$hess)
  obj <- counted(as_objfun(p))
  runs <- lapply(names(solvers), function(s) {
    for (k in list(fn, gr, hess, obj)) k$reset()
    out <- solvers[[s]](p, fn$f, gr$f, hess$f, obj$f)
    counts <- if (startsWith(s, "trust_region")) rep(obj$count(), 3L) else
      c(fn$count(), gr$count(), if (s == "nlminb") hess$count() else 0L)
    list(out = out, counts = counts)
  })
  names(runs) <- names(solvers)
  timers <- lapply(names(solvers), function(s) {
    force(s)
    function() solvers[[s]](p, p$fn, p$gr, p$hess, as_objfun(p))
  })
  names(timers) <- names(solvers)
  times <- apply(time_calls(timers, rounds = 5L, batch_seconds = 0.05), 2L, min)
  ratio <- times / times[["nlminb"]]
  for (s in names(solvers)) {
    par <- runs[[s]]$out$par
    rows[[length(rows) + 1L]] <- data.frame(
      problem = name, n = length(p$start), method = s,
      converged = runs[[s]]$out$converged,
      fn = runs[[s]]$counts[1], gr = runs[[s]]$counts[2], hess = runs[[s]]$counts[3],
      f_minus_min = p$fn(par) - p$minimum,
      grad_norm = sqrt(sum(p$gr(par)^2)),
      time_ms = 1000 * times[[s]],
      time_vs_nlminb = ratio[[s]],
      stringsAsFactors = FALSE)
  }
}
table1 <- do.call(rbind, rows)
cat("Test problems (baseline: nlminb with gradient and Hessian).\n")
cat("For trust_region one evaluation returns value, gradient and Hessian together,\n")
cat("so fn = gr = hess = the number of objective calls.\n\n")
print(format(table1, digits = 3), row.names = FALSE)

# --- 2. Overhead ----------------------------------------------------------------

caller <- Quorvel:::objfun_caller
rows <- list()
for (n in c(2L, 10L, 20L)) {
  p <- extended_rosenbrock(n)
  obj <- as_objfun(p)
  calls <- counted(obj)
  trust_region(p$start, calls$f)
  k <- calls$count()
  x <- p$start
  times <- time_calls(list(
    trust_region = function() trust_region(x, obj),
    binding = function() {
      Quorvel:::trust_solve_r(obj, caller, x, 1, 1000, NULL, 100L, sqrt(.Machine$double.eps),
                              sqrt(.Machine$double.eps), TRUE, FALSE)
    },
    caller_loop = function() for (i in seq_len(k)) caller(obj, x),
    bare_loop = function() for (i in seq_len(k)) obj(x),
    # The same run with the objective in C: what the engine itself costs.
    c_entry = if (n == 2L) function() {
      Quorvel:::trust_solve_c_rosenbrock_test(x, 1, 1000, 100L, sqrt(.Machine$double.eps),
                                              sqrt(.Machine$double.eps))
    } else function() NULL
  ), rounds = 9L, batch_seconds = 0.2)
  best <- apply(times, 2L, min)
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, evaluations = k,
    trust_region_us = 1e6 * best[["trust_region"]],
    caller_loop_us = 1e6 * best[["caller_loop"]],
    bare_loop_us = 1e6 * best[["bare_loop"]],
    c_entry_us = if (n == 2L) 1e6 * best[["c_entry"]] else NA_real_,
    trust_region_vs_bare = best[["trust_region"]] / best[["bare_loop"]],
    binding_vs_bare = best[["binding"]] / best[["bare_loop"]],
    try_vs_bare = best[["caller_loop"]] / best[["bare_loop"]],
    try_us_per_call = 1e6 * (best[["caller_loop"]] - best[["bare_loop"]]) / k)
}
table2 <- do.call(rbind, rows)
cat("\nOverhead on the extended Rosenbrock function (baseline: the objective called\n")
cat("as often as the run evaluated it, in an R loop).\n")
cat("binding = the .Call routine alone with the try() caller, without trust_region()'s checks;\n")
cat("c_entry = the same run through the C entry point with the objective in C (n = 2).\n\n")
print(format(table2, digits = 3), row.names = FALSE)
