// Start adjustment of BOBYQA.
#include "state.h"

#include <algorithm>

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 2: the initial points step
// rhobeg along each coordinate from the start, so a start closer than
// rhobeg to a bound is moved onto the bound or rhobeg inside it; the
// offsets of the bounds from the (possibly moved) start are set with them.
int adjust_start(State& st) {
    const double rhobeg = st.rhobeg;
    for (int i = 0; i < st.n; ++i) {
        const double lo = st.lower[i], hi = st.upper[i];
        // Written so that a NaN bound also counts as too close.
        if (!(hi - lo >= 2.0 * rhobeg)) return 20;
        double& xi = st.eval->point()[i];
        if (lo - xi >= -rhobeg) {
            if (lo - xi >= 0.0) {
                xi = lo;
                st.sl[i] = 0.0;
                st.su[i] = hi - lo;
            } else {
                xi = lo + rhobeg;
                st.sl[i] = -rhobeg;
                st.su[i] = std::max(hi - xi, rhobeg);
            }
        } else if (hi - xi <= rhobeg) {
            if (hi - xi <= 0.0) {
                xi = hi;
                st.sl[i] = -(hi - lo);
                st.su[i] = 0.0;
            } else {
                xi = hi - rhobeg;
                st.sl[i] = std::min(lo - xi, -rhobeg);
                st.su[i] = rhobeg;
            }
        } else {
            st.sl[i] = lo - xi;
            st.su[i] = hi - xi;
        }
        st.xbase[i] = xi;
    }
    return 0;
}

}  // namespace bobyqa
