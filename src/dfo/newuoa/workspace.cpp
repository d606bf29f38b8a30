// Workspace partition and the evaluation of F at a displacement.
#include "core.h"
#include "state.h"

#include <cassert>

namespace newuoa {

void partition_workspace(State& st, int n, int npt, double* workspace) {
    st.n = n;
    st.npt = npt;
    st.nptm = npt - n - 1;
    st.ndim = npt + n;
    const Index nn = n, m = npt, ndim = st.ndim;
    dfo::WorkspaceView view(workspace, workspace_size(n, npt));
    auto take = [&view](Index count) { return view.take(count); };
    st.xbase = take(nn);
    st.xopt = take(nn);
    st.xnew = take(nn);
    st.xpt = take(m * nn);
    st.fval = take(m);
    st.gq = take(nn);
    st.hq = take(nn * (nn + 1) / 2);
    st.pq = take(m);
    st.bmat = take(ndim * nn);
    st.zmat = take(m * st.nptm);
    st.d = take(nn);
    st.vlag = take(ndim);
    st.wcheck = take(m);
    // The rest of the (npt+13)(npt+n) + 3n(n+3)/2 doubles: at least
    // 10 (npt + n) + n, as the procedures need.
    Index rest = 0;
    double* scratch = view.rest(rest);
    assert(rest >= 10 * ndim + nn);
    st.work = dfo::Scratch(scratch, rest);
}

double Evaluator::operator()(const State& st, const double* displacement) {
    for (int i = 0; i < st.n; ++i) x[i] = st.xbase[i] + displacement[i];
    ++nf;
    flast = wrapper(x);
    return flast;
}

}  // namespace newuoa
