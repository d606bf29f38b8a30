// Trust-region step of BOBYQA within the bounds.
#include "state.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

// Powell (2009), DAMTP 2009/NA06, section 3 (TRSBOX).  Truncated conjugate
// gradients from xopt on the free variables: a variable is fixed when the
// step would leave its bound (and the CG restarts on the others), and when
// the step reaches the trust-region boundary the search continues along
// the boundary, rotating the step in the plane of itself and the reduced
// gradient, until the reduction of the model becomes small.  Variables
// fixed from the start are those on a bound whose gradient points outward.
// Every stop test is written so that a NaN (a model overflowed by huge
// values) ends the loop it guards instead of passing it by.
double trust_region_step(State& s, double& crvmin) {
    const int n = s.n;
    const double* xopt = s.xopt;
    const double* sl = s.sl;
    const double* su = s.su;
    double* d = s.d;
    double* gnew = s.scratch;      // model gradient at xopt + d
    double* xbdi = gnew + n;       // -1 fixed at lower, +1 at upper, 0 free
    double* dir = xbdi + n;        // search direction
    double* hdir = dir + n;        // Hessian times dir
    double* hred = hdir + n;       // Hessian times the free part of d

    int iterc = 0, nact = 0;
    for (int i = 0; i < n; ++i) {
        xbdi[i] = 0.0;
        if (xopt[i] <= sl[i]) {
            if (s.gopt[i] >= 0.0) xbdi[i] = -1.0;
        } else if (xopt[i] >= su[i]) {
            if (s.gopt[i] <= 0.0) xbdi[i] = 1.0;
        }
        if (xbdi[i] != 0.0) ++nact;
        d[i] = 0.0;
        gnew[i] = s.gopt[i];
    }
    double delsq = s.delta * s.delta;
    double qred = 0.0;
    crvmin = -1.0;

    // Conjugate gradients; leaves either done (the step is final) or with
    // the step on the trust-region boundary.
    bool done = false;
    {
        double beta = 0.0, gredsq = 0.0, ggsav = 0.0;
        int itermax = 0;
        for (;;) {
            double stepsq = 0.0;
            for (int i = 0; i < n; ++i) {
                if (xbdi[i] != 0.0)
                    dir[i] = 0.0;
                else if (beta == 0.0)
                    dir[i] = -gnew[i];
                else
                    dir[i] = beta * dir[i] - gnew[i];
                stepsq += dir[i] * dir[i];
            }
            if (stepsq == 0.0) {
                done = true;
                break;
            }
            if (beta == 0.0) {
                gredsq = stepsq;
                itermax = iterc + n - nact;
            }
            if (!(gredsq * delsq > 1.0e-4 * qred * qred)) {
                done = true;
                break;
            }
            model_hessian_times(s, dir, hdir);

            double resid = delsq, ds = 0.0, shs = 0.0;
            for (int i = 0; i < n; ++i) {
                if (xbdi[i] != 0.0) continue;
                resid -= d[i] * d[i];
                ds += dir[i] * d[i];
                shs += dir[i] * hdir[i];
            }
            if (!(resid > 0.0)) break;
            const double root = std::sqrt(stepsq * resid + ds * ds);
            const double blen = ds < 0.0 ? (root - ds) / stepsq : resid / (root + ds);
            double stplen = blen;
            if (shs > 0.0) stplen = std::min(blen, gredsq / shs);

            // The first bound met along dir.
            int iact = -1;
            for (int i = 0; i < n; ++i) {
                if (dir[i] == 0.0) continue;
                const double xsum = xopt[i] + d[i];
                const double t = dir[i] > 0.0 ? (su[i] - xsum) / dir[i] : (sl[i] - xsum) / dir[i];
                if (t < stplen) {
                    stplen = t;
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
                    if (xbdi[i] == 0.0) gredsq += gnew[i] * gnew[i];
                    d[i] += stplen * dir[i];
                }
                sdec = std::max(stplen * (ggsav - 0.5 * stplen * shs), 0.0);
                qred += sdec;
            }

            if (iact >= 0) {
                // Fix the variable at the bound it reached and restart.
                ++nact;
                xbdi[iact] = dir[iact] < 0.0 ? -1.0 : 1.0;
                delsq -= d[iact] * d[iact];
                if (!(delsq > 0.0)) break;
                beta = 0.0;
                continue;
            }
            if (stplen < blen) {
                if (iterc == itermax || !(sdec > 0.01 * qred)) {
                    done = true;
                    break;
                }
                beta = gredsq / ggsav;
                continue;
            }
            break;  // the step reached the trust-region boundary
        }
    }

    if (!done) {
        crvmin = 0.0;
        // Each pass of the outer loop starts a boundary search from the
        // current free variables; the inner loop rotates the step.
        for (bool restart = true; restart;) {
            restart = false;
            if (nact >= n - 1) break;
            double dredsq = 0.0, dredg = 0.0, gredsq = 0.0;
            for (int i = 0; i < n; ++i) {
                if (xbdi[i] == 0.0) {
                    dredsq += d[i] * d[i];
                    dredg += d[i] * gnew[i];
                    gredsq += gnew[i] * gnew[i];
                    dir[i] = d[i];
                } else {
                    dir[i] = 0.0;
                }
            }
            model_hessian_times(s, dir, hred);

            for (;;) {
                ++iterc;
                double temp = gredsq * dredsq - dredg * dredg;
                if (!(temp > 1.0e-4 * qred * qred)) break;
                temp = std::sqrt(temp);
                // dir: orthogonal to d in the plane of d and the reduced
                // gradient, of the same length as d, pointing downhill.
                for (int i = 0; i < n; ++i)
                    dir[i] = xbdi[i] == 0.0 ? (dredg * d[i] - dredsq * gnew[i]) / temp : 0.0;
                const double sredg = -temp;

                // Largest tangent of the half angle before a free variable
                // reaches a bound; iact is that variable.
                double angbd = 1.0, xsav = 0.0;
                int iact = -1;
                for (int i = 0; i < n; ++i) {
                    if (xbdi[i] != 0.0) continue;
                    const double tempa = xopt[i] + d[i] - sl[i];
                    const double tempb = su[i] - xopt[i] - d[i];
                    if (tempa <= 0.0) {
                        ++nact;
                        xbdi[i] = -1.0;
                        restart = true;
                        break;
                    }
                    if (tempb <= 0.0) {
                        ++nact;
                        xbdi[i] = 1.0;
                        restart = true;
                        break;
                    }
                    const double ssq = d[i] * d[i] + dir[i] * dir[i];
                    double t = ssq - (xopt[i] - sl[i]) * (xopt[i] - sl[i]);
                    if (t > 0.0) {
                        t = std::sqrt(t) - dir[i];
                        if (angbd * t > tempa) {
                            angbd = tempa / t;
                            iact = i;
                            xsav = -1.0;
                        }
                    }
                    t = ssq - (su[i] - xopt[i]) * (su[i] - xopt[i]);
                    if (t > 0.0) {
                        t = std::sqrt(t) + dir[i];
                        if (angbd * t > tempb) {
                            angbd = tempb / t;
                            iact = i;
                            xsav = 1.0;
                        }
                    }
                }
                if (restart) break;

                model_hessian_times(s, dir, hdir);
                double shs = 0.0, dhs = 0.0, dhd = 0.0;
                for (int i = 0; i < n; ++i) {
                    if (xbdi[i] != 0.0) continue;
                    shs += dir[i] * hdir[i];
                    dhs += d[i] * hdir[i];
                    dhd += d[i] * hred[i];
                }

                // Reduction of the model at equally spaced tangents of the
                // half angle in (0, angbd]; keep the best.
                if (!(angbd > 0.0)) break;
                const int iu = static_cast<int>(17.0 * angbd + 3.1);
                if (iu < 1) break;
                double redmax = 0.0, redsav = 0.0, rdprev = 0.0, rdnext = 0.0;
                int isav = 0;
                for (int i = 1; i <= iu; ++i) {
                    const double angt = angbd * i / iu;
                    const double sth = (angt + angt) / (1.0 + angt * angt);
                    const double t = shs + angt * (angt * dhd - dhs - dhs);
                    const double rednew = sth * (angt * dredg - sredg - 0.5 * sth * t);
                    if (rednew > redmax) {
                        redmax = rednew;
                        isav = i;
                        rdprev = redsav;
                    } else if (i == isav + 1) {
                        rdnext = rednew;
                    }
                    redsav = rednew;
                }
                if (isav == 0) break;
                double angt = angbd * isav / iu;
                if (isav < iu) {
                    // Vertex of the parabola through the best and its
                    // neighbours.
                    const double t = (rdnext - rdprev) / (redmax + redmax - rdprev - rdnext);
                    angt = angbd * (isav + 0.5 * t) / iu;
                }
                const double cth = (1.0 - angt * angt) / (1.0 + angt * angt);
                const double sth = (angt + angt) / (1.0 + angt * angt);
                const double t = shs + angt * (angt * dhd - dhs - dhs);
                const double sdec = sth * (angt * dredg - sredg - 0.5 * sth * t);
                if (!(sdec > 0.0)) break;

                dredg = 0.0;
                gredsq = 0.0;
                for (int i = 0; i < n; ++i) {
                    gnew[i] += (cth - 1.0) * hred[i] + sth * hdir[i];
                    if (xbdi[i] == 0.0) {
                        d[i] = cth * d[i] + sth * dir[i];
                        dredg += d[i] * gnew[i];
                        gredsq += gnew[i] * gnew[i];
                    }
                    hred[i] = cth * hred[i] + sth * hdir[i];
                }
                qred += sdec;
                if (iact >= 0 && isav == iu) {
                    ++nact;
                    xbdi[iact] = xsav;
                    restart = true;
                    break;
                }
                if (!(sdec > 0.01 * qred)) break;
            }
        }
    }

    // Clamp into the box about xopt; a fixed variable sits exactly on its
    // bound.
    double dsq = 0.0;
    for (int i = 0; i < n; ++i) {
        double xn = std::max(std::min(xopt[i] + d[i], su[i]), sl[i]);
        if (xbdi[i] == -1.0) xn = sl[i];
        if (xbdi[i] == 1.0) xn = su[i];
        s.xnew[i] = xn;
        d[i] = xn - xopt[i];
        dsq += d[i] * d[i];
    }
    return dsq;
}

}  // namespace bobyqa
