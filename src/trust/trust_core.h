// The exact trust-region iteration, templated over how the objective is
// reached.  The engine always minimises internally (a maximisation works on
// the negated value, gradient and Hessian) and uses no R facility.
//
// Evaluator contract: `int evaluator(const arma::Col<double>& x,
// TrustEvalOutput& out)` returns 0 when out.value, out.gradient (n) and
// out.hessian (n x n) are filled, 1 when only out.value is (accepted only for
// an infinite value marking an infeasible point), 2 when the evaluation
// failed (out is then ignored and the run stops without an exception).
// Anything the evaluator throws passes through the engine unchanged.
#ifndef QUORVEL_TRUST_CORE_H
#define QUORVEL_TRUST_CORE_H

#include "interruptible_eigen.h"
#include "small_cholesky.h"
#include "trust_observer.h"
#include "trust_subproblem.h"
#include "trust_types.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace trust_detail {

enum EvaluationCode { EVAL_FULL = 0, EVAL_VALUE_ONLY = 1, EVAL_FAILED = 2 };

// Evaluates x and applies the output check; a rejected evaluation throws
// TrustValidationError.  Returns the evaluator's code.
template <typename Evaluator>
int evaluate_checked(Evaluator& evaluator, const arma::Col<double>& x,
                     TrustEvalOutput& out, int n, bool find_minimum) {
    const int code = evaluator(x, out);
    if (code == EVAL_FAILED) return code;
    const bool full = (code == EVAL_FULL);
    if (full && (out.gradient.n_elem < static_cast<arma::uword>(n) ||
                 out.hessian.n_elem < static_cast<arma::uword>(n) * n)) {
        // The check reads n and n*n values; never read past a short buffer.
        throw std::logic_error("trust region evaluator returned a gradient or Hessian "
                               "smaller than the problem size");
    }
    // A null pointer means "absent" to the check, but an empty Armadillo
    // object has no storage: for n = 0 point at a value it will not read.
    static const double no_values[1] = {0.0};
    const double* gradient = full ? out.gradient.memptr() : nullptr;
    const double* hessian = full ? out.hessian.memptr() : nullptr;
    if (full && n == 0) gradient = hessian = no_values;
    std::string message;
    if (!trust_check_numeric_output(out.value, gradient, hessian, n, find_minimum, message)) {
        throw TrustValidationError(message);
    }
    return code;
}

// A trial value from a value-only evaluator (code 1 with any value): only
// the value's own rules apply, NaN and the forbidden infinity are refused.
template <typename Evaluator>
int evaluate_value_checked(Evaluator& evaluator, const arma::Col<double>& x,
                           TrustEvalOutput& out, bool find_minimum) {
    const int code = evaluator(x, out);
    if (code == EVAL_FAILED) return code;
    std::string message;
    if (!std::isfinite(out.value) &&
        !trust_check_numeric_output(out.value, nullptr, nullptr, 0, find_minimum, message)) {
        throw TrustValidationError(message);
    }
    out.gradient.reset();
    out.hessian.reset();
    return EVAL_VALUE_ONLY;
}

// Whether the model Hessian has a Cholesky factor, and so a Newton step.
enum class NewtonStepStatus { not_tried, available, not_positive_definite };

// What the symmetry test found in a model Hessian.
enum class HessianSymmetry { exact, within_rounding, asymmetric };

// The quadratic model m(p) = f + g'p + p'Bp/2 in scaled, minimisation-sign
// coordinates.  The Newton step comes from a Cholesky factor; the
// eigen-decomposition the general subproblem solver needs is computed only
// when a step needs it, and then kept for the retries of this model.
struct TrustModel {
    arma::Mat<double> B;
    arma::Col<double> g;
    double f = 0.0;
    HessianSymmetry symmetry = HessianSymmetry::exact;

