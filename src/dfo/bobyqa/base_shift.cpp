// Move of the base point to the best point.
#include "state.h"
#include "../linalg.h"

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 6, with the formulae of Powell
// (2004, section 5) for the change of origin: the displacements are stored
// relative to the base point, and their rounding errors grow when the
// best point drifts far from it, so the base moves to xopt = s when the
// step is small against |s|.  zmat is unchanged; with
//   w_k = x_k^T s - |s|^2/2,   u_k = w_k x_k + (|s|^2/4 - w_k/2) s,
// U the matrix with rows u_k and Xi the Lagrange rows of bmat (transposed),
// the new factors are Xi^T + Omega U and Upsilon + Xi U + U^T Xi^T +
// U^T Omega U, Omega = zmat zmat^T.  The model Hessian keeps its value:
// hq gains v s^T + s v^T, v = sum_k pq_k x_k - (sum_k pq_k) s / 2.
void base_shift(State& st) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    const double* sh = st.xopt;
    const double fracsq = 0.25 * st.xoptsq;
    double* wcoef = st.scratch.slice(0, npt);         // w_k
    double* u = st.scratch.slice(npt, n);             // u_k of the current k
    double* zu = st.scratch.slice(npt + n, n);        // U^T z_j
    double* zw = st.scratch.slice(npt + 2 * n, npt);  // z_j(k) w_k

    double sumpq = 0.0;
    for (int k = 0; k < npt; ++k) wcoef[k] = -0.5 * st.xoptsq;
    dfo::row_dots_onto(npt, n, st.xpt, sh, wcoef);
    for (int k = 0; k < npt; ++k) {
        sumpq += st.pq[k];
        const double* xk = st.point(k);
        const double* bk = st.brow(k);
        const double wk = wcoef[k];
        const double temp = fracsq - 0.5 * wk;
#pragma omp simd
        for (int i = 0; i < n; ++i) u[i] = wk * xk[i] + temp * sh[i];
        for (int i = 0; i < n; ++i) {
            double* row = st.brow(npt + i);
            const double bi = bk[i], ui = u[i];
#pragma omp simd
            for (int j = 0; j <= i; ++j) row[j] += bi * u[j] + ui * bk[j];
        }
    }

    for (int jj = 0; jj < nptm; ++jj) {
        const double* zj = st.zcol(jj);
        double sumz = 0.0, sumw = 0.0;
        for (int k = 0; k < npt; ++k) {
            sumz += zj[k];
            zw[k] = wcoef[k] * zj[k];
            sumw += zw[k];
        }
        // zu[j] takes its terms in increasing k, point by point.
        const double start = fracsq * sumz - 0.5 * sumw;
        for (int j = 0; j < n; ++j) zu[j] = start * sh[j];
        for (int k = 0; k < npt; ++k) dfo::add_scaled(n, zw[k], st.point(k), zu);
        for (int k = 0; k < npt; ++k) dfo::add_scaled(n, zj[k], zu, st.brow(k));
        for (int i = 0; i < n; ++i) dfo::add_scaled(i + 1, zu[i], zu, st.brow(npt + i));
    }

    // The symmetric block's upper triangle, then the model and the points.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) st.brow(npt + i)[j] = st.brow(npt + j)[i];
    for (int i = 0; i < n; ++i) st.xnew[i] -= sh[i];
    move_base_to_best(st, sumpq, u);
}

// Powell (2009), DAMTP 2009/NA06, section 6, with Powell (2004), DAMTP
// 2004/NA05, section 5: with v = sum_k pq_k x_k - (sum_k pq_k) s / 2 the
// model Hessian hq + sum_k pq_k x_k x_k^T keeps its value when the points
// become x_k - s, if hq gains v s^T + s v^T.
void move_base_to_best(State& st, double sumpq, double* v) {
    const int n = st.n, npt = st.npt;
    const double* sh = st.xopt;
    for (int j = 0; j < n; ++j) v[j] = -0.5 * sumpq * sh[j];
    for (int k = 0; k < npt; ++k) dfo::add_scaled(n, st.pq[k], st.point(k), v);
    long ih = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i, ++ih) st.hq[ih] += v[i] * sh[j] + sh[i] * v[j];
    }
    for (int k = 0; k < npt; ++k) {
        double* xk = st.point(k);
        for (int j = 0; j < n; ++j) xk[j] -= sh[j];
    }
    for (int i = 0; i < n; ++i) {
        st.xbase[i] += sh[i];
        st.sl[i] -= sh[i];
        st.su[i] -= sh[i];
        st.xopt[i] = 0.0;
    }
    st.xoptsq = 0.0;
}

}  // namespace bobyqa
