/*
 * Decides whether the run ends by trying groups of tests in turn. The first status found wins, and
 * later groups then neither run nor update their references. A negative tolerance or limit
 * switches its test off. The gradient reference stays fixed once set, while the step and cost
 * references move along from check to check.
 */
#include "steihaug_stop.h"

#include "steihaug_vector.h"

#include <algorithm>
#include <cmath>

namespace steihaug {

// The options are held by reference and must outlive this object.
StopTests::StopTests(const steihaug_options_t& opts, std::size_t n) : opts_(opts), n_(n) {}

int32_t StopTests::check(const double* x, double f, const double* g, double f_best,
                         const EvaluationCounts& counts) {
    int32_t status = evaluation_limits(counts);
    if (status != CONTINUE) return status;
    if (opts_.hasTargetCost != 0 && opts_.targetCost >= f_best) return STEIHAUG_TARGET_COST;
    status = gradient_tests(g);
    if (status != CONTINUE) return status;
    status = step_tests(x);
    if (status != CONTINUE) return status;
    return cost_tests(f);
}

int32_t StopTests::evaluation_limits(const EvaluationCounts& counts) const {
    // A count can jump past its limit between two checks, hence >= and not equality. A limit of 0
    // stops at the first check.
    if (opts_.maxCostEvals >= 0 && counts.fn >= opts_.maxCostEvals) return STEIHAUG_MAX_COST_EVALS;
    if (opts_.maxGradEvals >= 0 && counts.gr >= opts_.maxGradEvals)
        return STEIHAUG_MAX_GRADIENT_EVALS;
    return CONTINUE;
}

// Squared norms are compared, so no square root is taken.  The relative
// reference is the first iterate whose gradient norm is finite.
int32_t StopTests::gradient_tests(const double* g) {
    if (!(opts_.gradTol >= 0.0 || opts_.relGradTol >= 0.0)) return CONTINUE;
    const double q = squared_norm(g, n_);
    if (!std::isfinite(q)) return CONTINUE;
    if (opts_.gradTol >= 0.0 && opts_.gradTol * opts_.gradTol >= q)
        return STEIHAUG_GRADIENT_TOLERANCE;
    if (opts_.relGradTol >= 0.0) {
        // On the check that sets the reference, q is compared with its own multiple, so the test
        // holds at once for a zero gradient or a tolerance of 1 or more.
        if (!have_first_gradient_) {
            first_gradient_sq_ = q;
            have_first_gradient_ = true;
        }
        if (opts_.relGradTol * opts_.relGradTol * first_gradient_sq_ >= q)
            return STEIHAUG_RELATIVE_GRADIENT_TOLERANCE;
    }
    return CONTINUE;
}

// The previous point is replaced before testing, so each check compares
// consecutive outer iterations; an iteration that did not move gives d = 0.
int32_t StopTests::step_tests(const double* x) {
    if (!(opts_.stepTol >= 0.0 || opts_.relStepTol >= 0.0)) return CONTINUE;
    // The first check has no step to measure and only stores the point.
    if (!have_previous_x_) {
        previous_x_.assign(x, x + n_);
        have_previous_x_ = true;
        return CONTINUE;
    }
    const double d = distance(x, previous_x_.data(), n_);
    // The distance must be taken before this copy, which would make it zero.
    std::copy(x, x + n_, previous_x_.begin());
    if (!std::isfinite(d)) return CONTINUE;
    // With a tolerance of 0 this still holds when x did not move.
    if (opts_.stepTol >= 0.0 && opts_.stepTol >= d) return STEIHAUG_PARAM_TOLERANCE;
    if (opts_.relStepTol >= 0.0) {
        // The bound follows the new point: relStepTol = 0.001 and a norm of 200 accept a step up
        // to 0.2.
        const double xnorm = norm(x, n_);
        // relStepTol * ||x|| without overflowing when ||x|| does.
        const double bound = std::isfinite(xnorm) ? opts_.relStepTol * xnorm
                                                  : scaled_norm(opts_.relStepTol, x, n_);
        if (bound >= d) return STEIHAUG_RELATIVE_PARAM_TOLERANCE;
    }
    return CONTINUE;
}

// A non-finite value breaks both difference chains: they restart from the
// next finite value.
int32_t StopTests::cost_tests(double f) {
    if (!(opts_.costTol >= 0.0 || opts_.relCostTol >= 0.0)) return CONTINUE;
    if (!std::isfinite(f)) {
        // Clearing the flags is enough, as the old values are not read until they are set again.
        have_previous_f_ = false;
        have_reference_f_ = false;
        return CONTINUE;
    }
    if (opts_.costTol >= 0.0) {
        if (have_previous_f_ && opts_.costTol >= std::fabs(previous_f_ - f))
            return STEIHAUG_COST_TOLERANCE;
        previous_f_ = f;
        have_previous_f_ = true;
    }
    // The allowed change scales with the older value: with relCostTol = 0.01 and a reference of
    // 200 the bound is 2, so 198.5 ends the run, while 197 becomes the next reference.
    if (opts_.relCostTol >= 0.0) {
        if (!have_reference_f_) {
            reference_f_ = f;
            have_reference_f_ = true;
        } else if (opts_.relCostTol * std::fabs(reference_f_) >= std::fabs(reference_f_ - f)) {
            return STEIHAUG_RELATIVE_COST_TOLERANCE;
        } else {
            reference_f_ = f;
        }
    }
    return CONTINUE;
}

}  // namespace steihaug
