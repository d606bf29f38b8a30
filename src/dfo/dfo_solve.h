// The solve sequence both derivative-free entry points share: defaults,
// argument checks, working copies, one zero-filled workspace, the core run
// through the evaluation wrapper, and the finishing step.  No exception
// leaves dfo_solve.
#ifndef QUORVEL_DFO_SOLVE_H
#define QUORVEL_DFO_SOLVE_H

#include "dfo_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

// Zero-filled block of doubles released with free().
struct DfoWorkspace {
    struct FreeDeleter {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double, FreeDeleter> block;

    explicit DfoWorkspace(int64_t count) {
        const size_t entries = count < 1 ? 1 : static_cast<size_t>(count);
        if (static_cast<uint64_t>(entries) > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
        block.reset(static_cast<double*>(std::calloc(entries, sizeof(double))));
        if (!block) throw std::bad_alloc();
    }
    double* data() const { return block.get(); }
};

// Options used when the caller passes none: npt = n + 2, rhobeg from the
// start point's largest coordinate, rhoend = 1e-6 rhobeg, no trace, 10000
// evaluations.  Returns false when no defaults can be formed (x0 null or
// n <= 0).
inline bool dfo_default_options(int n, const double* x0, dfo_options_t& opts) {
    if (x0 == nullptr || n <= 0) return false;
    const int64_t n64 = n;
    int64_t npt = std::min<int64_t>(n64 + 2, 2 * n64);
    npt = std::max<int64_t>(npt, n64 + 2);
    npt = std::min<int64_t>(npt, (n64 + 1) * (n64 + 2) / 2);
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(x0[i]));
    opts.npt = static_cast<int>(npt);
    opts.rhobeg = std::min(0.95, 0.2 * largest);
    opts.rhoend = 1e-6 * opts.rhobeg;
    opts.iprint = 0;
    opts.maxfun = 10000;
    opts.print_fn = nullptr;
    opts.print_data = nullptr;
    return true;
}

inline int dfo_invalid(int n, dfo_result_t* result) {
    dfo_result_zero(result);
    result->n = n;
    result->status = DFO_INVALID_ARGUMENTS;
    return DFO_INVALID_ARGUMENTS;
}

// run_core(opts, x, workspace, wrapper) runs a core on the working point x
// (start on entry, answer on exit) and returns its DfoOutcome; it may
// allocate further working vectors (std::bad_alloc is reported as -4).
// workspace_size(n, npt) gives the core's workspace length in doubles; it
// is asked only for an npt the cores accept, since the cores refuse any
// other before touching the workspace.  A run stopped by non-finite values
// is not evaluated again: fval is the value the run found at its answer.
// admissible(x) says whether the answer may be evaluated (BOBYQA: inside
// the box); an answer that may not is returned unevaluated, with fval NaN.
// An answer with a non-finite coordinate is never evaluated either: the
// run ends as if the core had asked for that point (-2).
// observer: passed to the evaluation wrapper (null for the C entry points).
template <typename RunCore, typename Admissible>
int dfo_solve(int n, const double* x0, dfo_calfun_t calfun, void* user,
              const dfo_options_t* opts, dfo_result_t* result, RunCore run_core,
              int64_t (*workspace_size)(int64_t n, int64_t npt), Admissible admissible,
              RunObserver* observer = nullptr) {
    if (result == nullptr) return DFO_INVALID_ARGUMENTS;
    dfo_options_t defaults;
    if (opts == nullptr) {
        if (!dfo_default_options(n, x0, defaults)) return dfo_invalid(n, result);
        opts = &defaults;
    }
    if (n < 0 || (n != 0 && x0 == nullptr) || calfun == nullptr || !(opts->rhobeg > 0.0) ||
        !(opts->rhoend > 0.0))
        return dfo_invalid(n, result);

    DfoCalfun wrapper(calfun, user, n, opts->iprint, opts->print_fn, opts->print_data, observer);
    dfo_result_zero(result);
    result->n = n;
    try {
        DfoWorkspace x(n);
        if (n > 0) std::copy(x0, x0 + n, x.data());
        const DfoWorkspace workspace(dfo_npt_in_range(n, opts->npt) ? workspace_size(n, opts->npt)
                                                                   : 1);
        const DfoOutcome outcome = run_core(*opts, x.data(), workspace.data(), wrapper);
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(x.data()[i])) throw DfoAbort{DFO_NONFINITE_X};
        if (outcome.code == kDfoNonFiniteCode)
            return dfo_finish_without_call(n, x.data(), outcome.code, outcome.value, wrapper, result);
        if (!admissible(x.data()))
            return dfo_finish_without_call(n, x.data(), outcome.code,
                                           std::numeric_limits<double>::quiet_NaN(), wrapper, result);
        return dfo_finish(n, x.data(), outcome.code, wrapper, result);
    } catch (const DfoAbort& abort) {
        dfo_result_free(result);
        result->n = n;
        result->status = abort.status;
        result->feval = wrapper.nfeval;
    } catch (const std::bad_alloc&) {
        dfo_result_free(result);
        result->n = n;
        result->status = DFO_OUT_OF_MEMORY;
    } catch (...) {
        const int ierr = result->ierr;
        dfo_result_free(result);
        result->n = n;
        result->ierr = ierr;
        result->status = DFO_INTERNAL_ERROR;
        result->feval = wrapper.nfeval;
    }
    return result->status;
}

// The solves behind bobyqa_solve_c and newuoa_solve_c, which pass no
// observer; the package's R layer passes its own.  Same contract as the
// entry points (Quorvel.h).
namespace bobyqa {
int solve(int n, const double* x0, const double* lower, const double* upper,
          dfo_calfun_t calfun, void* user, const dfo_options_t* opts, dfo_result_t* result,
          RunObserver* observer);
}
namespace newuoa {
int solve(int n, const double* x0, dfo_calfun_t calfun, void* user, const dfo_options_t* opts,
          dfo_result_t* result, RunObserver* observer);
}

#endif
