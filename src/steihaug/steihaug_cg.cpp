#include "steihaug_cg.h"

#include "steihaug_vector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace steihaug {

void step_to_boundary(double* s, const double* p, std::size_t n, double radius) {
    // The three sums share one pass; each still runs sequentially.
    double sp = -0.0, ss = -0.0, pp = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sp += s[i] * p[i];
        ss += s[i] * s[i];
        pp += p[i] * p[i];
    }
    const double t = (std::sqrt(std::fmax(0.0, sp * sp - (ss - radius * radius) * pp)) - sp) / pp;
    for (std::size_t i = 0; i < n; ++i) s[i] += t * p[i];
}

CgStep truncated_cg(const double* g, std::size_t n, double radius, int32_t cap, double kappa,
                    double theta, Curvature& curvature, CgWorkspace& ws,
                    RunInterrupt* interrupt) {
    CgStep out;
    double* s = ws.s.data();
    double* s_next = ws.s_next.data();
    double* r = ws.r.data();
    double* p = ws.p.data();
    double* w = ws.w.data();

    std::fill(s, s + n, 0.0);
    std::copy(g, g + n, r);
    double rho = squared_norm(r, n);
    const double gnorm = std::sqrt(rho);
    if (gnorm == 0.0) {
        out.zero_gradient = true;
        return out;
    }
    // fmin drops a NaN power and keeps kappa.
    const double tau = std::fmin(std::pow(gnorm, theta), kappa) * gnorm;
    for (std::size_t i = 0; i < n; ++i) p[i] = -r[i];

    for (int32_t k = 1;; ++k) {
        out.iterations = k;
        if (run_interrupt_requested(interrupt)) {
            out.interrupted = true;
            return out;
        }
        if (!curvature.apply(p, w)) {
            out.product_failed = true;
            return out;
        }
        const double curv = dot(p, w, n);
        // A NaN or infinite curvature gives no step length, and none of the
        // tests below would ever end the loop on it, which would then run on
        // to the cap: stop at once; the caller treats the model as unusable.
        if (!std::isfinite(curv)) {
            out.nonfinite_curvature = true;
            break;
        }
        if (curv <= 0.0) {  // zero or negative curvature along p
            step_to_boundary(s, p, n, radius);
            out.hit_boundary = true;
            out.negative_curvature = true;
            break;
        }
        const double alpha = rho / curv;
        // The candidate step and the updated residual in one pass; the
        // residual is only used further when the candidate stays inside.
        double step_sq = -0.0, rho_next = -0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double si = s[i] + alpha * p[i];
            s_next[i] = si;
            step_sq += si * si;
            const double ri = r[i] + alpha * w[i];
            r[i] = ri;
            rho_next += ri * ri;
        }
        if (std::sqrt(step_sq) >= radius) {
            step_to_boundary(s, p, n, radius);
            out.hit_boundary = true;
            break;
        }
        const double rnorm = std::sqrt(rho_next);
        if (rnorm == 0.0 || rnorm < tau) {
            std::swap(s, s_next);
            break;
        }
        const double beta = rho_next / rho;
        for (std::size_t i = 0; i < n; ++i) p[i] = -r[i] + beta * p[i];
        std::swap(s, s_next);
        if (k == cap) {
            out.reached_cap = true;
            break;
        }
        rho = rho_next;
    }
    // After the swaps the step may live in the other buffer.
    if (s != ws.s.data()) ws.s.swap(ws.s_next);
    return out;
}

}  // namespace steihaug
