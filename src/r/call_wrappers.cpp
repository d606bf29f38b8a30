// The .Call wrappers, all of one shape: convert the arguments with Rcpp,
// open the random-number scope (all but trust_region()'s own routine, see
// there), call the implementation, and let
// BEGIN_RCPP/QUORVEL_END_RCPP turn an interrupt, an intercepted R jump, an
// Rcpp::exception, any other std::exception or an unknown exception into
// the matching R outcome.  The scope closes before a condition is signalled
// because rcpp_rngScope_gen is destroyed when the try block is left.
#include "r_condition.h"

#include "ccallable.h"
#include "routines.h"

using Rcpp::traits::input_parameter;

// Takes no arguments, yet follows the common shape, so that an exception from trust_ptr is turned
// into an R condition instead of crossing the C boundary.
extern "C" SEXP _Quorvel_trust_ptr() {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // Declared after the result holder and therefore destroyed before it. Closing the scope writes
    // R's generator state back, which may allocate, and the result must still be protected at that
    // moment.
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = trust_ptr();
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

// The argument goes through as a bare SEXP with no conversion, so checks on its type are left to
// weak_reference_make. No random-number scope is opened, so this wrapper itself neither reads nor
// writes .Random.seed.
extern "C" SEXP _Quorvel_weak_reference_make(SEXP valueSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    rcpp_result_gen = weak_reference_make(valueSEXP);
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_weak_reference_get(SEXP pointerSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // As in the wrapper above, the pointer is passed unconverted and outside a random-number
    // scope.
    rcpp_result_gen = weak_reference_get(pointerSEXP);
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_trust_solve_c_rosenbrock_test(SEXP startSEXP, SEXP rinitSEXP,
                                                       SEXP rmaxSEXP, SEXP max_iterSEXP,
                                                       SEXP value_tolSEXP, SEXP pred_tolSEXP,
                                                       SEXP find_minimumSEXP,
                                                       SEXP record_pathSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // An input_parameter only stores the SEXP; the conversion to its type happens when it is
    // passed on in the call below. A vector that is already double is then shared with R, not
    // copied, so writing to it would change the caller's object.
    input_parameter<Rcpp::NumericVector>::type start(startSEXP);
    input_parameter<double>::type rinit(rinitSEXP);
    input_parameter<double>::type rmax(rmaxSEXP);
    input_parameter<int>::type max_iter(max_iterSEXP);
    input_parameter<double>::type value_tol(value_tolSEXP);
    input_parameter<double>::type pred_tol(pred_tolSEXP);
    input_parameter<bool>::type find_minimum(find_minimumSEXP);
    input_parameter<bool>::type record_path(record_pathSEXP);
    // The conversions happen while these arguments are evaluated, in an order C++ leaves open. If
    // both rinit and max_iter are unusable, which error the user sees is not fixed.
    rcpp_result_gen = Rcpp::wrap(trust_solve_c_rosenbrock_test(
        start, rinit, rmax, max_iter, value_tol, pred_tol, find_minimum, record_path));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_trust_openmp_stress_test(SEXP n_startsSEXP, SEXP n_threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<int>::type n_starts(n_startsSEXP);
    input_parameter<int>::type n_threads(n_threadsSEXP);
    // Both counts convert to int first, then the checks inside the call apply: a negative n_starts
    // raises a length error there, which the closing macro turns into an R error.
    rcpp_result_gen = Rcpp::wrap(trust_openmp_stress_test(n_starts, n_threads));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_steihaug_solve_r(SEXP parSEXP, SEXP fnSEXP, SEXP grSEXP, SEXP hessSEXP,
                                          SEXP hessvecSEXP, SEXP controlSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type par(parSEXP);
    input_parameter<Rcpp::Function>::type fn(fnSEXP);
    input_parameter<Rcpp::Function>::type gr(grSEXP);
    // hess, hessvec and control are taken as RObject, which accepts any R value including NULL.
    // Rcpp::Function, used for fn and gr, would reject NULL.
    input_parameter<Rcpp::RObject>::type hess(hessSEXP);
    input_parameter<Rcpp::RObject>::type hessvec(hessvecSEXP);
    input_parameter<Rcpp::RObject>::type control(controlSEXP);
    rcpp_result_gen = Rcpp::wrap(steihaug_solve_r(par, fn, gr, hess, hessvec, control));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_bounded_solve_r(SEXP parSEXP, SEXP lowerSEXP, SEXP upperSEXP,
                                         SEXP fnSEXP, SEXP grSEXP, SEXP hessSEXP,
                                         SEXP hessvecSEXP, SEXP controlSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type par(parSEXP);
    input_parameter<Rcpp::NumericVector>::type lower(lowerSEXP);
    input_parameter<Rcpp::NumericVector>::type upper(upperSEXP);
    input_parameter<Rcpp::Function>::type fn(fnSEXP);
    input_parameter<Rcpp::Function>::type gr(grSEXP);
    input_parameter<Rcpp::RObject>::type hess(hessSEXP);
    input_parameter<Rcpp::RObject>::type hessvec(hessvecSEXP);
    // Here control must convert to a list, since bounded_solve_r looks its settings up by name,
    // while hess and hessvec may still be NULL.
    input_parameter<Rcpp::List>::type control(controlSEXP);
    rcpp_result_gen = Rcpp::wrap(bounded_solve_r(par, lower, upper, fn, gr, hess, hessvec, control));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

namespace {

// The engine settings both trust-region routines take, converted in the
// order of their arguments.  Only trust_region()'s own routine takes a NULL
// rinit (the Cauchy step's length); the published routine converts rinit
// as a number, as it always has.
TrustEngineSettings engine_settings(SEXP rinit, SEXP rmax, SEXP scale, SEXP max_iter,
                                    SEXP value_tol, SEXP pred_tol, SEXP find_minimum,
                                    SEXP record_path, bool null_rinit_allowed) {
    TrustEngineSettings s;
    // R has a single NULL object, so comparing pointers is enough. In this branch s.rinit is not
    // assigned and s.initial tells the implementation to choose the radius. When NULL is not
    // allowed it falls to the conversion below, which fails because it needs exactly one number.
    if (rinit == R_NilValue && null_rinit_allowed) {
        s.initial = TrustInitialRadius::cauchy_step;
    } else {
        s.rinit = input_parameter<double>::type(rinit);
    }
    // Assigning to a field converts at once, unlike the stored parameters in the wrappers. One
    // statement per setting therefore fixes the order: with both rmax and max_iter unusable, the
    // error is about rmax. Keep the statements in argument order.
    s.rmax = input_parameter<double>::type(rmax);
    // Nullable carries an R NULL through, so absence of a scale is still visible to the code that
    // uses the settings.
    s.scale = input_parameter<Rcpp::Nullable<Rcpp::NumericVector>>::type(scale);
    s.max_iter = input_parameter<int>::type(max_iter);
    s.value_tol = input_parameter<double>::type(value_tol);
    s.pred_tol = input_parameter<double>::type(pred_tol);
    s.find_minimum = input_parameter<bool>::type(find_minimum);
    s.record_path = input_parameter<bool>::type(record_path);
    return s;
}

}  // namespace

extern "C" SEXP _Quorvel_trust_solve_r(SEXP objfunSEXP, SEXP objfun_callerSEXP, SEXP parinitSEXP,
                                       SEXP rinitSEXP, SEXP rmaxSEXP, SEXP scaleSEXP,
                                       SEXP max_iterSEXP, SEXP value_tolSEXP, SEXP pred_tolSEXP,
                                       SEXP find_minimumSEXP, SEXP record_pathSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::Function>::type objfun(objfunSEXP);
    input_parameter<Rcpp::Function>::type objfun_caller(objfun_callerSEXP);
    input_parameter<Rcpp::NumericVector>::type parinit(parinitSEXP);
    // The settings are converted here, ahead of objfun, objfun_caller and parinit, which convert
    // only in the call below. The final false makes a NULL rinit an error for this routine.
    const TrustEngineSettings s =
        engine_settings(rinitSEXP, rmaxSEXP, scaleSEXP, max_iterSEXP, value_tolSEXP,
                        pred_tolSEXP, find_minimumSEXP, record_pathSEXP, false);
    // The settings are spread out into separate arguments, with s.initial last; trust_minimise_r
    // takes the whole struct instead.
    rcpp_result_gen = Rcpp::wrap(trust_solve_r(objfun, objfun_caller, parinit, s.rinit, s.rmax,
                                               s.scale, s.max_iter, s.value_tol, s.pred_tol,
                                               s.find_minimum, s.record_path, s.initial));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

// No random-number scope: nothing native draws, and an objective that
// draws manages R's generator itself.  Opening the scope would also create
// .Random.seed in runs that never use it.
extern "C" SEXP _Quorvel_trust_minimise_r(SEXP objfunSEXP, SEXP startSEXP, SEXP parinitSEXP,
                                          SEXP rinitSEXP, SEXP rmaxSEXP, SEXP scaleSEXP,
                                          SEXP max_iterSEXP, SEXP value_tolSEXP,
                                          SEXP pred_tolSEXP, SEXP find_minimumSEXP,
                                          SEXP record_pathSEXP, SEXP namesSEXP, SEXP sizeSEXP,
                                          SEXP separateSEXP, SEXP partsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    input_parameter<Rcpp::Function>::type objfun(objfunSEXP);
    input_parameter<Rcpp::NumericVector>::type parinit(parinitSEXP);
    // The final true lets rinit be NULL. An unusable setting is reported before the names check
    // further down, and before objfun and parinit are converted.
    const TrustEngineSettings s =
        engine_settings(rinitSEXP, rmaxSEXP, scaleSEXP, max_iterSEXP, value_tolSEXP,
                        pred_tolSEXP, find_minimumSEXP, record_pathSEXP, true);
    input_parameter<double>::type size(sizeSEXP);
    input_parameter<bool>::type separate(separateSEXP);
    // Compares the raw SEXPs, since parinit has not been converted yet. Three parameters need a
    // character vector of length three or NULL; a list of three strings is refused. The exception
    // is thrown inside the try block, so it reaches R as an ordinary error.
    if (namesSEXP != R_NilValue && (TYPEOF(namesSEXP) != STRSXP ||
                                    Rf_xlength(namesSEXP) != Rf_xlength(parinitSEXP)))
        throw std::invalid_argument("names must be NULL or one name per parameter");
    // start, names and parts are handed over as bare SEXPs, so their remaining checks belong to
    // trust_minimise_r. R's .Call keeps its arguments protected for the length of the call.
    rcpp_result_gen =
        trust_minimise_r(objfun, startSEXP, parinit, s, namesSEXP, size, separate, partsSEXP);
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

// The order is par, control, fn, with the function last, unlike the steihaug and bounded wrappers.
// All parameters are SEXPs, so the compiler cannot notice a swap; it would show up only as a
// failed conversion at run time.
extern "C" SEXP _Quorvel_dfo_newuoa_r(SEXP parSEXP, SEXP controlSEXP, SEXP fnSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type par(parSEXP);
    input_parameter<Rcpp::RObject>::type control(controlSEXP);
    input_parameter<Rcpp::Function>::type fn(fnSEXP);
    rcpp_result_gen = Rcpp::wrap(dfo_newuoa_r(par, control, fn));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_trust_check_numeric_output_test(SEXP valueSEXP, SEXP gradientSEXP,
                                                         SEXP hessianSEXP, SEXP nSEXP,
                                                         SEXP find_minimumSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<double>::type value(valueSEXP);
    // gradient and hessian may be NULL, so the check under test can be given absent pieces as well
    // as malformed ones. The Hessian comes as a plain numeric vector, with n passed separately.
    input_parameter<Rcpp::Nullable<Rcpp::NumericVector>>::type gradient(gradientSEXP);
    input_parameter<Rcpp::Nullable<Rcpp::NumericVector>>::type hessian(hessianSEXP);
    input_parameter<int>::type n(nSEXP);
    input_parameter<bool>::type find_minimum(find_minimumSEXP);
    rcpp_result_gen =
        Rcpp::wrap(trust_check_numeric_output_test(value, gradient, hessian, n, find_minimum));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_trust_solve_lagrange_multiplier_test(SEXP betaSEXP, SEXP gqSEXP,
                                                              SEXP rSEXP, SEXP C1SEXP,
                                                              SEXP C2SEXP, SEXP C3SEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // beta and gq are vectors, while r and the three constants must each be a single number; a
    // longer vector in their place fails in conversion rather than being cut to its first element.
    input_parameter<Rcpp::NumericVector>::type beta(betaSEXP);
    input_parameter<Rcpp::NumericVector>::type gq(gqSEXP);
    input_parameter<double>::type r(rSEXP);
    input_parameter<double>::type C1(C1SEXP);
    input_parameter<double>::type C2(C2SEXP);
    input_parameter<double>::type C3(C3SEXP);
    rcpp_result_gen = Rcpp::wrap(trust_solve_lagrange_multiplier_test(beta, gq, r, C1, C2, C3));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_trust_solve_subproblem_test(SEXP eigenvaluesSEXP, SEXP eigenvectorsSEXP,
                                                     SEXP gqSEXP, SEXP rSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type eigenvalues(eigenvaluesSEXP);
    // NumericMatrix requires a dim attribute, so a bare vector of eigenvectors is refused at
    // conversion, before trust_solve_subproblem_test starts.
    input_parameter<Rcpp::NumericMatrix>::type eigenvectors(eigenvectorsSEXP);
    input_parameter<Rcpp::NumericVector>::type gq(gqSEXP);
    input_parameter<double>::type r(rSEXP);
    rcpp_result_gen = Rcpp::wrap(trust_solve_subproblem_test(eigenvalues, eigenvectors, gq, r));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

// Opens no random-number scope, so this wrapper adds no generator state handling to the call.
// solver must be a single string, and its meaning is left to trust_model_step_test.
extern "C" SEXP _Quorvel_trust_model_step_test(SEXP hessianSEXP, SEXP gradientSEXP, SEXP rSEXP,
                                               SEXP solverSEXP, SEXP repeatsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    input_parameter<Rcpp::NumericMatrix>::type hessian(hessianSEXP);
    input_parameter<Rcpp::NumericVector>::type gradient(gradientSEXP);
    input_parameter<double>::type r(rSEXP);
    input_parameter<std::string>::type solver(solverSEXP);
    input_parameter<int>::type repeats(repeatsSEXP);
    rcpp_result_gen = Rcpp::wrap(trust_model_step_test(hessian, gradient, r, solver, repeats));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_dfo_bobyqa_r(SEXP parSEXP, SEXP lowerSEXP, SEXP upperSEXP,
                                      SEXP controlSEXP, SEXP fnSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type par(parSEXP);
    // Both bounds are converted only to numeric vectors; no comparison of their lengths with par
    // is made at this level.
    input_parameter<Rcpp::NumericVector>::type lower(lowerSEXP);
    input_parameter<Rcpp::NumericVector>::type upper(upperSEXP);
    input_parameter<Rcpp::RObject>::type control(controlSEXP);
    input_parameter<Rcpp::Function>::type fn(fnSEXP);
    rcpp_result_gen = Rcpp::wrap(dfo_bobyqa_r(par, lower, upper, control, fn));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_solver_c_api_edge_test() {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // With no arguments there is nothing to convert; the registration table accordingly lists this
    // routine with a count of 0.
    rcpp_result_gen = Rcpp::wrap(solver_c_api_edge_test());
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}

extern "C" SEXP _Quorvel_solver_openmp_stress_test(SEXP solverSEXP, SEXP nSEXP,
                                                   SEXP nProblemsSEXP, SEXP nThreadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // The name is copied into a std::string, so later use does not depend on the R object.
    input_parameter<std::string>::type solver(solverSEXP);
    input_parameter<int>::type n(nSEXP);
    input_parameter<int>::type nProblems(nProblemsSEXP);
    input_parameter<int>::type nThreads(nThreadsSEXP);
    // Errors from the call arrive as C++ exceptions: an unknown solver name through Rcpp::stop, a
    // negative nProblems through std::vector's length error. Both are caught by the closing macro
    // and signalled in R after the local objects, including the random-number scope, are
    // destroyed.
    rcpp_result_gen = Rcpp::wrap(solver_openmp_stress_test(solver, n, nProblems, nThreads));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}