    NewtonStepStatus newton = NewtonStepStatus::not_tried;
    arma::Col<double> newton_step;  // -B^{-1} g when available
    double newton_norm = 0.0;
    // No Newton step can be shorter than this (0 when nothing is known).
    double newton_norm_bound = 0.0;
    // The upper Cholesky factor of B behind newton_step when the library
    // computed it (empty otherwise): the boundary iteration's first
    // factorisation when it starts from a zero shift.
    arma::Mat<double> newton_factor;
    // g'Bg / g'g, the curvature along the gradient (0 when g = 0).
    double gradient_curvature = 0.0;

    // The shift of the last boundary step from Cholesky factorisations, a
    // lower bound on the shift of any shorter radius (0 when none).
    double boundary_shift = 0.0;

    bool decomposed = false;
    arma::Col<double> eigenvalues;
    arma::Mat<double> eigenvectors;
    arma::Col<double> gq;
};

// Replaces B by its symmetric part (B + B')/2 where the two triangles
// differ.  Both factorisations read one triangle only, while the predicted
// change uses all of B, so an asymmetric B must not reach them.  Exactly
// symmetric input is left untouched bit for bit.  Differences within a few
// hundred roundings of the largest entry count as rounding, not asymmetry.
inline HessianSymmetry symmetrise(arma::Mat<double>& B) {
    const arma::uword n = B.n_rows;
    if (B.n_cols != n) return HessianSymmetry::exact;  // left to the size checks
    double largest = 0.0;
    double worst = 0.0;
    bool exact = true;
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) largest = std::max(largest, std::fabs(B(i, j)));
        for (arma::uword i = 0; i < j; ++i) {
            const double upper = B(i, j);
            const double lower = B(j, i);
            if (upper == lower) continue;
            exact = false;
            worst = std::max(worst, std::fabs(upper - lower));
            const double mean = 0.5 * (upper + lower);
            B(i, j) = mean;
            B(j, i) = mean;
        }
    }
    if (exact) return HessianSymmetry::exact;
    const double rounding = 256.0 * std::numeric_limits<double>::epsilon() * largest;
    return worst > rounding ? HessianSymmetry::asymmetric : HessianSymmetry::within_rounding;
}

// The same through Armadillo's factorisation and triangular solves, for the
// sizes where the library's blocked and banded algorithms pay.
inline bool library_newton_step(const arma::Mat<double>& B, const arma::Col<double>& g,
                                arma::Col<double>& step, arma::Mat<double>& R) {
    if (!arma::chol(R, B)) return false;
    const arma::Col<double> y = arma::solve(arma::trimatl(R.t()), g, arma::solve_opts::fast);
    step = -arma::solve(arma::trimatu(R), y, arma::solve_opts::fast);
    return true;
}

// First step of the exact subproblem method (Nocedal & Wright 2006, §4.3,
// Algorithm 4.3 with lambda = 0; Moré & Sorensen 1983, §3): a Cholesky
// factorisation B = R'R succeeds exactly when B is positive definite, and
// then p = -B^{-1} g is the model's unconstrained minimiser, found by two
// triangular solves at a fraction of the cost of an eigen-decomposition.
inline void factor_newton_step(TrustModel& model) {
    const bool factored = model.B.n_rows < small_cholesky_limit
                              ? small_newton_step(model.B, model.g, model.newton_step)
                              : library_newton_step(model.B, model.g, model.newton_step,
                                                    model.newton_factor);
    if (!factored) {
        model.newton = NewtonStepStatus::not_positive_definite;
        return;
    }
    model.newton_norm = arma::norm(model.newton_step, 2);
    model.newton = NewtonStepStatus::available;
}

// Lower bound on the Newton step's length from the steepest-descent step:
// for positive definite B the unconstrained minimiser along -g, of length
// ||g||^3 / g'Bg, is never longer than the Newton step (Nocedal & Wright
// 2006, §4.1, the dogleg method).  g'Bg <= 0 with g != 0 shows that B is not
// positive definite.  One product with B lets the iteration skip a Cholesky
// factorisation whose step could not fit in the radius anyway.
inline void bound_newton_step(TrustModel& model) {
    const double gg = arma::dot(model.g, model.g);
    if (gg == 0.0) return;
    const double gBg = arma::dot(model.g, model.B * model.g);
    model.gradient_curvature = gBg / gg;
    if (gBg <= 0.0) {
        model.newton = NewtonStepStatus::not_positive_definite;
        return;
    }
    const double cauchy_length = gg * std::sqrt(gg) / gBg;
    if (std::isfinite(cauchy_length)) model.newton_norm_bound = cauchy_length;
}

