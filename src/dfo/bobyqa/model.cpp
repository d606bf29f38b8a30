// Small operations on the quadratic model of BOBYQA: its change along a
// step, and moving its gradient.
#include "state.h"
#include "../linalg.h"

namespace bobyqa {

double predicted_change(const State& st, double* work) {
    const double* d = st.d;
    dfo::model_hessian_times(st, d, work);
    double change = 0.0;
    for (int i = 0; i < st.n; ++i) change += d[i] * (st.gopt[i] + 0.5 * work[i]);
    return change;
}

// Main iteration, step 1 (Powell 2009, section 1): the gradient formed at
// displacement zero is moved to xopt with the explicit second derivatives
// and, once the implicit weights can be non-zero (after the initial set),
// with the implicit ones.
void gradient_to_best(State& st) {
    dfo::add_packed_times(st.n, st.hq, st.xopt, st.gopt);
    if (st.nf() > st.npt)
        dfo::add_outer_times(st.n, st.npt, st.xpt, st.pq, st.xopt, st.gopt, dfo::ZeroWeights::include);
    st.gradient_at_base = false;
}

}  // namespace bobyqa
