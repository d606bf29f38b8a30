// Trust-region step of BOBYQA within the bounds.
#include "state.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

namespace {

// The CG stops once (reduced gradient)^2 (remaining radius)^2 is below this
// fraction of (total reduction)^2, and the boundary search once the same
// measure in the plane of d and the gradient is (Powell 2009, section 3).
const double kNegligibleGradient = 1.0e-4;
// A CG step or a rotation that gains at most this fraction of the total
// reduction ends the phase: further ones would gain less still.
const double kSmallReduction = 0.01;
// The boundary search tries floor(17 b + 3.1) half-angle tangents in
// (0, b]: about 17 per unit of b, so that the best trial is close to the
// best angle, and 3 when b is tiny (Powell 2009, section 3).
const double kTrialsPerTangent = 17.0;
const double kTrialsOffset = 3.1;

// How the conjugate-gradient phase ended.
enum class CgEnd { final_step, on_boundary };

// How one search round the boundary ended.
enum class RoundEnd { done, restart };

// The largest tangent of the half angle before a free variable reaches a
// bound, and the bound that limits it (no bound: the tangent stays 1).
struct AngleLimit {
    double tangent = 1.0;
    LimitingBound bound;
};

// What the two phases share.  Every stop test is written so that a NaN (a
// model overflowed by huge values) ends the loop it guards instead of
// passing it by.
struct StepSearch {
    State& st;
    const int n;
    double* d;         // the step from xopt
    double* gnew;      // model gradient at xopt + d
    BoundStates bound; // which variables are fixed, and on which bound
    double* dir;       // search direction
    double* hdir;      // model Hessian times dir
    double* hred;      // model Hessian times the free part of d
    int iterc = 0;     // iterations of both phases
    int nact = 0;      // variables fixed on a bound
    double delsq;      // squared radius left to the free variables
    double qred = 0.0; // total reduction of the model so far
    double crvmin = -1.0;

    explicit StepSearch(State& state)
        : st(state), n(state.n), d(state.d), gnew(state.scratch.slice(0, n)),
          bound(state.scratch.slice(n, n)), dir(state.scratch.slice(2 * n, n)),
          hdir(state.scratch.slice(3 * n, n)), hred(state.scratch.slice(4 * n, n)),
          delsq(state.delta * state.delta) {}

    bool free(int i) const { return bound[i] == Bound::free; }

    void fix(int i, Bound which) {
        ++nact;
        bound.set(i, which);
    }

    void start();
    CgEnd conjugate_gradient_phase();
    RoundEnd boundary_round();
    void boundary_phase();
};

// Variables on a bound whose gradient points out of the box start fixed;
// d = 0 and the gradient is the model's at xopt.
void StepSearch::start() {
    for (int i = 0; i < n; ++i) {
        Bound b = Bound::free;
        if (st.xopt[i] <= st.sl[i]) {
            if (st.gopt[i] >= 0.0) b = Bound::lower;
        } else if (st.xopt[i] >= st.su[i]) {
            if (st.gopt[i] <= 0.0) b = Bound::upper;
        }
        bound.set(i, b);
        if (b != Bound::free) ++nact;
        d[i] = 0.0;
        gnew[i] = st.gopt[i];
    }
}

// Powell (2009), DAMTP 2009/NA06, section 3, first phase: truncated
// conjugate gradients on the free variables.  A step cut by a bound fixes
// that variable and restarts the CG on the others; a step cut by the
// trust-region boundary hands over to the boundary search.
CgEnd StepSearch::conjugate_gradient_phase() {
    double beta = 0.0, gredsq = 0.0, ggsav = 0.0;
    int itermax = 0;
    for (;;) {
        double stepsq = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!free(i))
                dir[i] = 0.0;
            else if (beta == 0.0)
                dir[i] = -gnew[i];
            else
                dir[i] = beta * dir[i] - gnew[i];
            stepsq += dir[i] * dir[i];
        }
        if (stepsq == 0.0) return CgEnd::final_step;
        if (beta == 0.0) {
            gredsq = stepsq;
            itermax = iterc + n - nact;
        }
        if (!(gredsq * delsq > kNegligibleGradient * qred * qred)) return CgEnd::final_step;
        dfo::model_hessian_times(st, dir, hdir);

