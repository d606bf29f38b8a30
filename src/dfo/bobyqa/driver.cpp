// The main iteration of BOBYQA: the steps of one pass, each a named
// function, run by a small loop (Powell 2009, DAMTP 2009/NA06, section 1).
#include "core.h"
#include "state.h"
#include "../main_iteration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bobyqa {

namespace {

using dfo::PassKind;
using dfo::Step;

// What BOBYQA's main iteration carries besides what both methods do.
struct Run : dfo::Iteration {
    State& st;
    int nresc = 0;                     // evaluations at the latest rescue
    double far_threshold = 0.0;        // squared distance beyond which a point is far
    double alpha = 0.0, cauchy = 0.0;  // of the alternative step
    double denom = 0.0;                // of the updating formula for the new point
    bool final_evaluation = false;     // the latest evaluation was the final short step

    explicit Run(State& state) : st(state) {}
    double largest_error() const { return std::max(errors[2], std::max(errors[1], errors[0])); }
    // The far-point threshold after a step that did not reduce F enough.
    double after_poor_step() const {
        return std::max((2.0 * st.delta) * (2.0 * st.delta), (10.0 * st.rho) * (10.0 * st.rho));
    }
    // Products with the model Hessian, beyond the slices that the Lagrange
    // values leave for the update.
    double* work() const { return st.scratch.slice(st.ndim() + 2 * st.npt, st.n); }
};

// Main iteration, steps 6 and 10 (Powell 2009, section 4): the point whose
// replacement by the new point gives the largest denominator, weighted to
// prefer points far from `centre` (at squared distance beyond delta^2),
// over all points or all but kopt.  biglsq receives the largest weighted
// squared Lagrange value and denom the unweighted denominator of the
// choice; returns -1 when no weighted denominator is positive.
int choose_point_to_replace(State& st, const double* centre, bool include_best, double beta,
                            double& scaden, double& biglsq, double& denom) {
    const int n = st.n, npt = st.npt, nptm = st.nptm();
    const double delsq = st.delta * st.delta;
    double* hdiag = st.scratch.slice(0, npt);  // the diagonal of zmat zmat^T
    dfo::omega_diagonals(npt, nptm, 0, st.zmat, hdiag);
    int knew = -1;
    scaden = 0.0;
    biglsq = 0.0;
    for (int k = 0; k < npt; ++k) {
        if (k == st.kopt && !include_best) continue;
        const double den = beta * hdiag[k] + st.vlag[k] * st.vlag[k];
        const double* xk = st.point(k);
        double distsq = 0.0;
        for (int j = 0; j < n; ++j) distsq += (xk[j] - centre[j]) * (xk[j] - centre[j]);
        const double ratio = distsq / delsq;
        const double weight = std::max(1.0, ratio * ratio);
        if (weight * den > scaden) {
            scaden = weight * den;
            knew = k;
            denom = den;
        }
        biglsq = std::max(biglsq, weight * st.vlag[k] * st.vlag[k]);
    }
    return knew;
}

// Step 3: a step shorter than rho/2 is not evaluated.  Reduce rho only if
// the model errors of the latest iterations are small on the scale of
// rho, given the curvature and, at the bounds, the gradient; otherwise
// improve the geometry first.
Step short_step(Run& r) {
    State& st = r.st;
    const int n = st.n;
    r.pass = PassKind::short_step;
    r.far_threshold = (10.0 * st.rho) * (10.0 * st.rho);
    if (st.nf() <= r.nfsav + 2) return Step::far_point;
    const double errbig = r.largest_error();
    const double frhosq = 0.125 * st.rho * st.rho;
    if (r.crvmin > 0.0 && errbig > frhosq * r.crvmin) return Step::far_point;
    const double bdtol = errbig / st.rho;
    const double* gnew = st.scratch.slice(0, n);
    for (int j = 0; j < n; ++j) {
        double bdtest = bdtol;
        if (st.xnew[j] == st.sl[j]) bdtest = gnew[j];
        if (st.xnew[j] == st.su[j]) bdtest = -gnew[j];
        if (bdtest < bdtol) {
            double curv = st.hq_at(j, j);
            for (int k = 0; k < st.npt; ++k) {
                const double xkj = st.point(k)[j];
                curv += st.pq[k] * xkj * xkj;
            }
            bdtest += 0.5 * curv * st.rho;
            if (bdtest < bdtol) return Step::far_point;
        }
    }
    return Step::reduce_rho;
}

// Steps 1-3: the trust-region step within the bounds from the best point.
Step trust_region_pass(Run& r) {
    State& st = r.st;
    if (st.gradient_at_base) gradient_to_best(st);
    r.radius = st.delta;
    r.crvmin = trust_region_step(st);
    r.dsq = dfo::dot(st.n, st.d, st.d);
    r.dnorm = std::min(st.delta, std::sqrt(r.dsq));
    if (r.dnorm < 0.5 * st.rho) return short_step(r);
    r.pass = PassKind::trust_region;
    return Step::shift;
}

// Step 5: the alternative step for the far point knew (section 3).
Step geometry_step(Run& r) {
    State& st = r.st;
    alternative_step(st, r.knew, r.adelt, r.alpha, r.cauchy);
    for (int i = 0; i < st.n; ++i) st.d[i] = st.xnew[i] - st.xopt[i];
    return Step::lagrange;
}

// Step 7: the denominators of the update have become useless.  Rescue the
// interpolation set unless nothing has been evaluated since the latest
// rescue; then start a new pass, or take the same step again.
Step rescue_step(Run& r) {
    State& st = r.st;
    if (st.nf() <= r.nresc) {
        r.code = 320;
        return Step::end;
    }
    if (!rescue(st)) {
        r.code = 390;
        return Step::end;
    }
    r.nresc = st.nf();
    dfo::report_without_trial(r, RunStepKind::rescue);
    if (r.nfsav < st.nf()) {
        r.nfsav = st.nf();
        return Step::trust_region;
    }
    return r.pass == PassKind::trust_region ? Step::trust_region : Step::geometry;
}

// Steps 6-7: Lagrange values and beta of the new point; for a geometry
// step its denominator, with the Cauchy alternative taken when that is
// larger, and for a trust-region step the point to replace.
Step lagrange_step(Run& r) {
    State& st = r.st;
    r.beta = lagrange_values_and_beta(st);
    bool degenerate;
    if (r.pass == PassKind::geometry) {
        const double vk = st.vlag[r.knew];
        r.denom = vk * vk + r.alpha * r.beta;
        if (r.denom < r.cauchy && r.cauchy > 0.0) {
            for (int i = 0; i < st.n; ++i) {
                st.xnew[i] = st.xalt[i];
                st.d[i] = st.xnew[i] - st.xopt[i];
            }
            r.cauchy = 0.0;
            return Step::lagrange;  // again, at the Cauchy point
        }
        degenerate = !(r.denom > 0.5 * vk * vk);
    } else {
        double scaden, biglsq;
        r.knew = choose_point_to_replace(st, st.xopt, false, r.beta, scaden, biglsq, r.denom);
        degenerate = r.knew < 0 || !(scaden > 0.5 * biglsq);
    }
    return degenerate ? rescue_step(r) : Step::evaluate;
}

// Step 10: the radius after a trust-region step that gave f, and, when f
// is the new least value, the point to replace chosen again, now
// preferring points far from the new point (the old best may go too),
// unless that loses too much.  False when the step failed to reduce the
// model (raw code 430).
bool trust_region_outcome(Run& r, double f, double vquad) {
    State& st = r.st;
    if (!(vquad < 0.0)) {
        r.code = 430;
        return false;
    }
    const double fopt = st.fopt();
    r.ratio = (f - fopt) / vquad;
    st.delta = dfo::updated_radius(r.ratio, st.delta, r.dnorm, st.rho,
                                   dfo::PoorStepRule::at_most_half_radius);
    if (f < fopt) {
        const int ksav = r.knew;
        const double densav = r.denom;
        double scaden, biglsq;
        r.knew = choose_point_to_replace(st, st.xnew, true, r.beta, scaden, biglsq, r.denom);
        if (r.knew < 0 || !(scaden > 0.5 * biglsq)) {
            r.knew = ksav;
            r.denom = densav;
        }
    }
    return true;
}

// Step 11: the new point replaces point knew in the factors, the model
// and the set, and becomes the best point when f is below the best value.
void replace_point(Run& r, double f, double model_error) {
    State& st = r.st;
    const bool improved = f < st.fopt();
    factor_update(st, r.knew, r.beta, r.denom);
    model_update(st, r.knew, f, model_error);
    if (!improved) return;
    st.kopt = r.knew;
    for (int i = 0; i < st.n; ++i) st.xopt[i] = st.xnew[i];
    st.xoptsq = dfo::dot(st.n, st.xopt, st.xopt);
    double* work = r.work();
    dfo::model_hessian_times(st, st.d, work);
    for (int i = 0; i < st.n; ++i) st.gopt[i] += work[i];
}

// Steps 8-11: F at the new point, the model's error there, the radius, and
// the updates; a pass that achieved enough of the predicted reduction (or
// a geometry pass) is followed by a new one, otherwise by the far-point
// test.
Step evaluate_step(Run& r) {
    State& st = r.st;
    if (!st.eval->budget_left()) {
        r.code = 390;
        return Step::end;
    }
    const double f = evaluate(st, st.xnew);
    const double fopt = st.fopt();
    if (r.pass == PassKind::short_step) {
        dfo::report_trial(r, f, run_no_value(), run_no_value(), f < fopt);
        r.final_evaluation = true;
        r.code = 0;
        return Step::end;
    }
    if (!std::isfinite(f)) {
        const Step next = dfo::failed_trial(r, f);
        r.far_threshold = r.after_poor_step();
        return next;
    }
    const double vquad = predicted_change(st, r.work());
    const double model_error = f - fopt - vquad;
    r.record_error(model_error);
    if (r.dnorm > st.rho) r.nfsav = st.nf();
    if (r.pass == PassKind::trust_region && !trust_region_outcome(r, f, vquad)) {
        dfo::report_trial(r, f, vquad, run_no_value(), false);
        return Step::end;
    }

    dfo::report_trial(r, f, vquad, r.pass == PassKind::trust_region ? r.ratio : run_no_value(),
                      f < fopt);
    replace_point(r, f, model_error);
    if (r.pass == PassKind::trust_region) r.itest = minimum_norm_test(st, r.itest);
    if (r.pass == PassKind::geometry || f <= fopt + 0.1 * vquad) return Step::trust_region;
    r.far_threshold = r.after_poor_step();
    return Step::far_point;
}

// Step 12: a point farther from the best point than the threshold is
// moved by a geometry step of radius adelt; after a short step the radius
// shrinks first.
Step far_point_test(Run& r) {
    State& st = r.st;
    double distsq = 0.0;
    const int kfar = dfo::farthest_point(st, r.far_threshold, distsq);
    if (kfar < 0) return Step::resolution;
    const double dist = std::sqrt(distsq);
    if (r.pass == PassKind::short_step) {
        st.delta = std::min(0.1 * st.delta, 0.5 * dist);
        if (st.delta <= 1.5 * st.rho) st.delta = st.rho;
    }
    r.pass = PassKind::geometry;
    r.knew = kfar;
    r.adelt = std::max(std::min(0.1 * dist, st.delta), st.rho);
    r.radius = r.adelt;
    r.dsq = r.adelt * r.adelt;
    return Step::shift;
}

// Step 13: keep the resolution while the latest trust-region step
// succeeded or the radius (or the step) still exceeds rho.
Step resolution_test(Run& r) {
    const State& st = r.st;
    if (r.pass == PassKind::short_step) return Step::reduce_rho;
    if (r.ratio > 0.0 || std::max(st.delta, r.dnorm) > st.rho) return Step::trust_region;
    return Step::reduce_rho;
}

}  // namespace

// Powell (2009), DAMTP 2009/NA06, section 1 and the main iteration of
// BOBYQB: the checks and the start adjustment, the initial set (section
// 2), then passes of the main iteration until one ends the run, and the
// answer.
DfoOutcome run_core(int n, const dfo_options_t& opts, double* x, const double* lower,
             const double* upper, double* workspace, DfoCalfun& calfun) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!dfo_npt_in_range(n, opts.npt)) return {10, none};
    dfo::Evaluator eval(calfun, x, opts.maxfun);
    State st;
    dfo::set_up(st, n, opts, eval);
    st.lower = lower;
    st.upper = upper;
    partition_workspace(st, workspace);
    const int adjust = adjust_start(st);
    if (adjust != 0) return {adjust, none};
    dfo::start_resolution(st);

    Run r(st);
    if (initial_set(st)) {
        r.nresc = st.nf();
        r.nfsav = st.nf();
        dfo::run_passes(r, Step::trust_region);
    } else {
        r.code = 390;
    }

    r.code = dfo::final_code(r);
    const double f = dfo::answer(r, r.final_evaluation);
    return {r.code, f};
}

}  // namespace bobyqa
