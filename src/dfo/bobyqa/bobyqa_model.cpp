// Operations on the quadratic model of BOBYQA: products with its Hessian,
// its change along a step, moving its gradient, adding a multiple of a
// Lagrange function when a point is replaced, and the switch to the
// least-Frobenius-norm model.
#include "bobyqa_state.h"

#include <algorithm>

void bobyqa_hessian_times(const BobyqaState& s, const double* v, double* out) {
    const int n = s.n;
    for (int i = 0; i < n; ++i) out[i] = 0.0;
    long ih = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i, ++ih) {
            out[j] += s.hq[ih] * v[i];
            out[i] += s.hq[ih] * v[j];
        }
        out[j] += s.hq[ih++] * v[j];
    }
    for (int k = 0; k < s.npt; ++k) {
        if (s.pq[k] == 0.0) continue;
        const double* xk = s.point(k);
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += xk[i] * v[i];
        t *= s.pq[k];
        for (int i = 0; i < n; ++i) out[i] += t * xk[i];
    }
}

double bobyqa_model_change(const BobyqaState& s, const double* d, double* work) {
    bobyqa_hessian_times(s, d, work);
    double change = 0.0;
    for (int i = 0; i < s.n; ++i) change += d[i] * (s.gopt[i] + 0.5 * work[i]);
    return change;
}

// Main iteration, step 1 (Powell 2009, section 1): the gradient formed at
// displacement zero is moved to xopt with the explicit second derivatives
// and, once the implicit weights can be non-zero (after the initial set),
// with the implicit ones.
void bobyqa_gradient_to_best(BobyqaState& s) {
    const int n = s.n;
    long ih = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i, ++ih) {
            if (i < j) s.gopt[j] += s.hq[ih] * s.xopt[i];
            s.gopt[i] += s.hq[ih] * s.xopt[j];
        }
    }
    if (s.nf > s.npt) {
        for (int k = 0; k < s.npt; ++k) {
            const double* xk = s.point(k);
            double t = 0.0;
            for (int i = 0; i < n; ++i) t += xk[i] * s.xopt[i];
            t *= s.pq[k];
            for (int i = 0; i < n; ++i) s.gopt[i] += t * xk[i];
        }
    }
    s.gradient_at_base = false;
}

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

// Main iteration, step 11 (Powell 2009, section 6): the projected gradient
// of the current model is compared with that of the model of least
// Frobenius norm of the change in second derivatives that interpolates the
// same values; after three successive iterations in which the latter is
// much smaller, the model is replaced by it.
void bobyqa_min_norm_model_test(BobyqaState& s, int& itest) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    double* values = s.vlag;           // fval - fopt, then the gradient
    double* weights = s.scratch;       // npt: zmat zmat^T (fval - fopt)
    double* scaled = s.scratch + npt;  // npt: weights times x_k^T xopt
    const double fopt = s.fopt();
    for (int k = 0; k < npt; ++k) {
        values[k] = s.fval[k] - fopt;
        weights[k] = 0.0;
    }
    for (int j = 0; j < nptm; ++j) {
        const double* zj = s.zcol(j);
        double t = 0.0;
        for (int k = 0; k < npt; ++k) t += zj[k] * values[k];
        for (int k = 0; k < npt; ++k) weights[k] += t * zj[k];
    }
    for (int k = 0; k < npt; ++k) {
        const double* xk = s.point(k);
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += xk[i] * s.xopt[i];
        scaled[k] = t * weights[k];
    }
    double gqsq = 0.0, gisq = 0.0;
    for (int i = 0; i < n; ++i) {
        double g = 0.0;
        for (int k = 0; k < npt; ++k) g += s.bmat_row(k)[i] * values[k] + s.point(k)[i] * scaled[k];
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
        values[npt + i] = g;
    }
    ++itest;
    if (gqsq < 10.0 * gisq) itest = 0;
    if (itest >= 3) {
        for (int i = 0; i < n; ++i) s.gopt[i] = values[npt + i];
        for (int k = 0; k < npt; ++k) s.pq[k] = weights[k];
        const long nh = static_cast<long>(n) * (n + 1) / 2;
        for (long ih = 0; ih < nh; ++ih) s.hq[ih] = 0.0;
        itest = 0;
    }
}
