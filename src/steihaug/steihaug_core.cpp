#include "steihaug_core.h"

#include "steihaug_cg.h"
#include "steihaug_stop.h"
#include "steihaug_vector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace steihaug {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// "The poll asked to stop": distinct from every status code and CONTINUE.
constexpr int32_t INTERRUPTED = INT32_MIN + 1;

// Hessian mode: products with the dense Hessian stored at the iterate.
class DenseCurvature : public Curvature {
public:
    DenseCurvature(const std::vector<double>& H, std::size_t n) : H_(H), n_(n) {}
    bool apply(const double* v, double* out) override {
        dense_product(H_.data(), v, out, n_);
        return true;
    }

private:
    const std::vector<double>& H_;
    std::size_t n_;
};

// Product mode: every product is one Hessian-vector callback at x.
class ProductCurvature : public Curvature {
public:
    ProductCurvature(Objective& objective, const std::vector<double>& x)
        : objective_(objective), x_(x) {}
    bool apply(const double* v, double* out) override {
        return objective_.hessian_times(x_.data(), v, out);
    }

private:
    Objective& objective_;
    const std::vector<double>& x_;
};

// Predicted reduction of the quadratic model, -(g's) - s'Hs/2, with Hs
// already formed (Steihaug 1983, sec. 2: the model m(s) = g's + s'Hs/2).
double predicted_reduction(const double* g, const double* s, const double* Hs, std::size_t n) {
    double gs = -0.0, sHs = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        gs += g[i] * s[i];
        sHs += s[i] * Hs[i];
    }
    return -gs - 0.5 * sHs;
}

// Classical radius rule (Steihaug 1983, sec. 4): shrink to a quarter of
// the step on a poor or meaningless ratio, double (up to rmax) on a very
// good ratio whose step was cut by the boundary; interior steps never
// enlarge the region.
double updated_radius(double radius, double ratio, double stepnorm, bool hit_boundary,
                      double rmax) {
    if (ratio < 0.25 || !std::isfinite(ratio)) return 0.25 * stepnorm;
    if (ratio > 0.75 && hit_boundary) return std::min(2.0 * radius, rmax);
    return radius;
}

// f and every element of g are finite.
bool finite_point(double f, const std::vector<double>& g) {
    if (!std::isfinite(f)) return false;
    for (double gi : g)
        if (!std::isfinite(gi)) return false;
    return true;
}

// The trial point x + s and ||s||, in one pass.
double trial_point(const double* x, const double* s, double* x_trial, std::size_t n) {
    double ss = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x_trial[i] = x[i] + s[i];
        ss += s[i] * s[i];
    }
    return std::sqrt(ss);
}

// The kind of step a CG stop gives, for the observer.
RunStepKind step_kind(const CgStep& step) {
    if (step.zero_gradient || step.nonfinite_curvature) return RunStepKind::no_step;
    if (step.negative_curvature) return RunStepKind::cg_negative_curvature;
    if (step.hit_boundary) return RunStepKind::cg_boundary;
    if (step.reached_cap) return RunStepKind::cg_iteration_limit;
    return RunStepKind::cg_converged;
}

RunCounts run_counts(const EvaluationCounts& counts) {
    RunCounts out;
    out.fn = counts.fn;
    out.gr = counts.gr;
    out.hess = counts.hess;
    out.hessvec = counts.hessvec;
    return out;
}

// Iteration 0 for the observer: the start point, before any trial.
void notify_start(RunObserver* observer, const Run& run, std::size_t n, const Objective& objective) {
    if (observer == nullptr) return;
    RunIterationEvent event;
    event.point = run.x.data();
    event.value = run.f;
    event.radius = run.radius;
    event.gradient_norm = norm(run.g.data(), n);
    event.counts = run_counts(objective.counts());
    observer->on_iteration(event);
}

