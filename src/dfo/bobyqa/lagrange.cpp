// Lagrange-function values and the beta of the updating formula.
#include "state.h"
#include "../linalg.h"

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 4, after Powell (2004) on least
// Frobenius norm updating: with w(x) the vector whose k-th component is
// (x_k^T x)^2 / 2, then 1, then x, the Lagrange values at x are H w(x) and
// beta = |x|^4 / 2 - w(x)^T H w(x), H the inverse interpolation matrix.
// Both are formed from w(xopt + d) - w(xopt), because H w(xopt) is the
// coordinate vector of kopt: this avoids the cancellation of large terms
// when xopt is far from the base point.
double lagrange_values_and_beta(State& st) {
    const int n = st.n, npt = st.npt;
    const double* d = st.d;
    const double* xopt = st.xopt;
    double* vlag = st.vlag;
    double* wk = st.scratch.slice(st.ndim(), npt);        // components of the w difference
    double* xd = st.scratch.slice(st.ndim() + npt, npt);  // x_k^T d

    dfo::lagrange_w(npt, n, st.xpt, d, xopt, wk, xd);
    const WHw whw = hhat_times(st, wk, d, vlag);
    const double beta = dfo::beta_leading_terms(n, d, xopt, st.xoptsq) - whw.zsq - whw.bsum;
    vlag[st.kopt] += 1.0;
    return beta;
}

// The factored form of Powell (2009), DAMTP 2009/NA06, section 4: H is
// never formed; its leading npt x npt block is zmat zmat^T and the rest is
// bmat, so H w costs O(npt (npt + n)).
WHw hhat_times(const State& st, const double* wpt, const double* v, double* hw) {
    // Written for the sums' order: hw[k] starts as the bmat term and takes
    // the zmat columns in order; zsq and bsum add their terms in the order
    // of the columns.  No scratch is used, since the rescue calls this with
    // every scratch vector taken.
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    dfo::row_dots(npt, n, st.bmat, v, hw);
    double zsq = 0.0;
    int j = 0;
    for (; j + 4 <= nptm; j += 4) {
        const double* z0 = st.zcol(j);
        const double* z1 = st.zcol(j + 1);
        const double* z2 = st.zcol(j + 2);
        const double* z3 = st.zcol(j + 3);
        double c[4];
        dfo::dots4(npt, z0, z1, z2, z3, wpt, c);
        for (int q = 0; q < 4; ++q) zsq += c[q] * c[q];
#pragma omp simd
        for (int k = 0; k < npt; ++k) {
            double h = hw[k];
            h += c[0] * z0[k];
            h += c[1] * z1[k];
            h += c[2] * z2[k];
            h += c[3] * z3[k];
            hw[k] = h;
        }
    }
    for (; j < nptm; ++j) {
        const double* zj = st.zcol(j);
        const double c = dfo::dot(npt, zj, wpt);
        zsq += c * c;
        dfo::add_scaled(npt, c, zj, hw);
    }

    // Row npt + j of H w: the Lagrange rows' column j against wpt, then the
    // symmetric block's row j against v, onto the same sum.
    double* lower = hw + npt;
    for (int i = 0; i < n; ++i) lower[i] = 0.0;
    for (int k = 0; k < npt; ++k) dfo::add_scaled(n, wpt[k], st.brow(k), lower);
    double bsum = 0.0;
    for (int i0 = 0; i0 < n; i0 += 4) {
        const int width = n - i0 < 4 ? n - i0 : 4;
        double part[4];
        for (int q = 0; q < width; ++q) part[q] = lower[i0 + q];
        dfo::row_dots_onto(width, n, st.brow(npt + i0), v, lower + i0);
        for (int q = 0; q < width; ++q) {
            bsum += part[q] * v[i0 + q];
            bsum += lower[i0 + q] * v[i0 + q];
        }
    }
    return {zsq, bsum};
}

}  // namespace bobyqa
