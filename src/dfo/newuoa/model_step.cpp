// The model step: a point on the sphere of radius rstep about xopt at
// which the modulus of one Lagrange function is large.
#include "state.h"
#include "../linalg.h"
#include "circle_search.h"

#include <cmath>

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 5 (the step that improves the geometry,
// "BIGLAG"): l_knew(xopt + d) with l_knew(xopt) = 0 is a quadratic in d with
// gradient gl at xopt and Hessian sum_k omega_k y_k y_k^T (omega = Omega e_knew).
// Start from the direction to y_knew, signed by the slope and the curvature
// there, then turn d in the plane of d and a gradient direction, sampling
// 49 angles with a parabolic refinement, for at most n iterations or until
// an iteration gains less than a tenth.
void model_step(State& st, int knew, double rstep) {
    const int n = st.n, m = st.npt;
    double* d = st.d;
    double* omega = st.scratch.slice(0, m);
    double* gl = st.scratch.slice(m, n);  // gradient of l_knew at xopt
    double* hd = st.scratch.slice(m + n, n);
    double* s = st.scratch.slice(m + 2 * n, n);
    double* hs = st.scratch.slice(m + 3 * n, n);

    lagrange_gradient(st, knew, omega, gl);

    // d along y_knew - xopt, of length rstep.
    const double* yt = st.point(knew);
    for (int i = 0; i < n; ++i) d[i] = yt[i] - st.xopt[i];
    const double dist = std::sqrt(dfo::dot(n, d, d));
    for (int i = 0; i < n; ++i) d[i] *= rstep / dist;
    weighted_outer_times(st, omega, d, hd);
    double gd = dfo::dot(n, gl, d);
    double dhd = dfo::dot(n, d, hd);
    if (gd * dhd < 0.0) {
        for (int i = 0; i < n; ++i) {
            d[i] = -d[i];
            hd[i] = -hd[i];
        }
        gd = -gd;
    }
    const double dd = rstep * rstep;
    double value = gd + 0.5 * dhd;  // l_knew(xopt + d)

    // First second direction: the gradient at xopt, or at xopt + d when the
    // curvature dominates the slope or the gradient is nearly along d.
    const double gg = dfo::dot(n, gl, gl);
    const bool curved = 0.01 * value * value > dd * gg || gd * gd > 0.99 * dd * gg;
    for (int i = 0; i < n; ++i) s[i] = curved ? gl[i] + hd[i] : gl[i];

    for (int iterc = 0; iterc < n; ++iterc) {
        const double ds = dfo::dot(n, d, s);
        const double ss = dfo::dot(n, s, s);
        const double temp = dd * ss - ds * ds;
        if (temp <= 1.0e-8 * dd * ss) break;
        const double scale = 1.0 / std::sqrt(temp);
        for (int i = 0; i < n; ++i) s[i] = (dd * s[i] - ds * d[i]) * scale;
        weighted_outer_times(st, omega, s, hs);
        const double gs = dfo::dot(n, gl, s);
        const double dhs = dfo::dot(n, d, hs);
        const double shs = dfo::dot(n, s, hs);
        auto lagrange = [&](double angle) {
            const double c = std::cos(angle), sn = std::sin(angle);
            return c * gd + sn * gs + 0.5 * c * c * dhd + c * sn * dhs + 0.5 * sn * sn * shs;
        };
        const CircleMaximum best = maximise_modulus_on_circle(lagrange);
        const double c = std::cos(best.angle), sn = std::sin(best.angle);
        for (int i = 0; i < n; ++i) {
            d[i] = c * d[i] + sn * s[i];
            hd[i] = c * hd[i] + sn * hs[i];
        }
        gd = c * gd + sn * gs;
        dhd = dfo::dot(n, d, hd);
        const double previous = value;
        value = best.value;
        if (std::fabs(value) <= 1.1 * std::fabs(previous)) break;
        for (int i = 0; i < n; ++i) s[i] = gl[i] + hd[i];
    }
}

}  // namespace newuoa
