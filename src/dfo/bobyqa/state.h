// Working state of one BOBYQA run and the procedures of the method that act
// on it (Powell, "The BOBYQA algorithm for bound constrained optimization
// without derivatives", DAMTP 2009/NA06).  Internal to the core: the entry
// point is run_core in core.h.
//
// Every array lives in the caller's zero-filled workspace: the arrays both
// methods keep (core_state.h), then BOBYQA's own (sizes in doubles, ndim =
// npt + n):
//   gopt       n          model gradient at xopt (at displacement zero while
//                         gradient_at_base is set)
//   sl, su     n, n       lower - xbase and upper - xbase
//   xalt       n          the Cauchy alternative of the geometry step
//   scratch    3 * ndim   per-procedure working vectors
// The total is (npt+5)(npt+n) + 3n(n+5)/2, the size workspace_size
// reports.
#ifndef QUORVEL_DFO_BOBYQA_STATE_H
#define QUORVEL_DFO_BOBYQA_STATE_H

#include "../core_state.h"

namespace bobyqa {

// Where a variable stands in a step that respects the bounds: free to
// move, or held on its lower or upper bound.
enum class Bound : unsigned char { free, lower, upper };

// The bound that limits a move, if any: none while side is Bound::free.
struct LimitingBound {
    int index = 0;
    Bound side = Bound::free;
    bool none() const { return side == Bound::free; }
};

// n values of a one-byte enum kept in a procedure's scratch doubles (the
// core allocates nothing): the caller promises room for n bytes.
template <typename E>
class ByteSlots {
public:
    explicit ByteSlots(double* scratch) : bytes_(reinterpret_cast<unsigned char*>(scratch)) {}
    E operator[](int i) const { return static_cast<E>(bytes_[i]); }
    void set(int i, E value) { bytes_[i] = static_cast<unsigned char>(value); }

private:
    unsigned char* bytes_;
};

using BoundStates = ByteSlots<Bound>;

struct State : dfo::CoreState {
    const double* lower = nullptr;  // the box, n doubles each (infinities allowed)
    const double* upper = nullptr;
    double* gopt = nullptr;
    double* sl = nullptr;
    double* su = nullptr;
    double* xalt = nullptr;
    // The gradient was formed at displacement zero (after the initial set
    // or a rescue) and still has to be moved to xopt.
    bool gradient_at_base = false;
};

// Points the arrays of st into workspace (layout above), which holds
// workspace_size(st.n, st.npt) doubles.
void partition_workspace(State& st, double* workspace);

// Start adjustment (report, section 2): moves each coordinate of the start
// point onto its bound or at least rhobeg inside it and sets xbase, sl and
// su.  Returns 0, or 20 when some upper - lower < 2 rhobeg (the coordinates
// before it have already been moved).
int adjust_start(State& st);

// F at xbase + displacement, clamped into the bounds, with a coordinate
// whose displacement equals its offset set exactly on the bound.  The point
// is written into the evaluator's point first.
double evaluate(State& st, const double* displacement);

// Writes xbase + displacement into out (n doubles) as evaluate() places
// it, without evaluating.
void place_point(const State& st, const double* displacement, double* out);

// Initial interpolation set and model (report, section 2, the procedure
// PRELIM).  Returns true when all npt points were evaluated within the
// budget.
bool initial_set(State& st);

// Model change from xopt to xopt + st.d: g^T d + d^T H d / 2.  Uses work as n
// doubles of scratch.
double predicted_change(const State& st, double* work);

// Moves gopt from displacement zero to xopt (main iteration, step 1).
void gradient_to_best(State& st);

// Trust-region step within the bounds (report, section 3, TRSBOX): a
// truncated conjugate-gradient step from xopt on the free variables,
// followed by the search along the trust-region boundary, with radius
// st.delta.  Sets st.d, st.xnew and, in the first n doubles of st.scratch,
// the model gradient at xnew.  Returns the curvature estimate (-1 none, 0
// on the boundary).
double trust_region_step(State& st);

// Alternative step (report, section 3, ALTMOV) for the point knew within
// distance adelt of xopt: sets st.xnew to the point on a line through xopt
// and another interpolation point, and st.xalt to the Cauchy alternative.
// alpha receives the knew-th diagonal element of zmat zmat^T and cauchy the
// squared Lagrange value of xalt (0 when there is no Cauchy alternative).
void alternative_step(State& st, int knew, double adelt, double& alpha, double& cauchy);

// The product H w with the factored inverse interpolation matrix H (leading
// block zmat zmat^T, the other blocks bmat) for w = (wpt, v), wpt of length
// npt and v of length n.  Writes H w (ndim) to hw; w^T H w comes back in
// its two parts, summed in this order by the callers: zsq, the zmat terms
// |zmat^T wpt|^2, and bsum, the bmat terms.
struct WHw {
    double zsq;
    double bsum;
};
WHw hhat_times(const State& st, const double* wpt, const double* v, double* hw);

// Lagrange-function values at xopt + st.d and the beta of the updating
// formula (report, section 4).  Fills st.vlag (ndim) and returns beta.
double lagrange_values_and_beta(State& st);

// Replaces point knew in the factors (report, section 4, UPDATE): rotations
// that zero row knew of zmat beyond its first column, then the rank-one
// corrections of the updating formula with the given beta and the
// denominator the caller chose knew by.  Uses st.vlag (destroyed) and
// st.scratch[0 .. ndim).
void factor_update(State& st, int knew, double beta, double denom);

// After the factors were updated for the new point knew with value f: moves
// knew's implicit weight into hq, adds model_error times the new Lagrange
// function to the model, and stores the point (main iteration, step 11).
void model_update(State& st, int knew, double f, double model_error);

// Moves the base point to xopt (report, section 6): revises the first
// factor and the explicit second derivatives, shifts the points, xnew and
// the offsets.  zmat and the model gradient are unchanged.
void base_shift(State& st);

// Moves the base point to xopt, keeping the model's second derivatives:
// hq absorbs the change of the implicit part, the points, the offsets and
// the base move, and xopt becomes zero.  The factors, the gradient and
// xnew are the caller's to revise.  sumpq is the sum of pq; v receives n
// doubles of scratch.
void move_base_to_best(State& st, double sumpq, double* v);

// Rebuilds a well-poised interpolation set around xopt (report, section
// 5, RESCUE).  Returns false when the evaluation budget stops it.
bool rescue(State& st);

// The minimum-Frobenius-norm test of step 11: count is the number of
// successive earlier iterations in which the least-norm model's projected
// gradient was much smaller than the current model's; returns the new
// count, after replacing the model by the least-norm one at the third.
int minimum_norm_test(State& st, int count);

}  // namespace bobyqa

#endif
