// The initial interpolation set, model and factors.
#include "state.h"
#include "../dfo_initial_pairs.h"

#include <cmath>

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 2 ("The initial calculations"): the
// points x0, x0 + rho e_i, x0 - rho e_i (as far as npt allows), then
// x0 + sigma_p rho e_p + sigma_q rho e_q, the signs chosen toward the lower of
// the two values already known along each coordinate.  Values, model and
// the factors of H are formed as the values arrive, since all of them are
// known in closed form for this set.
bool initial_set(State& st, double rhobeg, int maxf, Evaluator& eval) {
    const int n = st.n, npt = st.npt;
    const double rhosq = rhobeg * rhobeg;
    const double recip = 1.0 / rhosq;
    const double reciq = std::sqrt(0.5) / rhosq;

    for (int k = 0; k < npt; ++k) {
        if (eval.nf >= maxf) return false;
        double* y = st.point(k);
        // Coordinates moved by point k (1-based numbering of the report
        // shifted to 0-based: point 0 is x0, 1..n the plus steps, n+1..2n
        // the minus steps, then the pairs).
        int ip = -1, iq = -1;
        if (k >= 1 && k <= n) {
            y[k - 1] = rhobeg;
        } else if (k > n && k <= 2 * n) {
            y[k - n - 1] = -rhobeg;
        } else if (k > 2 * n) {
            dfo_initial_pair(n, k, ip, iq);
            // Move toward the lower of the two single-coordinate values.
            y[ip] = st.fval[ip + 1] > st.fval[ip + n + 1] ? -rhobeg : rhobeg;
            y[iq] = st.fval[iq + 1] > st.fval[iq + n + 1] ? -rhobeg : rhobeg;
        }

        const double f = eval(st, y);
        st.fval[k] = f;
        if (k == 0 || f < st.fopt) {
            st.fopt = f;
            st.kopt = k;
        }

        if (k == 0) continue;
        const double fbeg = st.fval[0];
        if (k <= n) {
            const int i = k - 1;
            st.gq[i] = (f - fbeg) / rhobeg;
            if (npt < k + n + 1) {  // no minus step along this coordinate
                st.brow(0)[i] = -1.0 / rhobeg;
                st.brow(k)[i] = 1.0 / rhobeg;
                st.brow(npt + i)[i] = -0.5 * rhosq;
            }
        } else if (k <= 2 * n) {
            const int i = k - n - 1;
            st.brow(i + 1)[i] = 0.5 / rhobeg;
            st.brow(k)[i] = -0.5 / rhobeg;
            double* z = st.zcol(i);
            z[0] = -reciq - reciq;
            z[i + 1] = reciq;
            z[k] = reciq;
            const double slope = (fbeg - f) / rhobeg;  // (F_0 - F_-)/rho
            st.hq[packed_index(i, i)] = (st.gq[i] - slope) / rhobeg;
            st.gq[i] = 0.5 * (st.gq[i] + slope);
        } else {
            // Z column k - n - 1 (0-based) and the mixed second derivative.
            const int ka = y[ip] > 0.0 ? ip + 1 : ip + n + 1;
            const int kb = y[iq] > 0.0 ? iq + 1 : iq + n + 1;
            double* z = st.zcol(k - n - 1);
            z[0] = recip;
            z[k] = recip;
            z[ka] = -recip;
            z[kb] = -recip;
            const int hi = ip > iq ? ip : iq, lo = ip > iq ? iq : ip;
            st.hq[packed_index(hi, lo)] =
                (fbeg - st.fval[ka] - st.fval[kb] + f) / (y[ip] * y[iq]);
        }
    }
    return true;
}

}  // namespace newuoa
