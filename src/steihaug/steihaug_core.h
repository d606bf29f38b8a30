// The outer trust-region iteration of the Steihaug-Toint method: stop tests,
// curvature refresh, then up to maxInner trials of a truncated-CG step
// (steihaug_cg.h), each judged by the ratio of actual to predicted
// reduction.  It knows the objective only through steihaug::Objective and
// keeps no state beyond one call.
#ifndef QUORVEL_STEIHAUG_CORE_H
#define QUORVEL_STEIHAUG_CORE_H

#include "../run/interrupt.h"
#include "../run/observer.h"
#include "Quorvel.h"
#include "steihaug_objective.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace steihaug {

// One trial as the trace records it.
struct TraceEntry {
    int32_t iter;        // outer iteration, from 0
    double radius;       // radius the trial step was computed for
    double value;        // value at the current iterate
    double gradnorm;     // ||g|| at the current iterate
    double trialValue;   // NaN when no trial point was evaluated
    double preddiff;     // predicted reduction of the model
    double rho;          // actual / predicted reduction, NaN without trial
    double stepnorm;     // ||s||, NaN without trial
    int32_t accept;
    int32_t hitBoundary;
    int32_t cgIter;
};

// What a run leaves behind.  On a callback failure after the start, x, f
// and g are those of the last completed iteration.  `g` is empty when the
// very first evaluation failed.
struct Run {
    int32_t status = STEIHAUG_MAX_ITER;
    int32_t iterations = 0;
    std::vector<double> x;
    std::vector<double> g;
    double f = 0.0;
    double radius = 0.0;
    EvaluationCounts counts;
    std::vector<TraceEntry> trace;
    // The poll asked to stop; status and the rest are then partial.
    bool interrupted = false;
};

// The statuses that report convergence (TargetCost to SolverConverged).
inline bool converged_status(int32_t status) {
    return status >= STEIHAUG_TARGET_COST && status <= STEIHAUG_SOLVER_CONVERGED;
}

// Contract: n > 0, x0 holds n values, opts has passed first_invalid_option.
// Throws only what allocation, the callbacks or the observer throw.  A
// converged status is returned only with a finite value and gradient;
// otherwise the run ends with STEIHAUG_SOLVER_FAILED.  An observer, when
// given, hears of the start and of every trial (the event of each trial
// carries its outer iteration's number, from 1), whatever opts.trace says.
// A poll, when given, is asked before each outer iteration and each CG
// iteration (interrupt.h); when it asks to stop, the run returns at once
// with `interrupted` set.
Run run_trust_region(std::size_t n, const double* x0, Objective& objective,
                     const steihaug_options_t& opts, RunObserver* observer = nullptr,
                     RunInterrupt* interrupt = nullptr);

// What steihaug_solve_c does, with a poll: the C entry point passes none.
// *interrupted tells whether the poll stopped the run (the record is then
// filled as for a failed run, and means nothing).
int32_t solve_with_poll(int32_t n, const double* x0, steihaug_fn_t fn,
                        steihaug_hessvec_t hessvec, void* user, const steihaug_options_t* opts,
                        steihaug_result_t* result, RunInterrupt* interrupt, bool* interrupted);

}  // namespace steihaug

#endif
