// Implementations behind the registered .Call routines.  Each is called only
// by its wrapper in call_wrappers.cpp, which converts the arguments, opens
// the random-number scope and turns exceptions into R conditions; the
// implementations report problems by throwing, never through Rf_error.
#ifndef QUORVEL_ROUTINES_H
#define QUORVEL_ROUTINES_H

#include <Rcpp.h>

#include "../trust/trust_initial_radius.h"

#include <string>

// Diagnostics of the trust-region C entry point on the Rosenbrock function.
Rcpp::List trust_solve_c_rosenbrock_test(Rcpp::NumericVector start, double rinit, double rmax,
                                         int max_iter, double value_tol, double pred_tol,
                                         bool find_minimum, bool record_path);
Rcpp::List trust_openmp_stress_test(int n_starts, int n_threads);

// Derivative-free minimisers on an R objective; settings come from the
// control environment (npt, rhobeg, rhoend, iprint, maxfun).  `control` is
// converted by the implementation, with base's as.environment() for a
// non-environment, so that no conversion looks in the user's workspace.
Rcpp::List dfo_bobyqa_r(Rcpp::NumericVector par, Rcpp::NumericVector lower,
                        Rcpp::NumericVector upper, Rcpp::RObject control, Rcpp::Function fn);
Rcpp::List dfo_newuoa_r(Rcpp::NumericVector par, Rcpp::RObject control, Rcpp::Function fn);

// Steihaug-Toint truncated-CG minimiser on R functions; `control` must hold
// every setting (rinit, rmax, eta, maxInner, cgMaxit, kappa, theta, maxit,
// maxCostEvals, maxGradEvals, targetCost, gradTol, relGradTol, stepTol,
// relStepTol, costTol, relCostTol, trace); a non-list goes through base's
// as.list().
Rcpp::List steihaug_solve_r(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr,
                            Rcpp::RObject hess, Rcpp::RObject hessvec, Rcpp::RObject control);
// The bound-constrained trust-region Newton engine on R functions of the
// solver's coordinates: fn(x), gr(x), and hess(x) (exact subproblem) or
// hessvec(x, v) (truncated CG); `control` holds every setting the engine
// reads (see bounded_r.cpp), and its `difference_gradient`, when not NULL,
// the gradient function for products by differences.  The start must lie inside [lower, upper].
Rcpp::List bounded_solve_r(Rcpp::NumericVector par, Rcpp::NumericVector lower,
                           Rcpp::NumericVector upper, Rcpp::Function fn, Rcpp::Function gr,
                           Rcpp::RObject hess, Rcpp::RObject hessvec, Rcpp::List control);
// The trust-region minimiser on an R objective (objfun evaluated through
// objfun_caller), and three engine internals exposed for tests.
Rcpp::List trust_solve_r(Rcpp::Function objfun, Rcpp::Function objfun_caller,
                         Rcpp::NumericVector parinit, double rinit, double rmax,
                         Rcpp::Nullable<Rcpp::NumericVector> scale, int max_iter,
                         double value_tol, double pred_tol, bool find_minimum,
                         bool record_path,
                         TrustInitialRadius initial = TrustInitialRadius::given);
// The engine's settings, as both trust-region routines take them.  An R
// NULL for rinit asks for the first radius from the start point (the
// Cauchy step's length), with rinit = 1 where that is undefined.
struct TrustEngineSettings {
    double rinit = 1.0;
    TrustInitialRadius initial = TrustInitialRadius::given;
    double rmax = 1.0;
    Rcpp::Nullable<Rcpp::NumericVector> scale;
    int max_iter = 0;
    double value_tol = 0.0;
    double pred_tol = 0.0;
    bool find_minimum = true;
    bool record_path = false;
};
// The same run under trust_region()'s policy (see RPolicyEvaluator), ending
// in trust_region()'s result object: values times `size`, names from
// `names` (NULL or a character vector of length n), the other elements from
// `parts` (see user_result()).  `start` is objfun's checked result at
// parinit, or R NULL to evaluate it here; every run ends with its final
// evaluation, since no evaluation fails without an R error.  Two other
// endings return something else instead: a start result not in the usual
// form gives list(start = result) for the caller to check and pass back;
// a malformed result during the run gives its message as one string, which
// names `fn`, or with `separate` the one of fn, gr, hess at fault.
SEXP trust_minimise_r(Rcpp::Function objfun, SEXP start, Rcpp::NumericVector parinit,
                      const TrustEngineSettings& settings, SEXP names, double size, bool separate,
                      SEXP parts);
Rcpp::List trust_check_numeric_output_test(double value,
                                           Rcpp::Nullable<Rcpp::NumericVector> gradient,
                                           Rcpp::Nullable<Rcpp::NumericVector> hessian, int n,
                                           bool find_minimum);
double trust_solve_lagrange_multiplier_test(Rcpp::NumericVector beta, Rcpp::NumericVector gq,
                                            double r, double C1, double C2, double C3);
// The step the engine takes in the first iteration of a minimisation with
// this Hessian, gradient and radius (no scaling), computed `repeats` times
// from a fresh model; with solver "eigen" always from the
// eigen-decomposition.  list(step, steptype, solver).
Rcpp::List trust_model_step_test(Rcpp::NumericMatrix hessian, Rcpp::NumericVector gradient,
                                 double r, std::string solver, int repeats);
Rcpp::List trust_solve_subproblem_test(Rcpp::NumericVector eigenvalues,
                                       Rcpp::NumericMatrix eigenvectors, Rcpp::NumericVector gq,
                                       double r);

// Self-checks of the Steihaug-Toint and derivative-free C entry points: a
// fixed sequence of boundary and failure calls, and a batch of runs solved
// serially and from OpenMP threads.
Rcpp::IntegerVector solver_c_api_edge_test();

// The derivative-free cores' kernels on arrays from R ("shared",
// "bobyqa_replace", "newuoa_replace"), for comparison with dense algebra.
Rcpp::List dfo_kernel_test(std::string kernel, Rcpp::List args);
Rcpp::List solver_openmp_stress_test(std::string solver, int n, int n_problems, int n_threads);

// A reference to `value` that does not keep it alive beyond the reference
// and is not serialised with it (see weak_reference.cpp), and the object a
// reference refers to: R NULL once it is gone, in another session, or for
// anything that is not such a reference.
SEXP weak_reference_make(SEXP value);
SEXP weak_reference_get(SEXP pointer);

#endif
