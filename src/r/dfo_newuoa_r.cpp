// R binding of NEWUOA.
#include "dfo_r.h"
#include "routines.h"

Rcpp::List dfo_newuoa_r(Rcpp::NumericVector par, Rcpp::RObject control_arg, Rcpp::Function fn) {
    const Rcpp::Environment control = dfo_r_control_environment(control_arg);
    const int n = static_cast<int>(par.size());
    // Lives in this frame for the whole solve, since the solver passes its address to
    // dfo_r_calfun.
    DfoCallbackContext context{fn, RCallbackError(), FinalCallWatch(dfo_r_guard(control))};
    const dfo_options_t opts = dfo_r_read_control(control);
    dfo_result_t result;
    newuoa_solve_c(n, par.begin(), dfo_r_calfun, &context, &opts, &result);
    // Checks a captured callback failure before result.status, then frees the record.
    return dfo_r_finish(context, result, n, "newuoa");
}
