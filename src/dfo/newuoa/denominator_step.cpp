// The denominator step: a point on the sphere of the model step at which
// the denominator of the updating formula has a large modulus.
#include "state.h"
#include "../linalg.h"
#include "circle_search.h"

#include <cmath>

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 5 (the alternative to the model step,
// "BIGDEN"), used when the model step would make the denominator
// sigma = alpha beta + tau^2 of the update much smaller than tau^2.  On the
// circle d(a) = cos a d + sin a s every ingredient of sigma is a
// trigonometric polynomial: v(d(a)) = sum_j f_j(a) V_j with
// f = (1, cos a, sin a, cos 2a, sin 2a), so w^T H w and tau follow from the
// 5 x 5 products V_i^T Hhat V_j.  The second direction is at first the one
// to y_knew (or, if d is nearly along it, to the point most nearly
// perpendicular to d), afterwards the gradient of sigma; at most n
// iterations, ending when one gains less than a tenth.
void denominator_step(State& st, int knew, double alpha) {
    const int n = st.n, m = st.npt;
    double* d = st.d;
    const dfo::Index nn = n, mm = m;
    double* omega = st.scratch.slice(0, mm);
    double* gl = st.scratch.slice(mm, nn);  // gradient of l_knew at xopt
    double* s = st.scratch.slice(mm + nn, nn);
    double* hd = st.scratch.slice(mm + 2 * nn, nn);
    double* grad = st.scratch.slice(mm + 3 * nn, nn);
    // The V_j (their last n entries are d, s or 0).
    double* basis = st.scratch.slice(mm + 4 * nn, 5 * mm);
    double* product = st.scratch.slice(6 * mm + 4 * nn, st.ndim());  // Hhat V_j, then Hhat v(d)
    double* tmp = st.scratch.slice(6 * mm + 4 * nn + st.ndim(), st.nptm());
    double* vm = st.scratch.slice(7 * mm + 4 * nn + st.ndim(), mm);  // v(d)

    lagrange_gradient(st, knew, omega, gl);
    const double xx = st.xoptsq;

    // First second direction.
    const double dd0 = dfo::dot(n, d, d);
    const double* yt = st.point(knew);
    for (int i = 0; i < n; ++i) s[i] = yt[i] - st.xopt[i];
    {
        const double ds = dfo::dot(n, d, s);
        const double ss = dfo::dot(n, s, s);
        if (ds * ds > 0.99 * dd0 * ss) {
            int kbest = -1;
            double best = 0.0;
            for (int k = 0; k < m; ++k) {
                if (k == st.kopt) continue;
                const double* y = st.point(k);
                double dk = 0.0, sk = 0.0;
                for (int i = 0; i < n; ++i) {
                    const double diff = y[i] - st.xopt[i];
                    dk += d[i] * diff;
                    sk += diff * diff;
                }
                const double cos2 = dk * dk / sk;
                if (kbest < 0 || cos2 < best) {
                    kbest = k;
                    best = cos2;
                }
            }
            const double* y = st.point(kbest);
            for (int i = 0; i < n; ++i) s[i] = y[i] - st.xopt[i];
        }
    }

    double saved = 0.0, previous = 0.0;
    for (int iterc = 0; iterc < n; ++iterc) {
        const double dd = dfo::dot(n, d, d);
        const double ds = dfo::dot(n, d, s);
        const double ss = dfo::dot(n, s, s);
        const double temp = dd * ss - ds * ds;
        if (temp <= 1.0e-8 * dd * ss) break;
        const double scale = dd / std::sqrt(temp);  // |s| becomes |d|
        for (int i = 0; i < n; ++i) s[i] = (s[i] - ds / dd * d[i]) * scale;

        // The five coefficient vectors of v(d(a)).
        double* v0 = basis;
        double* v1c = basis + m;
        double* v1s = basis + 2 * m;
        double* v2c = basis + 3 * m;
        double* v2s = basis + 4 * m;
        for (int k = 0; k < m; ++k) {
            const double* y = st.point(k);
            const double p = dfo::dot(n, y, d), q = dfo::dot(n, y, s), o = dfo::dot(n, y, st.xopt);
            v0[k] = 0.25 * (p * p + q * q);
            v1c[k] = o * p;
            v1s[k] = o * q;
            v2c[k] = 0.25 * (p * p - q * q);
            v2s[k] = 0.5 * p * q;
        }
        const double* tails[5] = {nullptr, d, s, nullptr, nullptr};
        double gram[5][5];
        double tauc[5];
        for (int b = 0; b < 5; ++b) {
            hhat_times(st, basis + b * m, tails[b], product, tmp);
            tauc[b] = product[knew];
            for (int a = 0; a <= b; ++a) {
                double sum = dfo::dot(m, basis + a * m, product);
                if (tails[a] != nullptr) sum += dfo::dot(n, tails[a], product + m);
                gram[a][b] = gram[b][a] = sum;
            }
        }
        const double xd = dfo::dot(n, st.xopt, d), xs = dfo::dot(n, st.xopt, s);
        auto sigma = [&](double angle) {
            const double c = std::cos(angle), sn = std::sin(angle);
            const double f[5] = {1.0, c, sn, std::cos(2.0 * angle), std::sin(2.0 * angle)};
            double whw = 0.0, tau = 0.0;
            for (int a = 0; a < 5; ++a) {
                tau += tauc[a] * f[a];
                double row = 0.0;
                for (int b = 0; b < 5; ++b) row += gram[a][b] * f[b];
                whw += f[a] * row;
            }
            const double xdir = c * xd + sn * xs;
            const double beta = xdir * xdir + dd * (xx + 2.0 * xdir + 0.5 * dd) - whw;
            return alpha * beta + tau * tau;
        };
        if (iterc == 0) {
            saved = sigma(0.0);
            previous = saved;
        }
        const CircleMaximum best = maximise_modulus_on_circle(sigma);
        const double c = std::cos(best.angle), sn = std::sin(best.angle);
        for (int i = 0; i < n; ++i) d[i] = c * d[i] + sn * s[i];
        const double bound = 1.1 * std::fmax(std::fabs(saved), std::fabs(previous));
        previous = best.value;
        if (std::fabs(best.value) <= bound || iterc + 1 >= n) break;

        // Next direction: the gradient of sigma at the new d,
        // alpha grad(beta) + 2 tau grad(tau).
        for (int k = 0; k < m; ++k) {
            const double* y = st.point(k);
            const double yd = dfo::dot(n, y, d);
            vm[k] = yd * (dfo::dot(n, y, st.xopt) + 0.5 * yd);
        }
        hhat_times(st, vm, d, product, tmp);
        const double tau = product[knew];
        weighted_outer_times(st, omega, d, hd);
        const double xdn = dfo::dot(n, st.xopt, d);
        const double ddn = dfo::dot(n, d, d);
        // sum_k (Hhat v)_k (y_k^T (xopt + d)) y_k
        for (int i = 0; i < n; ++i) grad[i] = st.xopt[i] + d[i];
        weighted_outer_times(st, product, grad, s);
        for (int i = 0; i < n; ++i) {
            const double grad_beta = 2.0 * xdn * st.xopt[i] +
                                     2.0 * d[i] * (xx + 2.0 * xdn + 0.5 * ddn) +
                                     ddn * (2.0 * st.xopt[i] + d[i]) -
                                     2.0 * (s[i] + product[m + i]);
            s[i] = alpha * grad_beta + 2.0 * tau * (gl[i] + hd[i]);
        }
    }
}

}  // namespace newuoa
