# R faces of the client's BOBYQA routines.

dfo_options <- function(npt = 5L, rhobeg = 0.5, rhoend = 1e-6, iprint = 0L, maxfun = 5000L,
                        trace = FALSE) {
  list(npt = as.integer(npt), rhobeg = rhobeg, rhoend = rhoend, iprint = as.integer(iprint),
       maxfun = as.integer(maxfun), trace = trace)
}

# Runs Quorvel's bobyqa_solve_c on a C objective of this package; options =
# NULL passes a null options record.
client_bobyqa_solve <- function(scenario, x0 = c(-1.2, 1), lower = NULL, upper = NULL,
                                options = dfo_options(), fail_at = 0L,
                                n = length(x0)) {
  .Call(C_client_bobyqa_solve, scenario, as.integer(n),
        if (is.null(x0)) NULL else as.double(x0),
        if (is.null(lower)) NULL else as.double(lower),
        if (is.null(upper)) NULL else as.double(upper),
        options, as.integer(fail_at))
}

client_bobyqa_null_result <- function() .Call(C_client_bobyqa_null_result)

client_dfo_free_twice <- function() .Call(C_client_dfo_free_twice)

# c(seconds, evaluations) of one run on a nearly free objective, timed in C.
client_bobyqa_cost <- function(n, maxfun) {
  .Call(C_client_bobyqa_cost, as.integer(n), as.integer(maxfun))
}

client_dfo_free_null <- function() .Call(C_client_dfo_free_null)
