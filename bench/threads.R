# Thread scaling of every solver's C entry point, through the self-check
# routines that solve a batch serially and then from OpenMP threads.
#
#   Rscript bench/threads.R
#
# Each routine's time is t(T) = S + P(T): the serial batch S, then the
# threaded batch P(T).  With one thread P(1) = S, so the threaded batch's
# speed-up with two threads is P(1) / P(2) = (t1 / 2) / (t2 - t1 / 2).
# Baseline: the same routine with one thread, in the same run.  The speed of
# this machine drifts by tens of per cent from second to second, so short
# batches with one and with two threads alternate many times and their
# times are summed.
suppressPackageStartupMessages(library(Quorvel))

# The start points drift with the problem index and far starts take more
# iterations; with the static split into contiguous blocks a long batch would
# give the second thread more work.  Short batches of nearly equal problems
# keep the two halves balanced.
# Each batch repeats a routine call often enough to last some 20-50 ms.
repeated <- function(times, call) function(t) for (k in seq_len(times)) res <- call(t)
batches <- list(
  trust = repeated(5L, function(t) Quorvel:::trust_openmp_stress_test(200L, t)),
  bobyqa = repeated(2L, function(t) Quorvel:::solver_openmp_stress_test("bobyqa", 4L, 40L, t)),
  newuoa = repeated(2L, function(t) Quorvel:::solver_openmp_stress_test("newuoa", 4L, 40L, t)),
  steihaug = repeated(20L, function(t) Quorvel:::solver_openmp_stress_test("steihaug", 4L, 60L, t)),
  steihaug_hessvec = repeated(20L, function(t) {
    Quorvel:::solver_openmp_stress_test("steihaug_hessvec", 4L, 60L, t)
  })
)
checks <- list(
  trust = function() Quorvel:::trust_openmp_stress_test(200L, 2L),
  bobyqa = function() Quorvel:::solver_openmp_stress_test("bobyqa", 4L, 40L, 2L),
  newuoa = function() Quorvel:::solver_openmp_stress_test("newuoa", 4L, 40L, 2L),
  steihaug = function() Quorvel:::solver_openmp_stress_test("steihaug", 4L, 60L, 2L),
  steihaug_hessvec = function() Quorvel:::solver_openmp_stress_test("steihaug_hessvec", 4L, 60L, 2L)
)

elapsed <- function(f, threads) {
  t0 <- proc.time()[["elapsed"]]
  f(threads)
  proc.time()[["elapsed"]] - t0
}

rows <- lapply(names(batches), function(name) {
  f <- batches[[name]]
  res <- checks[[name]]()
  # Enough batches for about 4 seconds per thread count.
  reps <- max(20L, as.integer(4 / max(elapsed(f, 1L), 1e-3)))
  t1 <- t2 <- 0
  for (k in seq_len(reps)) {
    t1 <- t1 + elapsed(f, 1L)
    t2 <- t2 + elapsed(f, 2L)
  }
  data.frame(
    solver = name,
    batches = reps,
    seconds_1_thread = t1,
    seconds_2_threads = t2,
    threads_used = res$distinctThreadsUsed,
    agree = if (is.null(res$identical)) res$allIterMatch && res$maxArgDiff == 0 else res$identical,
    threaded_speedup = (t1 / 2) / (t2 - t1 / 2)
  )
})
cat("== Speed-up of the threaded batch, 2 threads against 1 (same routine, same run)\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
