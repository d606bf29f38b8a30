// Exact trust-region subproblem through the eigen-decomposition of the model
// Hessian (Nocedal & Wright, Numerical Optimization, 2nd ed., 2006, §4.3;
// Moré & Sorensen, "Computing a trust region step", SIAM J. Sci. Stat.
// Comput. 4, 1983, §§2-3 for the hard case).
#include "trust_subproblem.h"

#include <boost/math/tools/roots.hpp>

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

// Terminates TOMS 748 once the bracket is shorter than 2^-13, the fourth root
// of the double epsilon: the multiplier only has to place the step on the
// boundary, not to full precision.
struct MultiplierBracketTolerance {
    bool operator()(double a, double b) const {
        return std::fabs(b - a) <= 0.0001220703125;
    }
};

// The secular function phi(mu) = 1/||w(mu)|| - 1/r, increasing in mu
// (Nocedal & Wright §4.3, the reciprocal form that is nearly linear in mu).
struct SecularFunction {
    const arma::Col<double>& beta;
    const arma::Col<double>& gq;
    double r;
    double C1;
    double C2;

    double operator()(double mu) const {
        if (mu == 0.0) {
            // At mu = 0 the shifted lowest eigenvalue is zero: ||w|| is
            // infinite unless the gradient has no weight there.
            if (C2 > 0.0) return -1.0 / r;
            return std::sqrt(1.0 / C1) - 1.0 / r;
        }
        double sum = 0.0;
        for (arma::uword k = 0; k < gq.n_elem; ++k) {
            const double wk = gq(k) / (beta(k) + mu);
            sum += wk * wk;
        }
        return std::sqrt(1.0 / sum) - 1.0 / r;
    }
};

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

}  // namespace

double trust_solve_lagrange_multiplier(const arma::Col<double>& beta,
                                       const arma::Col<double>& gq, double r,
                                       double C1, double C2, double C3) {
    const SecularFunction phi{beta, gq, r, C1, C2};

    // ||w(up)|| <= r and ||w(dn)|| >= r in exact arithmetic (Moré & Sorensen
    // §3 safeguards), so the root lies in [dn, up] unless an end hits it.
    const double up = std::sqrt(C3) / r;
    const double phi_up = phi(up);
    if (phi_up <= 0.0) return up;
    const double dn = std::sqrt(C2) / r;
    const double phi_dn = phi(dn);
    if (phi_dn >= 0.0) return dn;

    std::uintmax_t max_iter = 1000;
    const std::pair<double, double> bracket = boost::math::tools::toms748_solve(
        phi, dn, up, phi_dn, phi_up, MultiplierBracketTolerance(), max_iter);
    const double a = bracket.first;
    const double b = bracket.second;
    return std::fabs(phi(a)) <= std::fabs(phi(b)) ? a : b;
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
        const arma::Col<double> w = gq / (beta + mu);
        result.ptry = -(eigenvectors * w);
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
    result.ptry = std::move(p);
    result.is_hard = true;
    result.steptype = TRUST_STEP_HARD_HARD;
    return result;
}