// Eigen-decomposition B = V diag(lambda) V' for the subproblem solver
// (Nocedal & Wright 2006, §4.3; Moré & Sorensen 1983, §2).  Divide and
// conquer first; Armadillo falls back to the standard method itself.  A
// total failure leaves the outputs empty and the next product raises
// Armadillo's dimension error, which ends the run.  Returns interrupted,
// with the model undecomposed, when the poll asks to stop first.
inline EigenOutcome decompose_model(TrustModel& model, RunInterrupt* interrupt) {
    bool ok = false;
    if (eig_sym_interruptible(model.eigenvalues, model.eigenvectors, model.B, interrupt, &ok) ==
        EigenOutcome::interrupted)
        return EigenOutcome::interrupted;
    model.gq = model.eigenvectors.t() * model.g;
    model.decomposed = true;
    return EigenOutcome::done;
}

// Rebuilds the model from the evaluation at the current point (Nocedal &
// Wright 2006, §4.5 for the scaling B ./ (s s'), g ./ s).  Only called after
// an accepted step: a rejected step keeps the factorisations and only
// shrinks the radius.
inline void build_model(const TrustEvalOutput& at_x, const arma::Col<double>* scale,
                        bool find_minimum, TrustModel& model) {
    model.B = at_x.hessian;
    model.g = at_x.gradient;
    model.f = at_x.value;
    if (scale != nullptr) {
        model.B = model.B / (*scale * scale->t());
        model.g = model.g / *scale;
    }
    if (!find_minimum) {
        model.B = -model.B;
        model.g = -model.g;
        model.f = -model.f;
    }
    model.symmetry = symmetrise(model.B);
    model.newton = NewtonStepStatus::not_tried;
    model.newton_step.reset();
    model.newton_norm = 0.0;
    model.newton_norm_bound = 0.0;
    model.newton_factor.reset();
    model.gradient_curvature = 0.0;
    model.boundary_shift = 0.0;
    model.decomposed = false;
    if (model.B.n_rows != model.g.n_elem || model.B.n_cols != model.g.n_elem) {
        // Leave the sizes to the decomposition path, whose products raise
        // Armadillo's dimension errors.
        model.newton = NewtonStepStatus::not_positive_definite;
        return;
    }
    bound_newton_step(model);
}

// Boundary step of a positive definite model from Cholesky factorisations
// of B + sigma I (Moré & Sorensen 1983, §3; Nocedal & Wright 2006, §4.3,
// Algorithm 4.3): Newton's method on 1/||p(sigma)|| - 1/r, whose iterates
// from the left of the root (||p|| > r) approach it monotonically, with a
// bracket as safeguard against rounding.  B positive definite means no
// hard case: the root is the unique sigma > 0 with ||p|| = r.  The step
// returned has length in [(1 - 1e-10) r, r].  Returns not_found when
// B + sigma I cannot be factored at sigma = 0 (B is not positive definite;
// noted in the model) or the iteration does not settle, leaving the step to
// the eigen-decomposition; interrupted when the poll, asked before each
// factorisation, says to stop.
enum class BoundaryStep { found, not_found, interrupted };

