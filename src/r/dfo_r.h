// What the R bindings of BOBYQA and NEWUOA share: the callback that
// evaluates the R objective, the console trace sink, the reading of the
// control environment and the construction of the classed result.
#ifndef QUORVEL_DFO_R_H
#define QUORVEL_DFO_R_H

#include <Rcpp.h>

#include "Quorvel.h"
#include "callback_error.h"
#include "final_call.h"

#include <limits>

// One per .Call: the R objective (kept alive by the .Call argument), the
// first failure captured inside the callback, and what a failure of the
// finishing evaluation needs: the watch that recognises it, whether it
// happened, and the least finite value with its point's hash (the answer's
// value, which that evaluation would have given again).
struct DfoCallbackContext {
    SEXP fn;
    RCallbackError failure;
    FinalCallWatch watch{R_NilValue};
    bool final_failed = false;
    double best_value = std::numeric_limits<double>::infinity();
    uint64_t best_point = 0;
};

// The run's guard environment from control's binding `guard` (R NULL when
// absent or not an environment).
SEXP dfo_r_guard(const Rcpp::Environment& control);

// dfo_calfun_t evaluating context->fn at x; follows the callback contract of
// callback_error.h and returns -1 after capturing any failure.
int dfo_r_calfun(int n, const double* x, double* f, void* context);

// The control argument as an environment: an environment as it is, anything
// else through base's as.environment(); throws Rcpp's conversion error when
// that gives no environment.
Rcpp::Environment dfo_r_control_environment(SEXP control);

// Reads npt, rhobeg, rhoend, iprint and maxfun from control's own frame (no
// inheritance) and points the trace at the R console.  Rcpp's conversion
// errors leave before any solver runs.
dfo_options_t dfo_r_read_control(const Rcpp::Environment& control);

// After the C entry point returned: replays a captured failure, turns a
// negative status into an R error, otherwise builds the list (par, fval,
// feval, ierr) of class c(solver_class, "dfo").  After a failure of the
// finishing evaluation (kept in the guard, see final_call.h) the list is
// built with the answer's value from the run and `final_failed` TRUE.
// Frees the record on every path.
Rcpp::List dfo_r_finish(DfoCallbackContext& context, dfo_result_t& result, int n,
                        const char* solver_class);

#endif
