// Small operations on the quadratic model of BOBYQA: products with its
// Hessian, its change along a step, and moving its gradient.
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
