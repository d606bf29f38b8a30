#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

SEXP client_trust_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_trust_free_twice(void);
SEXP client_steihaug_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_steihaug_free_twice(void);

static const R_CallMethodDef call_routines[] = {
    {"client_trust_solve", (DL_FUNC) &client_trust_solve, 7},
    {"client_trust_free_twice", (DL_FUNC) &client_trust_free_twice, 0},
    {"client_steihaug_solve", (DL_FUNC) &client_steihaug_solve, 6},
    {"client_steihaug_free_twice", (DL_FUNC) &client_steihaug_free_twice, 0},
    {NULL, NULL, 0}};

void attribute_visible R_init_QuorvelClient(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
