// Workspace partition and the evaluation of F at a displacement.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

void partition_workspace(State& st, int n, int npt, double* workspace) {
    st.n = n;
    st.npt = npt;
    st.nptm = npt - n - 1;
    st.ndim = npt + n;
    const Index nn = n, m = npt, ndim = st.ndim;
    double* p = workspace;
    auto take = [&p](Index count) {
        double* block = p;
        p += count;
        return block;
    };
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
    st.work = p;
    // What is left of (npt+13)(npt+n) + 3n(n+3)/2 doubles.
    const Index total = (m + 13) * ndim + 3 * nn * (nn + 3) / 2;
    st.work_size = total - (p - workspace);
}

double Evaluator::operator()(const State& st, const double* displacement) {
    for (int i = 0; i < st.n; ++i) x[i] = st.xbase[i] + displacement[i];
    ++nf;
    flast = wrapper(x);
    return flast;
}

}  // namespace newuoa
