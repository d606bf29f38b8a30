// Working state of one BOBYQA run and the procedures of the method that act
// on it (Powell, "The BOBYQA algorithm for bound constrained optimization
// without derivatives", DAMTP 2009/NA06).  Internal to the core: the entry
// point is run_core in core.h.
//
// Every array lives in the caller's zero-filled workspace, partitioned by
// partition_workspace in this order (sizes in doubles, ndim = npt + n,
// nptm = npt - n - 1):
//   base       n          the base point; interpolation points are stored
//                         as displacements from it
//   xpt        npt * n    displacements, row-major: point k at xpt + k*n
//   fval       npt        F at each point
//   xopt       n          displacement of the best point
//   gopt       n          model gradient at xopt (at displacement zero while
//                         gradient_at_base is set)
//   hq         n(n+1)/2   explicit second derivatives, packed: (i, j) with
//                         i <= j at j(j+1)/2 + i
//   pq         npt        implicit second-derivative weights: the model
//                         Hessian is hq + sum_k pq[k] x_k x_k^T
//   bmat       ndim * n   first factor of the inverse interpolation matrix,
//                         row-major; rows 0..npt-1 are the linear parts of
//                         the Lagrange functions, rows npt.. a symmetric n x n
//                         block
//   zmat       npt * nptm second factor, column-major; the npt x npt block of
//                         the inverse is zmat zmat^T (no sign flags)
//   sl, su     n, n       lower - base and upper - base
//   xnew       n          displacement of the next point to evaluate
//   xalt       n          the Cauchy alternative of the geometry step
//   d          n          xnew - xopt
//   vlag       ndim       Lagrange-function values of xnew and the
//                         matching components of the last n rows
//   scratch    3 * ndim   per-procedure working vectors
// The total is (npt+5)(npt+n) + 3n(n+5)/2, the size workspace_size
// reports.
#ifndef QUORVEL_DFO_BOBYQA_STATE_H
#define QUORVEL_DFO_BOBYQA_STATE_H

#include "../dfo_common.h"
#include "../workspace_view.h"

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

struct State {
    // Problem and settings.
    int n = 0;
    int npt = 0;
    int maxfun = 0;
    double rhobeg = 0.0;
    double rhoend = 0.0;
    double* x = nullptr;  // the caller's working point: every evaluated point
    const double* lower = nullptr;
    const double* upper = nullptr;
    DfoCalfun* calfun = nullptr;

    // Workspace partition (see above).
    double* base = nullptr;
    double* xpt = nullptr;
    double* fval = nullptr;
    double* xopt = nullptr;
    double* gopt = nullptr;
    double* hq = nullptr;
    double* pq = nullptr;
    double* bmat = nullptr;
    double* zmat = nullptr;
    double* sl = nullptr;
    double* su = nullptr;
    double* xnew = nullptr;
    double* xalt = nullptr;
    double* d = nullptr;
    double* vlag = nullptr;
    dfo::Scratch scratch;

    // Scalars shared by the procedures.
    int kopt = 0;        // index of the best point
    int nf = 0;          // evaluations made by this run
    double xoptsq = 0.0; // |xopt|^2
    double delta = 0.0;  // trust-region radius
    double rho = 0.0;    // resolution; never increases
    // The gradient was formed at displacement zero (after the initial set
    // or a rescue) and still has to be moved to xopt.
    bool gradient_at_base = false;

    int nptm() const { return npt - n - 1; }
    int ndim() const { return npt + n; }
    double* point(int k) const { return xpt + static_cast<long>(k) * n; }
    double* bmat_row(int k) const { return bmat + static_cast<long>(k) * n; }
    double* zcol(int j) const { return zmat + static_cast<long>(j) * npt; }
    double& z(int k, int j) const { return zmat[k + static_cast<long>(j) * npt]; }
    double& hq_at(int i, int j) const {
        return i <= j ? hq[static_cast<long>(j) * (j + 1) / 2 + i]
                      : hq[static_cast<long>(i) * (i + 1) / 2 + j];
    }
    double fopt() const { return fval[kopt]; }
};

// Points the arrays of s into workspace (layout above), which holds
// workspace_size(n, npt) doubles.
void partition_workspace(State& s, double* workspace);

