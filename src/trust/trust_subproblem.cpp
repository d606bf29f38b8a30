// Exact trust-region subproblem through the eigen-decomposition of the model
// Hessian (Nocedal & Wright, Numerical Optimization, 2nd ed., 2006, §4.3;
// Moré & Sorensen, "Computing a trust region step", SIAM J. Sci. Stat.
// Comput. 4, 1983, §§2-3 for the hard case).
#include "trust_subproblem.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

const char* const trust_steptype_names[4] = {"Newton", "easy-easy", "hard-easy",
                                              "hard-hard"};

namespace {

// The length of w(mu) = gq ./ (beta + mu), the step in the eigenvector
// basis for the shift mu; +Inf at mu = 0 when the gradient has weight on
// the lowest eigenvalue (C2 > 0).  With `curvature`, also
// sum w_k^2 / (beta_k + mu), the derivative's ingredient for Newton's method.
double shifted_step_norm(const arma::Col<double>& beta, const arma::Col<double>& gq, double mu,
                         double C2, double* curvature = nullptr) {
    if (mu == 0.0 && C2 > 0.0) return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double q = 0.0;
    for (arma::uword k = 0; k < gq.n_elem; ++k) {
        const double d = beta(k) + mu;
        if (d == 0.0) continue;  // gq(k) is 0 there (mu = 0, C2 = 0)
        const double wk = gq(k) / d;
        sum += wk * wk;
        q += wk * wk / d;
    }
    if (curvature != nullptr) *curvature = q;
    return std::sqrt(sum);
}

// Relative accuracy of the step length on the boundary: ||w|| is placed in
// [(1 - tol) r, r], never above r.
const double boundary_tolerance = 1e-12;

// Step 1 of the published method: the unconstrained minimiser of a convex
// model, p = -V (gq ./ lambda), taken when it fits in the ball.
bool try_newton_step(const arma::Col<double>& eigenvalues,
                     const arma::Mat<double>& eigenvectors,
                     const arma::Col<double>& gq, double r,
                     TrustSubproblemResult& result) {
    const arma::uword n = eigenvalues.n_elem;
    const arma::uword n_positive = arma::accu(eigenvalues > 0.0);
    if (n_positive != n) return false;
    arma::Col<double> w = gq / eigenvalues;
    arma::Col<double> p = -(eigenvectors * w);
    if (!(r >= arma::norm(p, 2))) return false;
    result.ptry = std::move(p);
    result.is_newton = true;
    result.steptype = TRUST_STEP_NEWTON;
    return true;
}

// The product with the eigenvectors, orthonormal only up to rounding, can
// lengthen a step of length r by a few units in the last place; shortening
// it by as much keeps every step inside the region.
void keep_inside(arma::Col<double>& p, double r) {
    const double length = arma::norm(p, 2);
    if (length > r && r > 0.0) p *= r / length;
}

}  // namespace

// Safeguarded Newton iteration on the secular equation 1/||w(mu)|| = 1/r
// (Moré & Sorensen 1983, §3; Nocedal & Wright 2006, §4.3, Algorithm 4.3):
// 1/||w|| is concave and increasing in mu, so a Newton step from a point
// whose step is too long never passes the root, and a bracket [lo, hi] with
// ||w(lo)|| >= r >= ||w(hi)|| catches every other move (bisection, geometric
// across wide brackets).  The shift returned always has ||w|| <= r: the
// step it gives never leaves the trust region, however close the lowest
// eigenvalues are to zero.
double trust_solve_lagrange_multiplier(const arma::Col<double>& beta,
                                       const arma::Col<double>& gq, double r,
                                       double C1, double C2, double C3) {
    if (beta.n_elem != gq.n_elem)
        throw std::invalid_argument("trust_solve_lagrange_multiplier(): beta and gq differ in length");
    if (!(C1 >= 0.0) || !(C2 >= 0.0) || !(C3 >= 0.0) || !gq.is_finite() || !beta.is_finite())
        throw std::domain_error("trust_solve_lagrange_multiplier(): the gradient or the "
                                "eigenvalues are not finite, so the secular equation has no root");
    // ||w(hi)|| <= sqrt(C3) / hi = r and ||w(lo)|| >= sqrt(C2) / lo = r.
    double hi = std::sqrt(C3) / r;
    double lo = std::sqrt(C2) / r;
    if (!(hi > 0.0) || !std::isfinite(hi)) return hi;  // zero gradient, or r = 0
    // Rounding may leave ||w(hi)|| a hair above r: move hi up until it fits.
    for (int k = 0; k < 64 && shifted_step_norm(beta, gq, hi, C2) > r; ++k) hi *= 1.0 + 1e-8;
    double curvature = 0.0;
    double norm_lo = shifted_step_norm(beta, gq, lo, C2, &curvature);
    if (norm_lo <= r) return lo;
    double mu = lo;
    double norm = norm_lo;
    for (int iter = 0; iter < 500; ++iter) {
        // Newton's step for phi(mu) = 1/||w|| - 1/r from the last point.
        double next = std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(norm) && curvature > 0.0)
            next = mu + (norm * norm / curvature) * (norm / r - 1.0);
        if (!(next > lo && next < hi)) {
            next = (lo > 0.0 && hi > 16.0 * lo) ? std::sqrt(lo) * std::sqrt(hi) : 0.5 * (lo + hi);
        }
        if (!(next > lo && next < hi)) break;  // the bracket is as tight as doubles allow
        mu = next;
        norm = shifted_step_norm(beta, gq, mu, C2, &curvature);
        if (norm > r) {
            lo = mu;
        } else {
            hi = mu;
            if (norm >= (1.0 - boundary_tolerance) * r) return mu;
        }
    }
    return hi;
}