inline BoundaryStep cholesky_boundary_step(TrustModel& model, double r, arma::Col<double>& p,
                                           RunInterrupt* interrupt) {
    const double tolerance = 1e-10;
    arma::Mat<double> shifted;
    const arma::Col<double> diagonal = model.B.diag();
    arma::Mat<double> R;
    // The root lies in [||g||/r - g'Bg/g'g, ||g||/r]: for M = B + sigma I
    // positive definite, ||M^{-1} g|| >= g'M^{-1}g / ||g|| >= ||g||^3 / g'Mg
    // (Cauchy-Schwarz twice), which is at least r up to that shift; and
    // ||p(sigma)|| <= ||g|| / sigma.  The curvature along g is at most
    // lambda_max, so this left end is never below the one from ||B|| (Moré &
    // Sorensen 1983, §3, safeguards), and starting there saves the
    // iterations from 0.
    const double reach = arma::norm(model.g, 2) / r;
    double lo = 0.0;
    double hi = reach > 0.0 ? reach : std::numeric_limits<double>::infinity();
    double sigma = std::max(model.boundary_shift, reach - model.gradient_curvature);
    if (!(sigma >= 0.0)) sigma = 0.0;
    for (int iter = 0; iter < 100; ++iter) {
        if (run_interrupt_requested(interrupt)) return BoundaryStep::interrupted;
        if (sigma == 0.0 && model.newton == NewtonStepStatus::available &&
            model.newton_factor.n_rows == model.B.n_rows) {
            // B's own factor and step are at hand from the Newton step.
            R = model.newton_factor;
            p = model.newton_step;
        } else {
            if (shifted.n_elem == 0) shifted = model.B;
            shifted.diag() = diagonal + sigma;
            if (!arma::chol(R, shifted)) {
                if (sigma == 0.0) model.newton = NewtonStepStatus::not_positive_definite;
                return BoundaryStep::not_found;
            }
            const arma::Col<double> y =
                arma::solve(arma::trimatl(R.t()), model.g, arma::solve_opts::fast);
            p = -arma::solve(arma::trimatu(R), y, arma::solve_opts::fast);
        }
        const double length = arma::norm(p, 2);
        if (!std::isfinite(length)) return BoundaryStep::not_found;
        if (length > r) {
            lo = sigma;
            if (length <= (1.0 + tolerance) * r) {
                p *= r / length;
                model.boundary_shift = sigma;
                return BoundaryStep::found;
            }
        } else {
            hi = sigma;
            if (length >= (1.0 - tolerance) * r) {
                model.boundary_shift = lo;
                return BoundaryStep::found;
            }
        }
        const arma::Col<double> q = arma::solve(arma::trimatl(R.t()), p, arma::solve_opts::fast);
        const double ratio = length / arma::norm(q, 2);
        double next = sigma + ratio * ratio * (length - r) / r;
        if (!(next > lo && next < hi)) {
            if (!std::isfinite(hi)) return BoundaryStep::not_found;
            next = 0.5 * (lo + hi);
        }
        // The bracket cannot shrink further.
        if (!(next > lo && next < hi)) return BoundaryStep::not_found;
        sigma = next;
    }
    return BoundaryStep::not_found;
}

// Which factorisation a step came from.
enum class TrustStepSolver { cholesky = 0, eigen = 1 };

struct ModelStep {
    TrustSubproblemResult step;
    TrustStepSolver solver = TrustStepSolver::cholesky;
    bool interrupted = false;  // the poll asked to stop: there is no step
};

