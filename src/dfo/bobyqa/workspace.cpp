// Workspace partition and the evaluation of F at a displacement.
#include "core.h"
#include "state.h"

namespace bobyqa {

void partition_workspace(State& s, double* workspace) {
    const long n = s.n, npt = s.npt, ndim = npt + n, nptm = npt - n - 1;
    dfo::WorkspaceView view(workspace, workspace_size(n, npt));
    auto take = [&view](long count) { return view.take(count); };
    s.base = take(n);
    s.xpt = take(npt * n);
    s.fval = take(npt);
    s.xopt = take(n);
    s.gopt = take(n);
    s.hq = take(n * (n + 1) / 2);
    s.pq = take(npt);
    s.bmat = take(ndim * n);
    s.zmat = take(npt * nptm);
    s.sl = take(n);
    s.su = take(n);
    s.xnew = take(n);
    s.xalt = take(n);
    s.d = take(n);
    s.vlag = take(ndim);
    s.scratch = dfo::Scratch(take(3 * ndim), 3 * ndim);
    view.finish();
}

// The point is clamped because base + displacement may stray past a bound
// by rounding; a displacement equal to its offset means "on the bound", so
// the bound itself is used rather than base + offset.  A NaN coordinate is
// passed on unchanged for the evaluation wrapper to reject.
double evaluate(State& s, const double* displacement) {
    for (int i = 0; i < s.n; ++i) {
        double xi = s.base[i] + displacement[i];
        if (xi < s.lower[i]) xi = s.lower[i];
        if (xi > s.upper[i]) xi = s.upper[i];
        if (displacement[i] == s.sl[i]) xi = s.lower[i];
        if (displacement[i] == s.su[i]) xi = s.upper[i];
        s.x[i] = xi;
    }
    ++s.nf;
    return (*s.calfun)(s.x);
}

}  // namespace bobyqa