class TrustRegionIteration {
public:
    TrustRegionIteration(std::size_t n, Objective& objective, const steihaug_options_t& opts,
                         Run& run, RunObserver* observer, RunInterrupt* interrupt)
        : n_(n), objective_(objective), opts_(opts), run_(run), observer_(observer),
          interrupt_(interrupt), stops_(opts, n), cg_(n), x_trial_(n), g_trial_(n), Hs_(n) {}

    // Outer iterations until a stop test, the iteration limit, a failure or
    // a stop request (INTERRUPTED).
    int32_t iterate() {
        for (;;) {
            if (run_interrupt_requested(interrupt_)) return INTERRUPTED;
            const int32_t stop =
                stops_.check(run_.x.data(), run_.f, run_.g.data(), f_best_, objective_.counts());
            if (stop != CONTINUE) return stop;
            if (!objective_.product_mode() && !refresh_hessian()) return STEIHAUG_FN_FAILED;
            bool moved = false;
            const int32_t ended = trials(moved);
            if (ended != CONTINUE) return ended;
            ++run_.iterations;
            if (moved) {
                run_.x.swap(x_trial_);
                run_.g.swap(g_trial_);
                run_.f = f_trial_;
            }
            f_best_ = std::fmin(f_best_, run_.f);
            if (run_.iterations >= opts_.maxit) return STEIHAUG_MAX_ITER;
        }
    }

    void set_best(double f) { f_best_ = f; }

private:
    // The n*n buffer is allocated at the first refresh, not before: a run that
    // stops at its first check never needs it, and must not fail for want of it.
    bool refresh_hessian() {
        if (hessian_.empty()) hessian_.resize(n_ * n_);
        return objective_.hessian(run_.x.data(), hessian_.data());
    }

    // Up to maxInner trials from the current iterate; the CG restarts from
    // scratch with each new radius.  Sets `moved` when a trial is accepted
    // (its point, value and gradient are then in the trial buffers).
    int32_t trials(bool& moved) {
        const bool reporting = opts_.trace != 0 || observer_ != nullptr;
        const double gamma = reporting ? norm(run_.g.data(), n_) : NaN;
        const int32_t cap = opts_.cgMaxit > 0 ? opts_.cgMaxit : static_cast<int32_t>(n_);
        DenseCurvature dense(hessian_, n_);
        ProductCurvature products(objective_, run_.x);
        Curvature& curvature = objective_.product_mode() ? static_cast<Curvature&>(products)
                                                         : static_cast<Curvature&>(dense);

        for (int32_t trial = 0; trial < opts_.maxInner; ++trial) {
            const double radius = run_.radius;
            const CgStep step = truncated_cg(run_.g.data(), n_, radius, cap, opts_.kappa,
                                             opts_.theta, curvature, cg_, interrupt_);
            if (step.interrupted) return INTERRUPTED;
            if (step.product_failed) return STEIHAUG_HESSVEC_FAILED;
            if (step.zero_gradient) {
                record({run_.iterations, radius, run_.f, gamma, NaN, 0.0, NaN, NaN, 0, 0, 0},
                       step, false);
                return STEIHAUG_SOLVER_CONVERGED;
            }
            const double* s = cg_.s.data();
            if (!curvature.apply(s, Hs_.data())) return STEIHAUG_HESSVEC_FAILED;
            const double pred = predicted_reduction(run_.g.data(), s, Hs_.data(), n_);
            // A model with a non-finite curvature predicts nothing, even when
            // the product with this step happens to be finite (a zero step
            // would otherwise pass for "no decrease possible").
            const bool usable = std::isfinite(pred) && !step.nonfinite_curvature;
            if (!usable || pred <= 0.0) {
                record({run_.iterations, radius, run_.f, gamma, NaN, pred, NaN, NaN, 0,
                        step.hit_boundary ? 1 : 0, step.iterations},
                       step, false);
                return usable ? STEIHAUG_SOLVER_CONVERGED : STEIHAUG_SOLVER_FAILED;
            }
            const double stepnorm = trial_point(run_.x.data(), s, x_trial_.data(), n_);
            if (!objective_.value(x_trial_.data(), &f_trial_)) return STEIHAUG_FN_FAILED;
            const double ratio = (run_.f - f_trial_) / pred;
            run_.radius = updated_radius(radius, ratio, stepnorm, step.hit_boundary, opts_.rmax);
            const bool accept = ratio > opts_.eta;
            record({run_.iterations, radius, run_.f, gamma, f_trial_, pred, ratio, stepnorm,
                    accept ? 1 : 0, step.hit_boundary ? 1 : 0, step.iterations},
                   step, true);
            if (accept) {
                if (!objective_.gradient(x_trial_.data(), g_trial_.data()))
                    return STEIHAUG_FN_FAILED;
                moved = true;
                return CONTINUE;
            }
        }
        return CONTINUE;
    }

