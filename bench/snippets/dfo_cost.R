# Solver time per evaluation of BOBYQA and NEWUOA with a near-free objective
# (chained Rosenbrock in C, timed in C by the client package), npt = 2n + 1.
# Runs with budgets npt + m and npt + 2m coincide up to the first budget, so
# their time difference over m is the cost of one evaluation.
source(Sys.getenv("QUORVEL_BENCH_HELPER"))
sizes <- as.integer(strsplit(commandArgs(trailingOnly = TRUE)[1], ",")[[1]])
client <- asNamespace("QuorvelClient")
per_eval <- function(cost, n, m = 200L) {
  npt <- 2L * n + 1L
  one <- min(vapply(1:3, function(i) cost(n, npt + m)[[1]], numeric(1)))
  two <- min(vapply(1:3, function(i) cost(n, npt + 2L * m)[[1]], numeric(1)))
  max(two - one, 0) / m
}
bench_result(rbind(
  bobyqa = vapply(sizes, function(n) per_eval(client$client_bobyqa_cost, n), numeric(1)),
  newuoa = vapply(sizes, function(n) per_eval(client$client_newuoa_cost, n), numeric(1))))
