// The main iteration of NEWUOA: the steps of one pass, each a named
// function, run by a small loop (Powell 2004, DAMTP 2004/NA05, section 1).
#include "core.h"
#include "state.h"
#include "../main_iteration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace newuoa {

namespace {

using dfo::PassKind;
using dfo::Step;

// What NEWUOA's main iteration carries besides what both methods do.
struct Run : dfo::Iteration {
    State& st;

    explicit Run(State& state) : st(state) {}
    double largest_error() const { return std::fmax(errors[0], std::fmax(errors[1], errors[2])); }
};

// Main iteration, step 7 (Powell 2004, section 6): the largest
// |beta H_kk + tau_k^2| weighted by (dist_k^2 / r^2)^3 beyond r =
// max(0.1 delta, rho), distances from the current best point; the best
// point itself is kept unless the new value is lower.  Returns -1 if no
// weight exceeds the threshold.
int choose_point_to_replace(State& st, bool improved, double beta) {
    const int n = st.n;
    double* hdiag = st.scratch.slice(0, st.npt);  // the diagonal of Omega
    dfo::omega_diagonals(st.npt, st.nptm(), st.nu, st.zmat, hdiag);
    const double rhosq = std::pow(std::fmax(0.1 * st.delta, st.rho), 2);
    double detrat = improved ? 0.0 : 1.0;
    const int excluded = improved ? -1 : st.kopt;
    int chosen = -1;
    for (int k = 0; k < st.npt; ++k) {
        double temp = std::fabs(beta * hdiag[k] + st.vlag[k] * st.vlag[k]);
        double distsq = 0.0;
        const double* xk = st.point(k);
        for (int i = 0; i < n; ++i) distsq += (xk[i] - st.xopt[i]) * (xk[i] - st.xopt[i]);
        if (distsq > rhosq) temp *= std::pow(distsq / rhosq, 3);
        if (temp > detrat && k != excluded) {
            detrat = temp;
            chosen = k;
        }
    }
    return chosen;
}

// Step 2: a step shorter than rho/2 is not evaluated; the radius shrinks.
// Reduce rho only if the model errors of the latest iterations are small
// on the scale of rho, given the curvature; otherwise improve the geometry
// first.
Step short_step(Run& r) {
    State& st = r.st;
    r.pass = PassKind::short_step;
    st.delta *= 0.1;
    r.ratio = -1.0;
    if (st.delta <= 1.5 * st.rho) st.delta = st.rho;
    if (st.nf() <= r.nfsav + 2 || 0.125 * r.crvmin * st.rho * st.rho <= r.largest_error())
        return Step::far_point;
    return Step::reduce_rho;
}

// Steps 1-2: the trust-region step from the best point.  A model overflowed
// by huge values gives no usable step: it fails to reduce the model, so
// the run ends with the best point (raw code 3701).
Step trust_region_pass(Run& r) {
    State& st = r.st;
    r.radius = st.delta;
    r.crvmin = trust_region_step(st);
    r.dsq = dfo::dot(st.n, st.d, st.d);
    if (!std::isfinite(r.dsq)) {
        r.code = 3701;
        return Step::end;
    }
    r.dnorm = std::min(st.delta, std::sqrt(r.dsq));
    if (r.dnorm < 0.5 * st.rho) return short_step(r);
    r.pass = PassKind::trust_region;
    return Step::shift;
}

// Step 11: the model step for the far point knew (section 5).
Step geometry_step(Run& r) {
    model_step(r.st, r.knew, r.adelt);
    return Step::lagrange;
}

// Steps 4 and 11: Lagrange values and beta of the new point; for a
// geometry step, the denominator step instead when the model step's
// denominator is much smaller than its tau^2.
Step lagrange_step(Run& r) {
    State& st = r.st;
    r.beta = lagrange_values_and_beta(st);
    if (r.pass == PassKind::geometry) {
        const double alpha = dfo::omega_diagonal(st.npt, st.nptm(), st.nu, st.zmat, r.knew);
        const double tau = st.vlag[r.knew];
        if (std::fabs(tau * tau + alpha * r.beta) <= 0.8 * tau * tau) {
            denominator_step(st, r.knew, alpha);
            r.beta = lagrange_values_and_beta(st);
        }
    }
    return Step::evaluate;
}

// Step 7: the radius after a trust-region step that gave f, and the point
// to replace.  False when the step failed to reduce the model (raw code
// 3701, the run ends) or when no point qualifies (the new point is
// dropped, and xopt returns to the best interpolation point).
bool trust_region_outcome(Run& r, double f, double fsave, double vquad) {
    State& st = r.st;
    if (!(vquad < 0.0)) {  // NaN included
        r.code = 3701;
        return false;
    }
    r.ratio = (f - fsave) / vquad;
    st.delta = dfo::updated_radius(r.ratio, st.delta, r.dnorm, st.rho, dfo::PoorStepRule::half_step);
    r.knew = choose_point_to_replace(st, f < fsave, r.beta);
    if (r.knew >= 0) return true;
    if (f < fsave)
        for (int i = 0; i < st.n; ++i) st.xopt[i] = st.point(st.kopt)[i];
    return false;
}

// Step 8: the new point replaces point knew in the factors, the model and
// the set, and becomes the best point when f is below the best value.
void replace_point(Run& r, double f, double model_error, bool improved) {
    State& st = r.st;
    factor_update(st, r.knew, r.beta);
    model_update(st, r.knew, f, model_error);
    if (!improved) return;
    st.kopt = r.knew;
    st.xoptsq = dfo::dot(st.n, st.xopt, st.xopt);
}

// Steps 5-10: F at the new point, the model's error there, the radius, and
// the updates; a pass that achieved enough of the predicted reduction (or
// a geometry pass) is followed by a new one, otherwise by the far-point
// test.
Step evaluate_step(Run& r) {
    State& st = r.st;
    const int n = st.n;
    if (!st.eval->budget_left()) {
        r.code = 390;
        return Step::end;
    }
    for (int i = 0; i < n; ++i) st.xnew[i] = st.xopt[i] + st.d[i];
    const double f = evaluate(st, st.xnew);
    const double fsave = st.fopt();
    const bool improved = f < fsave;
    if (r.pass == PassKind::short_step) {
        dfo::report_trial(r, f, run_no_value(), run_no_value(), improved);
        r.code = 0;
        return Step::end;
    }
    if (!std::isfinite(f)) return dfo::failed_trial(r, f);
    const double vquad = predicted_change(st);
    const double model_error = f - fsave - vquad;
    r.record_error(model_error);
    if (r.dnorm > st.rho) r.nfsav = st.nf();

    // The choice of the point to replace measures distances from the new
    // point when it is the best.
    if (improved)
        for (int i = 0; i < n; ++i) st.xopt[i] = st.xnew[i];
    if (r.pass == PassKind::trust_region && !trust_region_outcome(r, f, fsave, vquad)) {
        // Ended (3701, the trial then the answer if lower) or dropped.
        const bool ended = r.code != 0;
        dfo::report_trial(r, f, vquad, ended ? run_no_value() : r.ratio, ended && improved);
        return ended ? Step::end : Step::far_point;
    }

    dfo::report_trial(r, f, vquad, r.pass == PassKind::trust_region ? r.ratio : run_no_value(),
                      improved);
    replace_point(r, f, model_error, improved);
    if (r.pass == PassKind::trust_region && st.delta == st.rho)
        r.itest = std::fabs(r.ratio) > 0.01 ? 0 : minimum_norm_test(st, r.itest);
    if (r.pass == PassKind::geometry || f <= fsave + 0.1 * vquad) return Step::trust_region;
    return Step::far_point;
}

// Step 11: a point farther from the best point than 2 delta is moved by a
// geometry step of radius adelt.
Step far_point_test(Run& r) {
    State& st = r.st;
    double distsq = 0.0;
    const int kfar = dfo::farthest_point(st, 4.0 * st.delta * st.delta, distsq);
    if (kfar < 0) return Step::resolution;
    const double dist = std::sqrt(distsq);
    r.pass = PassKind::geometry;
    r.knew = kfar;
    r.adelt = std::max(std::min(0.1 * dist, 0.5 * st.delta), st.rho);
    r.radius = r.adelt;
    r.dsq = r.adelt * r.adelt;
    return Step::shift;
}

// Step 12: keep the resolution while the latest trust-region step
// succeeded or the radius (or the step) still exceeds rho.
Step resolution_test(Run& r) {
    const State& st = r.st;
    if (r.ratio > 0.0 || std::max(st.delta, r.dnorm) > st.rho) return Step::trust_region;
    return Step::reduce_rho;
}

}  // namespace

// Powell (2004), DAMTP 2004/NA05, section 1 and the main iteration of
// NEWUOB: the checks, the initial set (section 2), then passes of the main
// iteration until one ends the run, and the answer.
DfoOutcome run_core(int n, const dfo_options_t& opts, double* x, double* workspace, DfoCalfun& calfun) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!dfo_npt_in_range(n, opts.npt)) return {10, none};
    dfo::Evaluator eval(calfun, x, opts.maxfun);
    State st;
    dfo::set_up(st, n, opts, eval);
    partition_workspace(st, workspace);
    for (int i = 0; i < n; ++i) st.xbase[i] = x[i];
    dfo::start_resolution(st);

    Run r(st);
    if (initial_set(st)) {
        r.nfsav = st.nf();
        dfo::run_passes(r, Step::trust_region);
    } else {
        r.code = 390;
    }

    r.code = dfo::final_code(r);
    const double f = dfo::answer(r, true);
    return {r.code, f};
}

}  // namespace newuoa
