# The path panel of plot() for a 300-parameter trust_region() run whose fn
# returns value, gradient and a dense Hessian: each contour point pays for
# all three, and the garbage of the Hessians is collected every few calls.
# Baseline: the grid the earlier rule chose, which timed one call after a
# full collection (system.time()) and so saw a fraction of the real cost
# (here it picks 40 x 40).  Current: the default grid.  Runs alternate; the
# figures are the ratio current / baseline and the current time over the
# 5-second budget the help page documents.
#   R_LIBS=build/lib Rscript bench/plot_contours.R
suppressMessages(library(Quorvel))
set.seed(1)
n <- 300L
centre <- seq_len(n) / n
A <- crossprod(matrix(rnorm(n * n), n)) / n + diag(n)
joint <- function(x) {
  d <- x - centre
  list(value = sum(d * (A %*% d)) / 2 + sum(d^4), gradient = drop(A %*% d) + 4 * d^3,
       hessian = A + diag(12 * d^2))
}
res <- trust_region(rep(0, n), joint)
objective <- attr(res, "objective")

# The earlier rule, as it was.
earlier_grid <- function(objective, par, most = 40L, fewest = 10L) {
  objective(as.double(par))
  seconds <- system.time(objective(as.double(par)))[["elapsed"]]
  if (seconds * most^2 <= 5) return(c(most, most))
  k <- max(fewest, floor(sqrt(5 / seconds)))
  c(k, k)
}

grDevices::pdf(NULL)
# Seconds for the panel, and the grid it used.
panel <- function(grid) {
  used <- if (is.null(grid)) "40 x 40" else paste(grid, collapse = " x ")
  t0 <- proc.time()[["elapsed"]]
  withCallingHandlers(
    plot(res, which = "path", pars = 1:2, grid = grid),
    quorvel_message_coarse_grid = function(m) {
      used <<- sub(".*contours on a ([0-9]+ x [0-9]+) grid.*", "\\1", conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  list(seconds = proc.time()[["elapsed"]] - t0, grid = used)
}
reps <- 3L
times <- matrix(NA_real_, reps, 2L, dimnames = list(NULL, c("baseline", "current")))
grids <- times
for (r in seq_len(reps)) {
  for (which in c("baseline", "current")) {
    run <- panel(if (which == "baseline") earlier_grid(objective, res$par))
    times[r, which] <- run$seconds
    grids[r, which] <- run$grid
  }
}
cat(sprintf("path panel, n = %d, fn returning a dense Hessian (%d runs each, alternating)\n", n, reps))
cat(sprintf("  grids, baseline: %s; current: %s\n", paste(grids[, "baseline"], collapse = ", "),
            paste(grids[, "current"], collapse = ", ")))
cat(sprintf("  ratio current / baseline (median): %.2f\n", stats::median(times[, "current"] / times[, "baseline"])))
cat(sprintf("  current / 5 s budget (median): %.2f; baseline / budget: %.2f\n",
            stats::median(times[, "current"]) / 5, stats::median(times[, "baseline"]) / 5))
