# Thread scaling of every solver's C entry point, through the self-check
# routines that solve a batch serially and then from OpenMP threads.
#
#   Rscript bench/threads.R
#
# Each routine's time is t(T) = S + P(T): the serial batch S, then the
# threaded batch P(T).  With one thread P(1) = S, so the threaded batch's
# speed-up with two threads is P(1) / P(2) = (t1 / 2) / (t2 - t1 / 2).
# Baseline: the same routine with one thread, in the same run; medians of
# interleaved repetitions.
suppressPackageStartupMessages(library(Quorvel))

runs <- list(
  trust = function(threads) Quorvel:::trust_openmp_stress_test(3000L, threads),
  bobyqa = function(threads) Quorvel:::solver_openmp_stress_test("bobyqa", 4L, 120L, threads),
  newuoa = function(threads) Quorvel:::solver_openmp_stress_test("newuoa", 4L, 120L, threads),
  steihaug = function(threads) Quorvel:::solver_openmp_stress_test("steihaug", 4L, 1500L, threads),
  steihaug_hessvec = function(threads) {
    Quorvel:::solver_openmp_stress_test("steihaug_hessvec", 4L, 1500L, threads)
  }
)

elapsed <- function(f, threads) system.time(f(threads))[["elapsed"]]

rows <- lapply(names(runs), function(name) {
  f <- runs[[name]]
  invisible(f(2L))  # warm up
  t1 <- t2 <- numeric(0)
  for (k in 1:5) {
    t1 <- c(t1, elapsed(f, 1L))
    t2 <- c(t2, elapsed(f, 2L))
  }
  t1 <- median(t1)
  t2 <- median(t2)
  res <- f(2L)
  data.frame(
    solver = name,
    seconds_1_thread = t1,
    seconds_2_threads = t2,
    threads_used = res$distinctThreadsUsed,
    agree = if (is.null(res$identical)) res$allIterMatch && res$maxArgDiff == 0 else res$identical,
    threaded_speedup = (t1 / 2) / (t2 - t1 / 2)
  )
})
cat("== Speed-up of the threaded batch, 2 threads against 1 (same routine, same run)\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
