# minimise() against calling the chosen method directly, on Rosenbrock's
# function (cheap, so that any cost of the front end would show).
#   Rscript bench/minimise.R
# Baseline: the direct call of the same method in the same run.  Times are
# CPU seconds of interleaved batches; the fastest batch of each is compared,
# since other load on the machine can only add time.
suppressPackageStartupMessages(library(Quorvel))

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
hr <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
x0 <- c(-1.2, 1)

pairs <- list(
  trust_region = list(front = function() minimise(x0, fr, grr, hr),
                      direct = function() trust_region(x0, fr, grr, hr)),
  steihaug = list(front = function() minimise(x0, fr, grr, hessvec = function(x, v) hr(x) %*% v),
                  direct = function() steihaug(x0, fr, grr, hessvec = function(x, v) hr(x) %*% v)),
  newuoa = list(front = function() minimise(x0, fr),
                direct = function() newuoa(x0, fr)),
  bobyqa = list(front = function() minimise(x0, fr, lower = -2, upper = 2),
                direct = function() bobyqa(x0, fr, lower = -2, upper = 2))
)

cpu <- function(f, reps) {
  t <- system.time(for (i in seq_len(reps)) f(), gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}

rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "15"))
rows <- lapply(names(pairs), function(method) {
  p <- pairs[[method]]
  reps <- max(1L, ceiling(0.1 / max(cpu(p$direct, 1L), 1e-4)))
  best <- c(front = Inf, direct = Inf)
  for (r in seq_len(rounds)) {
    for (side in sample(names(best))) best[[side]] <- min(best[[side]], cpu(p[[side]], reps))
  }
  data.frame(method = method, direct_ms = 1e3 * best[["direct"]] / reps,
             minimise_ms = 1e3 * best[["front"]] / reps,
             ratio = best[["front"]] / best[["direct"]])
})
cat("minimise() / direct call of the method (baseline: the direct call, same run)\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
