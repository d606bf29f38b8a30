// Numerical kernels that BOBYQA and NEWUOA share: dot products, products
// with the quadratic model's second derivatives, the move of an implicit
// weight into the explicit part, and the columns and diagonal of Omega,
// the leading block of the factored inverse interpolation matrix.
//
// Layouts, common to both methods:
//   points   npt x n, row-major: point k at points + k*n
//   hq       n(n+1)/2, the explicit second derivatives packed: entry (i, j)
//            with i <= j at j(j+1)/2 + i
//   zmat     npt x nptm, column-major: column j at zmat + j*npt; Omega is
//            Z S Z^T, S = diag(-1 for the first nu columns, +1 for the rest)
//            (BOBYQA keeps no sign split: nu = 0)
//
// Each kernel adds its floating-point terms in one fixed order, stated in
// its contract, so that both methods' evaluation sequences are exactly
// reproducible.  Sums are held in locals, and independent sums are
// interleaved, which changes neither their order nor their values.  No
// kernel allocates; the caller promises that outputs do not overlap inputs.
#ifndef QUORVEL_DFO_LINALG_H
#define QUORVEL_DFO_LINALG_H

#include "index.h"

#include <cstddef>

namespace dfo {

// sum_i a[i] b[i], added in index order from 0.0.
double dot(int len, const double* a, const double* b);

// out[k] = dot(len, a_k, v) for the four vectors a_0..a_3, each summed as
// by dot(), side by side.
void dots4(int len, const double* a0, const double* a1, const double* a2, const double* a3,
           const double* v, double* out);

// out[k] = dot(len, rows + k*len, v) for k < count (rows contiguous: the
// points, the rows of bmat, or the columns of zmat).
void row_dots(int count, int len, const double* rows, const double* v, double* out);

// out[k] += the terms rows_k[i] v[i], i in order, added one by one onto
// out[k] (not summed apart first).
void row_dots_onto(int count, int len, const double* rows, const double* v, double* out);

// out[k] += dot(len, rows + k*len, v): each product summed apart, as by
// dot(), then added.
void add_row_dots(int count, int len, const double* rows, const double* v, double* out);

// out[i] += t x[i].
void add_scaled(int len, double t, const double* x, double* out);

// out += hq v with hq packed as above.  out[j] receives, in this order: the
// terms hq(i, j) v[i] of i < j, then hq(j, j) v[j], then the terms
// hq(j, i) v[i] of i > j in increasing i.  With out zeroed first, the
// product with the explicit part of the model Hessian (Powell 2004, DAMTP
// 2004/NA05, section 3; Powell 2009, DAMTP 2009/NA06, section 3).
void add_packed_times(int n, const double* hq, const double* v, double* out);

// Whether add_outer_times passes over zero weights (and so never forms
// 0 x inf) or adds their (zero) terms like any other.
enum class ZeroWeights { skip, include };

// out += sum_k weights[k] (x_k^T v) x_k, k in increasing order, x_k^T v
// formed by dot() and multiplied by the weight before it scales x_k.  The
// implicit part of the model Hessian (weights pq) or of a Lagrange
// function's Hessian (weights a column of Omega) applied to v (Powell 2004,
// DAMTP 2004/NA05, section 3).
void add_outer_times(int n, int npt, const double* points, const double* weights,
                     const double* v, double* out, ZeroWeights zeros);

// hq += weight x x^T: entry (i, j), i <= j, gains (weight x[j]) x[i].  The
// second derivatives a point's implicit weight stood for, made explicit
// before the point moves or leaves the set (Powell 2004, DAMTP 2004/NA05,
// section 4; Powell 2009, DAMTP 2009/NA06, section 4).  A zero weight
// leaves hq untouched.
void move_implicit_to_explicit(int n, double* hq, double weight, const double* x);

// out[k] += sum_j coef[j] col_j[k] for the columns of zmat, j in
// increasing order, columns whose coef is zero passed over.
void add_columns(int npt, int nptm, const double* zmat, const double* coef, double* out);

// out = Omega e_t (npt entries): column t of Omega, the implicit weights of
// the t-th Lagrange function, summed from 0.0 over the columns j of Z in
// increasing order, columns whose row-t entry is zero passed over (Powell
// 2004, DAMTP 2004/NA05, section 4).
void omega_column(int npt, int nptm, int nu, const double* zmat, int t, double* out);

// Omega_tt = sum_j (s_j z_tj) z_tj, columns in increasing order from 0.0.
double omega_diagonal(int npt, int nptm, int nu, const double* zmat, int t);

// out[k] = Omega_kk for every k, each summed exactly as omega_diagonal()
// does, walking Z column by column.
void omega_diagonals(int npt, int nptm, int nu, const double* zmat, double* out);

// The vector whose product with the inverse interpolation matrix gives
// the Lagrange values of xopt + d, formed as w(xopt + d) - w(xopt) so that
// large terms cancel analytically (Powell 2004, DAMTP 2004/NA05, section 4;
// Powell 2009, DAMTP 2009/NA06, section 4):
//   w[k] = (x_k^T d) ((x_k^T d)/2 + x_k^T xopt),
// each product x_k^T . formed by dot().  scratch holds npt doubles.
void lagrange_w(int npt, int n, const double* points, const double* d, const double* xopt,
                double* w, double* scratch);

// The part of beta that does not involve the factors, |xopt + d|^4/2 -
// |xopt|^4/2 written as (d^T xopt)^2 + |d|^2 (|xopt|^2 + 2 d^T xopt +
// |d|^2/2), with d^T xopt and |d|^2 formed by dot(); beta is this less
// w^T H w (same sources).
double beta_leading_terms(int n, const double* d, const double* xopt, double xoptsq);

// The rank-two change of the first factor bmat ((npt+n) x n, row-major,
// rows npt.. a symmetric block) when a point is replaced (Powell 2004,
// DAMTP 2004/NA05, section 4, equation (4.11) and its use in the updating
// procedure; Powell 2009, DAMTP 2009/NA06, section 4).  vlag holds H w -
// e_t of the new point, h column t of H before the change, and
//   bmat(i, j) += ca_j vlag[i] + cb_j h[i],
//   ca_j = (alpha vlag[npt+j] - tau h[npt+j]) / denom,
//   cb_j = (-beta h[npt+j] - tau vlag[npt+j]) / denom,
// for the Lagrange rows and the upper triangle of the block, whose lower
// triangle is then copied from it so that it stays exactly symmetric.
void update_first_factor(int npt, int n, double* bmat, const double* vlag, const double* h,
                         double alpha, double beta, double tau, double denom);

}  // namespace dfo

#endif