    // Into the record's trace when it is kept, and to the observer.
    // `evaluated`: the trial point (in x_trial_) was evaluated.
    void record(const TraceEntry& entry, const CgStep& step, bool evaluated) {
        if (opts_.trace != 0) run_.trace.push_back(entry);
        if (observer_ != nullptr) notify(entry, step, evaluated);
    }

    void notify(const TraceEntry& entry, const CgStep& step, bool evaluated) {
        RunIterationEvent event;
        event.iteration = entry.iter + 1;
        event.point = run_.x.data();
        event.value = entry.value;
        if (evaluated) {
            event.trial = x_trial_.data();
            event.trial_value = entry.trialValue;
            event.ratio = entry.rho;
            event.step_norm = entry.stepnorm;
        }
        event.radius = entry.radius;
        event.predicted_change = -entry.preddiff;
        event.step = step_kind(step);
        event.accepted = entry.accept != 0;
        event.moved = event.accepted;
        event.counts = run_counts(objective_.counts());
        event.gradient_norm = entry.gradnorm;
        event.inner_iterations = entry.cgIter;
        observer_->on_iteration(event);
    }

    std::size_t n_;
    Objective& objective_;
    const steihaug_options_t& opts_;
    Run& run_;
    RunObserver* observer_;
    RunInterrupt* interrupt_;
    StopTests stops_;
    CgWorkspace cg_;
    std::vector<double> hessian_;  // row-major, Hessian mode only
    std::vector<double> x_trial_, g_trial_, Hs_;
    double f_trial_ = 0.0;
    double f_best_ = 0.0;
};

}  // namespace

Run run_trust_region(std::size_t n, const double* x0, Objective& objective,
                     const steihaug_options_t& opts, RunObserver* observer,
                     RunInterrupt* interrupt) {
    Run run;
    run.x.assign(x0, x0 + n);
    run.g.assign(n, 0.0);
    run.radius = opts.rinit;
    if (!objective.value_and_gradient(run.x.data(), &run.f, run.g.data())) {
        run.status = STEIHAUG_FN_FAILED;
        run.f = NaN;
        run.g.clear();
    } else if (opts.maxit <= 0) {
        notify_start(observer, run, n, objective);
        run.status = STEIHAUG_MAX_ITER;
    } else {
        notify_start(observer, run, n, objective);
        TrustRegionIteration iteration(n, objective, opts, run, observer, interrupt);
        iteration.set_best(run.f);
        run.status = iteration.iterate();
        if (run.status == INTERRUPTED) {
            run.interrupted = true;
            run.status = STEIHAUG_SOLVER_FAILED;
        }
        // A stop test can hold where the value or the gradient is not finite
        // (a NaN start value rejects every trial, and the step test then
        // sees no move).  That point is no answer, so the run failed.
        if (converged_status(run.status) && !finite_point(run.f, run.g))
            run.status = STEIHAUG_SOLVER_FAILED;
    }
    run.counts = objective.counts();
    return run;
}

}  // namespace steihaug
