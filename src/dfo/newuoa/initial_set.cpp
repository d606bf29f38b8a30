// Initial interpolation set of NEWUOA with its model and factors.
#include "state.h"
#include "../dfo_initial_pairs.h"

#include <cmath>

namespace newuoa {

// Powell (2004), DAMTP 2004/NA05, section 2 ("The initial calculations"):
// the base point, then steps of rhobeg along each coordinate, then steps
// of -rhobeg along the coordinates (as far as npt allows), then pairs of
// coordinate steps, each signed toward the lower of the two values already
// known along its coordinate.  The model gradient and second derivatives
// come from divided differences of the values; the factors of the inverse
// interpolation matrix are written down in closed form for this set.  A
// point where F is not finite gets a barrier value; a start where it is not
// finite ends the set (add_initial_point).
bool initial_set(State& st) {
    const int n = st.n, npt = st.npt;
    const double rhobeg = st.rhobeg, rhosq = rhobeg * rhobeg;
    const double recip = 1.0 / rhosq;
    const double reciq = std::sqrt(0.5) / rhosq;
    int k = 0;
    for (; k < npt && st.eval->budget_left(); ++k) {
        double* xk = st.point(k);
        int pcoord = -1, qcoord = -1;
        if (k >= 1 && k <= n) {
            xk[k - 1] = rhobeg;
        } else if (k > n && k <= 2 * n) {
            xk[k - n - 1] = -rhobeg;
        } else if (k > 2 * n) {
            dfo_initial_pair(n, k, pcoord, qcoord);
            xk[pcoord] = st.fval[pcoord + 1] > st.fval[pcoord + n + 1] ? -rhobeg : rhobeg;
            xk[qcoord] = st.fval[qcoord + 1] > st.fval[qcoord + n + 1] ? -rhobeg : rhobeg;
        }

        if (!dfo::add_initial_point(st, k, xk)) break;
        const double f = st.fval[k];

        const double fbeg = st.fval[0];
        if (k >= 1 && k <= n) {
            const int i = k - 1;
            st.gq[i] = (f - fbeg) / rhobeg;
            if (npt < k + 1 + n) {
                // Coordinate i gets no second point: a linear model along it.
                st.brow(0)[i] = -1.0 / rhobeg;
                st.brow(k)[i] = 1.0 / rhobeg;
                st.brow(npt + i)[i] = -0.5 * rhosq;
            }
        } else if (k > n && k <= 2 * n) {
            const int i = k - n - 1;
            st.brow(i + 1)[i] = 0.5 / rhobeg;
            st.brow(k)[i] = -0.5 / rhobeg;
            st.z(0, i) = -reciq - reciq;
            st.z(i + 1, i) = reciq;
            st.z(k, i) = reciq;
            const double slope = (fbeg - f) / rhobeg;  // (F_0 - F_-)/rho
            st.hq_at(i, i) = (st.gq[i] - slope) / rhobeg;
            st.gq[i] = 0.5 * (st.gq[i] + slope);
        } else if (k > 2 * n) {
            // The single-coordinate points whose steps this point combines.
            const int kp = xk[pcoord] > 0.0 ? pcoord + 1 : pcoord + n + 1;
            const int kq = xk[qcoord] > 0.0 ? qcoord + 1 : qcoord + n + 1;
            const int col = k - n - 1;
            st.z(0, col) = recip;
            st.z(k, col) = recip;
            st.z(kp, col) = -recip;
            st.z(kq, col) = -recip;
            st.hq_at(pcoord, qcoord) =
                (fbeg - st.fval[kp] - st.fval[kq] + f) / (xk[pcoord] * xk[qcoord]);
        }
    }
    dfo::take_best_point(st);
    return k == npt;
}

}  // namespace newuoa
