// Iteration events as R lists, for RFunctionObserver (observer_r.h).
#include "observer_r.h"

#include <cstring>

namespace {

// Returns a fresh vector with no protection of its own, so the caller must store or protect it
// before anything else allocates. A null pointer gives R NULL, not a vector of NAs.
SEXP point_or_null(const double* values, int n) {
    if (values == nullptr) return R_NilValue;
    SEXP out = Rf_allocVector(REALSXP, n);
    std::memcpy(REAL(out), values, sizeof(double) * static_cast<size_t>(n));
    return out;
}

// list(iteration, point, value, trial, trial_value, radius, ratio,
// predicted_change, step_norm, step, accepted, moved, evaluations), in the
// engine's coordinates and sign; fields the engine does not have are NA or
// NULL.
SEXP iteration_list(const RunIterationEvent& e, int n) {
    // The order here must match the order of the stores below, since nothing else ties a label to
    // its value; the 13 names give size 13.
    static const char* names[] = {"iteration", "point", "value", "trial", "trial_value",
                                  "radius", "ratio", "predicted_change", "step_norm",
                                  "step", "accepted", "moved", "evaluations"};
    const int size = static_cast<int>(sizeof(names) / sizeof(names[0]));
    // Stays protected while the labels and elements are allocated, as any of those allocations may
    // run the garbage collector.
    Rcpp::Shield<SEXP> out(Rf_allocVector(VECSXP, size));
    Rcpp::Shield<SEXP> labels(Rf_allocVector(STRSXP, size));
    for (int k = 0; k < size; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
    int k = 0;
    // Each new element goes straight into the protected list, which then keeps it alive, so none
    // needs a shield.
    SET_VECTOR_ELT(out, k++, Rf_ScalarInteger(e.iteration));
    SET_VECTOR_ELT(out, k++, point_or_null(e.point, n));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.value));
    SET_VECTOR_ELT(out, k++, point_or_null(e.trial, n));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.trial_value));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.radius));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.ratio));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.predicted_change));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(e.step_norm));
    SET_VECTOR_ELT(out, k++, Rf_mkString(run_step_kind_name(e.step)));
    SET_VECTOR_ELT(out, k++, Rf_ScalarLogical(e.accepted));
    SET_VECTOR_ELT(out, k++, Rf_ScalarLogical(e.moved));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(static_cast<double>(e.counts.fn)));
    Rf_setAttrib(out, R_NamesSymbol, labels);
    // Both shields end here, so the caller has to protect the list at once.
    return out;
}

}  // namespace

void RFunctionObserver::on_iteration(const RunIterationEvent& event) {
    // Protected because the call into R allocates.
    Rcpp::Shield<SEXP> list(iteration_list(event, n_));
    on_iteration_(static_cast<SEXP>(list));
}
