# The derivative-free cores' kernels against dense algebra in R: the shared
# model and Omega products, and each method's replacement of an
# interpolation point in the factored inverse interpolation matrix, checked
# after a series of random replacements against the inverse of the
# interpolation matrix formed and inverted directly.

kernel <- function(name, args) .Call(Quorvel:::`_Quorvel_dfo_kernel_test`, name, args)

# Powell's interpolation matrix for the points (rows of X, relative to the
# base point): [A e X; e^T 0 0; X^T 0 0] with A_ij = (x_i^T x_j)^2 / 2.
interpolation_matrix <- function(X) {
  npt <- nrow(X)
  n <- ncol(X)
  A <- 0.5 * tcrossprod(X)^2
  rbind(cbind(A, 1, X),
        c(rep(1, npt), 0, rep(0, n)),
        cbind(t(X), 0, matrix(0, n, n)))
}

# The inverse's blocks as the cores keep them (the row and column of e
# dropped): Omega (npt x npt) and bmat = [Xi^T; Upsilon].
dense_factors <- function(X) {
  npt <- nrow(X)
  n <- ncol(X)
  H <- solve(interpolation_matrix(X))
  xi <- (npt + 2):(npt + n + 1)
  list(H = H, omega = H[1:npt, 1:npt], bmat = rbind(t(H[xi, 1:npt]), H[xi, xi]))
}

# A second factor Z with Omega = Z Z^T (Omega is positive semi-definite of
# rank npt - n - 1).
second_factor <- function(omega, nptm) {
  e <- eigen(omega, symmetric = TRUE)
  e$vectors[, seq_len(nptm), drop = FALSE] %*% diag(sqrt(e$values[seq_len(nptm)]), nptm)
}

# Lagrange values (H w without the e entry) and beta of the point x.
dense_lagrange <- function(X, H, x) {
  npt <- nrow(X)
  w <- c(0.5 * drop(X %*% x)^2, 1, x)
  hw <- drop(H %*% w)
  list(vlag = hw[-(npt + 1)], beta = 0.5 * sum(x^2)^2 - sum(w * hw))
}

expect_near <- function(actual, expected, tol, info) {
  scale <- max(1, max(abs(expected)))
  expect_lte(max(abs(actual - expected)) / scale, tol, label = info)
}

test_that("the shared kernels agree with dense products", {
  set.seed(31)
  n <- 5L
  npt <- 8L
  nptm <- 3L
  nu <- 1L
  X <- matrix(rnorm(npt * n), npt)
  HQ <- crossprod(matrix(rnorm(n * n), n))
  packed <- HQ[upper.tri(HQ, diag = TRUE)]  # column by column: (i, j), i <= j
  weights <- c(0.3, 0, -1.2, 2, 0.5, 0, 0.1, -0.7)
  v <- rnorm(n)
  Z <- matrix(rnorm(npt * nptm), npt)
  omega <- Z %*% diag(c(-1, 1, 1)) %*% t(Z)
  out <- kernel("shared", list(n = n, npt = npt, nptm = nptm, nu = nu, t = 2L, hq = packed,
                               points = as.vector(t(X)), weights = weights, v = v,
                               zmat = as.vector(Z), weight = 1.7))
  implicit <- drop(t(X) %*% (weights * drop(X %*% v)))
  moved <- HQ + 1.7 * tcrossprod(v)
  cases <- list(
    list("explicit part", out$explicit, drop(HQ %*% v)),
    list("implicit part, zero weights skipped", out$implicit_skip, implicit),
    list("implicit part, zero weights included", out$implicit_all, implicit),
    list("implicit weight made explicit", out$moved, moved[upper.tri(moved, diag = TRUE)]),
    list("Omega column", out$omega_column, omega[, 3]),
    list("Omega diagonal element", out$omega_diagonal, omega[3, 3]),
    list("Omega diagonal", out$omega_diagonals, diag(omega)),
    list("products of the points with v", out$row_dots, drop(X %*% v)))
  for (case in cases) expect_near(case[[2]], case[[3]], 1e-13, case[[1]])
})

