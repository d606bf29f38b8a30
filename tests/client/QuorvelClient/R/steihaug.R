# R faces of the client's Steihaug-Toint routines.

# Every field of steihaug_options_t; negative tolerances and limits are off.
steihaug_options <- function(rinit = 1, rmax = 100, eta = 0.125, maxInner = 10L,
                             cgMaxit = 0L, kappa = 0.1, theta = 1, maxit = 100L,
                             maxCostEvals = -1, maxGradEvals = -1, hasTargetCost = 0L,
                             targetCost = 0, gradTol = 1e-8, relGradTol = -1, stepTol = -1,
                             relStepTol = -1, costTol = -1, relCostTol = -1, trace = 1L) {
  list(rinit = rinit, rmax = rmax, eta = eta, maxInner = as.integer(maxInner),
       cgMaxit = as.integer(cgMaxit), kappa = kappa, theta = theta, maxit = as.integer(maxit),
       maxCostEvals = as.double(maxCostEvals), maxGradEvals = as.double(maxGradEvals),
       hasTargetCost = as.integer(hasTargetCost), targetCost = targetCost, gradTol = gradTol,
       relGradTol = relGradTol, stepTol = stepTol, relStepTol = relStepTol, costTol = costTol,
       relCostTol = relCostTol, trace = as.integer(trace))
}

# Runs Quorvel's steihaug_solve_c on a C problem of this package.
# `setup`: product (use the Hessian-vector callback), fail_fn_at,
# fail_hessvec_at, nan_product, nan_value, inflate_product_at, and the mutilations null_fn, null_x0,
# null_opts, null_result and n (passed instead of length(x0)).
client_steihaug_solve <- function(scenario, x0 = c(-1.2, 1), options = steihaug_options(),
                                  setup = list(), A = NULL, b = NULL) {
  defaults <- list(product = TRUE, fail_fn_at = 0L, fail_hessvec_at = 0L,
                   inflate_product_at = 0L)
  defaults[names(setup)] <- setup
  setup <- defaults
  .Call(C_client_steihaug_solve, scenario, as.double(x0),
        if (is.null(A)) NULL else as.double(A), if (is.null(b)) NULL else as.double(b),
        setup, options)
}

client_steihaug_free_twice <- function() .Call(C_client_steihaug_free_twice)
