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
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    const double* d = s.d;
    const double* xopt = s.xopt;
    double* vlag = s.vlag;
    double* wk = s.scratch + s.ndim();  // npt: components of the w difference
    double* xd = wk + npt;              // npt: x_k^T d

    for (int k = 0; k < npt; ++k) {
        const double* xk = s.point(k);
        const double* bk = s.bmat_row(k);
        double suma = 0.0, sumb = 0.0, sum = 0.0;
        for (int j = 0; j < n; ++j) {
            suma += xk[j] * d[j];
            sumb += xk[j] * xopt[j];
            sum += bk[j] * d[j];
        }
        wk[k] = suma * (0.5 * suma + sumb);
        vlag[k] = sum;
        xd[k] = suma;
    }

    double beta = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* zj = s.zcol(j);
        double sum = 0.0;
        for (int k = 0; k < npt; ++k) sum += zj[k] * wk[k];
        beta -= sum * sum;
        for (int k = 0; k < npt; ++k) vlag[k] += sum * zj[k];
    }

    double dsq = 0.0, bsum = 0.0, dx = 0.0;
    for (int j = 0; j < n; ++j) {
        dsq += d[j] * d[j];
        double sum = 0.0;
        for (int k = 0; k < npt; ++k) sum += wk[k] * s.bmat_row(k)[j];
        bsum += sum * d[j];
        const double* brow = s.bmat_row(npt + j);
        for (int i = 0; i < n; ++i) sum += brow[i] * d[i];
        vlag[npt + j] = sum;
        bsum += sum * d[j];
        dx += d[j] * xopt[j];
    }
    beta = dx * dx + dsq * (s.xoptsq + dx + dx + 0.5 * dsq) + beta - bsum;
    vlag[s.kopt] += 1.0;
    return beta;
}
