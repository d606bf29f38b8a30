// Replacement of an interpolation point and the matching model update.
#include "state.h"
#include "../linalg.h"

namespace bobyqa {

// Main iteration, step 11 (Powell 2009, section 4): the new model is the
// old one plus diff times the new Lagrange function of knew, which leaves
// the values at the other points unchanged and makes the model interpolate
// f at the new point.  The second derivatives that belonged to the old
// point's implicit weight move into hq, since the point itself goes.
void model_update(State& s, int knew, double f, double diff) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    double* old_point = s.point(knew);
    dfo::move_implicit_to_explicit(n, s.hq, s.pq[knew], old_point);
    s.pq[knew] = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* zj = s.zcol(j);
        const double t = diff * zj[knew];
        if (t == 0.0) continue;
        dfo::add_scaled(npt, t, zj, s.pq);
    }
    for (int i = 0; i < n; ++i) old_point[i] = s.xnew[i];
    s.fval[knew] = f;

    // Gradient of the new Lagrange function at xopt: its linear part plus
    // its second derivatives (sum over k of (zmat zmat^T)_{k,knew} x_k x_k^T)
    // applied to xopt.
    double* w = s.scratch.slice(0, n);
    double* omega = s.scratch.slice(s.ndim(), npt);  // column knew of zmat zmat^T
    const double* brow = s.bmat_row(knew);
    for (int i = 0; i < n; ++i) w[i] = brow[i];
    dfo::omega_column(npt, nptm, 0, s.zmat, knew, omega);
    dfo::add_outer_times(n, npt, s.xpt, omega, s.xopt, w, dfo::ZeroWeights::include);
    for (int i = 0; i < n; ++i) s.gopt[i] += diff * w[i];
}

}  // namespace bobyqa
