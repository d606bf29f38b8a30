// The output check every trust-region evaluation passes through.
#include "trust_types.h"

#include <cmath>
#include <limits>

namespace {

// A count of 0 returns true without reading the pointer, which is why evaluate_checked can pass a
// one-element dummy when n is 0.
bool all_finite(const double* values, long count) {
    const double largest = std::numeric_limits<double>::max();
    for (long k = 0; k < count; ++k) {
        // The negated comparison matters: NaN compares false with everything, so it is rejected
        // here along with both infinities, whereas a plain "> largest" would let it through.
        if (!(std::fabs(values[k]) <= largest)) return false;
    }
    return true;
}

}  // namespace

// The first broken rule sets message and ends the check; on success message is left untouched. The
// value is in the caller's own sign, so find_minimum decides which infinity is refused.
bool trust_check_numeric_output(double value, const double* gradient,
                                const double* hessian, int n,
                                bool find_minimum, std::string& message) {
    if (std::isnan(value)) {
        message = "objfun returned value that is NA or NaN";
        return false;
    }
    if (value == -std::numeric_limits<double>::infinity() && find_minimum) {
        message = "objfun returned -Inf value in minimization";
        return false;
    }
    if (value == std::numeric_limits<double>::infinity() && !find_minimum) {
        message = "objfun returned +Inf value in maximization";
        return false;
    }
    // An infinity in the permitted direction marks an infeasible point; it
    // needs no derivatives.
    if (!std::isfinite(value)) return true;
    // Reached only with a finite value, so a value-only evaluation, passed with null pointers,
    // fails here.
    if (gradient == nullptr) {
        message = "objfun returned list without component 'gradient' when value is finite";
        return false;
    }
    if (!all_finite(gradient, n)) {
        message = "objfun returned gradient not having all elements finite";
        return false;
    }
    if (hessian == nullptr) {
        message = "objfun returned list without component 'hessian' when value is finite";
        return false;
    }
    // Both triangles are checked: n = 3 reads 9 values.
    if (!all_finite(hessian, static_cast<long>(n) * n)) {
        message = "objfun returned hessian not having all elements finite";
        return false;
    }
    return true;
}
