/*
 * Makes the client's C routines callable from R by registering them when the shared library is
 * loaded. A routine needs both a prototype, so that its address can be taken, and a table row
 * giving its R-visible name and argument count. R runs the init function once on loading, which
 * hands over the table and then closes off every other symbol.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

SEXP client_trust_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_trust_free_twice(void);
SEXP client_trust_invalid(SEXP);
SEXP client_trust_free_null(void);
SEXP client_dfo_free_null(void);
SEXP client_trust_asymmetric_threads(SEXP, SEXP);
SEXP client_bench_trust_rosenbrock(SEXP);
SEXP client_bench_trust_convex(SEXP, SEXP);
SEXP client_bench_dsyevd(SEXP, SEXP);
SEXP client_two_threads(SEXP, SEXP, SEXP);
SEXP client_ccallable(SEXP);
SEXP client_steihaug_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_steihaug_free_twice(void);
SEXP client_newuoa_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_newuoa_trace(SEXP, SEXP);
SEXP client_newuoa_cost(SEXP, SEXP);
SEXP client_bobyqa_solve(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP client_bobyqa_null_result(void);
SEXP client_dfo_free_twice(void);
SEXP client_bobyqa_cost(SEXP, SEXP);

/* R checks the number of arguments in a .Call against the count here, so a changed signature needs
   its row and prototype changed too. The all-null row ends the table, since no length is passed
   along with it. */
static const R_CallMethodDef call_routines[] = {
    {"client_trust_solve", (DL_FUNC) &client_trust_solve, 7},
    {"client_trust_free_twice", (DL_FUNC) &client_trust_free_twice, 0},
    {"client_trust_invalid", (DL_FUNC) &client_trust_invalid, 1},
    {"client_trust_free_null", (DL_FUNC) &client_trust_free_null, 0},
    {"client_dfo_free_null", (DL_FUNC) &client_dfo_free_null, 0},
    {"client_trust_asymmetric_threads", (DL_FUNC) &client_trust_asymmetric_threads, 2},
    {"client_bench_trust_rosenbrock", (DL_FUNC) &client_bench_trust_rosenbrock, 1},
    {"client_bench_trust_convex", (DL_FUNC) &client_bench_trust_convex, 2},
    {"client_bench_dsyevd", (DL_FUNC) &client_bench_dsyevd, 2},
    {"client_two_threads", (DL_FUNC) &client_two_threads, 3},
    {"client_ccallable", (DL_FUNC) &client_ccallable, 1},
    {"client_steihaug_solve", (DL_FUNC) &client_steihaug_solve, 6},
    {"client_steihaug_free_twice", (DL_FUNC) &client_steihaug_free_twice, 0},
    {"client_newuoa_solve", (DL_FUNC) &client_newuoa_solve, 7},
    {"client_newuoa_trace", (DL_FUNC) &client_newuoa_trace, 2},
    {"client_newuoa_cost", (DL_FUNC) &client_newuoa_cost, 2},
    {"client_bobyqa_solve", (DL_FUNC) &client_bobyqa_solve, 7},
    {"client_bobyqa_null_result", (DL_FUNC) &client_bobyqa_null_result, 0},
    {"client_dfo_free_twice", (DL_FUNC) &client_dfo_free_twice, 0},
    {"client_bobyqa_cost", (DL_FUNC) &client_bobyqa_cost, 2},
    {NULL, NULL, 0}};

/* R finds this function by its name, R_init_ followed by the library's name, so it must stay
   exported. */
void attribute_visible R_init_QuorvelClient(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    /* With dynamic lookup off, a routine left out of the table cannot be found by name in this
       library, even though it is linked in. */
    R_useDynamicSymbols(dll, FALSE);
}
