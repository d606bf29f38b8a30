// Workspace partition and the evaluation of F at a displacement.
#include "core.h"
#include "state.h"

#include <cassert>

namespace newuoa {

void partition_workspace(State& st, double* workspace) {
    const dfo::Index n = st.n, ndim = st.ndim();
    dfo::WorkspaceView view(workspace, workspace_size(st.n, st.npt));
    dfo::take_shared_arrays(st, view);
    st.gq = view.take(n);
    st.wcheck = view.take(st.npt);
    dfo::Index rest = 0;
    double* scratch = view.rest(rest);
    assert(rest >= 10 * ndim + n);
    st.scratch = dfo::Scratch(scratch, rest);
}

// No bounds: the point is xbase + displacement as it is.
void place_point(const State& st, const double* displacement, double* out) {
    for (int i = 0; i < st.n; ++i) out[i] = st.xbase[i] + displacement[i];
}

double evaluate(State& st, const double* displacement) {
    place_point(st, displacement, st.eval->point());
    return st.eval->evaluate();
}

}  // namespace newuoa
