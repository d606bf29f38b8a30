// Workspace layout and the products with the model and with H that every
// procedure of the method needs.
#include "newuoa_internal.h"
#include "../linalg.h"

namespace newuoa {

void partition_workspace(State& st, int n, int npt, double* workspace) {
    st.n = n;
    st.npt = npt;
    st.nptm = npt - n - 1;
    st.ndim = npt + n;
    const Index nn = n, m = npt, ndim = st.ndim;
    double* p = workspace;
    auto take = [&p](Index count) {
        double* block = p;
        p += count;
        return block;
    };
    st.xbase = take(nn);
    st.xopt = take(nn);
    st.xnew = take(nn);
    st.xpt = take(m * nn);
    st.fval = take(m);
    st.gq = take(nn);
    st.hq = take(nn * (nn + 1) / 2);
    st.pq = take(m);
    st.bmat = take(ndim * nn);
    st.zmat = take(m * st.nptm);
    st.d = take(nn);
    st.vlag = take(ndim);
    st.wcheck = take(m);
    st.work = p;
    // What is left of (npt+13)(npt+n) + 3n(n+3)/2 doubles.
    const Index total = (m + 13) * ndim + 3 * nn * (nn + 3) / 2;
    st.work_size = total - (p - workspace);
}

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

void omega_column(const State& st, int t, double* out) {
    dfo::omega_column(st.npt, st.nptm, st.nu, st.zmat, t, out);
}

double omega_diagonal(const State& st, int t) {
    return dfo::omega_diagonal(st.npt, st.nptm, st.nu, st.zmat, t);
}

void hhat_times(const State& st, const double* vm, const double* vn, double* out, double* tmp) {
    const int m = st.npt, n = st.n;
    // Omega vm = Z S Z^T vm.
    dfo::row_dots(st.nptm, m, st.zmat, vm, tmp);
    for (int j = 0; j < st.nptm; ++j) tmp[j] = st.zsign(j) * tmp[j];
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    dfo::add_columns(m, st.nptm, st.zmat, tmp, out);
    // The Y-part: B_m vn on top, B_m^T vm + Upsilon vn below.
    double* lower = out + m;
    for (int i = 0; i < n; ++i) lower[i] = 0.0;
    if (vn != nullptr) dfo::add_row_dots(m, n, st.bmat, vn, out);
    for (int k = 0; k < m; ++k) {
        const double c = vm[k];
        if (c == 0.0) continue;
        dfo::add_scaled(n, c, st.brow(k), lower);
    }
    if (vn == nullptr) return;
    dfo::add_row_dots(n, n, st.brow(m), vn, lower);
}

double lagrange_values_and_beta(State& st, const double* d) {
    const int m = st.npt, n = st.n;
    double* yx = st.work;  // m: y_k^T x_opt, free again before hhat_times
    dfo::row_dots(m, n, st.xpt, d, st.wcheck);
    dfo::row_dots(m, n, st.xpt, st.xopt, yx);
    for (int k = 0; k < m; ++k) st.wcheck[k] = st.wcheck[k] * (yx[k] + 0.5 * st.wcheck[k]);
    hhat_times(st, st.wcheck, d, st.vlag, st.work);
    const double vhv = dot(m, st.wcheck, st.vlag) + dot(n, d, st.vlag + m);
    st.vlag[st.kopt] += 1.0;
    const double dx = dot(n, d, st.xopt);
    const double dsq = dot(n, d, d);
    // (1/2)|x_opt + d|^4 - w^T H w, rearranged so that the large terms of the
    // two parts cancel analytically instead of numerically.
    return dx * dx + dsq * (st.xoptsq + dx + dx + 0.5 * dsq) - vhv;
}

double predicted_change(State& st, const double* d) {
    const int n = st.n;
    double* mid = st.work;         // x_opt + d/2
    double* gmid = st.work + n;    // G (x_opt + d/2)
    for (int i = 0; i < n; ++i) mid[i] = st.xopt[i] + 0.5 * d[i];
    explicit_hessian_times(st, mid, gmid);
    return dot(n, st.gq, d) + dot(n, d, gmid) + dot(st.npt, st.pq, st.wcheck);
}

double Evaluator::operator()(const State& st, const double* displacement) {
    for (int i = 0; i < st.n; ++i) x[i] = st.xbase[i] + displacement[i];
    ++nf;
    flast = wrapper(x);
    return flast;
}

}  // namespace newuoa
