// Internal state of one NEWUOA run and the procedures of the method.
//
// Everything lives in the caller's zero-filled workspace: the state struct
// only holds pointers into it and the few scalars the procedures share.
// Notation follows Powell's report (DAMTP 2004/NA05, "The NEWUOA software
// for unconstrained optimization without derivatives"):
//   m = npt interpolation points y_k, stored as displacements from the base
//   point x0; the quadratic model Q has gradient g at x0, an explicit
//   second-derivative part G (packed) and implicit weights p_k, so that
//   Q'' = G + sum_k p_k y_k y_k^T.
//   H is the inverse of the interpolation matrix W = [A e Y^T; e^T 0 0; Y 0 0]
//   with A_ij = (y_i^T y_j)^2 / 2.  Its row and column belonging to e are never
//   needed, so only the rest is kept:
//     Omega (m x m) = Z S Z^T, Z of m x (m-n-1), S = diag(-1 x nu, +1 x rest);
//     B ((m+n) x n): rows 0..m-1 hold the Y-part of H beside Omega (the
//     gradients at x0 of the Lagrange functions), rows m..m+n-1 the
//     symmetric n x n block.
//   The Lagrange values of a new point x_opt + d are then H w = Hhat v + e_opt
//   with v_k = (y_k^T d)(y_k^T (x_opt + d/2)) and v_{m+j} = d_j.
#ifndef QUORVEL_DFO_NEWUOA_STATE_H
#define QUORVEL_DFO_NEWUOA_STATE_H

#include "../dfo_common.h"
#include "../workspace_view.h"

#include <cstddef>
#include <cstdint>

namespace newuoa {

using Index = std::ptrdiff_t;

struct State {
    int n = 0;
    int npt = 0;
    int nptm = 0;  // npt - n - 1, the number of columns of Z
    int ndim = 0;  // npt + n

    // Persistent arrays.
    double* xbase = nullptr;  // n: the base point x0
    double* xopt = nullptr;   // n: displacement of the best point
    double* xnew = nullptr;   // n: displacement of the point being tried
    double* xpt = nullptr;    // npt x n, row k = y_k (contiguous)
    double* fval = nullptr;   // npt
    double* gq = nullptr;     // n: model gradient at x0
    double* hq = nullptr;     // n(n+1)/2: explicit part, packed lower triangle
    double* pq = nullptr;     // npt: implicit weights
    double* bmat = nullptr;   // ndim x n, row-major
    double* zmat = nullptr;   // npt x nptm, column-major (column j contiguous)
    double* d = nullptr;      // n: the step from x_opt
    double* vlag = nullptr;   // ndim: Lagrange values (H w) of x_opt + d
    double* wcheck = nullptr; // npt: v_k of x_opt + d (its last n entries are d)
    dfo::Scratch work;        // scratch shared by the procedures

    int nu = 0;       // columns 0..nu-1 of Z enter Omega with a minus sign
    int kopt = 0;     // index of the best interpolation point
    double fopt = 0;  // its value
    double xoptsq = 0;

    double* point(int k) const { return xpt + static_cast<Index>(k) * n; }
    double* zcol(int j) const { return zmat + static_cast<Index>(j) * npt; }
    double* brow(int k) const { return bmat + static_cast<Index>(k) * n; }
    double zsign(int j) const { return j < nu ? -1.0 : 1.0; }
};

// Lays the arrays out in the workspace of workspace_size(n, npt) doubles;
// the scratch area st.work then holds at least 10 (npt + n) + n doubles,
// and every procedure below names the slices of it that it uses.
void partition_workspace(State& st, int n, int npt, double* workspace);

inline Index packed_index(int i, int j) {  // i >= j
    return static_cast<Index>(i) * (i + 1) / 2 + j;
}

double dot(int len, const double* a, const double* b);

// out = Q'' v.
void model_hessian_times(const State& st, const double* v, double* out);

// out = explicit part G times v.
void explicit_hessian_times(const State& st, const double* v, double* out);

// out (npt) = Omega e_t, the implicit second-derivative weights of the t-th
// Lagrange function.
void omega_column(const State& st, int t, double* out);

// Omega_tt.
double omega_diagonal(const State& st, int t);

// out (ndim) = Hhat [vm; vn] with vm of npt and vn of n entries (vn null
// meaning zero); tmp holds nptm doubles.
void hhat_times(const State& st, const double* vm, const double* vn, double* out, double* tmp);

// out (n) = sum_k c_k (y_k^T x) y_k: the product of sum_k c_k y_k y_k^T with x.
void weighted_outer_times(const State& st, const double* c, const double* x, double* out);

// The t-th Lagrange function's second-derivative weights Omega e_t into
// omega (npt) and its gradient at x_opt, row t of B plus
// sum_k omega_k (y_k^T x_opt) y_k, into gradient (n) (Powell 2004, DAMTP
// 2004/NA05, section 5: where the model and denominator steps start).
void lagrange_gradient(const State& st, int t, double* omega, double* gradient);

// Lagrange values of x_opt + d into st.vlag, v into st.wcheck; returns beta of
// the updating formula.  Uses st.work.
double lagrange_values_and_beta(State& st, const double* d);

// Q(x_opt + d) - Q(x_opt), using st.wcheck filled for the same d.
double predicted_change(State& st, const double* d);

// The evaluation of F through the run's wrapper: writes x0 + displacement
// into the caller's working point (so that it always holds the latest
// evaluated point), counts the call and keeps the latest value.
struct Evaluator {
    DfoCalfun& wrapper;
    double* x;
    int nf = 0;
    double flast = 0.0;

    Evaluator(DfoCalfun& wrapper_, double* x_) : wrapper(wrapper_), x(x_) {}
    double operator()(const State& st, const double* displacement);
};

// --- the procedures of the method, one file each ---

// Initial interpolation set, model and factors (report, Section 2).
// Returns false when the budget maxf ran out before the set was complete
// (st.kopt and st.fopt then describe the best point evaluated).
bool initial_set(State& st, double rhobeg, int maxf, Evaluator& eval);

// Truncated conjugate gradients with the search round the boundary
// (report, Section 3).  Writes the step into st.d and returns the curvature
// estimate (0 once the boundary is reached).
double trust_region_step(State& st, double delta);

// Step of length rstep from x_opt that maximises |l_t| (report, Section 5,
// the "model step").  Writes the step into st.d.
void model_step(State& st, int t, double rstep);

// Step of the same length that maximises the modulus of the updating
// denominator, started from st.d (report, Section 5).  Writes into st.d.
void denominator_step(State& st, int t, double alpha);

// Replaces point t in the factors Z, S and B (report, Section 4); st.vlag
// and beta must be those of the new point, and the denominator
// alpha beta + tau^2 must be non-zero.
void factor_update(State& st, int t, double beta);

// Puts x_opt + d (value f) in place of point t in the model, the points
// and the values, after the factors have been updated (report, Section 4):
// the model changes by (f - Q(x_new)) times the new t-th Lagrange function.
void model_update(State& st, int t, double f, double model_error);

// Moves x0 to the best point, updating model, factors and points
// (report, Section 6).
void base_shift(State& st);

// Minimum-Frobenius-norm test (report, Section 6): compares the gradient
// at x_opt of the current model with that of the minimum-Frobenius-norm
// interpolant of the current values.  Returns the new count of successive
// tests in which the interpolant's gradient was under a tenth of the
// model's; on the third the interpolant replaces the model and 0 is
// returned.
int minimum_norm_test(State& st, int count);

}  // namespace newuoa

#endif
