# Thin R faces of the diagnostic routines.  They are internal: tests and
# benchmarks reach them as Quorvel:::name().

trust_solve_c_rosenbrock_test <- function(start = c(-1.2, 1), rinit = 1, rmax = 5,
                                          max_iter = 100L, value_tol = 2^-26,
                                          pred_tol = 2^-26, find_minimum = TRUE,
                                          record_path = FALSE) {
  .Call(`_Quorvel_trust_solve_c_rosenbrock_test`, start, rinit, rmax,
        as.integer(max_iter), value_tol, pred_tol, find_minimum, record_path)
}

trust_openmp_stress_test <- function(n_starts, n_threads) {
  .Call(`_Quorvel_trust_openmp_stress_test`, as.integer(n_starts), as.integer(n_threads))
}

trust_ptr <- function() .Call(`_Quorvel_trust_ptr`)

solver_c_api_edge_test <- function() .Call(`_Quorvel_solver_c_api_edge_test`)

solver_openmp_stress_test <- function(solver, n, n_problems, n_threads) {
  .Call(`_Quorvel_solver_openmp_stress_test`, solver, as.integer(n), as.integer(n_problems),
        as.integer(n_threads))
}
