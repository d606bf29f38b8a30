// Bound-constrained trust-region Newton method: minimise f(x) subject to
// lower <= x <= upper, from the value, the gradient and the curvature (a
// dense Hessian, or Hessian-vector products).  Each iteration finds a
// generalised Cauchy point by a projected search along the steepest-descent
// path, improves it by a step over the variables it leaves free (the exact
// trust-region subproblem restricted to them, or truncated conjugate
// gradients that stop at the region's edge or at a bound), and judges the
// trial as the unconstrained methods do, by the ratio of actual to predicted
// reduction.  Convergence is judged on the projected gradient.
//
//   Conn, A. R., Gould, N. I. M. and Toint, Ph. L. (1988). Global convergence
//   of a class of trust region algorithms for optimization with simple
//   bounds. SIAM J. Numer. Anal. 25(2), 433-460.
//   Lin, C.-J. and Moré, J. J. (1999). Newton's method for large
//   bound-constrained optimization problems. SIAM J. Optim. 9(4), 1100-1127.
//
// Contract: the engine evaluates the objective only at points inside the
// box (the start must already be inside; it is not moved here); it keeps no
// state between runs and calls the objective from the calling thread only.
#ifndef QUORVEL_BOUNDED_CORE_H
#define QUORVEL_BOUNDED_CORE_H

#include "../run/interrupt.h"
#include "../trust/trust_armadillo.h"

#include <string>
#include <vector>

// What the engine asks of the objective.  value() may return a non-finite
// number (the trial is then rejected); gradient() is asked only at the start
// and at points about to be accepted.  The curvature is that of the latest
// point whose gradient was asked for: hessian() fills a dense matrix (exact
// subproblem), hessian_times() one product (truncated CG), or, with
// BoundedOptions::difference_products, nearby_gradient() gives the gradient
// at a point close to it (inside the box) for a difference of gradients; such
// a point is never an iterate.  Failures leave by exception; the engine holds
// nothing that needs releasing.
class BoundedObjective {
public:
    virtual ~BoundedObjective() = default;
    virtual double value(const arma::vec& x) = 0;
    virtual void gradient(const arma::vec& x, arma::vec& g) = 0;
    virtual void hessian(const arma::vec& x, arma::mat& h) = 0;
    virtual void hessian_times(const arma::vec& x, const arma::vec& v, arma::vec& out) = 0;
    virtual void nearby_gradient(const arma::vec& x, arma::vec& g) = 0;
};

// How the step over the free variables is found.
enum class BoundedSubspace { exact, truncated_cg };

// How a run ended.  The names (bounded_outcome_names) reach R.
enum class BoundedOutcome : int {
    gradient = 0,     // projected gradient at or below its tolerance
    value_change,     // change of value below value_tol
    predicted,        // predicted change below pred_tol
    no_decrease,      // the model predicts no decrease: a stationary point
    step,             // step or radius at or below step_tol
    max_iter,         // iteration limit
    max_fn_evals,     // limit on value evaluations
    max_gr_evals,     // limit on gradient evaluations
    not_finite,       // the model or the start value is not finite
    rounding,         // the predicted decrease is within the value's rounding
    interrupted,      // the poll asked to stop (the other fields are partial)
    collapsed,        // the radius fell below the point's rounding, gradient not small
    vanished          // step or radius at or below step_tol, projected gradient not small
};
const int bounded_outcome_count = 13;
extern const char* const bounded_outcome_names[bounded_outcome_count];

// Settings; a tolerance or limit below zero is off.
struct BoundedOptions {
    BoundedSubspace subspace = BoundedSubspace::exact;
    double rinit = 1.0;
    double rmax = 1e10;
    // A trial is accepted when its ratio exceeds eta.
    double eta = 0.25;
    // After a poor trial the radius becomes 0.25 times the step's length
    // (truncated CG) or 0.25 times the radius (exact subproblem).
    bool shrink_to_step = false;
    int max_iter = 100;
    double grad_tol = -1.0;
    double rel_grad_tol = -1.0;
    double value_tol = -1.0;
    double pred_tol = -1.0;
    double step_tol = -1.0;
    long max_fn_evals = -1;
    long max_gr_evals = -1;
    int cg_maxit = 0;  // 0: the number of free variables
    // Truncated CG: products B v by forward differences of the gradient
    // (nearby_gradient()) instead of hessian_times().
    bool difference_products = false;
    double kappa = 0.1;
    double theta = 1.0;
    bool record_path = false;
};

// One row of the record per trial.
struct BoundedTrial {
    int iteration;
    double radius, value, projected_gradient, trial_value, predicted, rho, step_norm;
    bool accepted;
    int active;          // bounds active at the iteration's point
    std::string kind;    // how the step ended
};

struct BoundedRunResult {
    arma::vec x, gradient;
    double value = 0.0;
    double radius = 0.0;
    int iterations = 0;
    BoundedOutcome outcome = BoundedOutcome::max_iter;
    long count_fn = 0, count_gr = 0, count_hess = 0, count_hessvec = 0;
    std::vector<BoundedTrial> trials;
    std::vector<arma::vec> points, trial_points;  // with record_path
};

// The run from x0 (inside the box).  lower/upper may hold infinities;
// lower[i] == upper[i] fixes variable i.  A poll, when given, is asked
// between iterations, between the stages of each (the eigen-decomposition
// among them) and before each curvature product of truncated CG
// (interrupt.h).
BoundedRunResult bounded_run(BoundedObjective& objective, const arma::vec& x0,
                             const arma::vec& lower, const arma::vec& upper,
                             const BoundedOptions& options, RunInterrupt* interrupt = nullptr);

// Pieces of the method, exposed for the engine's own files.
arma::vec bounded_project(const arma::vec& x, const arma::vec& lower, const arma::vec& upper);
arma::vec bounded_projected_gradient(const arma::vec& x, const arma::vec& g,
                                     const arma::vec& lower, const arma::vec& upper);
int bounded_active_count(const arma::vec& x, const arma::vec& lower, const arma::vec& upper);

#endif
