// Initial interpolation set of BOBYQA with its model and factors.
#include "state.h"
#include "../dfo_initial_pairs.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 2 (PRELIM): the base point, then
// steps of rhobeg along each coordinate (towards the interior at a bound),
// then second steps along the coordinates, exchanged with the first when
// that puts the lower value on the positive side, then pairs of coordinate
// steps.  The model gradient and second derivatives come from divided
// differences of the values; the factors of the inverse interpolation
// matrix are written down in closed form for this set.
bool initial_set(State& s) {
    const int n = s.n, npt = s.npt;
    const double rhobeg = s.rhobeg, rhosq = rhobeg * rhobeg;
    double fbeg = 0.0;
    // Step along coordinate i of point 1 + i and of point 1 + n + i.
    double stepa = 0.0, stepb = 0.0;
    do {
        const int k = s.nf;  // index of the point evaluated now
        double* xk = s.point(k);
        int pcoord = -1, qcoord = -1;
        if (k >= 1 && k <= n) {
            const int i = k - 1;
            stepa = s.su[i] == 0.0 ? -rhobeg : rhobeg;
            xk[i] = stepa;
        } else if (k > n && k <= 2 * n) {
            const int i = k - n - 1;
            stepa = s.point(k - n)[i];
            stepb = -rhobeg;
            if (s.sl[i] == 0.0) stepb = std::min(2.0 * rhobeg, s.su[i]);
            if (s.su[i] == 0.0) stepb = std::max(-2.0 * rhobeg, s.sl[i]);
            xk[i] = stepb;
        } else if (k > 2 * n) {
            dfo_initial_pair(n, k, pcoord, qcoord);
            xk[pcoord] = s.point(pcoord + 1)[pcoord];
            xk[qcoord] = s.point(qcoord + 1)[qcoord];
        }

        const double f = evaluate(s, xk);
        s.fval[k] = f;
        if (k == 0) {
            fbeg = f;
            s.kopt = 0;
        } else if (f < s.fval[s.kopt]) {
            s.kopt = k;
        }

        if (k >= 1 && k <= n) {
            const int i = k - 1;
            s.gopt[i] = (f - fbeg) / stepa;
            if (npt < k + 1 + n) {
                // Coordinate i gets no second point: a linear model along it.
                const double oneovr = 1.0 / stepa;
                s.bmat_row(0)[i] = -oneovr;
                s.bmat_row(k)[i] = oneovr;
                s.bmat_row(npt + i)[i] = -0.5 * rhosq;
            }
        } else if (k > n && k <= 2 * n) {
            const int i = k - n - 1;
            const double temp = (f - fbeg) / stepb;
            const double diff = stepb - stepa;
            s.hq_at(i, i) = 2.0 * (temp - s.gopt[i]) / diff;
            s.gopt[i] = (s.gopt[i] * stepb - temp * stepa) / diff;
            const int kfirst = k - n;
            if (stepa * stepb < 0.0 && f < s.fval[kfirst]) {
                s.fval[k] = s.fval[kfirst];
                s.fval[kfirst] = f;
                if (s.kopt == k) s.kopt = kfirst;
                s.point(kfirst)[i] = stepb;
                xk[i] = stepa;
            }
            double& b0 = s.bmat_row(0)[i];
            double& bk = s.bmat_row(k)[i];
            b0 = -(stepa + stepb) / (stepa * stepb);
            bk = -0.5 / s.point(kfirst)[i];
            s.bmat_row(kfirst)[i] = -b0 - bk;
            s.z(0, i) = std::sqrt(2.0) / (stepa * stepb);
            s.z(k, i) = std::sqrt(0.5) / rhosq;
            s.z(kfirst, i) = -s.z(0, i) - s.z(k, i);
        } else if (k > 2 * n) {
            const int col = k - n - 1;
            const double recip = 1.0 / rhosq;
            s.z(0, col) = recip;
            s.z(k, col) = recip;
            s.z(pcoord + 1, col) = -recip;
            s.z(qcoord + 1, col) = -recip;
            s.hq_at(pcoord, qcoord) =
                (fbeg - s.fval[pcoord + 1] - s.fval[qcoord + 1] + f) / (xk[pcoord] * xk[qcoord]);
        }
    } while (s.nf < npt && s.nf < s.maxfun);

    const double* best = s.point(s.kopt);
    s.xoptsq = 0.0;
    for (int i = 0; i < n; ++i) {
        s.xopt[i] = best[i];
        s.xoptsq += best[i] * best[i];
    }
    s.gradient_at_base = s.kopt != 0;
    return s.nf >= npt;
}

}  // namespace bobyqa
