// Working state of one NEWUOA run and the procedures of the method that act
// on it (Powell, "The NEWUOA software for unconstrained optimization
// without derivatives", DAMTP 2004/NA05).  Internal to the core: the entry
// point is run_core in core.h.
//
// Every array lives in the caller's zero-filled workspace: the arrays both
// methods keep (core_state.h), then NEWUOA's own (sizes in doubles, ndim =
// npt + n):
//   gq         n          model gradient at xbase
//   wcheck     npt        w of xopt + d: the k-th entry is
//                         (x_k^T d)(x_k^T (xopt + d/2)), the rest being d
//   scratch    the rest   per-procedure working vectors, at least
//                         10 ndim + n
// The total is (npt+13)(npt+n) + 3n(n+3)/2, the size workspace_size
// reports.  The model is Q(xbase + x) = Q(xbase) + gq^T x + x^T H x / 2
// with H as in core_state.h, and Omega carries the sign split nu.
#ifndef QUORVEL_DFO_NEWUOA_STATE_H
#define QUORVEL_DFO_NEWUOA_STATE_H

#include "../core_state.h"

namespace newuoa {

struct State : dfo::CoreState {
    double* gq = nullptr;
    double* wcheck = nullptr;
};

// Points the arrays of st into workspace (layout above), which holds
// workspace_size(st.n, st.npt) doubles.
void partition_workspace(State& st, double* workspace);

// F at xbase + displacement.  The point is written into the evaluator's
// point first.
double evaluate(State& st, const double* displacement);

// Writes xbase + displacement into out (n doubles) as evaluate() places
// it, without evaluating.
void place_point(const State& st, const double* displacement, double* out);

// Initial interpolation set, model and factors (report, section 2).
// Returns true when all npt points were evaluated within the budget (else
// kopt is the best point evaluated).
bool initial_set(State& st);

// Q(xopt + st.d) - Q(xopt), using st.wcheck filled for the same d.
double predicted_change(State& st);

// out = explicit part hq times v.
void explicit_hessian_times(const State& st, const double* v, double* out);

// out (n) = sum_k c_k (x_k^T v) x_k.
void weighted_outer_times(const State& st, const double* c, const double* v, double* out);

// Truncated conjugate gradients with the search round the boundary
// (report, section 3), with radius st.delta.  Writes the step into st.d
// and returns the curvature estimate (0 once the boundary is reached).
double trust_region_step(State& st);

// Step of length rstep from xopt that maximises |l_knew| (report, section
// 5, the "model step").  Writes the step into st.d.
void model_step(State& st, int knew, double rstep);

// Step of the same length that maximises the modulus of the updating
// denominator, started from st.d (report, section 5).  Writes into st.d.
void denominator_step(State& st, int knew, double alpha);

// out (ndim) = Hhat [vm; vn] with vm of npt and vn of n entries (vn null
// meaning zero); tmp holds nptm doubles.
void hhat_times(const State& st, const double* vm, const double* vn, double* out, double* tmp);

// The knew-th Lagrange function's second-derivative weights Omega e_knew
// into omega (npt) and its gradient at xopt, row knew of B plus
// sum_k omega_k (x_k^T xopt) x_k, into gradient (n) (report, section 5:
// where the model and denominator steps start).
void lagrange_gradient(const State& st, int knew, double* omega, double* gradient);

// Lagrange values of xopt + st.d into st.vlag, w into st.wcheck; returns
// beta of the updating formula (report, section 4).  Uses st.scratch.
double lagrange_values_and_beta(State& st);

// Replaces point knew in the factors Z, S and B (report, section 4); st.vlag
// and beta must be those of the new point, and the denominator
// alpha beta + tau^2, formed here after the rotations, must be non-zero.
void factor_update(State& st, int knew, double beta);

// Puts xnew (value f) in place of point knew in the model, the points and
// the values, after the factors have been updated (report, section 4):
// the model changes by model_error = f - Q(xnew) times the new knew-th
// Lagrange function.
void model_update(State& st, int knew, double f, double model_error);

// Moves xbase to the best point, updating model, factors and points
// (report, section 6).
void base_shift(State& st);

// Minimum-Frobenius-norm test (report, section 6): compares the gradient
// at xopt of the current model with that of the minimum-Frobenius-norm
// interpolant of the current values.  count is the number of successive
// earlier tests in which the interpolant's gradient was under a tenth of
// the model's; returns the new count, after replacing the model by the
// interpolant at the third.
int minimum_norm_test(State& st, int count);

}  // namespace newuoa

#endif