// The step for radius r: the Newton step from the Cholesky factor when it
// lies inside the ball; for a positive definite model of at least
// small_cholesky_limit parameters, the boundary step from factorisations of
// the shifted Hessian; otherwise the exact subproblem solution from the
// eigen-decomposition (computed at most once per model), which also handles
// the hard case and takes over where the factorisations fail.  The Newton
// factorisation is tried only once the radius could hold the Newton step;
// the radius of one model only shrinks, so a step too long once stays too
// long.  The poll is asked before each factorisation and the
// decomposition, the stages that take long for large models.
inline ModelStep model_step(TrustModel& model, double r, RunInterrupt* interrupt) {
    ModelStep out;
    // The margin keeps rounding in the bound from skipping a step that fits.
    const bool might_fit = !(r < (1.0 - 1e-10) * model.newton_norm_bound);
    if (model.newton == NewtonStepStatus::not_tried && might_fit) {
        if (run_interrupt_requested(interrupt)) {
            out.interrupted = true;
            return out;
        }
        factor_newton_step(model);
    }
    if (model.newton == NewtonStepStatus::available && r >= model.newton_norm) {
        out.step.ptry = model.newton_step;
        out.step.is_newton = true;
        out.step.steptype = TRUST_STEP_NEWTON;
        return out;
    }
    if (model.B.n_rows >= small_cholesky_limit && model.B.n_rows == model.g.n_elem &&
        model.newton != NewtonStepStatus::not_positive_definite) {
        const BoundaryStep boundary = cholesky_boundary_step(model, r, out.step.ptry, interrupt);
        if (boundary == BoundaryStep::interrupted) {
            out.interrupted = true;
            return out;
        }
        if (boundary == BoundaryStep::found) {
            out.step.is_easy = true;
            out.step.steptype = TRUST_STEP_EASY_EASY;
            return out;
        }
    }
    if (!model.decomposed && decompose_model(model, interrupt) == EigenOutcome::interrupted) {
        out.interrupted = true;
        return out;
    }
    out.step = trust_solve_subproblem(model.eigenvalues, model.eigenvectors, model.gq, r);
    out.solver = TrustStepSolver::eigen;
    return out;
}

// Outcome of comparing the trial value with the model's prediction.
struct StepDecision {
    double rho = 0.0;
    bool terminate = false;
    bool move = false;      // x becomes the trial point
    bool accepted = false;  // flag recorded for this iteration
    double radius = 0.0;
};

// Ratio test and radius update of the basic trust-region method (Nocedal &
// Wright 2006, Algorithm 4.1: shrink by 1/4 below rho = 1/4, double up to
// rmax above 3/4 unless the step was the interior Newton step), preceded by
// this engine's termination test on the actual and predicted changes.  The
// test ends the run only where the gradient at the answer it would give is
// small (`answer_gradient_small`): tiny changes far from a stationary point
// mean a region too small for the model, not a minimum, so the ratio test
// goes on shrinking or moving.
inline StepDecision decide_step(double f, double ftry, double preddiff, bool is_newton,
                                bool previously_accepted, double r, double rmax,
                                double value_tol, double pred_tol,
                                bool answer_gradient_small) {
    StepDecision d;
    d.radius = r;
    d.accepted = previously_accepted;
    if (!(ftry <= std::numeric_limits<double>::max())) {
        // Infeasible trial point (value +Inf): reject and retry closer.
        d.rho = -std::numeric_limits<double>::infinity();
        d.radius = 0.25 * r;
        d.accepted = false;
        return d;
    }
    d.rho = (ftry - f) / preddiff;
    if ((std::fabs(ftry - f) < value_tol || std::fabs(preddiff) < pred_tol) &&
        answer_gradient_small) {
        d.terminate = true;
        if (ftry < f) {
            d.move = true;
            d.accepted = true;
        }
    } else if (d.rho < 0.25) {
        d.radius = 0.25 * r;
        d.accepted = false;
    } else {
        // Also reached by a NaN ratio (0/0 at a stationary point).
        d.move = true;
        d.accepted = true;
        if (d.rho > 0.75 && !is_newton) d.radius = std::min(rmax, 2.0 * r);
    }
    return d;
}

// Whether a scaled gradient is small enough for its point to count as a
// minimum: norm at most 1e-4 max(1, |f|), relative to the value's size so
// that a rescaled objective keeps its verdict.
inline bool gradient_small(const arma::Col<double>& g_scaled, double f) {
    return arma::norm(g_scaled, 2) <= 1e-4 * std::max(1.0, std::fabs(f));
}

// The gradient of an evaluation in the model's coordinates and sign.
inline arma::Col<double> model_gradient(const TrustEvalOutput& e, const arma::Col<double>* scale,
                                        bool find_minimum) {
    arma::Col<double> g = e.gradient;
    if (scale != nullptr && g.n_elem == scale->n_elem) g = g / *scale;
    return find_minimum ? g : arma::Col<double>(-g);
}