// Start adjustment (report, section 2): moves each coordinate of x onto
// its bound or at least rhobeg inside it and sets base, sl and su.  Returns
// 0, or 20 when some upper - lower < 2 rhobeg (the coordinates before it
// have already been moved).
int adjust_start(State& s);

// F at base + displacement, clamped into the bounds, with a coordinate
// whose displacement equals its offset set exactly on the bound.  The point
// is written into s.x first; counts one evaluation in s.nf.
double evaluate(State& s, const double* displacement);

// Initial interpolation set and model (report, section 2, the procedure
// PRELIM).  Returns true when all npt points were evaluated within maxfun.
bool initial_set(State& s);

// out = (model Hessian) v, with hq and the implicit part.
void model_hessian_times(const State& s, const double* v, double* out);

// Model change from xopt to xopt + d: g^T d + d^T H d / 2.  Uses out as n
// doubles of scratch.
double predicted_change(const State& s, const double* d, double* work);

// Moves gopt from displacement zero to xopt (main iteration, step 1).
void gradient_to_best(State& s);

// Trust-region step within the bounds (report, section 3, TRSBOX): a
// truncated conjugate-gradient step from xopt on the free variables,
// followed by the search along the trust-region boundary.  Sets s.d, s.xnew
// and, in the first n doubles of s.scratch, the model gradient at xnew.
// Returns |d|^2; crvmin receives the curvature estimate (-1 none, 0 on the
// boundary).
double trust_region_step(State& s, double& crvmin);

// Alternative step (report, section 3, ALTMOV) for the point knew within
// distance adelt of xopt: sets s.xnew to the point on a line through xopt
// and another interpolation point, and s.xalt to the Cauchy alternative.
// alpha receives the knew-th diagonal element of zmat zmat^T and cauchy the
// squared Lagrange value of xalt (0 when there is no Cauchy alternative).
void alternative_step(State& s, int knew, double adelt, double& alpha,
                             double& cauchy);

// The product H w with the factored inverse interpolation matrix H (leading
// block zmat zmat^T, the other blocks bmat) for w = (wpt, v), wpt of length
// npt and v of length n.  Writes H w (ndim) to hw; w^T H w comes back in
// its two parts, summed in this order by the callers: zsq, the zmat terms
// |zmat^T wpt|^2, and bsum, the bmat terms.
struct WHw {
    double zsq;
    double bsum;
};
WHw hhat_times(const State& s, const double* wpt, const double* v, double* hw);

// Lagrange-function values at xopt + d and the beta of the updating formula
// (report, section 4).  Fills s.vlag (ndim) and returns beta.  The products
// x_k^T d are left in s.scratch[ndim .. ndim+npt) for the model change.
double lagrange_values_and_beta(State& s);

// Replaces point knew in the factors (report, section 4, UPDATE): rotations
// that zero row knew of zmat beyond its first column, then the rank-one
// corrections of the updating formula with the given beta and denominator.
// Uses s.vlag (destroyed) and s.scratch[0 .. ndim).
void factor_update(State& s, int knew, double beta, double denom);

// Moves the base point to xopt (report, section 6): revises the first
// factor and the explicit second derivatives, shifts the points, xnew and
// the offsets.  zmat and the model gradient are unchanged.
void base_shift(State& s);

// Moves the base point to xopt, keeping the model's second derivatives:
// hq absorbs the change of the implicit part, the points, the offsets and
// the base move, and xopt becomes zero.  The factors, the gradient and
// xnew are the caller's to revise.  sumpq is the sum of pq; v receives n
// doubles of scratch.
void move_base_to_best(State& s, double sumpq, double* v);

// Rebuilds a well-poised interpolation set around xopt (report, section
// 5, RESCUE).  Returns false when the evaluation budget stops it.
bool rescue(State& s);

// After the factors were updated for the new point knew with value f: moves
// knew's implicit weight into hq, adds diff times the new Lagrange function
// to the model, and stores the point (main iteration, step 11).
void model_update(State& s, int knew, double f, double diff);

// The minimum-Frobenius-norm test of step 11: counts successive iterations
// in which the least-norm model's projected gradient is much smaller than
// the current model's, and replaces the model by it at the third.
void minimum_norm_test(State& s, int& itest);

}  // namespace bobyqa

#endif
