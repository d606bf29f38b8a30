// Alternative (geometry) step of BOBYQA.
#include "state.h"
#include "../linalg.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

namespace {

// The part a variable plays in a Cauchy candidate: held at xopt (it cannot
// move downhill), moving along the gradient, or stopped on its lower or
// upper bound.
enum class CauchyRole : unsigned char { held, moving, at_lower, at_upper };
using CauchyRoles = ByteSlots<CauchyRole>;

// Between the full Cauchy step and the one that maximises the Lagrange
// function's modulus along it, the shorter is taken when the curvature lies
// in (-gw, -(1 + sqrt 2) gw) (Powell 2009, section 3).
const double kCauchyShorteningLimit = 1.0 + std::sqrt(2.0);

// One Cauchy candidate of the alternative step, in direction -glag from
// xopt: the moving variables (as the caller marked them) share the length
// adelt, those that would leave the box are stopped on their bound and the
// length is shared out again among the others.  The step is shortened
// when that gives the larger modulus of the Lagrange function, whose
// curvature along w is sum_k hcol[k] (x_k^T w)^2 (of the opposite sign when
// glag is the negated gradient).  Sets st.xalt and returns the squared
// Lagrange value there.
double cauchy_candidate(State& st, double adelt, const double* glag, double* w, CauchyRoles role,
                        const double* hcol, bool negated, double ggfree) {
    const int n = st.n, npt = st.npt;
    const double* xopt = st.xopt;
    const double* sl = st.sl;
    const double* su = st.su;

    double wfixsq = 0.0, step = 0.0;
    for (;;) {
        const double t = adelt * adelt - wfixsq;
        if (!(t > 0.0)) break;
        const double wsqsav = wfixsq;
        step = std::sqrt(t / ggfree);
        ggfree = 0.0;
        for (int i = 0; i < n; ++i) {
            if (role[i] != CauchyRole::moving) continue;
            const double xi = xopt[i] - step * glag[i];
            if (xi <= sl[i]) {
                w[i] = sl[i] - xopt[i];
                role.set(i, CauchyRole::at_lower);
                wfixsq += w[i] * w[i];
            } else if (xi >= su[i]) {
                w[i] = su[i] - xopt[i];
                role.set(i, CauchyRole::at_upper);
                wfixsq += w[i] * w[i];
            } else {
                ggfree += glag[i] * glag[i];
            }
        }
        if (!(wfixsq > wsqsav && ggfree > 0.0)) break;
    }

    double gw = 0.0;
    for (int i = 0; i < n; ++i) {
        switch (role[i]) {
        case CauchyRole::moving:
            w[i] = -step * glag[i];
            st.xalt[i] = std::max(sl[i], std::min(su[i], xopt[i] + w[i]));
            break;
        case CauchyRole::held:
            st.xalt[i] = xopt[i];
            break;
        case CauchyRole::at_lower:
            st.xalt[i] = sl[i];
            break;
        case CauchyRole::at_upper:
            st.xalt[i] = su[i];
            break;
        }
        gw += glag[i] * w[i];
    }

    double curv = 0.0;
    for (int k = 0; k < npt; ++k) {
        const double* xk = st.point(k);
        double t = 0.0;
        for (int j = 0; j < n; ++j) t += xk[j] * w[j];
        curv += hcol[k] * t * t;
    }
    if (negated) curv = -curv;
    if (curv > -gw && curv < -kCauchyShorteningLimit * gw) {
        const double scale = -gw / curv;
        for (int i = 0; i < n; ++i)
            st.xalt[i] = std::max(sl[i], std::min(su[i], xopt[i] + scale * w[i]));
        const double half = 0.5 * gw * scale;
        return half * half;
    }
    const double t = gw + 0.5 * curv;
    return t * t;
}

}  // namespace

