// Switch to the model of least Frobenius norm.
#include "state.h"
#include "../linalg.h"

#include <algorithm>

namespace bobyqa {

// Main iteration, step 11 (Powell 2009, section 6): the projected gradient
// of the current model is compared with that of the model of least
// Frobenius norm of the change in second derivatives that interpolates the
// same values; after three successive iterations in which the latter is
// much smaller, the model is replaced by it.
void minimum_norm_test(State& s, int& itest) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    double* values = s.vlag;           // fval - fopt, then the gradient
    double* weights = s.scratch.slice(0, npt);     // zmat zmat^T (fval - fopt)
    double* scaled = s.scratch.slice(npt, npt);    // weights times x_k^T xopt
    double* coef = s.scratch.slice(2 * npt, nptm); // zmat^T (fval - fopt)
    double* gmin = values + npt;       // n: gradient of the least-norm model
    const double fopt = s.fopt();
    for (int k = 0; k < npt; ++k) {
        values[k] = s.fval[k] - fopt;
        weights[k] = 0.0;
    }
    dfo::row_dots(nptm, npt, s.zmat, values, coef);
    dfo::add_columns(npt, nptm, s.zmat, coef, weights);
    dfo::row_dots(npt, n, s.xpt, s.xopt, scaled);
    for (int k = 0; k < npt; ++k) scaled[k] *= weights[k];
    // Each gmin[i] takes its terms in increasing k, row by row.
    for (int i = 0; i < n; ++i) gmin[i] = 0.0;
    for (int k = 0; k < npt; ++k) {
        const double* bk = s.bmat_row(k);
        const double* xk = s.point(k);
        const double vk = values[k], sk = scaled[k];
#pragma omp simd
        for (int i = 0; i < n; ++i) gmin[i] += bk[i] * vk + xk[i] * sk;
    }
    double gqsq = 0.0, gisq = 0.0;
    for (int i = 0; i < n; ++i) {
        const double g = gmin[i];
        const double gq = s.gopt[i];
        if (s.xopt[i] == s.sl[i]) {
            gqsq += std::min(0.0, gq) * std::min(0.0, gq);
            gisq += std::min(0.0, g) * std::min(0.0, g);
        } else if (s.xopt[i] == s.su[i]) {
            gqsq += std::max(0.0, gq) * std::max(0.0, gq);
            gisq += std::max(0.0, g) * std::max(0.0, g);
        } else {
            gqsq += gq * gq;
            gisq += g * g;
        }
    }
    ++itest;
    if (gqsq < 10.0 * gisq) itest = 0;
    if (itest >= 3) {
        for (int i = 0; i < n; ++i) s.gopt[i] = gmin[i];
        for (int k = 0; k < npt; ++k) s.pq[k] = weights[k];
        const long nh = static_cast<long>(n) * (n + 1) / 2;
        for (long ih = 0; ih < nh; ++ih) s.hq[ih] = 0.0;
        itest = 0;
    }
}

}  // namespace bobyqa
