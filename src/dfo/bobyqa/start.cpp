// Start adjustment of BOBYQA.
#include "state.h"

#include <algorithm>

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 2: the initial points step
// rhobeg along each coordinate from the start, so a start closer than
// rhobeg to a bound is moved onto the bound or rhobeg inside it; the
// offsets of the bounds from the (possibly moved) start are set with them.
int adjust_start(State& s) {
    const double rhobeg = s.rhobeg;
    for (int i = 0; i < s.n; ++i) {
        const double lo = s.lower[i], hi = s.upper[i];
        // Written so that a NaN bound also counts as too close.
        if (!(hi - lo >= 2.0 * rhobeg)) return 20;
        double& xi = s.x[i];
        if (lo - xi >= -rhobeg) {
            if (lo - xi >= 0.0) {
                xi = lo;
                s.sl[i] = 0.0;
                s.su[i] = hi - lo;
            } else {
                xi = lo + rhobeg;
                s.sl[i] = -rhobeg;
                s.su[i] = std::max(hi - xi, rhobeg);
            }
        } else if (hi - xi <= rhobeg) {
            if (hi - xi <= 0.0) {
                xi = hi;
                s.sl[i] = -(hi - lo);
                s.su[i] = 0.0;
            } else {
                xi = hi - rhobeg;
                s.sl[i] = std::min(lo - xi, -rhobeg);
                s.su[i] = rhobeg;
            }
        } else {
            s.sl[i] = lo - xi;
            s.su[i] = hi - xi;
        }
        s.base[i] = xi;
    }
    return 0;
}

}  // namespace bobyqa