// Powell (2009), DAMTP 2009/NA06, section 3 (ALTMOV).  The point knew is
// to be replaced by one that makes the denominator of the updating formula
// large, which is roughly the squared value of knew's Lagrange function
// there.  Two candidates: the best point on the lines through xopt and the
// other interpolation points, within the box and within adelt of xopt
// (xnew); and a Cauchy step of the Lagrange function, projected steepest
// descent and ascent both tried (xalt), for the caller to fall back on.
void alternative_step(State& st, int knew, double adelt, double& alpha,
                             double& cauchy) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    const double* xopt = st.xopt;
    const double* sl = st.sl;
    const double* su = st.su;
    double* hcol = st.scratch.slice(0, npt);         // column knew of zmat zmat^T
    double* glag = st.scratch.slice(npt, n);         // gradient of the Lagrange function
    double* w = st.scratch.slice(npt + n, n);        // Cauchy step
    double* xsaved = st.scratch.slice(npt + 2 * n, n);  // the descent candidate
    CauchyRoles role(st.scratch.slice(npt + 3 * n, n));  // each variable's part in w

    for (int k = 0; k < npt; ++k) hcol[k] = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double t = st.z(knew, j);
        const double* zj = st.zcol(j);
        for (int k = 0; k < npt; ++k) hcol[k] += t * zj[k];
    }
    alpha = hcol[knew];
    const double ha = 0.5 * alpha;

    const double* brow = st.brow(knew);
    for (int i = 0; i < n; ++i) glag[i] = brow[i];
    dfo::add_outer_times(n, npt, st.xpt, hcol, xopt, glag, dfo::ZeroWeights::include);

    // Lines through xopt and each other point: the step along the line is
    // limited by adelt and by the bounds; lower_end/upper_end record the
    // bound that limits each end of the step's range.  Without any useful
    // line the step is zero, which the caller sees as a zero denominator.
    double presav = 0.0, stpsav = 0.0;
    int ksav = knew;
    LimitingBound bound_saved;
    for (int k = 0; k < npt; ++k) {
        if (k == st.kopt) continue;
        const double* xk = st.point(k);
        double dderiv = 0.0, distsq = 0.0;
        for (int i = 0; i < n; ++i) {
            const double t = xk[i] - xopt[i];
            dderiv += glag[i] * t;
            distsq += t * t;
        }
        double subd = adelt / std::sqrt(distsq);
        double slbd = -subd;
        LimitingBound lower_end, upper_end;
        const double sumin = std::min(1.0, subd);
        for (int i = 0; i < n; ++i) {
            const double t = xk[i] - xopt[i];
            if (t > 0.0) {
                if (slbd * t < sl[i] - xopt[i]) {
                    slbd = (sl[i] - xopt[i]) / t;
                    lower_end = LimitingBound{i, Bound::lower};
                }
                if (subd * t > su[i] - xopt[i]) {
                    subd = std::max(sumin, (su[i] - xopt[i]) / t);
                    upper_end = LimitingBound{i, Bound::upper};
                }
            } else if (t < 0.0) {
                if (slbd * t > su[i] - xopt[i]) {
                    slbd = (su[i] - xopt[i]) / t;
                    lower_end = LimitingBound{i, Bound::upper};
                }
                if (subd * t < sl[i] - xopt[i]) {
                    subd = std::max(sumin, (sl[i] - xopt[i]) / t);
                    upper_end = LimitingBound{i, Bound::lower};
                }
            }
        }

        // Largest modulus of knew's Lagrange function on the line: along
        // the line to knew itself a quadratic in the step that is 0 at xopt
        // and 1 at knew; along the line to another point, dderiv times
        // step (1 - step).
        double step, vlag;
        LimitingBound bound_hit;
        if (k == knew) {
            const double diff = dderiv - 1.0;
            step = slbd;
            vlag = slbd * (dderiv - slbd * diff);
            bound_hit = lower_end;
            const double t = subd * (dderiv - subd * diff);
            if (std::fabs(t) > std::fabs(vlag)) {
                step = subd;
                vlag = t;
                bound_hit = upper_end;
            }
            const double tempd = 0.5 * dderiv;
            const double tempa = tempd - diff * slbd;
            const double tempb = tempd - diff * subd;
            if (tempa * tempb < 0.0) {
                const double top = tempd * tempd / diff;
                if (std::fabs(top) > std::fabs(vlag)) {
                    step = tempd / diff;
                    vlag = top;
                    bound_hit = LimitingBound{};
                }
            }
        } else {
            step = slbd;
            vlag = slbd * (1.0 - slbd);
            bound_hit = lower_end;
            const double t = subd * (1.0 - subd);
            if (std::fabs(t) > std::fabs(vlag)) {
                step = subd;
                vlag = t;
                bound_hit = upper_end;
            }
            if (subd > 0.5 && std::fabs(vlag) < 0.25) {
                step = 0.5;
                vlag = 0.25;
                bound_hit = LimitingBound{};
            }
            vlag *= dderiv;
        }

        // Score: an estimate of the denominator alpha beta + vlag^2.
        const double t = step * (1.0 - step) * distsq;
        const double predsq = vlag * vlag * (vlag * vlag + ha * t * t);
        if (predsq > presav) {
            presav = predsq;
            ksav = k;
            stpsav = step;
            bound_saved = bound_hit;
        }
    }

    const double* xk = st.point(ksav);
    for (int i = 0; i < n; ++i) {
        const double t = xopt[i] + stpsav * (xk[i] - xopt[i]);
        st.xnew[i] = std::max(sl[i], std::min(su[i], t));
    }
    if (bound_saved.side == Bound::lower) st.xnew[bound_saved.index] = sl[bound_saved.index];
    if (bound_saved.side == Bound::upper) st.xnew[bound_saved.index] = su[bound_saved.index];

    // Cauchy candidates: along -glag, then along +glag (glag negated, so
    // the Lagrange function changes sign); the larger squared value wins.
    double csave = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        double ggfree = 0.0;
        for (int i = 0; i < n; ++i) {
            w[i] = 0.0;
            role.set(i, CauchyRole::held);
            const double tempa = std::min(xopt[i] - sl[i], glag[i]);
            const double tempb = std::max(xopt[i] - su[i], glag[i]);
            if (tempa > 0.0 || tempb < 0.0) {
                role.set(i, CauchyRole::moving);
                ggfree += glag[i] * glag[i];
            }
        }
        if (ggfree == 0.0) {
            // No variable can move this way: the candidate is xopt, where
            // the Lagrange function is zero.
            for (int i = 0; i < n; ++i) st.xalt[i] = xopt[i];
            cauchy = 0.0;
        } else {
            cauchy = cauchy_candidate(st, adelt, glag, w, role, hcol, pass == 1, ggfree);
        }
        if (pass == 0) {
            for (int i = 0; i < n; ++i) {
                glag[i] = -glag[i];
                xsaved[i] = st.xalt[i];
            }
            csave = cauchy;
        }
    }
    if (csave > cauchy) {
        for (int i = 0; i < n; ++i) st.xalt[i] = xsaved[i];
        cauchy = csave;
    }
}

}  // namespace bobyqa
