// Kernels shared by BOBYQA and NEWUOA (contracts in linalg.h).  Running
// sums live in locals and memory is walked contiguously.  Sums that do not
// depend on one another are interleaved, four at a time, so that they
// proceed in parallel, each still in its own order.  Element-wise updates
// carry `omp simd`: they have no sums to reorder, so vector code gives the
// same bits.
#include "linalg.h"

namespace dfo {

namespace {

// Four-way blocking of independent sums.
constexpr int kBlock = 4;

// out[q] += a_q[i] v[i] for i in order, each term added onto out[q].
void dots4_onto(int len, const double* a0, const double* a1, const double* a2, const double* a3,
                const double* v, double* out) {
    double s0 = out[0], s1 = out[1], s2 = out[2], s3 = out[3];
    for (int i = 0; i < len; ++i) {
        const double vi = v[i];
        s0 += a0[i] * vi;
        s1 += a1[i] * vi;
        s2 += a2[i] * vi;
        s3 += a3[i] * vi;
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

}  // namespace

double dot(int len, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < len; ++i) sum += a[i] * b[i];
    return sum;
}

void dots4(int len, const double* a0, const double* a1, const double* a2, const double* a3,
           const double* v, double* out) {
    for (int q = 0; q < kBlock; ++q) out[q] = 0.0;
    dots4_onto(len, a0, a1, a2, a3, v, out);
}

void row_dots(int count, int len, const double* rows, const double* v, double* out) {
    int k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        const double* r0 = rows + static_cast<Index>(k) * len;
        dots4(len, r0, r0 + len, r0 + 2 * static_cast<Index>(len), r0 + 3 * static_cast<Index>(len),
              v, out + k);
    }
    for (; k < count; ++k) out[k] = dot(len, rows + static_cast<Index>(k) * len, v);
}

void row_dots_onto(int count, int len, const double* rows, const double* v, double* out) {
    int k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        const double* r0 = rows + static_cast<Index>(k) * len;
        dots4_onto(len, r0, r0 + len, r0 + 2 * static_cast<Index>(len),
                   r0 + 3 * static_cast<Index>(len), v, out + k);
    }
    for (; k < count; ++k) {
        const double* r = rows + static_cast<Index>(k) * len;
        double s = out[k];
        for (int i = 0; i < len; ++i) s += r[i] * v[i];
        out[k] = s;
    }
}

void add_row_dots(int count, int len, const double* rows, const double* v, double* out) {
    int k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        const double* r0 = rows + static_cast<Index>(k) * len;
        double d[kBlock];
        dots4(len, r0, r0 + len, r0 + 2 * static_cast<Index>(len), r0 + 3 * static_cast<Index>(len),
              v, d);
        for (int q = 0; q < kBlock; ++q) out[k + q] += d[q];
    }
    for (; k < count; ++k) out[k] += dot(len, rows + static_cast<Index>(k) * len, v);
}

void add_scaled(int len, double t, const double* x, double* out) {
#pragma omp simd
    for (int i = 0; i < len; ++i) out[i] += t * x[i];
}

void add_packed_times(int n, const double* hq, const double* v, double* out) {
    // Column j of the packed triangle holds hq(i, j), i <= j.  out[j] takes
    // its terms in a local; the terms of out[i], i < j, follow the earlier
    // columns' as they must.
    const double* col = hq;
    for (int j = 0; j < n; col += j + 1, ++j) {
        const double vj = v[j];
        double sum = out[j];
        for (int i = 0; i < j; ++i) sum += col[i] * v[i];
#pragma omp simd
        for (int i = 0; i < j; ++i) out[i] += col[i] * vj;
        out[j] = sum + col[j] * vj;
    }
}

void add_outer_times(int n, int npt, const double* points, const double* weights,
                     const double* v, double* out, ZeroWeights zeros) {
    const bool skip = zeros == ZeroWeights::skip;
    int k = 0;
    while (k < npt) {
        const bool block = k + kBlock <= npt &&
                           !(skip && (weights[k] == 0.0 || weights[k + 1] == 0.0 ||
                                      weights[k + 2] == 0.0 || weights[k + 3] == 0.0));
        if (block) {
            // Four points: their products with v are independent, and out[i]
            // still receives the four terms in increasing k.
            const double* x0 = points + static_cast<Index>(k) * n;
            const double* x1 = x0 + n;
            const double* x2 = x1 + n;
            const double* x3 = x2 + n;
            double t[kBlock];
            dots4(n, x0, x1, x2, x3, v, t);
            const double t0 = t[0] * weights[k], t1 = t[1] * weights[k + 1],
                         t2 = t[2] * weights[k + 2], t3 = t[3] * weights[k + 3];
#pragma omp simd
            for (int i = 0; i < n; ++i) {
                double o = out[i];
                o += t0 * x0[i];
                o += t1 * x1[i];
                o += t2 * x2[i];
                o += t3 * x3[i];
                out[i] = o;
            }
            k += kBlock;
            continue;
        }
        if (!(skip && weights[k] == 0.0)) {
            const double* xk = points + static_cast<Index>(k) * n;
            add_scaled(n, dot(n, xk, v) * weights[k], xk, out);
        }
        ++k;
    }
}

