/*
 * Turns R values into C settings and C arrays into R vectors for the client's .Call routines, and
 * supplies a test objective with exact derivatives.
 */
#include <string.h>

#include <R_ext/Rdynload.h>

#include "client.h"

/* A non-empty list must carry names, since the loop reads one per element; the first match wins. */
SEXP client_list_get(SEXP list, const char* name) {
    SEXP names = getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
        if (!strcmp(CHAR(STRING_ELT(names, i)), name)) return VECTOR_ELT(list, i);
    return R_NilValue;
}

/* The vector comes back unprotected, so the caller must store or protect it before allocating
   again. */
SEXP client_doubles(const double* values, int count) {
    if (values == NULL) return R_NilValue;
    SEXP out = allocVector(REALSXP, count);
    if (count > 0) memcpy(REAL(out), values, sizeof(double) * count);
    return out;
}

SEXP client_ints(const int32_t* values, int count) {
    if (values == NULL) return R_NilValue;
    SEXP out = allocVector(INTSXP, count);
    for (int i = 0; i < count; ++i) INTEGER(out)[i] = values[i];
    return out;
}

/* R_GetCCallable("Quorvel", name) as an external pointer, for comparing
 * with what Quorvel's trust_ptr() hands out. */
SEXP client_ccallable(SEXP name) {
    DL_FUNC fn = R_GetCCallable("Quorvel", CHAR(STRING_ELT(name, 0)));
    return R_MakeExternalPtrFn(fn, R_NilValue, R_NilValue);
}

/* A setting missing from the list is looked up as R NULL and so becomes NA. */
void client_dfo_options(SEXP list, dfo_options_t* opts) {
    opts->npt = asInteger(client_list_get(list, "npt"));
    opts->rhobeg = asReal(client_list_get(list, "rhobeg"));
    opts->rhoend = asReal(client_list_get(list, "rhoend"));
    opts->iprint = asInteger(client_list_get(list, "iprint"));
    opts->maxfun = asInteger(client_list_get(list, "maxfun"));
}

/* At (-1.2, 1), d = -0.44, so the value is 24.2, g = (-215.6, -88) and h = (1330, 480, 480, 200). */
double client_rosenbrock(const double* x, double* g, double* h) {
    double a = x[0], b = x[1], d = b - a * a;
    g[0] = -400.0 * a * d - 2.0 * (1.0 - a);
    g[1] = 200.0 * d;
    h[0] = 1200.0 * a * a - 400.0 * b + 2.0;
    h[1] = h[2] = -400.0 * a;
    h[3] = 200.0;
    return 100.0 * d * d + (1.0 - a) * (1.0 - a);
}
