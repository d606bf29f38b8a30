// Small operations on the quadratic model of BOBYQA: products with its
// Hessian, its change along a step, and moving its gradient.
#include "state.h"
#include "../linalg.h"

#include <algorithm>

namespace bobyqa {

void model_hessian_times(const State& s, const double* v, double* out) {
    for (int i = 0; i < s.n; ++i) out[i] = 0.0;
    dfo::add_packed_times(s.n, s.hq, v, out);
    dfo::add_outer_times(s.n, s.npt, s.xpt, s.pq, v, out, dfo::ZeroWeights::skip);
}

double predicted_change(const State& s, const double* d, double* work) {
    model_hessian_times(s, d, work);
    double change = 0.0;
    for (int i = 0; i < s.n; ++i) change += d[i] * (s.gopt[i] + 0.5 * work[i]);
    return change;
}

// Main iteration, step 1 (Powell 2009, section 1): the gradient formed at
// displacement zero is moved to xopt with the explicit second derivatives
// and, once the implicit weights can be non-zero (after the initial set),
// with the implicit ones.
void gradient_to_best(State& s) {
    dfo::add_packed_times(s.n, s.hq, s.xopt, s.gopt);
    if (s.nf > s.npt)
        dfo::add_outer_times(s.n, s.npt, s.xpt, s.pq, s.xopt, s.gopt, dfo::ZeroWeights::include);
    s.gradient_at_base = false;
}

}  // namespace bobyqa
