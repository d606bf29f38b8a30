// Replacement of an interpolation point and the matching model update.
#include "state.h"
#include "../linalg.h"

namespace bobyqa {

// Main iteration, step 11 (Powell 2009, section 4): the new model is the
// old one plus diff times the new Lagrange function of knew, which leaves
// the values at the other points unchanged and makes the model interpolate
// f at the new point.  The second derivatives that belonged to the old
// point's implicit weight move into hq, since the point itself goes.
void model_update(State& st, int knew, double f, double diff) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    double* old_point = st.point(knew);
    dfo::move_implicit_to_explicit(n, st.hq, st.pq[knew], old_point);
    st.pq[knew] = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* zj = st.zcol(j);
        const double t = diff * zj[knew];
        if (t == 0.0) continue;
        dfo::add_scaled(npt, t, zj, st.pq);
    }
    for (int i = 0; i < n; ++i) old_point[i] = st.xnew[i];
    st.fval[knew] = f;

    // Gradient of the new Lagrange function at xopt: its linear part plus
    // its second derivatives (sum over k of (zmat zmat^T)_{k,knew} x_k x_k^T)
    // applied to xopt.
    double* w = st.scratch.slice(0, n);
    double* omega = st.scratch.slice(st.ndim(), npt);  // column knew of zmat zmat^T
    const double* brow = st.brow(knew);
    for (int i = 0; i < n; ++i) w[i] = brow[i];
    dfo::omega_column(npt, nptm, 0, st.zmat, knew, omega);
    dfo::add_outer_times(n, npt, st.xpt, omega, st.xopt, w, dfo::ZeroWeights::include);
    for (int i = 0; i < n; ++i) st.gopt[i] += diff * w[i];
}

}  // namespace bobyqa
