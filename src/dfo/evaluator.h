// The evaluation of F for one derivative-free run: the one path from a
// core to the run's evaluation wrapper (DfoCalfun), which counts, checks
// and traces every call, and the record of what the values were.
#ifndef QUORVEL_DFO_EVALUATOR_H
#define QUORVEL_DFO_EVALUATOR_H

#include "dfo_common.h"

#include <cmath>

namespace dfo {

// Contract: x is the caller's working point of n doubles; the cores write
// each trial point there and call evaluate(), so that x always holds the
// latest evaluated point.  The count of the run is the wrapper's: every
// call is counted once, also one that aborts the run.  The budget is
// max(maxfun, 1) evaluations (both methods evaluate the start at least).
//
// A value that is NaN or infinite (either sign: the cores minimise, and
// -Inf is no more a usable value than +Inf) is a failed evaluation.  The
// evaluator keeps the least and largest finite values, from which the
// barrier value is formed, and whether a failure at the final resolution
// has followed the latest improvement of the least value: then the run
// could not go on because of non-finite values.
class Evaluator {
public:
    Evaluator(DfoCalfun& calfun, double* x, int maxfun)
        : calfun_(calfun), x_(x), limit_(maxfun > 1 ? maxfun : 1) {}

    double* point() const { return x_; }
    int count() const { return calfun_.nfeval; }
    bool budget_left() const { return calfun_.nfeval < limit_; }

    // F at point(), as the objective returned it; DfoAbort from the wrapper
    // passes through.
    double evaluate() {
        latest_ = calfun_(x_);
        previous_failed_ = latest_failed_;
        latest_failed_ = !std::isfinite(latest_);
        if (!latest_failed_) {
            if (!finite_seen_ || latest_ < least_) {
                least_ = latest_;
                blocked_ = false;
            }
            if (!finite_seen_ || latest_ > largest_) largest_ = latest_;
            finite_seen_ = true;
        } else if (final_resolution_) {
            blocked_ = true;
        }
        return latest_;
    }

    // The value of the latest evaluation (0 before any).
    double latest() const { return latest_; }

    // Whether any evaluation so far gave a finite value.
    bool finite_seen() const { return finite_seen_; }

    // Whether the latest two evaluations both failed.
    bool failed_twice() const { return latest_failed_ && previous_failed_; }

    // What stands in for a non-finite value where a method must give every
    // point of its set a value (the initial set, BOBYQA's rescue): above
    // every finite value so far by their range, so that the model rises
    // toward the failed point without being swamped by a huge number
    // (the range of one value is its modulus, or 1 for zero).  The caller
    // promises finite_seen().
    double barrier() const {
        double rise = largest_ - least_;
        if (!(rise > 0.0)) rise = std::fabs(largest_);
        if (!(rise > 0.0)) rise = 1.0;
        const double value = largest_ + rise;
        return std::isfinite(value) ? value : largest_;
    }

    // f when it is finite, else the barrier.
    double value_for_set(double f) const { return std::isfinite(f) ? f : barrier(); }

    // Called when rho reaches rhoend; failures count as blocking from then.
    void reached_final_resolution() { final_resolution_ = true; }

    // Whether a failed evaluation at the final resolution came after the
    // latest improvement of the least finite value.
    bool blocked() const { return blocked_; }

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
    bool finite_seen_ = false;
    bool latest_failed_ = false;
    bool previous_failed_ = false;
    double least_ = 0.0;
    double largest_ = 0.0;
    bool final_resolution_ = false;
    bool blocked_ = false;
};

}  // namespace dfo

#endif
