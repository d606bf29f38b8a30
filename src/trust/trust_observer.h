// How the exact trust-region engine reports to a RunObserver (observer.h):
// an evaluator wrapper that counts the evaluations and reports each one,
// and the events of the start and of each iteration.  Without an observer
// they only count.
#ifndef QUORVEL_TRUST_OBSERVER_H
#define QUORVEL_TRUST_OBSERVER_H

#include "../run/observer.h"
#include "trust_types.h"

#include <cstdint>

inline RunStepKind trust_run_step_kind(trust_steptype_t type) {
    switch (type) {
    case TRUST_STEP_NEWTON: return RunStepKind::newton;
    case TRUST_STEP_EASY_EASY: return RunStepKind::easy_easy;
    case TRUST_STEP_HARD_EASY: return RunStepKind::hard_easy;
    case TRUST_STEP_HARD_HARD: return RunStepKind::hard_hard;
    }
    return RunStepKind::no_step;
}

// Wraps the engine's evaluator (same contract, see trust_core.h): counts
// every evaluation, failed ones included, and reports those that gave a
// value when the observer asks for evaluations.
template <typename Evaluator>
class TrustObservedEvaluator {
public:
    TrustObservedEvaluator(Evaluator& evaluator, RunObserver* observer)
        : evaluator_(evaluator), observer_(observer),
          report_(observer != nullptr && observer->wants_evaluations()) {}

    int operator()(const arma::Col<double>& x, TrustEvalOutput& out) {
        const int code = evaluator_(x, out);
        ++count_;
        if (report_ && code != 2) {
            RunEvaluationEvent event;
            event.count = count_;
            event.point = x.memptr();
            event.value = out.value;
            observer_->on_evaluation(event);
        }
        return code;
    }

    int64_t count() const { return count_; }

private:
    Evaluator& evaluator_;
    RunObserver* observer_;
    bool report_;
    int64_t count_ = 0;
};

// Each evaluation gives value, gradient and Hessian at once.
inline RunCounts trust_run_counts(int64_t evaluations) {
    RunCounts counts;
    counts.fn = counts.gr = counts.hess = evaluations;
    return counts;
}

// Iteration 0: the start point x0 and its value, before any step.
inline void trust_notify_start(RunObserver* observer, const arma::Col<double>& x0, double value,
                               double radius, int64_t evaluations) {
    if (observer == nullptr) return;
    RunIterationEvent event;
    event.point = x0.memptr();
    event.value = value;
    event.radius = radius;
    event.counts = trust_run_counts(evaluations);
    observer->on_iteration(event);
}

// What one iteration did, in the evaluator's sign and the engine's
// coordinates: the step p (scaled) from x to xtry, computed for `radius`.
struct TrustIterationReport {
    int iteration;
    const arma::Col<double>& x;
    double value;
    const arma::Col<double>& xtry;
    double trial_value;
    double radius;
    double ratio;
    double predicted_change;
    const arma::Col<double>& step;
    trust_steptype_t step_type;
    bool accepted;
    bool moved;
    int64_t evaluations;
};

inline void trust_notify_iteration(RunObserver* observer, const TrustIterationReport& r) {
    if (observer == nullptr) return;
    RunIterationEvent event;
    event.iteration = r.iteration;
    event.point = r.x.memptr();
    event.value = r.value;
    event.trial = r.xtry.memptr();
    event.trial_value = r.trial_value;
    event.radius = r.radius;
    event.ratio = r.ratio;
    event.predicted_change = r.predicted_change;
    event.step_norm = arma::norm(r.step, 2);
    event.step = trust_run_step_kind(r.step_type);
    event.accepted = r.accepted;
    event.moved = r.moved;
    event.counts = trust_run_counts(r.evaluations);
    observer->on_iteration(event);
}

#endif