TrustSubproblemResult trust_solve_subproblem(const arma::Col<double>& eigenvalues,
                                             const arma::Mat<double>& eigenvectors,
                                             const arma::Col<double>& gq,
                                             double r) {
    // Every index below ranges over all three inputs at once; refuse
    // inconsistent sizes before anything is indexed or written.
    const arma::uword n_values = eigenvalues.n_elem;
    if (gq.n_elem != n_values || eigenvectors.n_rows != n_values ||
        eigenvectors.n_cols != n_values) {
        throw std::invalid_argument(
            "trust_solve_subproblem(): inconsistent sizes: " + std::to_string(n_values) +
            " eigenvalues, eigenvectors " + std::to_string(eigenvectors.n_rows) + " x " +
            std::to_string(eigenvectors.n_cols) + ", " + std::to_string(gq.n_elem) +
            " gradient coordinates");
    }
    TrustSubproblemResult result;
    if (try_newton_step(eigenvalues, eigenvectors, gq, r, result)) return result;

    // Shift so that the lowest eigenvalue is zero; I holds every index tied
    // with it (the eigenspace the hard case may move along).
    const double lambda_min = arma::min(eigenvalues);
    const arma::Col<double> beta = eigenvalues - lambda_min;
    const arma::uvec lowest = arma::find(beta == 0.0);

    const arma::uword n = gq.n_elem;
    std::vector<char> in_lowest(n, 0);
    for (arma::uword k : lowest) in_lowest[k] = 1;
    double C1 = 0.0, C2 = 0.0, C3 = 0.0;
    for (arma::uword k = 0; k < n; ++k) {
        const double g2 = gq(k) * gq(k);
        C3 += g2;
        if (in_lowest[k]) {
            C2 += g2;
        } else {
            const double t = gq(k) / beta(k);
            C1 += t * t;
        }
    }

    if (C2 > 0.0 || C1 > r * r) {
        // Easy case (Nocedal & Wright §4.3): a multiplier above -lambda_min
        // puts the step on the boundary.
        const double mu = trust_solve_lagrange_multiplier(beta, gq, r, C1, C2, C3);
        arma::Col<double> w = gq / (beta + mu);
        // At mu = 0 (possible only when C2 = 0) the lowest entries are 0/0.
        for (arma::uword k : lowest) if (beta(k) + mu == 0.0) w(k) = 0.0;
        result.ptry = -(eigenvectors * w);
        keep_inside(result.ptry, r);
        result.is_hard = (C2 == 0.0);
        result.is_easy = true;
        result.steptype = result.is_hard ? TRUST_STEP_HARD_EASY : TRUST_STEP_EASY_EASY;
        return result;
    }

    // Hard case (Moré & Sorensen §3): the pseudo-inverse step is too short, so
    // complete it to the boundary along a lowest eigenvector.
    arma::Col<double> w = gq / beta;
    for (arma::uword k : lowest) w(k) = 0.0;
    arma::Col<double> p = -(eigenvectors * w);
    const double d = r * r - arma::dot(p, p);
    if (d > 0.0) p += std::sqrt(d) * eigenvectors.col(lowest(0));
    keep_inside(p, r);
    result.ptry = std::move(p);
    result.is_hard = true;
    result.steptype = TRUST_STEP_HARD_HARD;
    return result;
}
