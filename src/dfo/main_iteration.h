// The shape of the main iteration both derivative-free methods share
// (Powell 2004, DAMTP 2004/NA05, section 1; Powell 2009, DAMTP 2009/NA06,
// section 1): a pass is a trust-region step, or a geometry step that
// improves the interpolation set, through a fixed sequence of named steps;
// rho falls when neither kind of step can make progress.  Each method's
// driver defines its Run (deriving from Iteration, with a member `st`, its
// State) and its own steps, named as in Step; what both do alike is here.
#ifndef QUORVEL_DFO_MAIN_ITERATION_H
#define QUORVEL_DFO_MAIN_ITERATION_H

#include "core_state.h"
#include "linalg.h"
#include "schedule.h"

#include <algorithm>
#include <cmath>

namespace dfo {

// What the current pass is: a trust-region step, a short trust-region step
// (too short to evaluate), or a geometry step.
enum class PassKind { trust_region, short_step, geometry };

// The steps a pass goes through; each step names the one that follows.
enum class Step {
    trust_region,  // the trust-region step, short or not
    shift,         // move the base point when the step is small
    geometry,      // the geometry step for a far point
    lagrange,      // Lagrange values, beta, and what depends on them
    evaluate,      // evaluation, radius, updates
    far_point,     // a far point to move
    resolution,    // whether to keep the resolution
    reduce_rho,    // next resolution, or the end
    end
};

// What the main iteration carries from step to step in both methods.
struct Iteration {
    int code = 0;                        // raw exit code once the run ends
    PassKind pass = PassKind::trust_region;
    int knew = -1;                       // the point the new one replaces
    int nfsav = 0;                       // evaluations at the latest large step or rho change
    int itest = 0;                       // successive minimum-norm test successes
    double ratio = 0.0;                  // actual over predicted reduction
    double errors[3] = {0.0, 0.0, 0.0};  // |F - Q| of the latest three evaluations, newest last
    double dsq = 0.0;                    // |d|^2 of the step, or adelt^2 of a geometry step
    double radius = 0.0;                 // the radius the pass's step was computed for
    double dnorm = 0.0;                  // min(delta, |d|) of the latest trust-region step
    double crvmin = 0.0;                 // curvature estimate of that step
    double adelt = 0.0;                  // radius of the geometry step
    double beta = 0.0;                   // of the updating formula for the new point

