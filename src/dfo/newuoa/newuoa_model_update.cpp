// Update of the quadratic model when one interpolation point is replaced.
#include "newuoa_internal.h"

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
    const double weight = st.pq[t];
    if (weight != 0.0) {
        Index ih = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j, ++ih) st.hq[ih] += weight * yt[i] * yt[j];
    }
    st.pq[t] = 0.0;
    for (int i = 0; i < n; ++i) yt[i] = st.xnew[i];
    st.fval[t] = f;

    double* omega = st.work;
    omega_column(st, t, omega);
    for (int k = 0; k < m; ++k) st.pq[k] += model_error * omega[k];
    const double* bt = st.brow(t);
    for (int i = 0; i < n; ++i) st.gq[i] += model_error * bt[i];
}

}  // namespace newuoa
