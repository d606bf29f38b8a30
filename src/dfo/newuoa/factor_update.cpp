// Update of the factors of H when one interpolation point is replaced.
#include "state.h"
#include "../linalg.h"

#include <cmath>

namespace newuoa {

namespace {

// Turns column j into column rep so that row knew of column j becomes zero;
// both columns belong to the same sign group, so Z S Z^T is unchanged.
void rotate_into(State& st, int knew, int rep, int j) {
    double* a = st.zcol(rep);
    double* b = st.zcol(j);
    const double r = std::hypot(a[knew], b[knew]);
    const double c = a[knew] / r, s = b[knew] / r;
#pragma omp simd
    for (int k = 0; k < st.npt; ++k) {
        const double ak = a[k], bk = b[k];
        a[k] = c * ak + s * bk;
        b[k] = c * bk - s * ak;
    }
    b[knew] = 0.0;
}

// Column 0 has turned from the negative to the positive group: put it at
// the front of the positive columns.
void move_first_to_positive(State& st) {
    const int last = st.nu - 1;
    if (last > 0) {
        double* a = st.zcol(0);
        double* b = st.zcol(last);
        for (int k = 0; k < st.npt; ++k) {
            const double tmp = a[k];
            a[k] = b[k];
            b[k] = tmp;
        }
    }
    --st.nu;
}

}  // namespace

// Powell, DAMTP 2004/NA05, Section 4 ("The updating procedures"): with
// w the vector of the new point, tau = (H w)_t, alpha = H_tt,
// beta = (1/2)|x|^4 - w^T H w and sigma = alpha beta + tau^2,
//   H+ = H + [alpha u u^T - beta h h^T + tau (h u^T + u h^T)] / sigma,
// u = e_knew - H w, h = H e_knew.  Rotations within each sign group of Z first
// leave at most one non-zero in row knew per group; the rank-two change of
// Omega then rewrites those (one or two) columns, and a column whose sign
// flips moves between the groups (nu changes).  B takes the same change
// directly.
void factor_update(State& st, int knew, double beta) {
    const int m = st.npt, n = st.n;

    // Rotations: columns 1..nu-1 into 0, nu+1..nptm-1 into nu.
    for (int j = 1; j < st.nptm(); ++j) {
        if (j == st.nu) continue;
        const int rep = j < st.nu ? 0 : st.nu;
        if (st.zcol(j)[knew] != 0.0) rotate_into(st, knew, rep, j);
    }
    const int neg = st.nu > 0 ? 0 : -1;
    const int pos = st.nu < st.nptm() ? st.nu : -1;
    const double zneg = neg >= 0 ? st.zcol(neg)[knew] : 0.0;
    const double zpos = pos >= 0 ? st.zcol(pos)[knew] : 0.0;

    // h = H e_knew (before the update).
    double* h = st.scratch.slice(0, st.ndim());
    for (int k = 0; k < m; ++k) {
        double hk = 0.0;
        if (neg >= 0) hk -= zneg * st.zcol(neg)[k];
        if (pos >= 0) hk += zpos * st.zcol(pos)[k];
        h[k] = hk;
    }
    for (int i = 0; i < n; ++i) h[m + i] = st.brow(knew)[i];
    const double alpha = h[knew];
    const double tau = st.vlag[knew];
    const double sigma = alpha * beta + tau * tau;
    double* vlag = st.vlag;
    vlag[knew] -= 1.0;  // vlag is now H w - e_knew = -u

    if (zneg == 0.0 || zpos == 0.0) {
        // One column holds row knew: it becomes (tau z_c + z u)/sqrt|sigma|.
        const int c = zneg != 0.0 ? neg : (pos >= 0 ? pos : neg);
        if (c >= 0) {
            double* z = st.zcol(c);
            const double zt = z[knew];
            const double scale = 1.0 / std::sqrt(std::fabs(sigma));
            for (int k = 0; k < m; ++k) z[k] = (tau * z[k] - zt * vlag[k]) * scale;
            if (sigma < 0.0) {
                if (c == neg)
                    move_first_to_positive(st);
                else
                    ++st.nu;  // the first positive column becomes the last negative one
            }
        }
    } else {
        // Both groups hold row knew.  Column ja keeps its sign, jb changes sign
        // with sigma.
        const int ja = beta >= 0.0 ? pos : neg;
        const int jb = beta >= 0.0 ? neg : pos;
        double* za = st.zcol(ja);
        double* zb = st.zcol(jb);
        const double zat = za[knew], zbt = zb[knew];
        const double scala = 1.0 / std::sqrt(std::fabs(beta) * zat * zat + tau * tau);
        const double scalb = scala * std::sqrt(std::fabs(sigma));
        const double ca = zbt * beta / sigma, cb = zbt * tau / sigma;
        for (int k = 0; k < m; ++k) {
            const double a = za[k], b = zb[k];
            za[k] = scala * (tau * a - zat * vlag[k]);
            zb[k] = scalb * (b - ca * h[k] - cb * vlag[k]);
        }
        if (sigma < 0.0) {
            if (jb == neg)
                move_first_to_positive(st);
            else
                ++st.nu;
        }
    }

    // B: rows 0..m-1 and the symmetric block.
    dfo::update_first_factor(m, n, st.bmat, vlag, h, alpha, beta, tau, sigma);
}

}  // namespace newuoa
