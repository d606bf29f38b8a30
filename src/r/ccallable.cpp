// One table drives both the registration and trust_ptr, so the two can
// never disagree on names or order.
#include "ccallable.h"

#include "Quorvel.h"

#include <Rcpp.h>

namespace {

// DL_FUNC is R's generic function pointer type, so the casts below erase each signature and a
// caller must cast back to the exact prototype before calling.
struct CCallable {
    const char* name;
    DL_FUNC function;
};

const CCallable c_callables[] = {
    {"trust_solve_c", reinterpret_cast<DL_FUNC>(&trust_solve_c)},
    {"trust_result_free", reinterpret_cast<DL_FUNC>(&trust_result_free)},
    {"bobyqa_solve_c", reinterpret_cast<DL_FUNC>(&bobyqa_solve_c)},
    {"newuoa_solve_c", reinterpret_cast<DL_FUNC>(&newuoa_solve_c)},
    {"dfo_result_free", reinterpret_cast<DL_FUNC>(&dfo_result_free)},
    {"steihaug_solve_c", reinterpret_cast<DL_FUNC>(&steihaug_solve_c)},
    {"steihaug_result_free", reinterpret_cast<DL_FUNC>(&steihaug_result_free)},
};

// Array size over element size, 7 for the rows above, so a new row resizes trust_ptr's list by
// itself.
const int n_c_callables = sizeof(c_callables) / sizeof(c_callables[0]);

}  // namespace

void trust_register_ccallable(DllInfo* /* dll */) {
    for (const CCallable& entry : c_callables)
        R_RegisterCCallable("Quorvel", entry.name, entry.function);
}

SEXP trust_ptr() {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n_c_callables));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n_c_callables));
    for (int i = 0; i < n_c_callables; ++i) {
        // Each new pointer and string goes straight into a protected vector, so neither needs a
        // PROTECT of its own.
        SET_VECTOR_ELT(list, i, R_MakeExternalPtrFn(c_callables[i].function, R_NilValue, R_NilValue));
        SET_STRING_ELT(names, i, Rf_mkChar(c_callables[i].name));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    // Balances the two PROTECTs above; the list leaves unprotected, so a caller must protect it
    // before allocating again.
    UNPROTECT(2);
    return list;
}
