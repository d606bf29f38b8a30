// Library initialisation: the .Call routine table, no lookup of any other
// symbol by name, and the C-callables for other packages.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "ccallable.h"

extern "C" {
SEXP _Quorvel_dfo_bobyqa_r(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_ptr();
SEXP _Quorvel_trust_solve_c_rosenbrock_test(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Quorvel_trust_openmp_stress_test(SEXP, SEXP);
}

namespace {

const R_CallMethodDef call_routines[] = {
    {"_Quorvel_dfo_bobyqa_r", reinterpret_cast<DL_FUNC>(&_Quorvel_dfo_bobyqa_r), 5},
    {"_Quorvel_trust_ptr", reinterpret_cast<DL_FUNC>(&_Quorvel_trust_ptr), 0},
    {"_Quorvel_trust_solve_c_rosenbrock_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_solve_c_rosenbrock_test), 8},
    {"_Quorvel_trust_openmp_stress_test",
     reinterpret_cast<DL_FUNC>(&_Quorvel_trust_openmp_stress_test), 2},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Quorvel(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    trust_register_ccallable(dll);
}
