// Products with the factored inverse interpolation matrix, and the
// Lagrange-function values and beta of a new point.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

// The factored form of Powell (2004), DAMTP 2004/NA05, section 4: H is
// never formed; its leading npt x npt block is Omega = Z S Z^T and the
// rest is B, so H w costs O(npt (npt + n)).
void hhat_times(const State& st, const double* vm, const double* vn, double* out, double* tmp) {
    const int m = st.npt, n = st.n, nptm = st.nptm();
    // Omega vm = Z S Z^T vm.
    dfo::row_dots(nptm, m, st.zmat, vm, tmp);
    for (int j = 0; j < nptm; ++j) tmp[j] = st.zsign(j) * tmp[j];
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    dfo::add_columns(m, nptm, st.zmat, tmp, out);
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

void lagrange_gradient(const State& st, int knew, double* omega, double* gradient) {
    dfo::omega_column(st.npt, st.nptm(), st.nu, st.zmat, knew, omega);
    weighted_outer_times(st, omega, st.xopt, gradient);
    const double* bk = st.brow(knew);
    for (int i = 0; i < st.n; ++i) gradient[i] += bk[i];
}

// Powell (2004), DAMTP 2004/NA05, section 4: with w(x) the vector whose
// k-th component is (x_k^T x)^2 / 2, then 1, then x, the Lagrange values
// at x are H w(x) and beta = |x|^4 / 2 - w(x)^T H w(x).  Both are formed
// from w(xopt + d) - w(xopt), because H w(xopt) is the coordinate vector of
// kopt: this avoids the cancellation of large terms when xopt is far from
// the base point.
double lagrange_values_and_beta(State& st) {
    const int m = st.npt, n = st.n;
    const double* d = st.d;
    dfo::lagrange_w(m, n, st.xpt, d, st.xopt, st.wcheck, st.scratch.slice(0, m));
    hhat_times(st, st.wcheck, d, st.vlag, st.scratch.slice(0, st.nptm()));
    const double vhv = dfo::dot(m, st.wcheck, st.vlag) + dfo::dot(n, d, st.vlag + m);
    st.vlag[st.kopt] += 1.0;
    return dfo::beta_leading_terms(n, d, st.xopt, st.xoptsq) - vhv;
}

}  // namespace newuoa