# Replaces random points one after another through the named kernel and
# compares, after each replacement, the Lagrange values and beta of the new
# point and the updated factors with the dense inverse.
replace_and_compare <- function(method, n, npt, replacements, seed) {
  set.seed(seed)
  nptm <- npt - n - 1L
  X <- matrix(rnorm(npt * n), npt)
  X[1, ] <- 0
  dense <- dense_factors(X)
  bmat <- dense$bmat
  Z <- second_factor(dense$omega, nptm)
  nu <- 0L
  for (r in seq_len(replacements)) {
    kopt <- sample.int(npt, 1L)
    knew <- sample(setdiff(seq_len(npt), kopt), 1L)
    d <- 0.7 * rnorm(n)
    args <- list(n = n, npt = npt, xpt = as.vector(t(X)), bmat = as.vector(t(bmat)),
                 zmat = as.vector(Z), kopt = kopt - 1L, knew = knew - 1L, d = d, nu = nu)
    out <- kernel(paste0(method, "_replace"), args)
    info <- sprintf("%s, n = %d, npt = %d, replacement %d", method, n, npt, r)
    x <- X[kopt, ] + d
    expected <- dense_lagrange(X, dense$H, x)
    expect_near(out$vlag, expected$vlag, 1e-8, paste(info, "Lagrange values"))
    expect_near(out$beta, expected$beta, 1e-8, paste(info, "beta"))

    X[knew, ] <- x
    dense <- dense_factors(X)
    bmat <- matrix(out$bmat, ncol = n, byrow = TRUE)
    Z <- matrix(out$zmat, npt)
    if (method == "newuoa") nu <- out$nu
    signs <- c(rep(-1, nu), rep(1, nptm - nu))
    expect_near(Z %*% (signs * t(Z)), dense$omega, 1e-8, paste(info, "Omega"))
    expect_near(bmat, dense$bmat, 1e-8, paste(info, "bmat"))
    expect_equal(bmat[npt + seq_len(n), ], t(bmat[npt + seq_len(n), ]), tolerance = 0,
                 label = paste(info, "symmetric block"))
  }
}

test_that("replacing points keeps the factors equal to the inverse of the interpolation matrix", {
  cases <- expand.grid(method = c("bobyqa", "newuoa"), n = c(2L, 4L), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    for (npt in unique(c(n + 2L, 2L * n + 1L, (n + 1L) * (n + 2L) / 2L)))
      replace_and_compare(cases$method[i], n, npt, replacements = 6L, seed = 100L * n + npt)
  }
})

test_that("the kernel routine refuses arrays of the wrong size and unknown kernels", {
  expect_error(kernel("bobyqa_replace", list(n = 2L, npt = 5L, xpt = 1:3, bmat = numeric(14),
                                             zmat = numeric(10), kopt = 0L, knew = 1L,
                                             d = c(0, 0))),
               "array sizes")
  expect_error(kernel("no such kernel", list()), "unknown kernel")
})

test_that("the kernel routine refuses sizes near the end of int without overflowing", {
  # n + 1, n + 2 and npt + n would pass the largest int here; the sizes are
  # checked in wider arithmetic and refused.
  big <- .Machine$integer.max
  wide_npt <- 2147450880L  # (n + 1)(n + 2)/2 for n = 65534: npt + n passes the largest int
  replace_args <- function(n, npt) list(n = n, npt = npt, xpt = 0, bmat = 0, zmat = 0, kopt = 0L,
                                        knew = 1L, d = 0, nu = 0L)
  cases <- list(
    list("bobyqa_replace", replace_args(big, big), "n and npt out of range"),
    list("newuoa_replace", replace_args(big, big), "n and npt out of range"),
    list("bobyqa_replace", replace_args(65534L, wide_npt), "array sizes"),
    list("newuoa_replace", replace_args(65534L, wide_npt), "array sizes"),
    list("shared", list(n = big, npt = 1L, nptm = 0L, nu = 0L, t = 0L, hq = 0, points = 0,
                        weights = 0, v = 0, zmat = numeric(), weight = 1), "array sizes"))
  for (case in cases) expect_error(kernel(case[[1]], case[[2]]), case[[3]], info = case[[1]])
})
