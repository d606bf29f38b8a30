// The main iteration of BOBYQA.
#include "core.h"
#include "state.h"
#include "../linalg.h"
#include "../schedule.h"

#include <algorithm>
#include <cmath>

namespace bobyqa {

namespace {

// What the current pass of the main iteration is: a trust-region step, a
// short trust-region step (too short to evaluate, Powell 2009, section 1),
// or an alternative step that improves the geometry (section 3).
enum class PassKind { trust_region, short_step, alternative };

// The steps of the main iteration that a pass can continue at.
enum class Step {
    gradient,      // 1: gradient at the best point
    trust_region,  // 2-3: trust-region step and the short-step decision
    shift,         // 4: move the base point when the step is small
    alternative,   // 5: alternative (geometry) step
    lagrange,      // 6-7: Lagrange values, point to replace, degeneracy
    evaluate,      // 8-11: evaluation, radius, updates
    far_point,     // 12: a far point to move
    resolution,    // 13: whether to keep the resolution
    reduce_rho,    // 14: next resolution, or the end
    end
};

// The point whose replacement by the new point gives the largest
// denominator, weighted to prefer points far from `centre` (at squared
// distance beyond delta^2), over all points or all but kopt.  biglsq
// receives the largest weighted squared Lagrange value and denom the
// unweighted denominator of the choice; returns -1 when no weighted
// denominator is positive.
int choose_replacement(State& s, const double* centre, bool include_best,
                       double beta, double& scaden, double& biglsq, double& denom) {
    const int n = s.n, npt = s.npt, nptm = s.nptm();
    const double delsq = s.delta * s.delta;
    double* hdiag = s.scratch.slice(0, npt);  // the diagonal of zmat zmat^T
    dfo::omega_diagonals(npt, nptm, 0, s.zmat, hdiag);
    int knew = -1;
    scaden = 0.0;
    biglsq = 0.0;
    for (int k = 0; k < npt; ++k) {
        if (k == s.kopt && !include_best) continue;
        const double den = beta * hdiag[k] + s.vlag[k] * s.vlag[k];
        const double* xk = s.point(k);
        double distsq = 0.0;
        for (int j = 0; j < n; ++j) distsq += (xk[j] - centre[j]) * (xk[j] - centre[j]);
        const double ratio = distsq / delsq;
        const double weight = std::max(1.0, ratio * ratio);
        if (weight * den > scaden) {
            scaden = weight * den;
            knew = k;
            denom = den;
        }
        biglsq = std::max(biglsq, weight * s.vlag[k] * s.vlag[k]);
    }
    return knew;
}

}  // namespace

// Powell (2009), DAMTP 2009/NA06, section 1 and the main iteration of
// BOBYQB: trust-region steps while they make progress, alternative steps
// that improve the geometry of the interpolation set when a point is far
// away or the step is short, reduction of the resolution rho when neither
// helps, until rho reaches rhoend.
int run_core(int n, int npt, double rhobeg, double rhoend, int maxfun, double* x,
             const double* lower, const double* upper, double* workspace, DfoCalfun& calfun) {
    if (!dfo_npt_in_range(n, npt)) return 10;

    State s;
    s.n = n;
    s.npt = npt;
    s.maxfun = maxfun;
    s.rhobeg = rhobeg;
    s.rhoend = rhoend;
    s.x = x;
    s.lower = lower;
    s.upper = upper;
    s.calfun = &calfun;
    partition_workspace(s, workspace);

    const int adjust = adjust_start(s);
    if (adjust != 0) return adjust;
    s.rho = rhobeg;
    s.delta = rhobeg;

    int code = 0;
    // The value of the last evaluation when it was the final one asked
    // for by a short step at the last resolution.
    bool final_evaluation = false;
    double fsave = 0.0;

    // Counters and memory of the main iteration.
    int nresc = 0, nfsav = 0, itest = 0, knew = -1;
    PassKind pass = PassKind::trust_region;
    double ratio = 0.0, diffa = 0.0, diffb = 0.0, diffc = 0.0;
    double dsq = 0.0, dnorm = 0.0, crvmin = 0.0, distsq = 0.0;
    double adelt = 0.0, alpha = 0.0, cauchy = 0.0, beta = 0.0, denom = 0.0;
    // Products with the model Hessian, beyond the slices that the Lagrange
    // values leave for the update.
    double* work = s.scratch.slice(s.ndim() + 2 * npt, n);

    Step step = Step::end;
    if (!initial_set(s)) {
        code = 390;
    } else {
        nresc = s.nf;
        nfsav = s.nf;
        step = Step::gradient;
    }

    while (step != Step::end) {
        switch (step) {
        case Step::gradient:
            if (s.gradient_at_base) gradient_to_best(s);
            step = Step::trust_region;
            break;

        case Step::trust_region: {
            dsq = trust_region_step(s, crvmin);
            dnorm = std::min(s.delta, std::sqrt(dsq));
            if (dnorm < 0.5 * s.rho) {
                pass = PassKind::short_step;
                distsq = (10.0 * s.rho) * (10.0 * s.rho);
                step = Step::reduce_rho;
                if (s.nf <= nfsav + 2) {
                    step = Step::far_point;
                    break;
                }
                // The step is short: reduce rho only if the model errors of
                // the last iterations are small on the scale of rho, given
                // the curvature and, at the bounds, the gradient.
                const double errbig = std::max(diffa, std::max(diffb, diffc));
                const double frhosq = 0.125 * s.rho * s.rho;
                if (crvmin > 0.0 && errbig > frhosq * crvmin) {
                    step = Step::far_point;
                    break;
                }
                const double bdtol = errbig / s.rho;
                const double* gnew = s.scratch.slice(0, n);
                for (int j = 0; j < n; ++j) {
                    double bdtest = bdtol;
                    if (s.xnew[j] == s.sl[j]) bdtest = gnew[j];
                    if (s.xnew[j] == s.su[j]) bdtest = -gnew[j];
                    if (bdtest < bdtol) {
                        double curv = s.hq_at(j, j);
                        for (int k = 0; k < npt; ++k) {
                            const double xkj = s.point(k)[j];
                            curv += s.pq[k] * xkj * xkj;
                        }
                        bdtest += 0.5 * curv * s.rho;
                        if (bdtest < bdtol) {
                            step = Step::far_point;
                            break;
                        }
                    }
                }
                break;
            }
            pass = PassKind::trust_region;
            step = Step::shift;
            break;
        }

        case Step::shift:
            if (dsq <= 1.0e-3 * s.xoptsq) base_shift(s);
            step = pass == PassKind::alternative ? Step::alternative : Step::lagrange;
            break;

        case Step::alternative:
            alternative_step(s, knew, adelt, alpha, cauchy);
            for (int i = 0; i < n; ++i) s.d[i] = s.xnew[i] - s.xopt[i];
            step = Step::lagrange;
            break;

        case Step::lagrange: {
            beta = lagrange_values_and_beta(s);
            bool degenerate;
            if (pass == PassKind::alternative) {
                const double vk = s.vlag[knew];
                denom = vk * vk + alpha * beta;
                if (denom < cauchy && cauchy > 0.0) {
                    for (int i = 0; i < n; ++i) {
                        s.xnew[i] = s.xalt[i];
                        s.d[i] = s.xnew[i] - s.xopt[i];
                    }
                    cauchy = 0.0;
                    break;  // recompute at the Cauchy point
                }
                degenerate = !(denom > 0.5 * vk * vk);
            } else {
                double scaden, biglsq;
                knew = choose_replacement(s, s.xopt, false, beta, scaden, biglsq, denom);
                degenerate = knew < 0 || !(scaden > 0.5 * biglsq);
            }
            if (!degenerate) {
                step = Step::evaluate;
                break;
            }
            if (s.nf <= nresc) {
                code = 320;
                step = Step::end;
                break;
            }
            if (!rescue(s)) {
                code = 390;
                s.nf = maxfun;
                step = Step::end;
                break;
            }
            nresc = s.nf;
            if (nfsav < s.nf) {
                nfsav = s.nf;
                step = Step::gradient;
            } else {
                step = pass == PassKind::trust_region ? Step::trust_region : Step::alternative;
            }
            break;
        }

        case Step::evaluate: {
            if (s.nf >= maxfun) {
                code = 390;
                step = Step::end;
                break;
            }
            const double f = evaluate(s, s.xnew);
            if (pass == PassKind::short_step) {
                fsave = f;
                final_evaluation = true;
                code = 0;
                step = Step::end;
                break;
            }
            const double fopt = s.fopt();
            const double vquad = predicted_change(s, s.d, work);
            const double diff = f - fopt - vquad;
            diffc = diffb;
            diffb = diffa;
            diffa = std::fabs(diff);
            if (dnorm > s.rho) nfsav = s.nf;

            if (pass == PassKind::trust_region) {
                if (!(vquad < 0.0)) {
                    code = 430;
                    step = Step::end;
                    break;
                }
                ratio = (f - fopt) / vquad;
                s.delta = dfo::updated_radius(ratio, s.delta, dnorm, s.rho,
                                              dfo::PoorStepRule::at_most_half_radius);

                if (f < fopt) {
                    // The new point will be the best: choose again, now
                    // preferring points far from it (the old best may go
                    // too), unless that loses too much.
                    const int ksav = knew;
                    const double densav = denom;
                    double scaden, biglsq;
                    knew = choose_replacement(s, s.xnew, true, beta, scaden, biglsq, denom);
                    if (knew < 0 || !(scaden > 0.5 * biglsq)) {
                        knew = ksav;
                        denom = densav;
                    }
                }
            }

            factor_update(s, knew, beta, denom);
            model_update(s, knew, f, diff);
            if (f < fopt) {
                s.kopt = knew;
                s.xoptsq = 0.0;
                for (int i = 0; i < n; ++i) {
                    s.xopt[i] = s.xnew[i];
                    s.xoptsq += s.xopt[i] * s.xopt[i];
                }
                model_hessian_times(s, s.d, work);
                for (int i = 0; i < n; ++i) s.gopt[i] += work[i];
            }
            if (pass == PassKind::trust_region) minimum_norm_test(s, itest);

            if (pass == PassKind::alternative || f <= fopt + 0.1 * vquad) {
                step = Step::gradient;
                break;
            }
            distsq = std::max((2.0 * s.delta) * (2.0 * s.delta), (10.0 * s.rho) * (10.0 * s.rho));
            step = Step::far_point;
            break;
        }

        case Step::far_point: {
            int kfar = -1;
            for (int k = 0; k < npt; ++k) {
                const double* xk = s.point(k);
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += (xk[j] - s.xopt[j]) * (xk[j] - s.xopt[j]);
                if (sum > distsq) {
                    kfar = k;
                    distsq = sum;
                }
            }
            if (kfar >= 0) {
                const double dist = std::sqrt(distsq);
                if (pass == PassKind::short_step) {
                    s.delta = std::min(0.1 * s.delta, 0.5 * dist);
                    if (s.delta <= 1.5 * s.rho) s.delta = s.rho;
                }
                pass = PassKind::alternative;
                knew = kfar;
                adelt = std::max(std::min(0.1 * dist, s.delta), s.rho);
                dsq = adelt * adelt;
                step = Step::shift;
                break;
            }
            step = Step::resolution;
            break;
        }

        case Step::resolution:
            if (pass == PassKind::short_step) {
                step = Step::reduce_rho;
            } else if (ratio > 0.0 || std::max(s.delta, dnorm) > s.rho) {
                step = Step::gradient;
            } else {
                step = Step::reduce_rho;
            }
            break;

        case Step::reduce_rho:
            if (s.rho > rhoend) {
                const dfo::Resolution reduced = dfo::next_resolution(s.rho, rhoend);
                s.rho = reduced.rho;
                s.delta = reduced.delta;
                ratio = reduced.ratio;
                calfun.trace_iteration(s.rho, s.nf, s.fopt(), s.base, s.xopt);
                nfsav = s.nf;
                // The next pass starts with a trust-region step, which
                // sets its kind.
                step = Step::gradient;
            } else if (pass == PassKind::short_step) {
                step = Step::evaluate;
            } else {
                code = 0;
                step = Step::end;
            }
            break;

        case Step::end:
            break;
        }
    }

    // A run that saw no usable value (every one NaN or infinite, replaced
    // by the largest double) has a flat model and no minimiser: its radius
    // shrank because no step could reduce the model, not by convergence.
    if (code == 0 && !(s.fopt() < kDfoNonFiniteValue)) code = 430;

    // The answer: the final short-step point if it beat the best point,
    // otherwise the best point, placed exactly as it was evaluated.
    double fret;
    if (final_evaluation && fsave < s.fopt()) {
        fret = fsave;
    } else {
        for (int i = 0; i < n; ++i) {
            double xi = s.base[i] + s.xopt[i];
            if (xi < lower[i]) xi = lower[i];
            if (xi > upper[i]) xi = upper[i];
            if (s.xopt[i] == s.sl[i]) xi = lower[i];
            if (s.xopt[i] == s.su[i]) xi = upper[i];
            x[i] = xi;
        }
        fret = s.fopt();
    }
    calfun.trace_return(fret, s.nf, x);
    return code;
}

}  // namespace bobyqa
