// A reference to an R object that neither keeps it alive on its own nor
// carries it when serialised: an external pointer whose protected field is
// a weak reference keyed on the pointer itself.  The object stays alive
// while the pointer is reachable (a weak reference's value lives as long as
// its key), even when the object in turn reaches the pointer; R writes a
// weak reference without its contents, so a pointer read back refers to
// nothing.
#include "routines.h"

SEXP weak_reference_make(SEXP value) {
    Rcpp::Shield<SEXP> pointer(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    Rcpp::Shield<SEXP> reference(R_MakeWeakRef(pointer, value, R_NilValue, FALSE));
    R_SetExternalPtrProtected(pointer, reference);
    return pointer;
}

SEXP weak_reference_get(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP) return R_NilValue;
    SEXP reference = R_ExternalPtrProtected(pointer);
    if (TYPEOF(reference) != WEAKREFSXP) return R_NilValue;
    return R_WeakRefValue(reference);
}
