// The NEWUOA iteration: trust-region steps and model steps, the choice of
// the point to replace, the radius rules, the reduction of rho and the end.
#include "core.h"
#include "state.h"
#include "../linalg.h"
#include "../schedule.h"

#include <cmath>

namespace newuoa {

namespace {

enum class StepKind { Short, Trust, Model };

struct Run {
    State st;
    Evaluator eval;
    int maxf;
    double rho, delta, ratio = 0.0;
    double dnorm = 0.0;                  // min(delta, |d|) of the latest trust-region step
    double errors[3] = {0.0, 0.0, 0.0};  // |F - Q| of the latest three evaluations
    double crvmin = 0.0;
    int nfsav = 0;                       // evaluation count at the latest large step or rho change
    int itest = 0;                       // successive minimum-norm test successes
    double beta = 0.0;
    StepKind kind = StepKind::Trust;
    int knew = -1;                       // point to replace (model step: the far point)

    Run(DfoCalfun& wrapper, double* x) : eval(wrapper, x) {}

    double largest_error() const {
        return std::fmax(errors[0], std::fmax(errors[1], errors[2]));
    }

    void shift_if_far_from_base(double dsq) {
        if (dsq <= 1.0e-3 * st.xoptsq) base_shift(st);
    }

    // Powell, DAMTP 2004/NA05, Section 6 (choice of the point to delete
    // after a trust-region step): the largest |beta H_kk + tau_k^2| weighted
    // by (dist_k^2 / r^2)^3 beyond r = max(0.1 delta, rho), distances from the
    // current best point; the best point itself is kept unless the new
    // value is lower.  Returns -1 if no weight exceeds the threshold.
    int choose_point_to_replace(bool improved) {
        const int n = st.n;
        double* hdiag = st.work.slice(0, st.npt);  // the diagonal of Omega
        dfo::omega_diagonals(st.npt, st.nptm, st.nu, st.zmat, hdiag);
        const double rhosq = std::pow(std::fmax(0.1 * delta, rho), 2);
        double detrat = improved ? 0.0 : 1.0;
        const int excluded = improved ? -1 : st.kopt;
        int chosen = -1;
        for (int k = 0; k < st.npt; ++k) {
            double temp = std::fabs(beta * hdiag[k] + st.vlag[k] * st.vlag[k]);
            double distsq = 0.0;
            const double* y = st.point(k);
            for (int i = 0; i < n; ++i) distsq += (y[i] - st.xopt[i]) * (y[i] - st.xopt[i]);
            if (distsq > rhosq) temp *= std::pow(distsq / rhosq, 3);
            if (temp > detrat && k != excluded) {
                detrat = temp;
                chosen = k;
            }
        }
        return chosen;
    }

    // The interpolation point farthest from x_opt beyond 2 delta, or -1.
    int far_point(double& distsq_out) const {
        double best = 4.0 * delta * delta;
        int chosen = -1;
        for (int k = 0; k < st.npt; ++k) {
            double distsq = 0.0;
            const double* y = st.point(k);
            for (int i = 0; i < st.n; ++i) distsq += (y[i] - st.xopt[i]) * (y[i] - st.xopt[i]);
            if (distsq > best) {
                best = distsq;
                chosen = k;
            }
        }
        distsq_out = best;
        return chosen;
    }

