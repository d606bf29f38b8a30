// Products with the quadratic model and its change along a step.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

double dot(int len, const double* a, const double* b) { return dfo::dot(len, a, b); }

void explicit_hessian_times(const State& st, const double* v, double* out) {
    for (int i = 0; i < st.n; ++i) out[i] = 0.0;
    dfo::add_packed_times(st.n, st.hq, v, out);
}

void weighted_outer_times(const State& st, const double* c, const double* x, double* out) {
    for (int i = 0; i < st.n; ++i) out[i] = 0.0;
    dfo::add_outer_times(st.n, st.npt, st.xpt, c, x, out, dfo::ZeroWeights::skip);
}

void model_hessian_times(const State& st, const double* v, double* out) {
    explicit_hessian_times(st, v, out);
    dfo::add_outer_times(st.n, st.npt, st.xpt, st.pq, v, out, dfo::ZeroWeights::skip);
}

double predicted_change(State& st, const double* d) {
    const int n = st.n;
    double* mid = st.work.slice(0, n);   // x_opt + d/2
    double* gmid = st.work.slice(n, n);  // G (x_opt + d/2)
    for (int i = 0; i < n; ++i) mid[i] = st.xopt[i] + 0.5 * d[i];
    explicit_hessian_times(st, mid, gmid);
    return dot(n, st.gq, d) + dot(n, d, gmid) + dot(st.npt, st.pq, st.wcheck);
}

}  // namespace newuoa
