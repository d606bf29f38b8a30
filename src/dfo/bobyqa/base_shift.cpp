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
void base_shift(State& s) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    const double* sh = s.xopt;
    const double fracsq = 0.25 * s.xoptsq;
    double* wcoef = s.scratch.slice(0, npt);         // w_k
    double* u = s.scratch.slice(npt, n);             // u_k of the current k
    double* zu = s.scratch.slice(npt + n, n);        // U^T z_j
    double* zw = s.scratch.slice(npt + 2 * n, npt);  // z_j(k) w_k

    double sumpq = 0.0;
    for (int k = 0; k < npt; ++k) wcoef[k] = -0.5 * s.xoptsq;
    dfo::row_dots_onto(npt, n, s.xpt, sh, wcoef);
    for (int k = 0; k < npt; ++k) {
        sumpq += s.pq[k];
        const double* xk = s.point(k);
        const double* bk = s.bmat_row(k);
        const double wk = wcoef[k];
        const double temp = fracsq - 0.5 * wk;
#pragma omp simd
        for (int i = 0; i < n; ++i) u[i] = wk * xk[i] + temp * sh[i];
        for (int i = 0; i < n; ++i) {
            double* row = s.bmat_row(npt + i);
            const double bi = bk[i], ui = u[i];
#pragma omp simd
            for (int j = 0; j <= i; ++j) row[j] += bi * u[j] + ui * bk[j];
        }
    }

    for (int jj = 0; jj < nptm; ++jj) {
        const double* zj = s.zcol(jj);
        double sumz = 0.0, sumw = 0.0;
        for (int k = 0; k < npt; ++k) {
            sumz += zj[k];
            zw[k] = wcoef[k] * zj[k];
            sumw += zw[k];
        }
        // zu[j] takes its terms in increasing k, point by point.
        const double start = fracsq * sumz - 0.5 * sumw;
        for (int j = 0; j < n; ++j) zu[j] = start * sh[j];
        for (int k = 0; k < npt; ++k) dfo::add_scaled(n, zw[k], s.point(k), zu);
        for (int k = 0; k < npt; ++k) dfo::add_scaled(n, zj[k], zu, s.bmat_row(k));
        for (int i = 0; i < n; ++i) dfo::add_scaled(i + 1, zu[i], zu, s.bmat_row(npt + i));
    }

    // The symmetric block's upper triangle, then the model and the points.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) s.bmat_row(npt + i)[j] = s.bmat_row(npt + j)[i];
    for (int i = 0; i < n; ++i) s.xnew[i] -= sh[i];
    move_base_to_best(s, sumpq, u);
}

// Powell (2009), DAMTP 2009/NA06, section 6, with Powell (2004), DAMTP
// 2004/NA05, section 5: with v = sum_k pq_k x_k - (sum_k pq_k) s / 2 the
// model Hessian hq + sum_k pq_k x_k x_k^T keeps its value when the points
// become x_k - s, if hq gains v s^T + s v^T.
void move_base_to_best(State& s, double sumpq, double* v) {
    const int n = s.n, npt = s.npt;
    const double* sh = s.xopt;
    for (int j = 0; j < n; ++j) v[j] = -0.5 * sumpq * sh[j];
    for (int k = 0; k < npt; ++k) dfo::add_scaled(n, s.pq[k], s.point(k), v);
    long ih = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i, ++ih) s.hq[ih] += v[i] * sh[j] + sh[i] * v[j];
    }
    for (int k = 0; k < npt; ++k) {
        double* xk = s.point(k);
        for (int j = 0; j < n; ++j) xk[j] -= sh[j];
    }
    for (int i = 0; i < n; ++i) {
        s.base[i] += sh[i];
        s.sl[i] -= sh[i];
        s.su[i] -= sh[i];
        s.xopt[i] = 0.0;
    }
    s.xoptsq = 0.0;
}

}  // namespace bobyqa