    int iterate(double rhoend, DfoCalfun& wrapper);
};

// Powell, DAMTP 2004/NA05, Sections 1 and 6 (the main iteration and its
// control): each pass takes a trust-region step, or a step that improves
// the geometry when the model is unreliable, evaluates F, updates delta,
// the factors and the model; rho is reduced when neither kind of step can
// make progress at the current resolution.
int Run::iterate(double rhoend, DfoCalfun& wrapper) {
    const int n = st.n;
    enum class Next { TrustStep, FarPointTest, Evaluate, ReduceRho };
    Next next = Next::TrustStep;
    for (;;) {
        switch (next) {
        case Next::TrustStep: {
            crvmin = trust_region_step(st, delta);
            const double dsq = dot(n, st.d, st.d);
            // A model overflowed by huge values (the wrapper turns NaN and
            // infinities into the largest double) gives no usable step: it
            // fails to reduce the model, so the run ends with the best point.
            if (!std::isfinite(dsq)) return 3701;
            dnorm = std::fmin(delta, std::sqrt(dsq));
            if (dnorm < 0.5 * rho) {
                kind = StepKind::Short;
                delta *= 0.1;
                ratio = -1.0;
                if (delta <= 1.5 * rho) delta = rho;
                if (eval.nf <= nfsav + 2 || 0.125 * crvmin * rho * rho <= largest_error())
                    next = Next::FarPointTest;
                else
                    next = Next::ReduceRho;
                break;
            }
            kind = StepKind::Trust;
            shift_if_far_from_base(dsq);
            beta = lagrange_values_and_beta(st, st.d);
            next = Next::Evaluate;
            break;
        }

        case Next::Evaluate: {
            if (eval.nf >= maxf) return 390;
            for (int i = 0; i < n; ++i) st.xnew[i] = st.xopt[i] + st.d[i];
            const double f = eval(st, st.xnew);
            if (kind == StepKind::Short) return 0;  // the final short step
            const double vquad = predicted_change(st, st.d);
            const double model_error = f - st.fopt - vquad;
            errors[0] = errors[1];
            errors[1] = errors[2];
            errors[2] = std::fabs(model_error);
            if (dnorm > rho) nfsav = eval.nf;

            const double fsave = st.fopt;
            const bool improved = f < fsave;
            if (improved) {
                st.fopt = f;
                for (int i = 0; i < n; ++i) st.xopt[i] = st.xnew[i];
            }
            if (kind == StepKind::Trust) {
                if (!(vquad < 0.0)) return 3701;  // NaN included
                ratio = (f - fsave) / vquad;
                delta = dfo::updated_radius(ratio, delta, dnorm, rho, dfo::PoorStepRule::half_step);
                knew = choose_point_to_replace(improved);
                if (knew < 0) {
                    // The new point is dropped; keep the best point one of
                    // the interpolation points so that Q(x_opt) = f_opt.
                    if (improved) {
                        st.fopt = fsave;
                        for (int i = 0; i < n; ++i) st.xopt[i] = st.point(st.kopt)[i];
                    }
                    next = Next::FarPointTest;
                    break;
                }
            }

            factor_update(st, knew, beta);
            model_update(st, knew, f, model_error);
            if (improved) {
                st.kopt = knew;
                st.xoptsq = dot(n, st.xopt, st.xopt);
            }
            if (kind == StepKind::Trust && delta == rho) {
                if (std::fabs(ratio) > 0.01)
                    itest = 0;
                else
                    itest = minimum_norm_test(st, itest);
            }
            if (f <= fsave + 0.1 * vquad || kind == StepKind::Model)
                next = Next::TrustStep;
            else
                next = Next::FarPointTest;
            break;
        }

        case Next::FarPointTest: {
            double distsq = 0.0;
            const int k = far_point(distsq);
            if (k >= 0) {
                const double dist = std::sqrt(distsq);
                const double dstep = std::fmax(std::fmin(0.1 * dist, 0.5 * delta), rho);
                shift_if_far_from_base(dstep * dstep);
                kind = StepKind::Model;
                knew = k;
                model_step(st, knew, dstep);
                beta = lagrange_values_and_beta(st, st.d);
                const double alpha = omega_diagonal(st, knew);
                const double tau = st.vlag[knew];
                if (std::fabs(tau * tau + alpha * beta) <= 0.8 * tau * tau) {
                    denominator_step(st, knew, alpha);
                    beta = lagrange_values_and_beta(st, st.d);
                }
                next = Next::Evaluate;
                break;
            }
            if (ratio > 0.0 || std::fmax(delta, dnorm) > rho) {
                next = Next::TrustStep;
                break;
            }
            next = Next::ReduceRho;
            break;
        }

        case Next::ReduceRho: {
            if (rho > rhoend) {
                const dfo::Resolution reduced = dfo::next_resolution(rho, rhoend);
                rho = reduced.rho;
                delta = reduced.delta;
                ratio = reduced.ratio;
                if (wrapper.iprint >= 2)
                    wrapper.trace_iteration(rho, eval.nf, st.fopt, st.xbase, st.xopt);
                nfsav = eval.nf;
                next = Next::TrustStep;
                break;
            }
            if (kind == StepKind::Short) {
                next = Next::Evaluate;
                break;
            }
            return 0;
        }
        }
    }
}

}  // namespace

// Powell, DAMTP 2004/NA05: checks, the initial set (Section 2), the main
// iteration, and the end, which returns the best point found unless the
// final short step, evaluated after rho reached rhoend, did better.
int run_core(int n, int npt, double rhobeg, double rhoend, int iprint, int maxfun,
             double* x, double* workspace, DfoCalfun& calfun) {
    if (!dfo_npt_in_range(n, npt)) return 10;

    Run run(calfun, x);
    State& st = run.st;
    partition_workspace(st, n, npt, workspace);
    for (int i = 0; i < n; ++i) st.xbase[i] = x[i];
    run.maxf = maxfun > 1 ? maxfun : 1;
    run.rho = rhobeg;
    run.delta = rhobeg;

    int code;
    if (!initial_set(st, rhobeg, run.maxf, run.eval)) {
        for (int i = 0; i < n; ++i) st.xopt[i] = st.point(st.kopt)[i];
        code = 390;
    } else {
        for (int i = 0; i < n; ++i) st.xopt[i] = st.point(st.kopt)[i];
        st.xoptsq = dot(n, st.xopt, st.xopt);
        run.nfsav = run.eval.nf;
        code = run.iterate(rhoend, calfun);
        // A run that saw no usable value (every one NaN or infinite,
        // replaced by the largest double) has a flat model: its radius
        // shrank because no step could reduce the model, not by convergence.
        if (code == 0 && !(st.fopt < kDfoNonFiniteValue)) code = 3701;
    }

    // x holds the latest evaluated point; the best point replaces it unless
    // that latest value was lower.
    double fret = run.eval.flast;
    if (st.fopt <= run.eval.flast) {
        for (int i = 0; i < n; ++i) x[i] = st.xbase[i] + st.xopt[i];
        fret = st.fopt;
    }
    if (iprint >= 1) calfun.trace_return(fret, run.eval.nf, x);
    return code;
}

}  // namespace newuoa