void move_implicit_to_explicit(int n, double* hq, double weight, const double* x) {
    if (weight == 0.0) return;
    double* col = hq;
    for (int j = 0; j < n; col += j + 1, ++j) add_scaled(j + 1, weight * x[j], x, col);
}

void add_columns(int npt, int nptm, const double* zmat, const double* coef, double* out) {
    for (int j = 0; j < nptm; ++j) {
        if (coef[j] == 0.0) continue;
        add_scaled(npt, coef[j], zmat + static_cast<Index>(j) * npt, out);
    }
}

void omega_column(int npt, int nptm, int nu, const double* zmat, int t, double* out) {
    for (int k = 0; k < npt; ++k) out[k] = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* z = zmat + static_cast<Index>(j) * npt;
        const double scale = (j < nu ? -1.0 : 1.0) * z[t];
        if (scale == 0.0) continue;
        add_scaled(npt, scale, z, out);
    }
}

double omega_diagonal(int npt, int nptm, int nu, const double* zmat, int t) {
    double sum = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double z = zmat[t + static_cast<Index>(j) * npt];
        sum += (j < nu ? -1.0 : 1.0) * z * z;
    }
    return sum;
}

void omega_diagonals(int npt, int nptm, int nu, const double* zmat, double* out) {
    for (int k = 0; k < npt; ++k) out[k] = 0.0;
    for (int j = 0; j < nptm; ++j) {
        const double* z = zmat + static_cast<Index>(j) * npt;
        const double sign = j < nu ? -1.0 : 1.0;
#pragma omp simd
        for (int k = 0; k < npt; ++k) out[k] += sign * z[k] * z[k];
    }
}

void lagrange_w(int npt, int n, const double* points, const double* d, const double* xopt,
                double* w, double* scratch) {
    double* xd = scratch;
    row_dots(npt, n, points, d, xd);
    row_dots(npt, n, points, xopt, w);
    for (int k = 0; k < npt; ++k) w[k] = xd[k] * (0.5 * xd[k] + w[k]);
}

double beta_leading_terms(int n, const double* d, const double* xopt, double xoptsq) {
    const double dx = dot(n, d, xopt);
    const double dsq = dot(n, d, d);
    return dx * dx + dsq * (xoptsq + dx + dx + 0.5 * dsq);
}

void update_first_factor(int npt, int n, double* bmat, const double* vlag, const double* h,
                         double alpha, double beta, double tau, double denom) {
    // Columns four at a time, each row of the block updated along its
    // contiguous entries; every entry changes once, so the order of the
    // entries is free.
    for (int j0 = 0; j0 < n; j0 += kBlock) {
        const int width = n - j0 < kBlock ? n - j0 : kBlock;
        double ca[kBlock], cb[kBlock];
        for (int q = 0; q < width; ++q) {
            const int jp = npt + j0 + q;
            ca[q] = (alpha * vlag[jp] - tau * h[jp]) / denom;
            cb[q] = (-beta * h[jp] - tau * vlag[jp]) / denom;
        }
        const int last_row = npt + j0 + width - 1;
        for (int i = 0; i <= last_row; ++i) {
            double* row = bmat + static_cast<Index>(i) * n + j0;
            const double vi = vlag[i], hi = h[i];
            // Row npt + r of the block takes columns j >= r only.
            const int first = i < npt + j0 ? 0 : i - npt - j0;
            for (int q = first; q < width; ++q) row[q] += ca[q] * vi + cb[q] * hi;
        }
    }
    for (int r = 1; r < n; ++r) {
        double* row = bmat + static_cast<Index>(npt + r) * n;
        for (int c = 0; c < r; ++c) row[c] = bmat[static_cast<Index>(npt + c) * n + r];
    }
}

}  // namespace dfo
