// Move of the base point xbase to the best point.
#include "state.h"
#include "../linalg.h"

namespace newuoa {

// Powell, DAMTP 2004/NA05, Section 6 (other details: the shift of origin made when
// |d|^2 <= 0.001 |xopt|^2, so that the displacements stay small compared
// with the steps).  With s = xopt the new points are y_k - s.  The model is
// the same function: its gradient moves to xbase + s and the implicit part's
// change goes into the explicit part.  W+ = T W T^T for a matrix T that is
// the identity except for columns built from a_k = s^T y_k - |s|^2/2 and
// a_k (y_k - s/2), so Omega is unchanged while, with V the m x n matrix of
// rows a_k (y_k - s/2) and B_m the top of B,
//   B_m  <- B_m + Omega V,
//   Ups  <- Ups + V^T B_m + B_m^T V + V^T Omega V    (old B_m).
void base_shift(State& st) {
    const int n = st.n, m = st.npt;
    double* s = st.scratch.slice(0, n);  // the shift
    double* hs = st.scratch.slice(n, n);
    double* w = st.scratch.slice(2 * n, n);
    double* u = st.scratch.slice(3 * n, n);
    double* a = st.scratch.slice(4 * n, m);
    for (int i = 0; i < n; ++i) s[i] = st.xopt[i];
    const double ssq = dfo::dot(n, s, s);

    // Model: gradient at the new base and the explicit part.
    dfo::model_hessian_times(st, s, hs);
    for (int i = 0; i < n; ++i) st.gq[i] += hs[i];
    double sumpq = 0.0;
    for (int i = 0; i < n; ++i) w[i] = 0.0;
    for (int k = 0; k < m; ++k) {
        sumpq += st.pq[k];
        const double* y = st.point(k);
        for (int i = 0; i < n; ++i) w[i] += st.pq[k] * y[i];
    }
    for (int i = 0; i < n; ++i) w[i] -= 0.5 * sumpq * s[i];
    {
        dfo::Index ih = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j, ++ih) st.hq[ih] += w[i] * s[j] + s[i] * w[j];
    }

    // Factors.
    dfo::row_dots(m, n, st.xpt, s, a);
    for (int k = 0; k < m; ++k) a[k] -= 0.5 * ssq;
    // Ups += V^T B_m + B_m^T V (lower triangle, mirrored below).
    for (int k = 0; k < m; ++k) {
        const double* y = st.point(k);
        const double* b = st.brow(k);
#pragma omp simd
        for (int i = 0; i < n; ++i) u[i] = a[k] * (y[i] - 0.5 * s[i]);  // row k of V
        for (int i = 0; i < n; ++i) {
            const double vi = u[i], bi = b[i];
            double* ups = st.brow(m + i);
#pragma omp simd
            for (int j = 0; j <= i; ++j) ups[j] += vi * b[j] + bi * u[j];
        }
    }
    // B_m += Z S (Z^T V) and Ups += V^T Z S Z^T V, one column of Z at a time.
    for (int j = 0; j < st.nptm(); ++j) {
        const double* z = st.zcol(j);
        const double sign = st.zsign(j);
        for (int i = 0; i < n; ++i) u[i] = 0.0;
        for (int k = 0; k < m; ++k) {
            const double c = z[k] * a[k];
            if (c == 0.0) continue;
            const double* y = st.point(k);
#pragma omp simd
            for (int i = 0; i < n; ++i) u[i] += c * (y[i] - 0.5 * s[i]);
        }
        for (int k = 0; k < m; ++k) {
            const double c = sign * z[k];
            if (c == 0.0) continue;
            dfo::add_scaled(n, c, u, st.brow(k));
        }
        for (int i = 0; i < n; ++i) dfo::add_scaled(i + 1, sign * u[i], u, st.brow(m + i));
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) st.brow(m + j)[i] = st.brow(m + i)[j];

    // Points and base.
    for (int k = 0; k < m; ++k) {
        double* y = st.point(k);
        for (int i = 0; i < n; ++i) y[i] -= s[i];
    }
    for (int i = 0; i < n; ++i) {
        st.xbase[i] += s[i];
        st.xopt[i] = 0.0;
    }
    st.xoptsq = 0.0;
}

}  // namespace newuoa
