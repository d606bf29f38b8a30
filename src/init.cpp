// Library initialisation (the entry point R looks up when it loads the
// library, hence at the top of src/): the .Call routine table, no lookup of any other
// symbol by name, and the C-callables for other packages.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "r/ccallable.h"

extern "C" {
SEXP _Quorvel_dfo_newuoa_r(SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_ptr();
SEXP _Quorvel_trust_solve_c_rosenbrock_test(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_openmp_stress_test(SEXP, SEXP);
SEXP _Quorvel_steihaug_solve_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_r(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_check_numeric_output_test(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_lagrange_multiplier_test(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_solve_subproblem_test(SEXP, SEXP, SEXP, SEXP);
}

namespace {

const R_CallMethodDef call_routines[] = {
    {"_Quorvel_dfo_newuoa_r", reinterpret_cast<DL_FUNC>(&_Quorvel_dfo_newuoa_r), 3},
    {"_Quorvel_trust_ptr", reinterpret_cast<DL_FUNC>(&_Quorvel_trust_ptr), 0},
    {"_Quorvel_trust_solve_c_rosenbrock_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_solve_c_rosenbrock_test), 8},
    {"_Quorvel_trust_openmp_stress_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_openmp_stress_test), 2},
    {"_Quorvel_steihaug_solve_r", reinterpret_cast<DL_FUNC>(&_Quorvel_steihaug_solve_r), 6},
    {"_Quorvel_trust_solve_r", reinterpret_cast<DL_FUNC>(&_Quorvel_trust_solve_r), 11},
    {"_Quorvel_trust_check_numeric_output_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_check_numeric_output_test), 5},
    {"_Quorvel_trust_solve_lagrange_multiplier_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_solve_lagrange_multiplier_test), 6},
    {"_Quorvel_trust_solve_subproblem_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_solve_subproblem_test), 4},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Quorvel(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    trust_register_ccallable(dll);
}
