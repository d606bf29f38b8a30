// Products with the factored inverse interpolation matrix, and the
// Lagrange-function values and beta of a new point.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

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

void lagrange_gradient(const State& st, int t, double* omega, double* gradient) {
    omega_column(st, t, omega);
    weighted_outer_times(st, omega, st.xopt, gradient);
    const double* bt = st.brow(t);
    for (int i = 0; i < st.n; ++i) gradient[i] += bt[i];
}

double lagrange_values_and_beta(State& st, const double* d) {
    const int m = st.npt, n = st.n;
    double* yx = st.work.slice(0, m);  // y_k^T x_opt, free again before hhat_times
    dfo::row_dots(m, n, st.xpt, d, st.wcheck);
    dfo::row_dots(m, n, st.xpt, st.xopt, yx);
    for (int k = 0; k < m; ++k) st.wcheck[k] = st.wcheck[k] * (yx[k] + 0.5 * st.wcheck[k]);
    hhat_times(st, st.wcheck, d, st.vlag, st.work.slice(0, st.nptm));
    const double vhv = dot(m, st.wcheck, st.vlag) + dot(n, d, st.vlag + m);
    st.vlag[st.kopt] += 1.0;
    const double dx = dot(n, d, st.xopt);
    const double dsq = dot(n, d, d);
    // (1/2)|x_opt + d|^4 - w^T H w, rearranged so that the large terms of the
    // two parts cancel analytically instead of numerically.
    return dx * dx + dsq * (st.xoptsq + dx + dx + 0.5 * dsq) - vhv;
}

}  // namespace newuoa