        double resid = delsq, ds = 0.0, shs = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!free(i)) continue;
            resid -= d[i] * d[i];
            ds += dir[i] * d[i];
            shs += dir[i] * hdir[i];
        }
        if (!(resid > 0.0)) return CgEnd::on_boundary;
        const double root = std::sqrt(stepsq * resid + ds * ds);
        const double blen = ds < 0.0 ? (root - ds) / stepsq : resid / (root + ds);
        double stplen = blen;
        if (shs > 0.0) stplen = std::min(blen, gredsq / shs);

        // The first bound met along dir.
        int iact = -1;
        for (int i = 0; i < n; ++i) {
            if (dir[i] == 0.0) continue;
            const double xsum = st.xopt[i] + d[i];
            const double dist = dir[i] > 0.0 ? (st.su[i] - xsum) / dir[i] : (st.sl[i] - xsum) / dir[i];
            if (dist < stplen) {
                stplen = dist;
                iact = i;
            }
        }

        double sdec = 0.0;
        if (stplen > 0.0) {
            ++iterc;
            const double curv = shs / stepsq;
            if (iact < 0 && curv > 0.0) {
                crvmin = std::min(crvmin, curv);
                if (crvmin == -1.0) crvmin = curv;
            }
            ggsav = gredsq;
            gredsq = 0.0;
            for (int i = 0; i < n; ++i) {
                gnew[i] += stplen * hdir[i];
                if (free(i)) gredsq += gnew[i] * gnew[i];
                d[i] += stplen * dir[i];
            }
            sdec = std::max(stplen * (ggsav - 0.5 * stplen * shs), 0.0);
            qred += sdec;
        }

        if (iact >= 0) {
            // Fix the variable at the bound it reached and restart.
            fix(iact, dir[iact] < 0.0 ? Bound::lower : Bound::upper);
            delsq -= d[iact] * d[iact];
            if (!(delsq > 0.0)) return CgEnd::on_boundary;
            beta = 0.0;
            continue;
        }
        if (stplen < blen) {
            if (iterc == itermax || !(sdec > kSmallReduction * qred)) return CgEnd::final_step;
            beta = gredsq / ggsav;
            continue;
        }
        return CgEnd::on_boundary;
    }
}

