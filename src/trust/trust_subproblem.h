// Exact solution of the trust-region subproblem
//     minimise g'p + p'Bp/2 subject to ||p|| <= r
// from the eigen-decomposition B = V diag(lambda) V'.  Pure functions: they
// read their arguments only and keep no state, so any thread may call them.
#ifndef QUORVEL_TRUST_SUBPROBLEM_H
#define QUORVEL_TRUST_SUBPROBLEM_H

#include "trust_types.h"

struct TrustSubproblemResult {
    arma::Col<double> ptry;  // the step, in the coordinates of the inputs
    bool is_newton = false;
    bool is_hard = false;    // lowest eigenvalue treated as carrying no gradient
    bool is_easy = false;    // step came from the secular equation
    trust_steptype_t steptype = TRUST_STEP_NEWTON;
};

// Every step returned has length at most r (the Newton step strictly
// inside, the others on the boundary up to a relative 1e-12).
// Caller promises: eigenvalues ascending (as eig_sym returns them), column k
// of eigenvectors belongs to eigenvalue k, gq = V'g, all of one length n.
// Inconsistent sizes raise std::invalid_argument (a std::logic_error, like
// Armadillo's dimension errors) before anything is computed.
TrustSubproblemResult trust_solve_subproblem(const arma::Col<double>& eigenvalues,
                                             const arma::Mat<double>& eigenvectors,
                                             const arma::Col<double>& gq,
                                             double r);

// The shift mu >= 0 with ||gq ./ (beta + mu)|| = r, where beta are the
// eigenvalues shifted so that the smallest is 0 and C1, C2, C3 are the sums
// formed by trust_solve_subproblem.  The shift returned never gives a step
// longer than r; its length is within a relative 1e-12 of r unless doubles
// cannot place it closer.  Raises std::domain_error for a gradient or
// eigenvalues that are not finite, std::invalid_argument for unequal sizes.
double trust_solve_lagrange_multiplier(const arma::Col<double>& beta,
                                       const arma::Col<double>& gq, double r,
                                       double C1, double C2, double C3);

#endif
