/*
 * Checks the option fields one by one and returns the name of the first that breaks its rule as a
 * string literal, which the caller must not free.
 */
#include "steihaug_options.h"

#include <cmath>

namespace steihaug {

namespace {

// A tolerance is either switched off (negative, -Inf included) or finite.
bool valid_tolerance(double tol) {
    return tol < 0.0 || std::isfinite(tol);
}

}  // namespace

const char* first_invalid_option(const steihaug_options_t& o) {
    // Comparisons are written so that NaN fails them.
    if (!(o.rinit > 0.0)) return "rinit";
    // Only the sign is tested, so +Inf passes here, as it does for rinit.
    if (!(o.rmax > 0.0)) return "rmax";
    if (!(o.eta >= 0.0 && o.eta < 0.25)) return "eta";
    if (!(o.maxInner > 0)) return "maxInner";
    if (!(o.cgMaxit >= 0)) return "cgMaxit";
    if (!(std::isfinite(o.kappa) && o.kappa >= 0.0 && o.kappa < 1.0)) return "kappa";
    if (!(std::isfinite(o.theta) && o.theta >= 0.0)) return "theta";
    if (!(o.maxit >= 0)) return "maxit";
    // A target that is switched off is not examined, so the field may then hold NaN.
    if (o.hasTargetCost != 0 && !std::isfinite(o.targetCost)) return "targetCost";
    if (!valid_tolerance(o.gradTol)) return "gradTol";
    if (!valid_tolerance(o.relGradTol)) return "relGradTol";
    if (!valid_tolerance(o.stepTol)) return "stepTol";
    if (!valid_tolerance(o.relStepTol)) return "relStepTol";
    if (!valid_tolerance(o.costTol)) return "costTol";
    if (!valid_tolerance(o.relCostTol)) return "relCostTol";
    return nullptr;
}

}  // namespace steihaug
