// The trust-region step: truncated conjugate gradients, then the search
// round the boundary.
#include "state.h"
#include "../linalg.h"

#include <cmath>

namespace newuoa {

namespace {

const double kTwoPi = 6.283185307179586476925286766559;
const int kAngles = 50;  // the circle is sampled at i 2 pi / 50, i = 1..49

// Reduction Q(d) - Q(cos t d + sin t s) of the model along the circle
// spanned by d and s (|s| = |d|, s orthogonal to d), from the products with
// the gradient g0 at xopt and with the model Hessian.
struct CircleReduction {
    double gd, gs, dhd, dhs, shs;
    double operator()(double angle) const {
        const double c = std::cos(angle), s = std::sin(angle);
        const double q_now = gd + 0.5 * dhd;
        const double q_new = c * gd + s * gs + 0.5 * c * c * dhd + c * s * dhs + 0.5 * s * s * shs;
        return q_now - q_new;
    }
};

}  // namespace

// Powell, DAMTP 2004/NA05, Section 3 ("The trust region subproblem"): a
// truncated conjugate-gradient iteration from d = 0 that stops on the
// boundary, followed by iterations that keep |d| = delta and turn d in the
// plane of d and the gradient, trying 49 angles and refining the best by a
// parabola.  The curvature estimate is the least s^T Q'' s / |s|^2 of the
// CG steps taken in full, or 0 once the boundary is reached.
double trust_region_step(State& st) {
    const int n = st.n;
    double* d = st.d;
    double* g = st.scratch.slice(0, n);       // gradient of Q at xopt + d
    double* s = st.scratch.slice(n, n);       // search direction
    double* hs = st.scratch.slice(2 * n, n);  // Q'' s
    double* hd = st.scratch.slice(3 * n, n);  // Q'' d

    // Gradient at xopt from the gradient at xbase.
    dfo::model_hessian_times(st, st.xopt, hd);
    for (int i = 0; i < n; ++i) {
        g[i] = st.gq[i] + hd[i];
        d[i] = 0.0;
        hd[i] = 0.0;
    }
    const double gg0 = dfo::dot(n, g, g);
    if (gg0 == 0.0) return 0.0;

    const double delsq = st.delta * st.delta;
    double gg = gg0;
    double qred = 0.0;
    double crvmin = -1.0;
    int iterc = 0;
    for (int i = 0; i < n; ++i) s[i] = -g[i];

    bool on_boundary = false;
    for (;;) {
        ++iterc;
        dfo::model_hessian_times(st, s, hs);
        const double ss = dfo::dot(n, s, s);
        const double shs = dfo::dot(n, s, hs);
        const double sg = dfo::dot(n, s, g);
        const double ds = dfo::dot(n, d, s);
        const double rem = delsq - dfo::dot(n, d, d);
        if (rem <= 0.0 || sg >= 0.0) break;
        // Step to the boundary, in the form that avoids cancellation.
        const double bstep = rem / (ds + std::sqrt(ds * ds + ss * rem));
        double alpha = bstep;
        bool full = false;
        if (shs > 0.0 && -sg / shs < bstep) {
            alpha = -sg / shs;
            full = true;
        }
        const double reduction = -alpha * sg - 0.5 * alpha * alpha * shs;
        qred += reduction;
        for (int i = 0; i < n; ++i) {
            d[i] += alpha * s[i];
            hd[i] += alpha * hs[i];
            g[i] += alpha * hs[i];
        }
        const double ggold = gg;
        gg = dfo::dot(n, g, g);
        if (!full) {
            crvmin = 0.0;
            on_boundary = true;
            break;
        }
        const double curvature = shs / ss;
        crvmin = crvmin == -1.0 ? curvature : std::fmin(crvmin, curvature);
        if (gg <= 1.0e-4 * gg0 || reduction <= 0.01 * qred || iterc >= n) break;
        const double beta = gg / ggold;
        for (int i = 0; i < n; ++i) s[i] = beta * s[i] - g[i];
    }
    if (crvmin < 0.0) crvmin = 0.0;  // only when the first direction went uphill
    if (!on_boundary) return crvmin;

    // Iterations round the boundary.
    for (;;) {
        if (gg <= 1.0e-4 * gg0) break;
        const double dd = dfo::dot(n, d, d);
        const double dg = dfo::dot(n, d, g);
        if (dg <= -0.99 * std::sqrt(dd * gg)) break;
        const double temp = dd * gg - dg * dg;
        if (temp <= 0.0) break;
        ++iterc;
        // s: orthogonal to d, of the same length, pointing downhill.
        const double scale = 1.0 / std::sqrt(temp);
        for (int i = 0; i < n; ++i) s[i] = (dg * d[i] - dd * g[i]) * scale;
        dfo::model_hessian_times(st, s, hs);
        CircleReduction red;
        red.dhd = dfo::dot(n, d, hd);
        red.dhs = dfo::dot(n, d, hs);
        red.shs = dfo::dot(n, s, hs);
        red.gd = dg - red.dhd;                 // g0^T d with g0 the gradient at xopt
        red.gs = dfo::dot(n, s, g) - red.dhs;       // g0^T s
        double values[kAngles + 1];
        values[0] = 0.0;
        values[kAngles] = 0.0;
        int best = 0;
        double best_value = 0.0;
        for (int i = 1; i < kAngles; ++i) {
            values[i] = red(kTwoPi * i / kAngles);
            if (values[i] > best_value) {
                best_value = values[i];
                best = i;
            }
        }
        if (best == 0) break;
        double angle = kTwoPi * best / kAngles;
        const double before = values[best - 1], after = values[best + 1];
        if (before != after) {
            const double shift = 0.5 * (before - after) / (before + after - 2.0 * best_value);
            const double refined = kTwoPi * (best + shift) / kAngles;
            const double refined_value = red(refined);
            if (refined_value > best_value) {
                angle = refined;
                best_value = refined_value;
            }
        }
        if (best_value <= 0.0) break;
        const double c = std::cos(angle), sn = std::sin(angle);
        for (int i = 0; i < n; ++i) {
            d[i] = c * d[i] + sn * s[i];
            const double hd_new = c * hd[i] + sn * hs[i];
            g[i] += hd_new - hd[i];
            hd[i] = hd_new;
        }
        gg = dfo::dot(n, g, g);
        qred += best_value;
        if (iterc >= n || best_value <= 0.01 * qred) break;
    }
    return crvmin;
}

}  // namespace newuoa