// The region has shrunk below the rounding of the point: no step it allows
// can change x, so the iteration cannot progress.
inline bool radius_collapsed(double r, const arma::Col<double>& x,
                             const arma::Col<double>* scale) {
    const double size = scale != nullptr ? arma::norm(x % *scale, 2) : arma::norm(x, 2);
    return !(r >= std::numeric_limits<double>::epsilon() * std::max(1.0, size));
}

// First radius from the model at the start point: the length
// ||g||^3 / g'Bg of the Cauchy step, the model's minimiser along -g, as the
// initial radius when the user gives none (Dennis & Schnabel, Numerical
// Methods for Unconstrained Optimization and Nonlinear Equations, 1983,
// §6.4; Conn, Gould & Toint 2000, §17.2).  Unlike a fixed radius it follows
// the problem's scales: f times c leaves it as it is, x times c multiplies
// it by c.  A first radius far beyond the range where the model is good
// lets the first steps overshoot, and where they land decides the basin of
// the whole run.  With g'Bg <= 0 (no minimiser along -g) the length
// ||g|| / ||B||_F stands in, beyond which the curvature may outweigh the
// slope.  Where neither is defined (zero gradient, zero Hessian, overflow)
// `fallback` is used.  The result is at most rmax, and at least
// sqrt(eps) max(1, ||x||), so that the region does not start at the
// rounding level of the point (all in the model's scaled coordinates).
inline double cauchy_radius(const TrustEvalOutput& start, const arma::Col<double>& x,
                            const arma::Col<double>* scale, bool find_minimum,
                            double fallback, double rmax) {
    const arma::uword n = x.n_elem;
    if (start.gradient.n_elem != n || start.hessian.n_rows != n || start.hessian.n_cols != n)
        return std::min(fallback, rmax);
    arma::Col<double> g = start.gradient;
    arma::Mat<double> B = start.hessian;
    if (scale != nullptr) {
        g = g / *scale;
        B = B / (*scale * scale->t());
    }
    const double gg = arma::dot(g, g);
    const double gBg = (find_minimum ? 1.0 : -1.0) * arma::dot(g, B * g);
    double length = std::numeric_limits<double>::quiet_NaN();
    if (gBg > 0.0) {
        length = gg * std::sqrt(gg) / gBg;
    } else {
        const double size = arma::norm(B, "fro");
        if (size > 0.0) length = std::sqrt(gg) / size;
    }
    if (!(length >= std::numeric_limits<double>::min()) || !std::isfinite(length))
        return std::min(fallback, rmax);
    const double point = scale != nullptr ? arma::norm(x % *scale, 2) : arma::norm(x, 2);
    const double floor = std::sqrt(std::numeric_limits<double>::epsilon()) * std::max(1.0, point);
    return std::min(std::max(length, floor), rmax);
}

// The run's result when the evaluator fails at a trial point: the run ends
// there, reporting the point and the iterations done.
inline TrustRunResult& trial_failed(TrustRunResult& result, int iter,
                                    const arma::Col<double>& xtry) {
    result.error = true;
    result.error_stage = 2;
    result.iterations = iter;
    result.error_argument = xtry;
    result.converged = false;
    return result;
}

// The run's result when the poll asked to stop at iteration `iter`, before
// its trial point was evaluated: the answer is the current point, with the
// value the run has there, and no final evaluation is made.
inline TrustRunResult& run_interrupted(TrustRunResult& result, int iter,
                                       const arma::Col<double>& x, double value) {
    result.ending = TrustEnding::interrupted;
    result.converged = false;
    result.iterations = iter - 1;
    result.argument = x;
    result.value = value;
    return result;
}

}  // namespace trust_detail

// Called on the run's evaluator just before the final evaluation at the
// answer.  An evaluator that treats that call apart (trust_region()'s R
// evaluator: a failure there must not lose the run) overloads it; it is
// found by argument-dependent lookup.
template <typename Evaluator>
inline void trust_final_evaluation_next(Evaluator& /* evaluator */) {}

