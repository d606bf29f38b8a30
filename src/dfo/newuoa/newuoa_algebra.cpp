// Workspace layout and the products with the model and with H that every
// procedure of the method needs.
#include "newuoa_internal.h"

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

double dot(int len, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < len; ++i) sum += a[i] * b[i];
    return sum;
}

void explicit_hessian_times(const State& st, const double* v, double* out) {
    const int n = st.n;
    for (int i = 0; i < n; ++i) out[i] = 0.0;
    Index ih = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j, ++ih) {
            out[i] += st.hq[ih] * v[j];
            out[j] += st.hq[ih] * v[i];
        }
        out[i] += st.hq[ih++] * v[i];
    }
}

void weighted_outer_times(const State& st, const double* c, const double* x, double* out) {
    const int n = st.n;
    for (int i = 0; i < n; ++i) out[i] = 0.0;
    for (int k = 0; k < st.npt; ++k) {
        if (c[k] == 0.0) continue;
        const double* y = st.point(k);
        const double scale = c[k] * dot(n, y, x);
        for (int i = 0; i < n; ++i) out[i] += scale * y[i];
    }
}

void model_hessian_times(const State& st, const double* v, double* out) {
    const int n = st.n;
    explicit_hessian_times(st, v, out);
    for (int k = 0; k < st.npt; ++k) {
        if (st.pq[k] == 0.0) continue;
        const double* y = st.point(k);
        const double scale = st.pq[k] * dot(n, y, v);
        for (int i = 0; i < n; ++i) out[i] += scale * y[i];
    }
}

void omega_column(const State& st, int t, double* out) {
    const int m = st.npt;
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    for (int j = 0; j < st.nptm; ++j) {
        const double* z = st.zcol(j);
        const double scale = st.zsign(j) * z[t];
        if (scale == 0.0) continue;
        for (int k = 0; k < m; ++k) out[k] += scale * z[k];
    }
}

double omega_diagonal(const State& st, int t) {
    double sum = 0.0;
    for (int j = 0; j < st.nptm; ++j) {
        const double z = st.zcol(j)[t];
        sum += st.zsign(j) * z * z;
    }
    return sum;
}

void hhat_times(const State& st, const double* vm, const double* vn, double* out, double* tmp) {
    const int m = st.npt, n = st.n;
    // Omega vm = Z S Z^T vm.
    for (int j = 0; j < st.nptm; ++j) tmp[j] = st.zsign(j) * dot(m, st.zcol(j), vm);
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    for (int j = 0; j < st.nptm; ++j) {
        if (tmp[j] == 0.0) continue;
        const double* z = st.zcol(j);
        for (int k = 0; k < m; ++k) out[k] += tmp[j] * z[k];
    }
    // The Y-part: B_m vn on top, B_m^T vm + Upsilon vn below.
    double* lower = out + m;
    for (int i = 0; i < n; ++i) lower[i] = 0.0;
    for (int k = 0; k < m; ++k) {
        const double* b = st.brow(k);
        if (vn != nullptr) out[k] += dot(n, b, vn);
        const double c = vm[k];
        if (c == 0.0) continue;
        for (int i = 0; i < n; ++i) lower[i] += c * b[i];
    }
    if (vn == nullptr) return;
    for (int i = 0; i < n; ++i) lower[i] += dot(n, st.brow(m + i), vn);
}

double lagrange_values_and_beta(State& st, const double* d) {
    const int m = st.npt, n = st.n;
    for (int k = 0; k < m; ++k) {
        const double* y = st.point(k);
        const double yd = dot(n, y, d);
        st.wcheck[k] = yd * (dot(n, y, st.xopt) + 0.5 * yd);
    }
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
