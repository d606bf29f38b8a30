// Library initialisation, the entry point R looks up when it loads the
// library (hence at the top of src/): the table of .Call routines, no lookup
// of any other symbol by name, and the C-callables for other packages.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "r/ccallable.h"

extern "C" {
// These declarations repeat the definitions of the wrappers. With C linkage the parameter list is
// not part of the symbol, so a wrong number of SEXPs here would still link; a new routine needs
// its definition, its declaration and its table row kept in step.
SEXP _Quorvel_bounded_solve_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_dfo_bobyqa_r(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_dfo_newuoa_r(SEXP, SEXP, SEXP);
SEXP _Quorvel_dfo_kernel_test(SEXP, SEXP);
SEXP _Quorvel_solver_openmp_stress_test(SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_solver_c_api_edge_test();
SEXP _Quorvel_steihaug_solve_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_minimise_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                               SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_check_numeric_output_test(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_lagrange_multiplier_test(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_subproblem_test(SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_model_step_test(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_ptr();
SEXP _Quorvel_trust_solve_c_rosenbrock_test(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_openmp_stress_test(SEXP, SEXP);
SEXP _Quorvel_weak_reference_make(SEXP);
SEXP _Quorvel_weak_reference_get(SEXP);
}

namespace {

// Builds one row from a single identifier: the text R looks up, the address, and the argument
// count R checks before a .Call. The count is typed by hand and must equal the number of SEXP
// parameters, 11 for _Quorvel_trust_solve_r.
#define QUORVEL_ROUTINE(name, nargs) {#name, reinterpret_cast<DL_FUNC>(&name), nargs}

const R_CallMethodDef call_routines[] = {
    QUORVEL_ROUTINE(_Quorvel_bounded_solve_r, 8),
    QUORVEL_ROUTINE(_Quorvel_dfo_bobyqa_r, 5),
    QUORVEL_ROUTINE(_Quorvel_dfo_newuoa_r, 3),
    QUORVEL_ROUTINE(_Quorvel_dfo_kernel_test, 2),
    QUORVEL_ROUTINE(_Quorvel_solver_openmp_stress_test, 4),
    QUORVEL_ROUTINE(_Quorvel_solver_c_api_edge_test, 0),
    QUORVEL_ROUTINE(_Quorvel_steihaug_solve_r, 6),
    QUORVEL_ROUTINE(_Quorvel_trust_solve_r, 11),
    QUORVEL_ROUTINE(_Quorvel_trust_minimise_r, 15),
    QUORVEL_ROUTINE(_Quorvel_trust_check_numeric_output_test, 5),
    QUORVEL_ROUTINE(_Quorvel_trust_solve_lagrange_multiplier_test, 6),
    QUORVEL_ROUTINE(_Quorvel_trust_solve_subproblem_test, 4),
    QUORVEL_ROUTINE(_Quorvel_trust_model_step_test, 5),
    QUORVEL_ROUTINE(_Quorvel_trust_ptr, 0),
    QUORVEL_ROUTINE(_Quorvel_trust_solve_c_rosenbrock_test, 8),
    QUORVEL_ROUTINE(_Quorvel_trust_openmp_stress_test, 2),
    QUORVEL_ROUTINE(_Quorvel_weak_reference_make, 1),
    QUORVEL_ROUTINE(_Quorvel_weak_reference_get, 1),
    {nullptr, nullptr, 0}};

#undef QUORVEL_ROUTINE

}  // namespace

// R finds this function by its name, R_init_ followed by the library's name, so renaming it would
// leave the table unregistered.
extern "C" void R_init_Quorvel(DllInfo* dll) {
    // The null arguments stand for the .C, .Fortran and .External tables, which this library does
    // not fill.
    R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    trust_register_ccallable(dll);
}
