// Workspace partition and the evaluation of F at a displacement.
#include "core.h"
#include "state.h"

namespace bobyqa {

void partition_workspace(State& st, double* workspace) {
    const dfo::Index n = st.n, ndim = st.ndim();
    dfo::WorkspaceView view(workspace, workspace_size(st.n, st.npt));
    dfo::take_shared_arrays(st, view);
    st.gopt = view.take(n);
    st.sl = view.take(n);
    st.su = view.take(n);
    st.xalt = view.take(n);
    st.scratch = dfo::Scratch(view.take(3 * ndim), 3 * ndim);
    view.finish();
}

// The point is clamped because xbase + displacement may stray past a bound
// by rounding; a displacement equal to its offset means "on the bound", so
// the bound itself is used rather than xbase + offset.  A NaN coordinate is
// passed on unchanged for the evaluation wrapper to reject.
void place_point(const State& st, const double* displacement, double* out) {
    for (int i = 0; i < st.n; ++i) {
        double xi = st.xbase[i] + displacement[i];
        if (xi < st.lower[i]) xi = st.lower[i];
        if (xi > st.upper[i]) xi = st.upper[i];
        if (displacement[i] == st.sl[i]) xi = st.lower[i];
        if (displacement[i] == st.su[i]) xi = st.upper[i];
        out[i] = xi;
    }
}

double evaluate(State& st, const double* displacement) {
    place_point(st, displacement, st.eval->point());
    return st.eval->evaluate();
}

}  // namespace bobyqa
