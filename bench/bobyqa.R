# BOBYQA against optim() on standard problems, and BOBYQA's own cost per
# iteration as n grows.  Run with an installed Quorvel (and, for the second
# table, the client package tests/client/QuorvelClient):
#   Rscript bench/bobyqa.R
suppressPackageStartupMessages(library(Quorvel))
options(width = 200)

bench_dir <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
})
source(file.path(bench_dir, "dfo_problems.R"))

# --- Evaluations to reach the known least value -----------------------------
# An evaluation "reaches" f* when f - f* <= 1e-6 * max(1, |f*|).  Each method
# sees the objective through a counter that notes the first evaluation that
# does; optim's L-BFGS-B uses its finite-difference gradient, whose
# evaluations count as well.  Baseline: BOBYQA with npt = 2n + 1.

problems <- list(
  list(name = "Rosenbrock", fn = chained_rosenbrock, par = c(-1.2, 1), fstar = 0),
  list(name = "ext. Rosenbrock", fn = extended_rosenbrock, par = rep(c(-1.2, 1), 5), fstar = 0),
  list(name = "Powell singular", fn = powell_singular, par = c(3, -1, 0, 1), fstar = 0),
  list(name = "Wood", fn = wood, par = c(-3, -1, -3, -1), fstar = 0),
  list(name = "active-bound quadratic", fn = active_quadratic, par = c(0, 0, 0, 0),
       lower = -1, upper = 2, fstar = 4),
  list(name = "Rosenbrock, x1 <= 0.5", fn = chained_rosenbrock, par = c(-1.2, 1),
       lower = c(-2, -2), upper = c(0.5, 2), fstar = 0.25)
)
cheb_fstar <- c(0, 0, 0, 0, 0, 0, 3.51687372568e-3)
for (n in 2:8) {
  problems[[length(problems) + 1L]] <- list(
    name = sprintf("Chebyquad n=%d", n), fn = chebyquad, par = seq_len(n) / (n + 1),
    lower = 0, upper = 1, fstar = cheb_fstar[n - 1], interior = TRUE)
}

counter <- function(fn, fstar) {
  state <- new.env()
  state$calls <- 0L
  state$reached <- NA_integer_
  state$best <- Inf
  state$fn <- function(x) {
    value <- fn(x)
    state$calls <- state$calls + 1L
    state$best <- min(state$best, value)
    if (is.na(state$reached) && value - fstar <= 1e-6 * max(1, abs(fstar)))
      state$reached <- state$calls
    value
  }
  state
}

run_bobyqa <- function(p) {
  cnt <- counter(p$fn, p$fstar)
  bobyqa(p$par, cnt$fn, lower = if (is.null(p$lower)) -Inf else p$lower,
         upper = if (is.null(p$upper)) Inf else p$upper,
         control = list(rhobeg = if (is.null(p$lower)) 0.5 else 0.1, rhoend = 1e-8,
                        maxit = 50000))
  cnt
}
run_nelder_mead <- function(p) {
  # Nelder-Mead has no bounds: it runs only where they are inactive at the
  # solution (Chebyquad's minimisers lie inside the unit cube).
  if (!is.null(p$lower) && !isTRUE(p$interior)) return(NULL)
  cnt <- counter(p$fn, p$fstar)
  optim(p$par, cnt$fn, method = "Nelder-Mead", control = list(maxit = 50000, reltol = 1e-16))
  cnt
}
run_lbfgsb <- function(p) {
  cnt <- counter(p$fn, p$fstar)
  optim(p$par, cnt$fn, method = "L-BFGS-B",
        lower = if (is.null(p$lower)) -Inf else p$lower,
        upper = if (is.null(p$upper)) Inf else p$upper,
        control = list(maxit = 10000, factr = 0, pgtol = 0))
  cnt
}

show <- function(cnt) {
  if (is.null(cnt)) return("n/a")
  if (is.na(cnt$reached)) return(sprintf("not (best %.1e)", cnt$best))
  as.character(cnt$reached)
}
ratio <- function(cnt, base) {
  if (is.null(cnt) || is.na(cnt$reached) || is.na(base$reached)) return("")
  sprintf("%.2f", cnt$reached / base$reached)
}

rows <- lapply(problems, function(p) {
  b <- run_bobyqa(p)
  nm <- run_nelder_mead(p)
  lb <- suppressWarnings(run_lbfgsb(p))
  data.frame(problem = p$name, n = length(p$par), bobyqa = show(b),
             nelder_mead = show(nm), "NM/BOBYQA" = ratio(nm, b),
             lbfgsb_fd = show(lb), "LBFGSB/BOBYQA" = ratio(lb, b),
             check.names = FALSE)
})
cat("Evaluations until f - f* <= 1e-6 max(1, |f*|)  (baseline: BOBYQA, npt = 2n + 1)\n")
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)

# --- The solver's own cost per iteration -------------------------------------
# A nearly free objective (chained Rosenbrock evaluated in C), so the time
# is the solver's.  Each size is run
# with budgets npt + m and npt + 2m evaluations from the same start; the
# runs coincide up to the first budget, so the difference of their times,
# divided by m, is the cost of one main iteration (one evaluation).  Timed
# in C by the client package.  Baseline: n = 20; the last column should
# stay at or below about 1 if the cost grows no faster than npt (npt + n).
if (requireNamespace("QuorvelClient", quietly = TRUE)) {
  cost <- get("client_bobyqa_cost", asNamespace("QuorvelClient"))
  m <- 200L
  sizes <- c(20L, 50L, 100L, 200L)
  per_iter <- sapply(sizes, function(n) {
    npt <- 2L * n + 1L
    one <- median(replicate(3, cost(n, npt + m)[1]))
    two <- median(replicate(3, cost(n, npt + 2L * m)[1]))
    max(two - one, 0) / m
  })
  work <- (2 * sizes + 1) * (2 * sizes + 1 + sizes)
  tab <- data.frame(n = sizes, npt = 2L * sizes + 1L,
                    "us per iteration" = sprintf("%.1f", 1e6 * per_iter),
                    "npt(npt+n)" = work,
                    "time ratio vs n=20" = sprintf("%.1f", per_iter / per_iter[1]),
                    "work ratio vs n=20" = sprintf("%.1f", work / work[1]),
                    "time/work vs n=20" = sprintf("%.2f", (per_iter / work) / (per_iter[1] / work[1])),
                    check.names = FALSE)
  cat("\nBOBYQA cost per main iteration, near-free objective (baseline: n = 20)\n")
  print(tab, row.names = FALSE, right = FALSE)
} else {
  cat("\n(QuorvelClient is not installed: skipping the cost-per-iteration table)\n")
}
