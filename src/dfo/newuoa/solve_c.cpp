// C entry point of NEWUOA.
#include "../dfo_solve.h"
#include "core.h"

// Adapts the NEWUOA core to the shared dfo_solve driver: both solve entry points end there, with
// the core run and the workspace size handed over as callables.
int64_t newuoa::workspace_size(int64_t n, int64_t npt) {
    // One of n and n + 3 is even, so the halving is exact: n = 2, npt = 5 gives 18*7 + 15 = 141
    // doubles.
    return (npt + 13) * (npt + n) + 3 * n * (n + 3) / 2;
}

int newuoa::solve(int n, const double* x0, dfo_calfun_t calfun, void* user,
                  const dfo_options_t* opts, dfo_result_t* result, RunObserver* observer) {
    auto run = [n](const dfo_options_t& o, double* x, double* workspace, DfoCalfun& wrapper) {
        return newuoa::run_core(n, o, x, workspace, wrapper);
    };
    // The method is unconstrained, so the predicate holds for every point.
    auto anywhere = [](const double*) { return true; };
    return dfo_solve(n, x0, calfun, user, opts, result, run, &newuoa::workspace_size,
                     anywhere, observer);
}

extern "C" int newuoa_solve_c(int n, const double* x0, dfo_calfun_t calfun, void* user,
                              const dfo_options_t* opts, dfo_result_t* result) {
    return newuoa::solve(n, x0, calfun, user, opts, result, nullptr);
}
