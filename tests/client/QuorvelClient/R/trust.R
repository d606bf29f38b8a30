# R faces of the client's trust-region routines.

trust_options <- function(rinit = 1, rmax = 5, scale = NULL, max_iter = 100L,
                          value_tol = 1e-8, pred_tol = 1e-8, find_minimum = TRUE,
                          record_path = FALSE, n = 2L) {
  list(rinit = rinit, rmax = rmax, scale = scale, max_iter = as.integer(max_iter),
       value_tol = value_tol, pred_tol = pred_tol, find_minimum = find_minimum,
       record_path = record_path, n = as.integer(n))
}

# Runs Quorvel's trust_solve_c on a C objective of this package.
client_trust_solve <- function(scenario, x0 = c(-1.2, 1), options = trust_options(),
                               A = NULL, b = NULL, fail_at = 0L, value = 0) {
  .Call(C_client_trust_solve, scenario, if (is.null(x0)) NULL else as.double(x0),
        if (is.null(A)) NULL else as.double(A), if (is.null(b)) NULL else as.double(b),
        as.integer(fail_at), as.double(value), options)
}

client_trust_free_twice <- function() .Call(C_client_trust_free_twice)

# trust_solve_c with one argument it must refuse (see trust_client.c).
client_trust_invalid <- function(what) .Call(C_client_trust_invalid, what)

client_trust_free_null <- function() .Call(C_client_trust_free_null)

# n_threads C++ threads, n_batches solves each, with a slightly asymmetric
# Hessian; counts the runs that differ from one on the main thread.
client_trust_asymmetric_threads <- function(n_threads, n_batches) {
  .Call(C_client_trust_asymmetric_threads, as.integer(n_threads), as.integer(n_batches))
}
