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
    dfo::lagrange_w(m, n, st.xpt, d, st.xopt, st.wcheck, st.work.slice(0, m));
    hhat_times(st, st.wcheck, d, st.vlag, st.work.slice(0, st.nptm));
    const double vhv = dot(m, st.wcheck, st.vlag) + dot(n, d, st.vlag + m);
    st.vlag[st.kopt] += 1.0;
    // (1/2)|x_opt + d|^4 - w^T H w, rearranged so that the large terms of the
    // two parts cancel analytically instead of numerically.
    return dfo::beta_leading_terms(n, d, st.xopt, st.xoptsq) - vhv;
}

}  // namespace newuoa
