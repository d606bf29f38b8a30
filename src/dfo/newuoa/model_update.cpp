// Replacement of an interpolation point and the matching model update.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

// Powell (2004), DAMTP 2004/NA05, section 4 ("The updating procedures"):
// the least change to the model's second derivatives in the Frobenius norm
// that keeps the other interpolation conditions and satisfies the new one
// adds model_error times the new knew-th Lagrange function, whose second
// derivative weights are Omega e_knew and whose gradient at xbase is row
// knew of B.  The implicit weight of the departing point goes into the
// explicit part first, because the point itself changes.
void model_update(State& st, int knew, double f, double model_error) {
    const int n = st.n, npt = st.npt;
    double* old_point = st.point(knew);
    dfo::move_implicit_to_explicit(n, st.hq, st.pq[knew], old_point);
    st.pq[knew] = 0.0;
    for (int i = 0; i < n; ++i) old_point[i] = st.xnew[i];
    st.fval[knew] = f;

    double* omega = st.scratch.slice(0, npt);  // column knew of Omega
    dfo::omega_column(npt, st.nptm(), st.nu, st.zmat, knew, omega);
    dfo::add_scaled(npt, model_error, omega, st.pq);
    dfo::add_scaled(n, model_error, st.brow(knew), st.gq);
}

}  // namespace newuoa
