// Lagrange-function values and the beta of the updating formula.
#include "bobyqa_state.h"

// Powell (2009), DAMTP 2009/NA06, section 4, after Powell (2004) on least
// Frobenius norm updating: with w(x) the vector whose k-th component is
// (x_k^T x)^2 / 2, then 1, then x, the Lagrange values at x are H w(x) and
// beta = |x|^4 / 2 - w(x)^T H w(x), H the inverse interpolation matrix.
// Both are formed from w(xopt + d) - w(xopt), because H w(xopt) is the
// coordinate vector of kopt: this avoids the cancellation of large terms
// when xopt is far from the base point.
double bobyqa_lagrange_values(BobyqaState& s) {
    const int n = s.n, npt = s.npt;
    const double* d = s.d;
    const double* xopt = s.xopt;
    double* vlag = s.vlag;
    double* wk = s.scratch + s.ndim();  // npt: components of the w difference
    double* xd = wk + npt;              // npt: x_k^T d

    for (int k = 0; k < npt; ++k) {
        const double* xk = s.point(k);
        double suma = 0.0, sumb = 0.0;
        for (int j = 0; j < n; ++j) {
            suma += xk[j] * d[j];
            sumb += xk[j] * xopt[j];
        }
        wk[k] = suma * (0.5 * suma + sumb);
        xd[k] = suma;
    }
    const BobyqaWHw whw = bobyqa_times_h(s, wk, d, vlag);

    double dsq = 0.0, dx = 0.0;
    for (int j = 0; j < n; ++j) {
        dsq += d[j] * d[j];
        dx += d[j] * xopt[j];
    }
    const double beta = dx * dx + dsq * (s.xoptsq + dx + dx + 0.5 * dsq) - whw.zsq - whw.bsum;
    vlag[s.kopt] += 1.0;
    return beta;
}

// The factored form of Powell (2009), DAMTP 2009/NA06, section 4: H is
// never formed; its leading npt x npt block is zmat zmat^T and the rest is
// bmat, so H w costs O(npt (npt + n)).
BobyqaWHw bobyqa_times_h(const BobyqaState& s, const double* wpt, const double* v, double* hw) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    for (int k = 0; k < npt; ++k) {
        const double* bk = s.bmat_row(k);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += bk[j] * v[j];
        hw[k] = sum;
    }
    double zsq = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* zj = s.zcol(j);
        double sum = 0.0;
        for (int k = 0; k < npt; ++k) sum += zj[k] * wpt[k];
        zsq += sum * sum;
        for (int k = 0; k < npt; ++k) hw[k] += sum * zj[k];
    }
    double bsum = 0.0;
    for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < npt; ++k) sum += s.bmat_row(k)[j] * wpt[k];
        bsum += sum * v[j];
        const double* brow = s.bmat_row(npt + j);
        for (int i = 0; i < n; ++i) sum += brow[i] * v[i];
        hw[npt + j] = sum;
        bsum += sum * v[j];
    }
    return {zsq, bsum};
}
