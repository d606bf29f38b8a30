# Where the solvers' own time goes, against an earlier revision built side by
# side (default: 84b41b0; set QUORVEL_BASELINE to another revision), in one
# run with the two builds' child processes alternating:
#   1. BOBYQA and NEWUOA solver time per evaluation, near-free objective,
#      n = 50, 100, 200;
#   2. trust_region() against the same number of plain calls of its
#      objective (Rosenbrock, two list-returning objectives);
#   3. trust_region() time per iteration on a convex problem, n = 200, 500;
# and, for the current build alone,
#   4. trust_region() against nlminb() and optim(method = "BFGS"): time and
#      calls on Rosenbrock, extended Rosenbrock n = 100 and a logistic
#      regression likelihood with p = 20 and 200.
#
#   Rscript bench/speed.R            (after make client)
# Ratios are after / before: below 1 is faster.  Times are CPU seconds, the
# best of the repetitions (other load can only add time).

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
source(file.path(bench_dir, "baseline.R"))
rev <- Sys.getenv("QUORVEL_BASELINE", "84b41b0")
libs <- c(before = baseline_library(rev), after = current_library())
snippet <- function(name) file.path(bench_dir, "snippets", name)
best_of <- function(runs) Reduce(function(a, b) pmin(a, b), runs)
reps <- as.integer(Sys.getenv("QUORVEL_BENCH_REPS", "3"))

cat(sprintf("Baseline: revision %s (before) against the work tree (after).\n", rev))

# --- 1 -------------------------------------------------------------------------
sizes <- c(50L, 100L, 200L)
dfo <- lapply(interleaved(libs, snippet("dfo_cost.R"), reps, paste(sizes, collapse = ",")), best_of)
cat("\n1. Derivative-free solver time per evaluation (us), npt = 2n + 1\n")
tab <- do.call(rbind, lapply(c("bobyqa", "newuoa"), function(m) {
  data.frame(method = m, n = sizes, before_us = 1e6 * dfo$before[m, ],
             after_us = 1e6 * dfo$after[m, ], ratio = dfo$after[m, ] / dfo$before[m, ])
}))
print(format(tab, digits = 3), row.names = FALSE)

# --- 2 -------------------------------------------------------------------------
over <- lapply(interleaved(libs, snippet("trust_overhead.R"), reps), best_of)
cat("\n2. trust_region() / plain calls of its objective (Rosenbrock, same number of calls)\n")
tab <- data.frame(objective = rownames(over$after), calls = over$after[, "calls"],
                  plain_us = over$after[, "plain_us"],
                  before_us = over$before[, "run_us"], after_us = over$after[, "run_us"],
                  before_ratio = over$before[, "ratio"], after_ratio = over$after[, "ratio"])
print(format(tab, digits = 3), row.names = FALSE)

# --- 3 -------------------------------------------------------------------------
sizes <- c(200L, 500L)
iter <- lapply(interleaved(libs, snippet("trust_iteration.R"), max(1L, reps - 1L),
                           paste(sizes, collapse = ",")), best_of)
cat("\n3. trust_region() time per iteration, convex problem, near and far start\n")
tab <- data.frame(start = rep(c("near", "far"), each = length(sizes)), n = sizes,
                  iterations = iter$after["iterations", ],
                  before_ms = 1e3 * iter$before["seconds", ], after_ms = 1e3 * iter$after["seconds", ],
                  ratio = iter$after["seconds", ] / iter$before["seconds", ])
print(format(tab, digits = 3), row.names = FALSE)

# --- 4 -------------------------------------------------------------------------
.libPaths(c(libs[["after"]], .libPaths()))
library(Quorvel)
source(file.path(bench_dir, "problems.R"))
cpu <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}
logistic <- function(p, m = 2000L) {
  set.seed(p)
  X <- cbind(1, matrix(rnorm(m * (p - 1L)), m))
  beta <- rnorm(p) / sqrt(p)
  y <- rbinom(m, 1, plogis(drop(X %*% beta)))
  fn <- function(b) { eta <- drop(X %*% b); sum(log1p(exp(-abs(eta))) + pmax(eta, 0) - y * eta) }
  gr <- function(b) drop(crossprod(X, plogis(drop(X %*% b)) - y))
  hess <- function(b) { w <- plogis(drop(X %*% b)); crossprod(X * (w * (1 - w)), X) }
  list(start = rep(0, p), fn = fn, gr = gr, hess = hess)
}
r2 <- problems$rosenbrock
cases <- list(rosenbrock = list(start = r2$start, fn = r2$fn, gr = r2$gr, hess = r2$hess),
              ext_rosenbrock_100 = extended_rosenbrock(100L),
              logistic_20 = logistic(20L), logistic_200 = logistic(200L))
rows <- list()
for (name in names(cases)) {
  p <- cases[[name]]
  counter <- function(f) { k <- 0L; list(f = function(x) { k <<- k + 1L; f(x) }, n = function() k) }
  runs <- list(
    trust_region = function(fn, gr, hess) trust_region(p$start, fn, gr, hess, control = list(maxit = 1000L)),
    nlminb = function(fn, gr, hess) nlminb(p$start, fn, gr, hess, control = list(eval.max = 5000, iter.max = 5000)),
    optim_bfgs = function(fn, gr, hess) optim(p$start, fn, gr, method = "BFGS", control = list(maxit = 5000)))
  for (m in names(runs)) {
    cf <- counter(p$fn); cg <- counter(p$gr); ch <- counter(p$hess)
    res <- runs[[m]](cf$f, cg$f, ch$f)
    # Cheap runs are repeated in batches of about 0.1 s so that the clock's
    # resolution does not matter.
    once <- cpu(runs[[m]](p$fn, p$gr, p$hess))
    batch <- max(1L, as.integer(ceiling(0.1 / max(once, 1e-4))))
    secs <- min(replicate(3L, cpu(for (i in seq_len(batch)) runs[[m]](p$fn, p$gr, p$hess)))) / batch
    rows[[length(rows) + 1L]] <- data.frame(problem = name, method = m, ms = 1e3 * secs,
                                            fn = cf$n(), gr = cg$n(), hess = ch$n(),
                                            value = p$fn(res$par), converged = res$convergence == 0)
  }
}
tab <- do.call(rbind, rows)
tab$time_vs_nlminb <- tab$ms / ave(ifelse(tab$method == "nlminb", tab$ms, NA), tab$problem,
                                   FUN = function(v) max(v, na.rm = TRUE))
cat("\n4. trust_region() against nlminb() and optim(method = \"BFGS\") (work tree)\n")
print(format(tab, digits = 4), row.names = FALSE)
