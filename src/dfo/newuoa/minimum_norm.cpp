// The test that may replace the model by the minimum-Frobenius-norm
// interpolant of the current values.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 6 (other details: the alternative
// model): after a trust-region step with delta = rho and |ratio| <= 0.01,
// the gradient at xopt of the current model is compared with that of the
// interpolant whose second derivatives have the least Frobenius norm
// (weights Omega (F - fopt), gradient at xbase B_m^T (F - fopt)).  Three
// successive tests in which the current gradient is at least ten times the
// other's replace the model, since its second derivatives are then likely
// to carry stale information.
int minimum_norm_test(State& st, int count) {
    const int n = st.n, m = st.npt;
    double* fdiff = st.scratch.slice(0, m);
    double* lambda = st.scratch.slice(m, m);
    double* gmin = st.scratch.slice(2 * m, n);  // gradient at xbase of the interpolant
    double* gopt = st.scratch.slice(2 * m + n, n);
    double* tmp = st.scratch.slice(2 * m + 2 * n, n > st.nptm() ? n : st.nptm());  // nptm, then n
    for (int k = 0; k < m; ++k) fdiff[k] = st.fval[k] - st.fopt();
    // lambda = Z S Z^T fdiff
    for (int k = 0; k < m; ++k) lambda[k] = 0.0;
    dfo::row_dots(st.nptm(), m, st.zmat, fdiff, tmp);
    for (int j = 0; j < st.nptm(); ++j) tmp[j] = st.zsign(j) * tmp[j];
    dfo::add_columns(m, st.nptm(), st.zmat, tmp, lambda);
    for (int i = 0; i < n; ++i) gmin[i] = 0.0;
    for (int k = 0; k < m; ++k) dfo::add_scaled(n, fdiff[k], st.brow(k), gmin);

    dfo::model_hessian_times(st, st.xopt, gopt);
    for (int i = 0; i < n; ++i) gopt[i] += st.gq[i];
    weighted_outer_times(st, lambda, st.xopt, tmp);
    double gqsq = 0.0, gisq = 0.0;
    for (int i = 0; i < n; ++i) {
        gqsq += gopt[i] * gopt[i];
        const double gi = gmin[i] + tmp[i];
        gisq += gi * gi;
    }
    if (gqsq < 100.0 * gisq) return 0;
    if (++count < 3) return count;

    for (int i = 0; i < n; ++i) st.gq[i] = gmin[i];
    const dfo::Index nh = static_cast<dfo::Index>(n) * (n + 1) / 2;
    for (dfo::Index ih = 0; ih < nh; ++ih) st.hq[ih] = 0.0;
    for (int k = 0; k < m; ++k) st.pq[k] = lambda[k];
    return 0;
}

}  // namespace newuoa
