// Small operations on the quadratic model of NEWUOA: products with its
// explicit part and with weighted sums of the points, and its change along
// a step.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

void explicit_hessian_times(const State& st, const double* v, double* out) {
    for (int i = 0; i < st.n; ++i) out[i] = 0.0;
    dfo::add_packed_times(st.n, st.hq, v, out);
}

void weighted_outer_times(const State& st, const double* c, const double* v, double* out) {
    for (int i = 0; i < st.n; ++i) out[i] = 0.0;
    dfo::add_outer_times(st.n, st.npt, st.xpt, c, v, out, dfo::ZeroWeights::skip);
}

// With the gradient held at xbase, the change from xopt to xopt + d is
// gq^T d + d^T hq (xopt + d/2) + sum_k pq_k w_k, w as in wcheck.
double predicted_change(State& st) {
    const int n = st.n;
    const double* d = st.d;
    double* mid = st.scratch.slice(0, n);   // xopt + d/2
    double* gmid = st.scratch.slice(n, n);  // hq (xopt + d/2)
    for (int i = 0; i < n; ++i) mid[i] = st.xopt[i] + 0.5 * d[i];
    explicit_hessian_times(st, mid, gmid);
    return dfo::dot(n, st.gq, d) + dfo::dot(n, d, gmid) + dfo::dot(st.npt, st.pq, st.wcheck);
}

}  // namespace newuoa