// Runs the trust-region iteration from parinit.  scale may be null (no
// scaling); otherwise it holds n positive factors.  Returns by value; an
// evaluator failure is reported in the result (error, error_stage), a
// rejected evaluation or an infeasible start leaves by exception.  An
// observer, when given, hears of the start, every iteration and, if it
// asks, every evaluation (observer.h).  With `initial` cauchy_step the
// first radius comes from the start point's model (cauchy_radius) and
// rinit is only its fallback.  A poll, when given, is asked between the
// stages of each iteration (interrupt.h); when it asks to stop, the run
// returns at once with ending interrupted.

template <typename Evaluator>
TrustRunResult trust_core_run(Evaluator& user_evaluator, const arma::Col<double>& parinit,
                              double rinit, double rmax, const arma::Col<double>* scale,
                              int max_iter, double value_tol, double pred_tol,
                              bool find_minimum, bool record_path,
                              RunObserver* observer = nullptr,
                              Evaluator* value_evaluator = nullptr,
                              TrustInitialRadius initial = TrustInitialRadius::given,
                              RunInterrupt* interrupt = nullptr) {
    using namespace trust_detail;
    TrustObservedEvaluator<Evaluator> evaluator(user_evaluator, observer);
    const int n = static_cast<int>(parinit.n_elem);
    const double sign = find_minimum ? 1.0 : -1.0;

    TrustRunResult result;
    result.record_path = record_path;
    arma::Col<double> x = parinit;
    double r = rinit;

    TrustEvalOutput at_x;
    if (evaluate_checked(evaluator, x, at_x, n, find_minimum) == EVAL_FAILED) {
        result.error = true;
        result.error_stage = 1;
        result.error_argument = x;
        result.iterations = 0;
        return result;
    }
    if (!std::isfinite(at_x.value)) throw TrustInfeasibleStartError("parinit not feasible");
    if (initial == TrustInitialRadius::cauchy_step)
        r = cauchy_radius(at_x, x, scale, find_minimum, rinit, rmax);
    trust_notify_start(observer, x, at_x.value, r, evaluator.count());

    if (max_iter >= 1) {
        // Most runs end well before a large max_iter; the cap keeps an
        // unreachable limit from reserving memory the run never uses.
        if (record_path)
            result.reserve_path(static_cast<size_t>(std::min(max_iter, 128)), parinit.n_elem);
        TrustModel model;
        double f_at_x = sign * at_x.value;  // value at x, internal sign
        bool accepted = true;
        for (int iter = 1;; ++iter) {
            if (run_interrupt_requested(interrupt))
                return run_interrupted(result, iter, x, sign * f_at_x);
            if (accepted) {
                build_model(at_x, scale, find_minimum, model);
                if (model.symmetry == HessianSymmetry::asymmetric)
                    result.hessian_symmetrised = true;
                if (!model.B.is_finite() || !model.g.is_finite()) {
                    // Scaling overflowed a finite Hessian: no model to trust.
                    result.ending = TrustEnding::no_progress;
                    result.iterations = iter - 1;
                    break;
                }
            }
            if (record_path) {
                result.argpath.push_back(x);
                result.r.push_back(r);
                result.valpath.push_back(sign * f_at_x);
            }

            const ModelStep computed = model_step(model, r, interrupt);
            if (computed.interrupted || run_interrupt_requested(interrupt))
                return run_interrupted(result, iter, x, sign * f_at_x);
            const TrustSubproblemResult& step = computed.step;
            const arma::Col<double>& p = step.ptry;
            const double preddiff = arma::dot(model.g + (model.B * p) / 2.0, p);
            const arma::Col<double> xtry = (scale != nullptr) ? arma::Col<double>(x + p / *scale)
                                                              : arma::Col<double>(x + p);

            TrustEvalOutput trial;
            const int code = value_evaluator != nullptr
                                 ? evaluate_value_checked(*value_evaluator, xtry, trial, find_minimum)
                                 : evaluate_checked(evaluator, xtry, trial, n, find_minimum);
            if (code == EVAL_FAILED) return trial_failed(result, iter, xtry);
            double ftry = sign * trial.value;
            if (value_evaluator != nullptr && std::isfinite(ftry) &&
                decide_step(model.f, ftry, preddiff, step.is_newton, accepted, r, rmax,
                            value_tol, pred_tol, true).move) {
                // Derivatives only where the step may be taken.
                if (evaluate_checked(evaluator, xtry, trial, n, find_minimum) == EVAL_FAILED)
                    return trial_failed(result, iter, xtry);
                // The full evaluation decides: it may find the point infeasible.
                ftry = sign * trial.value;
            }
            // The latest full evaluation is kept whether or not the step is
            // accepted; it only becomes the model after an acceptance.
            if (value_evaluator == nullptr || trial.gradient.n_elem == parinit.n_elem)
                at_x = std::move(trial);

            // The answer the termination test would give: the trial point
            // when it is lower, else x (whose model gradient is at hand).
            const bool small = (ftry < model.f && std::isfinite(ftry))
                                   ? gradient_small(model_gradient(at_x, scale, find_minimum), ftry)
                                   : gradient_small(model.g, model.f);
            const StepDecision decision = decide_step(model.f, ftry, preddiff, step.is_newton,
                                                      accepted, r, rmax, value_tol, pred_tol,
                                                      small);
            trust_notify_iteration(observer, {iter, x, sign * f_at_x, xtry, sign * ftry, r,
                                              decision.rho, preddiff, p, step.steptype,
                                              decision.accepted, decision.move, evaluator.count()});
            r = decision.radius;
            accepted = decision.accepted;
            if (decision.move) {
                x = xtry;
                f_at_x = ftry;
            }

            if (record_path) {
                result.argtry.push_back(xtry);
                result.valtry.push_back(sign * ftry);
                result.accept.push_back(accepted ? 1 : 0);
                result.preddiff.push_back(preddiff);
                result.stepnorm.push_back(arma::norm(p, 2));
                result.steptype.push_back(step.steptype);
                result.eigen_step.push_back(computed.solver == TrustStepSolver::eigen ? 1 : 0);
                result.rho.push_back(decision.rho);
            }

            if (decision.terminate) {
                result.converged = true;
                result.ending = TrustEnding::converged;
                result.iterations = iter;
                break;
            }
            if (radius_collapsed(r, x, scale)) {
                // Nothing more can happen; whether that is a minimum depends
                // on the gradient at x (the latest model's when x has not
                // moved since it was built).
                const bool at_model = !decision.move;
                const bool small = at_model ? gradient_small(model.g, model.f)
                                            : gradient_small(model_gradient(at_x, scale, find_minimum),
                                                             f_at_x);
                result.converged = small;
                result.ending = small ? TrustEnding::converged : TrustEnding::no_progress;
                result.iterations = iter;
                break;
            }
            if (iter >= max_iter) {
                result.iterations = max_iter;
                result.converged = false;
                result.ending = TrustEnding::iteration_limit;
                break;
            }
        }
    } else {
        result.iterations = 0;
        result.converged = false;
        result.ending = TrustEnding::iteration_limit;
    }

    // Final evaluation at the answer, always, so the caller gets value,
    // gradient and Hessian from one consistent call.
    trust_final_evaluation_next(user_evaluator);
    TrustEvalOutput final_eval;
    if (evaluate_checked(evaluator, x, final_eval, n, find_minimum) == EVAL_FAILED) {
        result.error = true;
        result.error_stage = 3;
        result.argument = x;
        return result;
    }
    result.final_evaluated = true;
    // An objective that is not a function of x alone can be infeasible at
    // the answer on this call; a run that ends there has not converged.
    if (!std::isfinite(final_eval.value)) {
        result.converged = false;
        result.ending = TrustEnding::no_progress;
    }
    result.value = final_eval.value;
    result.gradient = std::move(final_eval.gradient);
    result.hessian = std::move(final_eval.hessian);
    result.argument = x;
    return result;
}

#endif
