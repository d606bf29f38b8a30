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
// matrix are written down in closed form for this set.  A point where F is
// not finite gets a barrier value; a start where it is not finite ends the
// set (add_initial_point).
bool initial_set(State& st) {
    const int n = st.n, npt = st.npt;
    const double rhobeg = st.rhobeg, rhosq = rhobeg * rhobeg;
    double fbeg = 0.0;
    // Step along coordinate i of point 1 + i and of point 1 + n + i.
    double stepa = 0.0, stepb = 0.0;
    int k = 0;
    for (; k < npt && st.eval->budget_left(); ++k) {
        double* xk = st.point(k);
        int pcoord = -1, qcoord = -1;
        if (k >= 1 && k <= n) {
            const int i = k - 1;
            stepa = st.su[i] == 0.0 ? -rhobeg : rhobeg;
            xk[i] = stepa;
        } else if (k > n && k <= 2 * n) {
            const int i = k - n - 1;
            stepa = st.point(k - n)[i];
            stepb = -rhobeg;
            if (st.sl[i] == 0.0) stepb = std::min(2.0 * rhobeg, st.su[i]);
            if (st.su[i] == 0.0) stepb = std::max(-2.0 * rhobeg, st.sl[i]);
            xk[i] = stepb;
        } else if (k > 2 * n) {
            dfo_initial_pair(n, k, pcoord, qcoord);
            xk[pcoord] = st.point(pcoord + 1)[pcoord];
            xk[qcoord] = st.point(qcoord + 1)[qcoord];
        }

        if (!dfo::add_initial_point(st, k, xk)) break;
        const double f = st.fval[k];
        if (k == 0) fbeg = f;

        if (k >= 1 && k <= n) {
            const int i = k - 1;
            st.gopt[i] = (f - fbeg) / stepa;
            if (npt < k + 1 + n) {
                // Coordinate i gets no second point: a linear model along it.
                const double oneovr = 1.0 / stepa;
                st.brow(0)[i] = -oneovr;
                st.brow(k)[i] = oneovr;
                st.brow(npt + i)[i] = -0.5 * rhosq;
            }
        } else if (k > n && k <= 2 * n) {
            const int i = k - n - 1;
            const double temp = (f - fbeg) / stepb;
            const double diff = stepb - stepa;
            st.hq_at(i, i) = 2.0 * (temp - st.gopt[i]) / diff;
            st.gopt[i] = (st.gopt[i] * stepb - temp * stepa) / diff;
            const int kfirst = k - n;
            if (stepa * stepb < 0.0 && f < st.fval[kfirst]) {
                st.fval[k] = st.fval[kfirst];
                st.fval[kfirst] = f;
                if (st.kopt == k) st.kopt = kfirst;
                st.point(kfirst)[i] = stepb;
                xk[i] = stepa;
            }
            double& b0 = st.brow(0)[i];
            double& bk = st.brow(k)[i];
            b0 = -(stepa + stepb) / (stepa * stepb);
            bk = -0.5 / st.point(kfirst)[i];
            st.brow(kfirst)[i] = -b0 - bk;
            st.z(0, i) = std::sqrt(2.0) / (stepa * stepb);
            st.z(k, i) = std::sqrt(0.5) / rhosq;
            st.z(kfirst, i) = -st.z(0, i) - st.z(k, i);
        } else if (k > 2 * n) {
            const int col = k - n - 1;
            const double recip = 1.0 / rhosq;
            st.z(0, col) = recip;
            st.z(k, col) = recip;
            st.z(pcoord + 1, col) = -recip;
            st.z(qcoord + 1, col) = -recip;
            st.hq_at(pcoord, qcoord) =
                (fbeg - st.fval[pcoord + 1] - st.fval[qcoord + 1] + f) / (xk[pcoord] * xk[qcoord]);
        }
    }
    dfo::take_best_point(st);
    st.gradient_at_base = st.kopt != 0;
    return k == npt;
}

}  // namespace bobyqa
