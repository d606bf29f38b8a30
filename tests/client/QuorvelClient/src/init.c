#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

SEXP client_trust_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_trust_free_twice(void);
SEXP client_bobyqa_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_bobyqa_null_result(void);
SEXP client_dfo_free_twice(void);
SEXP client_bobyqa_cost(SEXP, SEXP);

static const R_CallMethodDef call_routines[] = {
    {"client_trust_solve", (DL_FUNC) &client_trust_solve, 7},
    {"client_trust_free_twice", (DL_FUNC) &client_trust_free_twice, 0},
    {"client_bobyqa_solve", (DL_FUNC) &client_bobyqa_solve, 7},
    {"client_bobyqa_null_result", (DL_FUNC) &client_bobyqa_null_result, 0},
    {"client_dfo_free_twice", (DL_FUNC) &client_dfo_free_twice, 0},
    {"client_bobyqa_cost", (DL_FUNC) &client_bobyqa_cost, 2},
    {NULL, NULL, 0}};

void attribute_visible R_init_QuorvelClient(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
