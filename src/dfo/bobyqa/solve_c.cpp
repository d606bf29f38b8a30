// C entry point of BOBYQA.
#include "../dfo_solve.h"
#include "core.h"

#include <limits>

int64_t bobyqa::workspace_size(int64_t n, int64_t npt) {
    return (npt + 5) * (npt + n) + 3 * n * (n + 5) / 2;
}

int bobyqa::solve(int n, const double* x0, const double* lower, const double* upper,
                  dfo_calfun_t calfun, void* user, const dfo_options_t* opts,
                  dfo_result_t* result, RunObserver* observer) {
    auto run = [n, lower, upper](const dfo_options_t& o, double* x, double* workspace,
                                      DfoCalfun& wrapper) {
        // Missing bounds are infinite; the caller's arrays are never written.
        DfoWorkspace lo(n), hi(n);
        for (int i = 0; i < n; ++i) {
            lo.data()[i] = lower != nullptr ? lower[i] : -std::numeric_limits<double>::infinity();
            hi.data()[i] = upper != nullptr ? upper[i] : std::numeric_limits<double>::infinity();
        }
        return bobyqa::run_core(n, o, x, lo.data(), hi.data(), workspace, wrapper);
    };
    // A start refused before any evaluation (npt out of range, bounds too
    // close) comes back as given, possibly outside the box, where the
    // objective must not be called.
    auto inside_box = [n, lower, upper](const double* x) {
        for (int i = 0; i < n; ++i) {
            if (lower != nullptr && !(x[i] >= lower[i])) return false;
            if (upper != nullptr && !(x[i] <= upper[i])) return false;
        }
        return true;
    };
    return dfo_solve(n, x0, calfun, user, opts, result, run, &bobyqa::workspace_size,
                     inside_box, observer);
}

extern "C" int bobyqa_solve_c(int n, const double* x0, const double* lower, const double* upper,
                              dfo_calfun_t calfun, void* user, const dfo_options_t* opts,
                              dfo_result_t* result) {
    return bobyqa::solve(n, x0, lower, upper, calfun, user, opts, result, nullptr);
}