// Powell (2009), DAMTP 2009/NA06, section 3, second phase, one search from
// the current free variables: d is rotated in the plane of d and the
// reduced gradient, keeping |d|, to the best of floor(17 b + 3.1) trial
// angles refined by a parabola.  Ends with a restart when a variable has
// to be fixed (on a bound already, or reached by the best rotation).
RoundEnd StepSearch::boundary_round() {

    double dredsq = 0.0, dredg = 0.0, gredsq = 0.0;
    for (int i = 0; i < n; ++i) {
        if (free(i)) {
            dredsq += d[i] * d[i];
            dredg += d[i] * gnew[i];
            gredsq += gnew[i] * gnew[i];
            dir[i] = d[i];
        } else {
            dir[i] = 0.0;
        }
    }
    dfo::model_hessian_times(st, dir, hred);

    for (;;) {
        ++iterc;
        double temp = gredsq * dredsq - dredg * dredg;
        if (!(temp > kNegligibleGradient * qred * qred)) return RoundEnd::done;
        temp = std::sqrt(temp);
        // dir: orthogonal to d in the plane of d and the reduced gradient,
        // of the same length as d, pointing downhill.
        for (int i = 0; i < n; ++i)
            dir[i] = free(i) ? (dredg * d[i] - dredsq * gnew[i]) / temp : 0.0;
        const double sredg = -temp;

        AngleLimit limit;
        for (int i = 0; i < n; ++i) {
            if (!free(i)) continue;
            const double tempa = st.xopt[i] + d[i] - st.sl[i];
            const double tempb = st.su[i] - st.xopt[i] - d[i];
            if (tempa <= 0.0) {
                fix(i, Bound::lower);
                return RoundEnd::restart;
            }
            if (tempb <= 0.0) {
                fix(i, Bound::upper);
                return RoundEnd::restart;
            }
            const double ssq = d[i] * d[i] + dir[i] * dir[i];
            double reach = ssq - (st.xopt[i] - st.sl[i]) * (st.xopt[i] - st.sl[i]);
            if (reach > 0.0) {
                reach = std::sqrt(reach) - dir[i];
                if (limit.tangent * reach > tempa) {
                    limit.tangent = tempa / reach;
                    limit.bound = LimitingBound{i, Bound::lower};
                }
            }
            reach = ssq - (st.su[i] - st.xopt[i]) * (st.su[i] - st.xopt[i]);
            if (reach > 0.0) {
                reach = std::sqrt(reach) + dir[i];
                if (limit.tangent * reach > tempb) {
                    limit.tangent = tempb / reach;
                    limit.bound = LimitingBound{i, Bound::upper};
                }
            }
        }

        dfo::model_hessian_times(st, dir, hdir);
        double shs = 0.0, dhs = 0.0, dhd = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!free(i)) continue;
            shs += dir[i] * hdir[i];
            dhs += d[i] * hdir[i];
            dhd += d[i] * hred[i];
        }

        // Reduction of the model at equally spaced tangents of the half
        // angle in (0, b]; keep the best.
        const double angbd = limit.tangent;
        if (!(angbd > 0.0)) return RoundEnd::done;
        const int iu = static_cast<int>(kTrialsPerTangent * angbd + kTrialsOffset);
        if (iu < 1) return RoundEnd::done;
        double redmax = 0.0, redsav = 0.0, rdprev = 0.0, rdnext = 0.0;
        int isav = 0;
        for (int i = 1; i <= iu; ++i) {
            const double angt = angbd * i / iu;
            const double sth = (angt + angt) / (1.0 + angt * angt);
            const double curv = shs + angt * (angt * dhd - dhs - dhs);
            const double rednew = sth * (angt * dredg - sredg - 0.5 * sth * curv);
            if (rednew > redmax) {
                redmax = rednew;
                isav = i;
                rdprev = redsav;
            } else if (i == isav + 1) {
                rdnext = rednew;
            }
            redsav = rednew;
        }
        if (isav == 0) return RoundEnd::done;
        double angt = angbd * isav / iu;
        if (isav < iu) {
            // Vertex of the parabola through the best and its neighbours.
            const double shift = (rdnext - rdprev) / (redmax + redmax - rdprev - rdnext);
            angt = angbd * (isav + 0.5 * shift) / iu;
        }
        const double cth = (1.0 - angt * angt) / (1.0 + angt * angt);
        const double sth = (angt + angt) / (1.0 + angt * angt);
        const double curv = shs + angt * (angt * dhd - dhs - dhs);
        const double sdec = sth * (angt * dredg - sredg - 0.5 * sth * curv);
        if (!(sdec > 0.0)) return RoundEnd::done;

        dredg = 0.0;
        gredsq = 0.0;
        for (int i = 0; i < n; ++i) {
            gnew[i] += (cth - 1.0) * hred[i] + sth * hdir[i];
            if (free(i)) {
                d[i] = cth * d[i] + sth * dir[i];
                dredg += d[i] * gnew[i];
                gredsq += gnew[i] * gnew[i];
            }
            hred[i] = cth * hred[i] + sth * hdir[i];
        }
        qred += sdec;
        if (!limit.bound.none() && isav == iu) {
            fix(limit.bound.index, limit.bound.side);
            return RoundEnd::restart;
        }
        if (!(sdec > kSmallReduction * qred)) return RoundEnd::done;
    }
}

// Powell (2009), DAMTP 2009/NA06, section 3, second phase: searches round
// the boundary, each from the free variables left by the previous one,
// while they fix variables and at least two stay free.
void StepSearch::boundary_phase() {
    crvmin = 0.0;
    while (nact < n - 1 && boundary_round() == RoundEnd::restart) {
    }
}

}  // namespace

// Powell (2009), DAMTP 2009/NA06, section 3 (TRSBOX): the conjugate-
// gradient phase, then, if it reached the trust-region boundary, the
// boundary phase; the step is then clamped into the box about xopt, with
// the fixed variables exactly on their bounds.
double trust_region_step(State& st) {
    StepSearch t(st);
    t.start();
    if (t.conjugate_gradient_phase() == CgEnd::on_boundary) t.boundary_phase();
    for (int i = 0; i < st.n; ++i) {
        double xn = std::max(std::min(st.xopt[i] + st.d[i], st.su[i]), st.sl[i]);
        if (t.bound[i] == Bound::lower) xn = st.sl[i];
        if (t.bound[i] == Bound::upper) xn = st.su[i];
        st.xnew[i] = xn;
        st.d[i] = xn - st.xopt[i];
    }
    return t.crvmin;
}

}  // namespace bobyqa
