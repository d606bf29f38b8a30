// What the states of BOBYQA and NEWUOA have in common, and the procedures
// that act on it alike in both methods: the interpolation set and its
// values, the model's second derivatives, the factors of the inverse
// interpolation matrix, the trust region, and the run's evaluator (Powell
// 2004, DAMTP 2004/NA05, sections 2-4; Powell 2009, DAMTP 2009/NA06,
// sections 2-4).  Each method's State adds its own arrays to this.
//
// Layouts (see also linalg.h):
//   xbase  n          the base point; the points are displacements from it
//   xpt    npt * n    displacements, row-major: point k at xpt + k*n
//   fval   npt        F at each point
//   xopt   n          displacement of the best point, index kopt
//   xnew   n          displacement of the next point to evaluate
//   d      n          the step xnew - xopt
//   hq     n(n+1)/2   explicit second derivatives, packed: (i, j), i <= j,
//                     at j(j+1)/2 + i
//   pq     npt        implicit weights: the model Hessian is
//                     hq + sum_k pq[k] x_k x_k^T
//   bmat   ndim * n   first factor, row-major: rows 0..npt-1 the linear
//                     parts of the Lagrange functions, rows npt.. a
//                     symmetric n x n block
//   zmat   npt * nptm second factor, column-major; Omega = Z S Z^T with S
//                     = diag(-1 for the first nu columns, +1 for the rest)
//   vlag   ndim       Lagrange values of xnew and the matching components
//                     of the last n rows of the inverse
#ifndef QUORVEL_DFO_CORE_STATE_H
#define QUORVEL_DFO_CORE_STATE_H

#include "evaluator.h"
#include "workspace_view.h"

namespace dfo {

struct CoreState {
    // Problem and settings.
    int n = 0;
    int npt = 0;
    double rhobeg = 0.0;
    double rhoend = 0.0;
    Evaluator* eval = nullptr;

    // Arrays in the workspace (layouts above).
    double* xbase = nullptr;
    double* xpt = nullptr;
    double* fval = nullptr;
    double* xopt = nullptr;
    double* xnew = nullptr;
    double* d = nullptr;
    double* hq = nullptr;
    double* pq = nullptr;
    double* bmat = nullptr;
    double* zmat = nullptr;
    double* vlag = nullptr;
    Scratch scratch;  // what the procedures use while they run

    // Scalars.
    int kopt = 0;         // index of the best point
    int nu = 0;           // columns of zmat entering Omega with a minus sign
    double xoptsq = 0.0;  // |xopt|^2
    double delta = 0.0;   // trust-region radius
    double rho = 0.0;     // resolution; never increases

    int nptm() const { return npt - n - 1; }
    int ndim() const { return npt + n; }
    double fopt() const { return fval[kopt]; }
    int nf() const { return eval->count(); }
    double* point(int k) const { return xpt + static_cast<Index>(k) * n; }
    double* brow(int k) const { return bmat + static_cast<Index>(k) * n; }
    double* zcol(int j) const { return zmat + static_cast<Index>(j) * npt; }
    double& z(int k, int j) const { return zmat[k + static_cast<Index>(j) * npt]; }
    double zsign(int j) const { return j < nu ? -1.0 : 1.0; }
    double& hq_at(int i, int j) const {
        return i <= j ? hq[static_cast<Index>(j) * (j + 1) / 2 + i]
                      : hq[static_cast<Index>(i) * (i + 1) / 2 + j];
    }
};

// The settings of a run: n, npt, rhobeg, rhoend from opts, and its
// evaluator.
void set_up(CoreState& st, int n, const dfo_options_t& opts, Evaluator& eval);

// Takes the shared arrays from view in the order of the layouts above.
void take_shared_arrays(CoreState& st, WorkspaceView& view);

// xopt and xoptsq from the point kopt (the square summed in index order).
void take_best_point(CoreState& st);

// out = (model Hessian) v: hq v, then the implicit part, points of zero
// weight passed over.
void model_hessian_times(const CoreState& st, const double* v, double* out);

// The point farthest from xopt whose squared distance exceeds threshold
// (strict: the first such maximum in index order), -1 if none; distsq
// receives its squared distance, each summed in index order.  Both methods'
// far-point test (Powell 2004, section 6; Powell 2009, section 1).
int farthest_point(const CoreState& st, double threshold, double& distsq);

// The iteration trace line at a reduction of rho: the new rho, the count,
// the best value and the best point.
void trace_resolution(const CoreState& st);

// Iteration events for the run's observer (observer.h).  The caller builds
// them only when st.eval->observed(); the points are absolute, placed as
// the method places the points it evaluates.
//
// report_start: iteration 0, the start just evaluated (the evaluator's
// point, value f), with the initial radius and resolution.
void report_start(const CoreState& st, double f);

// report_iteration: one pass, the event's own fields filled by the
// caller; the iterate it was taken from (placed in iterate, n doubles) and
// its value (fopt), and the resolution are added here.
void report_iteration(const CoreState& st, RunIterationEvent& event, const double* iterate);

// Point k of the initial set, displacement xk (Powell 2004, section 2;
// Powell 2009, section 2): F there, through the method's evaluate(); the
// start reported as iteration 0; the value the set keeps in fval[k] (the
// evaluator's barrier where F is not finite: the factors are those of this
// very set, so every point needs a value); kopt the least so far.  False
// when the start's value is not finite: fval[0] then holds it as it came,
// and the set ends, since there is nothing to build on.
template <class State>
bool add_initial_point(State& st, int k, const double* xk) {
    const double f = evaluate(st, xk);
    if (k == 0 && st.eval->observed()) report_start(st, f);
    if (!st.eval->finite_seen()) {
        st.fval[0] = f;
        return false;
    }
    st.fval[k] = st.eval->value_for_set(f);
    if (k == 0 || st.fval[k] < st.fopt()) st.kopt = k;
    return true;
}

}  // namespace dfo

#endif