    void record_error(double model_error) {
        errors[0] = errors[1];
        errors[1] = errors[2];
        errors[2] = std::fabs(model_error);
    }
};

// The base point moves to the best point when the step is small against
// the best point's displacement, so that the displacements stay small
// (Powell 2004, section 6; Powell 2009, section 6).
template <class Run>
Step shift_base(Run& r) {
    if (r.dsq <= 1.0e-3 * r.st.xoptsq) base_shift(r.st);
    return r.pass == PassKind::geometry ? Step::geometry : Step::lagrange;
}

// The iterate of the pass, placed as it was evaluated, for an event; events
// are reported between procedures, when no scratch is in use.
template <class Run>
const double* iterate(Run& r) {
    double* point = r.st.scratch.slice(0, r.st.n);
    place_point(r.st, r.st.point(r.st.kopt), point);
    return point;
}

// Tells the run's observer about a pass that evaluated a trial point, before
// the set moves to it: the radius the step was computed for, its length,
// the model's predicted change, the ratio of actual to predicted change
// (run_no_value() where there is none: a geometry step, a failed trial, a
// step that did not reduce the model), and whether the trial becomes the
// iterate.
template <class Run>
void report_trial(Run& r, double f, double vquad, double ratio, bool accepted) {
    if (!r.st.eval->observed()) return;
    RunIterationEvent event;
    event.step = r.pass == PassKind::geometry ? RunStepKind::geometry_step : RunStepKind::model_step;
    event.trial = r.st.eval->point();
    event.trial_value = f;
    event.radius = r.radius;
    event.step_norm = std::sqrt(dot(r.st.n, r.st.d, r.st.d));
    event.predicted_change = vquad;
    event.ratio = ratio;
    event.accepted = accepted;
    event.moved = accepted;
    report_iteration(r.st, event, iterate(r));
}

// Tells the observer about an iteration without a trial point (a rescue,
// whose evaluations are reported one by one, or a reduction of rho): the
// radius after it.
template <class Run>
void report_without_trial(Run& r, RunStepKind step) {
    if (!r.st.eval->observed()) return;
    RunIterationEvent event;
    event.step = step;
    event.radius = r.st.delta;
    report_iteration(r.st, event, iterate(r));
}

// The first resolution and radius, rhobeg.
inline void start_resolution(CoreState& st) {
    st.rho = st.rhobeg;
    st.delta = st.rhobeg;
    if (st.rho <= st.rhoend) st.eval->reached_final_resolution();
}

// The next resolution (schedule.h), or the end: at rhoend a short step
// still pending is evaluated first.
template <class Run>
Step reduce_resolution(Run& r) {
    CoreState& st = r.st;
    if (st.rho > st.rhoend) {
        const Resolution reduced = next_resolution(st.rho, st.rhoend);
        st.rho = reduced.rho;
        st.delta = reduced.delta;
        r.ratio = reduced.ratio;
        if (st.rho <= st.rhoend) st.eval->reached_final_resolution();
        trace_resolution(st);
        report_without_trial(r, RunStepKind::no_step);
        r.nfsav = st.nf();
        return Step::trust_region;
    }
    if (r.pass == PassKind::short_step) return Step::evaluate;
    r.code = 0;
    return Step::end;
}

// A trial at which F was NaN or infinite.  It stays out of the
// interpolation set, so the model never sees the value, and the radius
// shrinks to half the failed step (to rho when that is within 1.5 rho):
// the next step is shorter, away from where F failed.  After a
// trust-region step the pass goes on as after a step that failed to
// reduce F (ratio -1): the far-point test follows.  After a geometry step
// a new pass starts, or, when the radius is already rho and the trial
// before failed as well, rho is reduced: the far point cannot be replaced
// at this resolution.  So the run cannot repeat a failed trial for good:
// without a change of the set, failures make the radius smaller, and at
// radius rho a second failure in a row makes rho smaller.
template <class Run>
Step failed_trial(Run& r, double f) {
    CoreState& st = r.st;
    report_trial(r, f, run_no_value(), run_no_value(), false);
    const double length = std::min(st.delta, std::sqrt(dot(st.n, st.d, st.d)));
    st.delta = 0.5 * length;
    if (st.delta <= 1.5 * st.rho) st.delta = st.rho;
    if (r.pass == PassKind::trust_region) {
        r.ratio = -1.0;
        return Step::far_point;
    }
    return st.delta == st.rho && st.eval->failed_twice() ? Step::reduce_rho : Step::trust_region;
}

// Runs passes from `step` until one ends the run.  The method's own steps
// are found in its namespace (that of Run).
template <class Run>
void run_passes(Run& r, Step step) {
    while (step != Step::end) {
        switch (step) {
        case Step::trust_region: step = trust_region_pass(r); break;
        case Step::shift: step = shift_base(r); break;
        case Step::geometry: step = geometry_step(r); break;
        case Step::lagrange: step = lagrange_step(r); break;
        case Step::evaluate: step = evaluate_step(r); break;
        case Step::far_point: step = far_point_test(r); break;
        case Step::resolution: step = resolution_test(r); break;
        case Step::reduce_rho: step = reduce_resolution(r); break;
        case Step::end: break;
        }
    }
}

// The answer: the latest evaluated point when the method may return it
// (latest_allowed) and its value is finite and below the best one (the
// evaluator's point still holds it), otherwise the best point, placed as it
// was evaluated.  Writes the final trace lines and returns the answer's
// value.
template <class Run>
double answer(Run& r, bool latest_allowed) {
    CoreState& st = r.st;
    double f = st.fopt();
    const double latest = st.eval->latest();
    if (latest_allowed && std::isfinite(latest) && latest < f) {
        f = latest;
    } else {
        place_point(r.st, st.xopt, st.eval->point());
    }
    st.eval->calfun().trace_return(f, st.nf(), st.eval->point());
    return f;
}

// The run's raw exit code once its non-finite values are taken into
// account: a run whose start value was not finite, or one that converged
// although a trial failed at the final resolution after the latest
// improvement, has not found a minimum; it ends with kDfoNonFiniteCode.
template <class Run>
int final_code(const Run& r) {
    const Evaluator& eval = *r.st.eval;
    if (!eval.finite_seen() || (r.code == 0 && eval.blocked())) return kDfoNonFiniteCode;
    return r.code;
}

}  // namespace dfo

#endif
