// What a minimiser reports while it runs.  Every engine (exact trust region,
// truncated CG, BOBYQA, NEWUOA) takes an optional RunObserver and tells it,
// once per iteration, what happened: the iterate, its value, the trial
// point and its value, the radius, the step's kind, whether it was
// accepted and the evaluations made so far; and, when the observer asks,
// once per evaluation of the objective.  Trace lines, the history of
// evaluations and the per-iteration record are all built from these events,
// so nothing outside an engine re-derives what it decided.
//
// Contract for engines:
//   - A null observer costs nothing but the test for null; the C entry
//     points pass none, so their runs are unchanged by this interface.
//   - Iteration 0 is the start: one event with the start point, its value,
//     the initial radius and the step kind RunStepKind::start, emitted
//     after the start has been evaluated and before any step.
//   - Then one event per iteration, in order, after the trial point was
//     evaluated and the step decided, before the engine moves to the trial.
//   - on_evaluation is called only when wants_evaluations() returns true,
//     after each evaluation of the objective's value, with the value the
//     objective returned (before any replacement of a non-finite value).
//   - Points and values are in the coordinates and units the engine works
//     in (for example a problem scaled by its caller, or the negated
//     objective of a maximisation); an observer that knows how its problem
//     was set up converts them.  Pointers are valid only during the call.
//   - Whatever an observer throws passes through the engine as an
//     exception of the objective would.  Observers run on the thread that
//     runs the engine.
// This header uses no R facility: engines include it.
#ifndef QUORVEL_RUN_OBSERVER_H
#define QUORVEL_RUN_OBSERVER_H

#include <cstdint>
#include <limits>

// What produced an iteration's trial point.  The numbering is internal; the
// names (run_step_kind_name) are what users see in the record.
enum class RunStepKind : int32_t {
    start = 0,              // iteration 0: the start point, no step
    newton,                 // exact trust region: the interior Newton step
    easy_easy,              // exact trust region: boundary step, easy case
    hard_easy,              // exact trust region: near the hard case, solved as easy
    hard_hard,              // exact trust region: the hard case
    cg_converged,           // truncated CG: the residual test held inside the region
    cg_boundary,            // truncated CG: the step left the region and was cut
    cg_negative_curvature,  // truncated CG: non-positive curvature, step to the boundary
    cg_iteration_limit,     // truncated CG: its iteration cap was reached inside
    no_step,                // no trial point: zero gradient or a model without decrease
    model_step,             // derivative-free: minimiser of the model in the trust region
    geometry_step,          // derivative-free: a step that improves the interpolation set
    rescue                  // BOBYQA: the interpolation set was rebuilt
};

const int32_t run_step_kind_count = 13;

// The name users see in the record and the trace.
inline const char* run_step_kind_name(RunStepKind kind) {
    switch (kind) {
    case RunStepKind::start: return "start";
    case RunStepKind::newton: return "Newton";
    case RunStepKind::easy_easy: return "easy-easy";
    case RunStepKind::hard_easy: return "hard-easy";
    case RunStepKind::hard_hard: return "hard-hard";
    case RunStepKind::cg_converged: return "cg-converged";
    case RunStepKind::cg_boundary: return "cg-boundary";
    case RunStepKind::cg_negative_curvature: return "cg-negative-curvature";
    case RunStepKind::cg_iteration_limit: return "cg-limit";
    case RunStepKind::no_step: return "none";
    case RunStepKind::model_step: return "model";
    case RunStepKind::geometry_step: return "geometry";
    case RunStepKind::rescue: return "rescue";
    }
    return "unknown";
}

// Calls of the user's functions made so far (a method leaves at zero what it
// does not call).
struct RunCounts {
    int64_t fn = 0;
    int64_t gr = 0;
    int64_t hess = 0;
    int64_t hessvec = 0;
};

// The value of a field a method does not have.
constexpr double run_no_value() { return std::numeric_limits<double>::quiet_NaN(); }

// One iteration.  Fields a method does not have stay NaN (or -1, or null).
struct RunIterationEvent {
    int32_t iteration = 0;           // 0 for the start, then 1, 2, ...
    const double* point = nullptr;   // the iterate the step was taken from (n values)
    double value = run_no_value();   // at point
    const double* trial = nullptr;   // the trial point (n values); null when none was evaluated
    double trial_value = run_no_value();
    double radius = run_no_value();  // the trust-region radius the step was computed for
    // Derivative-free methods: the lower bound rho on the radius.
    double resolution = run_no_value();
    double ratio = run_no_value();   // actual change over predicted change
    // The model's predicted change, in the sign of a minimisation (negative
    // for a predicted decrease).
    double predicted_change = run_no_value();
    double step_norm = run_no_value();
    RunStepKind step = RunStepKind::start;
    bool accepted = false;           // the engine's acceptance flag for this iteration
    // Whether the iterate became the trial point.  Usually the same as
    // `accepted`; the exact trust region keeps its flag from the iteration
    // before when a run ends on a trial no lower than the iterate.
    bool moved = false;
    RunCounts counts;                // after this iteration's evaluations
    double gradient_norm = run_no_value();  // at point, where the method has the gradient
    int32_t inner_iterations = -1;   // iterations of an inner solver (truncated CG)
};

// One evaluation of the objective's value.
struct RunEvaluationEvent {
    int64_t count = 0;               // this evaluation's number, from 1
    const double* point = nullptr;   // n values
    double value = run_no_value();   // as the objective returned it
};

class RunObserver {
public:
    virtual ~RunObserver() = default;

    virtual void on_iteration(const RunIterationEvent& event) = 0;

    // Evaluation events cost a call per evaluation: engines ask first.
    virtual bool wants_evaluations() const { return false; }
    virtual void on_evaluation(const RunEvaluationEvent& /* event */) {}
};

#endif
