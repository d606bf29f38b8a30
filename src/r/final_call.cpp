#include "final_call.h"

#include <cstring>

uint64_t point_hash(const double* x, int n) {
    // FNV-1a over the bytes of the coordinates.
    uint64_t h = 14695981039346656037ULL;
    for (int i = 0; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        for (int b = 0; b < 8; ++b) {
            h ^= (bits >> (8 * b)) & 0xffU;
            h *= 1099511628211ULL;
        }
    }
    return h;
}

bool FinalCallWatch::begin(const double* x, int n) {
    if (!active()) return false;
    last_ = point_hash(x, n);
    const bool repeated = !seen_.insert(last_).second;
    if (repeated) set_final(true);
    return repeated;
}

void FinalCallWatch::end() {
    if (flagged_) set_final(false);
}

// Defining a variable may allocate, hence the unwind protection.
void FinalCallWatch::set_final(bool value) {
    static SEXP final_symbol = Rf_install("final");
    SEXP guard = guard_;
    Rcpp::unwindProtect([guard, value]() -> SEXP {
        SEXP flag = PROTECT(Rf_ScalarLogical(value ? 1 : 0));
        Rf_defineVar(final_symbol, flag, guard);
        UNPROTECT(1);
        return R_NilValue;
    });
    flagged_ = value;
}
