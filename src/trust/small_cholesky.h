// The Newton step -B^{-1} g of a small positive definite model Hessian,
// computed in place without LAPACK.
//
// Contract: B is n x n and symmetric with n < small_cholesky_limit; only its
// upper triangle is read.  Returns false, leaving `step` unspecified, when a
// pivot is not positive (B is not positive definite); otherwise `step` holds
// the step.  Never throws, allocates only `step` and R's scratch copy.
//
// Why: at the sizes where a trust-region run is cheap, the library calls
// for one factorisation and two triangular solves cost some thirty times
// their arithmetic (argument checks, workspace queries, recursion).  The
// operations below are those of the reference LAPACK/BLAS routines the
// general path reaches for these sizes (dpotrf's recursive dpotrf2 with
// dtrsm and dsyrk, then dtrtrs twice), in the same order, so with the
// reference libraries both paths give the same step bit for bit; with an
// optimised BLAS they agree to rounding, as any two factorisations do.
#ifndef QUORVEL_TRUST_SMALL_CHOLESKY_H
#define QUORVEL_TRUST_SMALL_CHOLESKY_H

#include "trust_armadillo.h"

#include <cmath>

namespace trust_detail {

// Below this size Armadillo factors through dpotrf without looking for a
// band structure, and dpotrf factors the whole matrix with dpotrf2.
constexpr arma::uword small_cholesky_limit = 32;

// B(i, j) of a column-major n x n array.
inline double& at(double* a, arma::uword n, arma::uword i, arma::uword j) { return a[i + n * j]; }

// Upper Cholesky factor R (B = R'R) of the m x m block at a (leading
// dimension n), recursively as dpotrf2: factor the leading half, solve for
// the off-diagonal block (dtrsm, left, upper, transposed), update the
// trailing block (dsyrk, upper, transposed) and factor it.
inline bool factor_block(double* a, arma::uword n, arma::uword m) {
    if (m == 0) return true;  // a problem of size 0 has nothing to factor
    if (m == 1) {
        const double pivot = a[0];
        if (!(pivot > 0.0)) return false;  // also catches NaN
        a[0] = std::sqrt(pivot);
        return true;
    }
    const arma::uword m1 = m / 2;
    const arma::uword m2 = m - m1;
    if (!factor_block(a, n, m1)) return false;
    double* a12 = a + n * m1;
    for (arma::uword j = 0; j < m2; ++j) {
        for (arma::uword i = 0; i < m1; ++i) {
            double t = at(a12, n, i, j);
            for (arma::uword k = 0; k < i; ++k) t -= at(a, n, k, i) * at(a12, n, k, j);
            at(a12, n, i, j) = t / at(a, n, i, i);
        }
    }
    double* a22 = a12 + m1;
    for (arma::uword j = 0; j < m2; ++j) {
        for (arma::uword i = 0; i <= j; ++i) {
            double t = 0.0;
            for (arma::uword l = 0; l < m1; ++l) t += at(a12, n, l, i) * at(a12, n, l, j);
            at(a22, n, i, j) = -t + at(a22, n, i, j);
        }
    }
    return factor_block(a22, n, m2);
}

// Newton step by R'y = g (forward substitution, as dtrsm left lower) and
// R s = y (back substitution, as dtrsm left upper), then step = -s.
inline bool small_newton_step(const arma::Mat<double>& B, const arma::Col<double>& g,
                              arma::Col<double>& step) {
    const arma::uword n = B.n_rows;
    double r[small_cholesky_limit * small_cholesky_limit];
    for (arma::uword j = 0; j < n; ++j)
        for (arma::uword i = 0; i <= j; ++i) at(r, n, i, j) = B(i, j);
    if (!factor_block(r, n, n)) return false;

    step = g;
    double* y = step.memptr();
    for (arma::uword k = 0; k < n; ++k) {
        if (y[k] == 0.0) continue;
        y[k] /= at(r, n, k, k);
        for (arma::uword i = k + 1; i < n; ++i) y[i] -= y[k] * at(r, n, k, i);
    }
    for (arma::uword k = n; k-- > 0;) {
        if (y[k] == 0.0) continue;
        y[k] /= at(r, n, k, k);
        for (arma::uword i = 0; i < k; ++i) y[i] -= y[k] * at(r, n, i, k);
    }
    for (arma::uword k = 0; k < n; ++k) y[k] = -y[k];
    return true;
}

}  // namespace trust_detail

#endif
