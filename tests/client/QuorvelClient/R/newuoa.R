# R faces of the client's NEWUOA routines.

# Runs Quorvel's newuoa_solve_c on a C objective of this package.  options
# NULL passes a null options pointer; n NA passes length(x0).
client_newuoa_solve <- function(scenario = "rosenbrock", x0 = c(-1.2, 1),
                                options = dfo_options(), fail_at = 0L, n = NA_integer_,
                                null_calfun = FALSE, null_result = FALSE) {
  .Call(C_client_newuoa_solve, scenario, if (is.null(x0)) NULL else as.double(x0),
        as.integer(n), options, as.integer(fail_at), null_calfun, null_result)
}

client_newuoa_trace <- function(iprint, maxfun = 2000L) {
  .Call(C_client_newuoa_trace, as.integer(iprint), as.integer(maxfun))
}

# Seconds spent in one NEWUOA run with npt = 2n + 1 (at most maxfun
# evaluations) and in as many bare objective calls.
client_newuoa_cost <- function(n, maxfun) {
  .Call(C_client_newuoa_cost, as.integer(n), as.integer(maxfun))
}
