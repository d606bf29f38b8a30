// Update of the quadratic model when one interpolation point is replaced.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 4 ("The updating procedures"): the least
// change to the model's second derivatives in the Frobenius norm that keeps
// the other interpolation conditions and satisfies the new one adds
// (f - Q(x_new)) times the new t-th Lagrange function, whose second
// derivative weights are Omega e_t and whose gradient at x0 is row t of B.
// The implicit weight of the departing point goes into the explicit part
// first, because y_t itself changes.
void model_update(State& st, int t, double f, double model_error) {
    const int n = st.n, m = st.npt;
    double* yt = st.point(t);
    dfo::move_implicit_to_explicit(n, st.hq, st.pq[t], yt);
    st.pq[t] = 0.0;
    for (int i = 0; i < n; ++i) yt[i] = st.xnew[i];
    st.fval[t] = f;

    double* omega = st.work.slice(0, m);
    omega_column(st, t, omega);
    dfo::add_scaled(m, model_error, omega, st.pq);
    dfo::add_scaled(n, model_error, st.brow(t), st.gq);
}

}  // namespace newuoa
