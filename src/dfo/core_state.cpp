// Procedures both methods apply to their shared state (contracts in
// core_state.h).
#include "core_state.h"
#include "linalg.h"

namespace dfo {

// Has to run before take_shared_arrays, which sizes the arrays from n and npt; only the address of
// eval is kept, so the evaluator must outlive st's use of it.
void set_up(CoreState& st, int n, const dfo_options_t& opts, Evaluator& eval) {
    st.n = n;
    st.npt = opts.npt;
    st.rhobeg = opts.rhobeg;
    st.rhoend = opts.rhoend;
    st.eval = &eval;
}

void take_shared_arrays(CoreState& st, WorkspaceView& view) {
    const Index n = st.n, npt = st.npt;
    st.xbase = view.take(n);
    st.xpt = view.take(npt * n);
    st.fval = view.take(npt);
    st.xopt = view.take(n);
    st.xnew = view.take(n);
    st.d = view.take(n);
    // One packed triangle: n = 3 takes 3 * 4 / 2 = 6 doubles, with (2, 2) last at 2 * 3 / 2 + 2 =
    // 5.
    st.hq = view.take(n * (n + 1) / 2);
    st.pq = view.take(npt);
    st.bmat = view.take((npt + n) * n);
    st.zmat = view.take(npt * (npt - n - 1));
    st.vlag = view.take(npt + n);
}

// xopt is a copy, so it does not follow later changes of kopt or of the points by itself.
void take_best_point(CoreState& st) {
    const double* best = st.point(st.kopt);
    st.xoptsq = 0.0;
    for (int i = 0; i < st.n; ++i) {
        st.xopt[i] = best[i];
        st.xoptsq += best[i] * best[i];
    }
}

void model_hessian_times(const CoreState& st, const double* v, double* out) {
    // Both helpers below add into out, hence the zeroing; v must not overlap out, or it would be
    // wiped before it is read.
    for (int i = 0; i < st.n; ++i) out[i] = 0.0;
    add_packed_times(st.n, st.hq, v, out);
    add_outer_times(st.n, st.npt, st.xpt, st.pq, v, out, ZeroWeights::skip);
}

int farthest_point(const CoreState& st, double threshold, double& distsq) {
    int chosen = -1;
    // The threshold doubles as the running maximum, so it comes back in distsq when -1 is
    // returned. Threshold 4 with squared distances 1, 9, 9 gives index 1 and distsq 9.
    distsq = threshold;
    for (int k = 0; k < st.npt; ++k) {
        const double* xk = st.point(k);
        double sum = 0.0;
        for (int j = 0; j < st.n; ++j) sum += (xk[j] - st.xopt[j]) * (xk[j] - st.xopt[j]);
        // A NaN sum fails this test, so such a point is not chosen.
        if (sum > distsq) {
            chosen = k;
            distsq = sum;
        }
    }
    return chosen;
}

void trace_resolution(const CoreState& st) {
    st.eval->calfun().trace_iteration(st.rho, st.nf(), st.fopt(), st.xbase, st.xopt);
}

}  // namespace dfo

namespace dfo {

void report_start(const CoreState& st, double f) {
    RunIterationEvent event;
    event.step = RunStepKind::start;
    event.point = st.eval->point();
    event.value = f;
    event.radius = st.delta;
    event.resolution = st.rho;
    event.accepted = true;
    st.eval->report(event);
}

void report_iteration(const CoreState& st, RunIterationEvent& event, const double* iterate) {
    event.point = iterate;
    // Read at the time of the call, so kopt and fval must still describe iterate.
    event.value = st.fopt();
    event.resolution = st.rho;
    st.eval->report(event);
}

}  // namespace dfo
