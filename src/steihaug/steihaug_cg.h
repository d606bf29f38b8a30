// The trust-region subproblem of one trial, solved approximately by the
// truncated conjugate-gradient iteration of Steihaug (1983, "The conjugate
// gradient method and trust regions in large scale optimization", SIAM J.
// Numer. Anal. 20(3), sec. 2) and Toint (1981, "Towards an efficient sparsity
// exploiting Newton method for minimization", in Sparse Matrices and Their
// Uses): minimise g's + s'Hs/2 subject to ||s|| <= radius, stopping on
// the boundary at negative curvature or when the trust region is left.
#ifndef QUORVEL_STEIHAUG_CG_H
#define QUORVEL_STEIHAUG_CG_H

#include "../run/interrupt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace steihaug {

// H times a vector at the current point.  Contract: `out` has n doubles;
// returning false means the product could not be formed (the caller stops).
class Curvature {
public:
    virtual ~Curvature() = default;
    virtual bool apply(const double* v, double* out) = 0;
};

// Vectors of the CG iteration, kept across trials so that a trial does not
// allocate.  `s` holds the step after truncated_cg returns.
struct CgWorkspace {
    std::vector<double> s, s_next, r, p, w;
    explicit CgWorkspace(std::size_t n) : s(n), s_next(n), r(n), p(n), w(n) {}
};

struct CgStep {
    bool zero_gradient = false;   // ||g|| = 0: no step was computed
    bool product_failed = false;  // a curvature product failed
    bool hit_boundary = false;    // the step ends on ||s|| = radius
    bool negative_curvature = false;  // ... because p'Hp <= 0 along the last direction
    bool reached_cap = false;     // stopped at the cap on iterations, inside the region
    bool nonfinite_curvature = false;  // stopped at a NaN or infinite p'Hp
    bool interrupted = false;     // the poll asked to stop: there is no step
    int32_t iterations = 0;       // CG iterations used (k at the stop)
};

// Runs at most `cap` CG iterations (the caller passes n when no cap is
// set).  The forcing tolerance min(||g||^theta, kappa)*||g|| on the residual
// gives the inexact-Newton behaviour of Steihaug (1983), sec. 3.  A poll,
// when given, is asked before each product (interrupt.h).
CgStep truncated_cg(const double* g, std::size_t n, double radius, int32_t cap, double kappa,
                    double theta, Curvature& curvature, CgWorkspace& ws,
                    RunInterrupt* interrupt = nullptr);

// From s, the positive t with ||s + t p|| = radius; s becomes s + t p.
// Steihaug (1983), sec. 2, step "tau" of the boundary exit.
void step_to_boundary(double* s, const double* p, std::size_t n, double radius);

}  // namespace steihaug

#endif
