# Timing routines used by Quorvel's benchmarks (bench/ in its repository).

bench_trust_rosenbrock <- function(reps) .Call(C_client_bench_trust_rosenbrock, as.integer(reps))

bench_trust_convex <- function(A, x0) .Call(C_client_bench_trust_convex, as.double(A), as.double(x0))

bench_dsyevd <- function(A, reps = 1L) {
  storage.mode(A) <- "double"
  .Call(C_client_bench_dsyevd, A, as.integer(reps))
}
