// Update of the factors of the inverse interpolation matrix.
#include "state.h"
#include "../linalg.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 4 (UPDATE), the updating formula
// of Powell (2004) with the second factor kept as zmat zmat^T.  Givens
// rotations of the columns of zmat first leave row knew with a single
// non-zero, in column 0; the change to zmat zmat^T is then a rank-one
// replacement of that column, and bmat gets the two rank-one corrections
// of the formula.  Rotations are skipped for entries negligible against
// the largest element of zmat, which are simply set to zero.
void factor_update(State& st, int knew, double beta, double denom) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    double* vlag = st.vlag;
    double* w = st.scratch.slice(0, st.ndim());  // column knew of the inverse matrix

    double ztest = 0.0;
    for (long e = 0; e < static_cast<long>(npt) * nptm; ++e)
        ztest = std::max(ztest, std::fabs(st.zmat[e]));
    ztest *= 1.0e-20;

    double* z0 = st.zcol(0);
    for (int j = 1; j < nptm; ++j) {
        double* zj = st.zcol(j);
        if (std::fabs(zj[knew]) > ztest) {
            const double r = std::sqrt(z0[knew] * z0[knew] + zj[knew] * zj[knew]);
            const double c = z0[knew] / r;
            const double sn = zj[knew] / r;
#pragma omp simd
            for (int k = 0; k < npt; ++k) {
                const double t = c * z0[k] + sn * zj[k];
                zj[k] = c * zj[k] - sn * z0[k];
                z0[k] = t;
            }
        }
        zj[knew] = 0.0;
    }

    for (int k = 0; k < npt; ++k) w[k] = z0[knew] * z0[k];
    const double alpha = w[knew];
    const double tau = vlag[knew];
    vlag[knew] -= 1.0;

    const double sqrtden = std::sqrt(denom);
    const double tempb = z0[knew] / sqrtden;
    const double tempa = tau / sqrtden;
    for (int k = 0; k < npt; ++k) z0[k] = tempa * z0[k] - tempb * vlag[k];

    for (int j = 0; j < n; ++j) w[npt + j] = st.brow(knew)[j];
    dfo::update_first_factor(npt, n, st.bmat, vlag, w, alpha, beta, tau, denom);
}

}  // namespace bobyqa
