// R binding of BOBYQA.
#include "dfo_r.h"
#include "routines.h"

Rcpp::List dfo_bobyqa_r(Rcpp::NumericVector par, Rcpp::NumericVector lower,
                        Rcpp::NumericVector upper, Rcpp::RObject control_arg, Rcpp::Function fn) {
    const Rcpp::Environment control = dfo_r_control_environment(control_arg);
    const int n = static_cast<int>(par.size());
    // The solver reads n bounds from each array; shorter vectors would be
    // read past their end.
    if (lower.size() != par.size() || upper.size() != par.size())
        Rcpp::stop("'lower' and 'upper' must have the same length as 'par'");
    DfoCallbackContext context{fn, RCallbackError(), FinalCallWatch(dfo_r_guard(control))};
    const dfo_options_t opts = dfo_r_read_control(control);
    dfo_result_t result;
    bobyqa_solve_c(n, par.begin(), lower.begin(), upper.begin(), dfo_r_calfun, &context, &opts,
                   &result);
    return dfo_r_finish(context, result, n, "bobyqa");
}
