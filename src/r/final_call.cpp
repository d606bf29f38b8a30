/*
 * Spots a repeated point by its hash, wraps a call so that a failure comes back as a value, and
 * stores that value in the guard.
 */
#include "final_call.h"

#include <cstring>

uint64_t point_hash(const double* x, int n) {
    // FNV-1a over the bytes of the coordinates.
    uint64_t h = 14695981039346656037ULL;
    for (int i = 0; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        // Takes the low byte first by shifting, so the hash doesn't depend on the machine's byte
        // order.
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
    // insert().second is false for a hash already present, so a repeat gives true.
    return !seen_.insert(last_).second;
}

bool FinalCallWatch::failed(SEXP value) const {
    if (!Rf_inherits(value, "condition") ||
        !(Rf_inherits(value, "error") || Rf_inherits(value, "interrupt")))
        return false;
    Rf_defineVar(Rf_install("condition"), value, guard_);
    return true;
}

SEXP final_call_wrap(SEXP call) {
    SEXP try_catch = PROTECT(Rf_findFun(Rf_install("tryCatch"), R_BaseEnv));
    SEXP identity = PROTECT(Rf_findFun(Rf_install("identity"), R_BaseEnv));
    SEXP wrapped = PROTECT(Rf_lang4(try_catch, call, identity, identity));
    // CDDR skips tryCatch and call, reaching the first identity; the next cell holds the second.
    SET_TAG(CDDR(wrapped), Rf_install("error"));
    SET_TAG(CDR(CDDR(wrapped)), Rf_install("interrupt"));
    UNPROTECT(3);
    return wrapped;
}
