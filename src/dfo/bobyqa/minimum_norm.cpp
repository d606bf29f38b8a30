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
int minimum_norm_test(State& st, int count) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    double* values = st.vlag;           // fval - fopt, then the gradient
    double* weights = st.scratch.slice(0, npt);     // zmat zmat^T (fval - fopt)
    double* scaled = st.scratch.slice(npt, npt);    // weights times x_k^T xopt
    double* coef = st.scratch.slice(2 * npt, nptm); // zmat^T (fval - fopt)
    double* gmin = values + npt;       // n: gradient of the least-norm model
    const double fopt = st.fopt();
    for (int k = 0; k < npt; ++k) {
        values[k] = st.fval[k] - fopt;
        weights[k] = 0.0;
    }
    dfo::row_dots(nptm, npt, st.zmat, values, coef);
    dfo::add_columns(npt, nptm, st.zmat, coef, weights);
    dfo::row_dots(npt, n, st.xpt, st.xopt, scaled);
    for (int k = 0; k < npt; ++k) scaled[k] *= weights[k];
    // Each gmin[i] takes its terms in increasing k, row by row.
    for (int i = 0; i < n; ++i) gmin[i] = 0.0;
    for (int k = 0; k < npt; ++k) {
        const double* bk = st.brow(k);
        const double* xk = st.point(k);
        const double vk = values[k], sk = scaled[k];
#pragma omp simd
        for (int i = 0; i < n; ++i) gmin[i] += bk[i] * vk + xk[i] * sk;
    }
    double gqsq = 0.0, gisq = 0.0;
    for (int i = 0; i < n; ++i) {
        const double g = gmin[i];
        const double gq = st.gopt[i];
        if (st.xopt[i] == st.sl[i]) {
            gqsq += std::min(0.0, gq) * std::min(0.0, gq);
            gisq += std::min(0.0, g) * std::min(0.0, g);
        } else if (st.xopt[i] == st.su[i]) {
            gqsq += std::max(0.0, gq) * std::max(0.0, gq);
            gisq += std::max(0.0, g) * std::max(0.0, g);
        } else {
            gqsq += gq * gq;
            gisq += g * g;
        }
    }
    if (gqsq < 10.0 * gisq) return 0;
    if (++count < 3) return count;

    for (int i = 0; i < n; ++i) st.gopt[i] = gmin[i];
    for (int k = 0; k < npt; ++k) st.pq[k] = weights[k];
    const dfo::Index nh = static_cast<dfo::Index>(n) * (n + 1) / 2;
    for (dfo::Index ih = 0; ih < nh; ++ih) st.hq[ih] = 0.0;
    return 0;
}

}  // namespace bobyqa
