// The evaluation of F for one derivative-free run: the one path from a
// core to the run's evaluation wrapper (DfoCalfun), which counts, checks
// and traces every call.
#ifndef QUORVEL_DFO_EVALUATOR_H
#define QUORVEL_DFO_EVALUATOR_H

#include "dfo_common.h"

namespace dfo {

// Contract: x is the caller's working point of n doubles; the cores write
// each trial point there and call evaluate(), so that x always holds the
// latest evaluated point.  The count of the run is the wrapper's: every
// call is counted once, also one that aborts the run.  The budget is
// max(maxfun, 1) evaluations (both methods evaluate the start at least).
class Evaluator {
public:
    Evaluator(DfoCalfun& calfun, double* x, int maxfun)
        : calfun_(calfun), x_(x), limit_(maxfun > 1 ? maxfun : 1) {}

    double* point() const { return x_; }
    int count() const { return calfun_.nfeval; }
    bool budget_left() const { return calfun_.nfeval < limit_; }

    // F at point(); DfoAbort from the wrapper passes through.
    double evaluate() {
        latest_ = calfun_(x_);
        return latest_;
    }

    // The value of the latest evaluation (0 before any).
    double latest() const { return latest_; }

    DfoCalfun& calfun() const { return calfun_; }

    // Whether the run has an observer: events are built only then.
    bool observed() const { return calfun_.observer != nullptr; }

    // Passes the next iteration event to the observer, numbered from 0 (the
    // start); the wrapper fills in the count of evaluations.
    void report(RunIterationEvent& event) {
        event.iteration = iteration_++;
        calfun_.report_iteration(event);
    }

private:
    DfoCalfun& calfun_;
    double* x_;
    int limit_;
    double latest_ = 0.0;
    int iteration_ = 0;
};

}  // namespace dfo

#endif
