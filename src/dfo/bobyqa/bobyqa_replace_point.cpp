// Replacement of an interpolation point and the matching model update.
#include "bobyqa_state.h"

// Main iteration, step 11 (Powell 2009, section 4): the new model is the
// old one plus diff times the new Lagrange function of knew, which leaves
// the values at the other points unchanged and makes the model interpolate
// f at the new point.  The second derivatives that belonged to the old
// point's implicit weight move into hq, since the point itself goes.
void bobyqa_replace_point(BobyqaState& s, int knew, double f, double diff) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    double* old_point = s.point(knew);
    const double pqold = s.pq[knew];
    s.pq[knew] = 0.0;
    if (pqold != 0.0) {
        long ih = 0;
        for (int j = 0; j < n; ++j) {
            const double t = pqold * old_point[j];
            for (int i = 0; i <= j; ++i, ++ih) s.hq[ih] += t * old_point[i];
        }
    }
    for (int j = 0; j < nptm; ++j) {
        const double* zj = s.zcol(j);
        const double t = diff * zj[knew];
        if (t == 0.0) continue;
        for (int k = 0; k < npt; ++k) s.pq[k] += t * zj[k];
    }
    for (int i = 0; i < n; ++i) old_point[i] = s.xnew[i];
    s.fval[knew] = f;

    // Gradient of the new Lagrange function at xopt: its linear part plus
    // its second derivatives (sum over k of (zmat zmat^T)_{k,knew} x_k x_k^T)
    // applied to xopt.
    double* w = s.scratch;
    const double* brow = s.bmat_row(knew);
    for (int i = 0; i < n; ++i) w[i] = brow[i];
    for (int k = 0; k < npt; ++k) {
        double omega = 0.0;
        for (int j = 0; j < nptm; ++j) omega += s.z(knew, j) * s.z(k, j);
        const double* xk = s.point(k);
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += xk[i] * s.xopt[i];
        t *= omega;
        for (int i = 0; i < n; ++i) w[i] += t * xk[i];
    }
    for (int i = 0; i < n; ++i) s.gopt[i] += diff * w[i];
}
