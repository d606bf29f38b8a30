// The .Call wrappers, all of one shape: convert the arguments with Rcpp,
// open the random-number scope, call the implementation, and let Rcpp's
// BEGIN_RCPP/END_RCPP turn an interrupt, an intercepted R jump, an
// Rcpp::exception, any other std::exception or an unknown exception into
// the matching R outcome.  The scope closes before a condition is signalled
// because rcpp_rngScope_gen is destroyed when the try block is left.
#include <Rcpp.h>

#include "ccallable.h"
#include "routines.h"

using Rcpp::traits::input_parameter;

extern "C" SEXP _Quorvel_trust_ptr() {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = trust_ptr();
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _Quorvel_trust_solve_c_rosenbrock_test(SEXP startSEXP, SEXP rinitSEXP,
                                                       SEXP rmaxSEXP, SEXP max_iterSEXP,
                                                       SEXP value_tolSEXP, SEXP pred_tolSEXP,
                                                       SEXP find_minimumSEXP,
                                                       SEXP record_pathSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type start(startSEXP);
    input_parameter<double>::type rinit(rinitSEXP);
    input_parameter<double>::type rmax(rmaxSEXP);
    input_parameter<int>::type max_iter(max_iterSEXP);
    input_parameter<double>::type value_tol(value_tolSEXP);
    input_parameter<double>::type pred_tol(pred_tolSEXP);
    input_parameter<bool>::type find_minimum(find_minimumSEXP);
    input_parameter<bool>::type record_path(record_pathSEXP);
    rcpp_result_gen = Rcpp::wrap(trust_solve_c_rosenbrock_test(
        start, rinit, rmax, max_iter, value_tol, pred_tol, find_minimum, record_path));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _Quorvel_trust_openmp_stress_test(SEXP n_startsSEXP, SEXP n_threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<int>::type n_starts(n_startsSEXP);
    input_parameter<int>::type n_threads(n_threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(trust_openmp_stress_test(n_starts, n_threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _Quorvel_dfo_bobyqa_r(SEXP parSEXP, SEXP lowerSEXP, SEXP upperSEXP,
                                      SEXP controlSEXP, SEXP fnSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    input_parameter<Rcpp::NumericVector>::type par(parSEXP);
    input_parameter<Rcpp::NumericVector>::type lower(lowerSEXP);
    input_parameter<Rcpp::NumericVector>::type upper(upperSEXP);
    input_parameter<Rcpp::Environment>::type control(controlSEXP);
    input_parameter<Rcpp::Function>::type fn(fnSEXP);
    rcpp_result_gen = Rcpp::wrap(dfo_bobyqa_r(par, lower, upper, control, fn));
    return rcpp_result_gen;
    END_RCPP
}
