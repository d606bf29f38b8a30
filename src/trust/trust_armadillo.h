// Armadillo for the trust-region engine, without R.  The settings are those
// RcppArmadillo chooses for an R package (R's BLAS and LAPACK linked
// directly, no wrapper library, 32-bit sizes), except that Armadillo never
// writes anything: warning level 0 and no printed exceptions.  The engine
// runs on threads other than R's through the C entry points, where writing
// to R's console would crash R and writing to the process's streams would be
// output nobody can capture.
//
// Every translation unit of the package that uses Armadillo must include
// this header before any other Armadillo header, so that the inline
// functions shared between them are compiled with one configuration.
#ifndef QUORVEL_TRUST_ARMADILLO_H
#define QUORVEL_TRUST_ARMADILLO_H

#if defined(ARMA_INCLUDES)
#error "trust_armadillo.h must come before any other Armadillo header"
#endif

#if defined(ARMA_WARN_LEVEL) && (ARMA_WARN_LEVEL != 0)
#error "the trust-region engine needs Armadillo's warnings off (ARMA_WARN_LEVEL 0)"
#endif
#if defined(ARMA_PRINT_EXCEPTIONS)
#error "the trust-region engine needs Armadillo's exception messages unprinted"
#endif

#ifndef ARMA_WARN_LEVEL
#define ARMA_WARN_LEVEL 0
#endif
#ifndef ARMA_USE_LAPACK
#define ARMA_USE_LAPACK
#endif
#ifndef ARMA_USE_BLAS
#define ARMA_USE_BLAS
#endif
#ifndef ARMA_DONT_USE_WRAPPER
#define ARMA_DONT_USE_WRAPPER
#endif
#if !defined(ARMA_64BIT_WORD) && !defined(ARMA_32BIT_WORD)
#define ARMA_32BIT_WORD 1
#endif
#ifndef ARMA_DONT_USE_OPENMP
#define ARMA_DONT_USE_OPENMP
#endif
#ifndef ARMA_IGNORE_DEPRECATED_MARKER
#define ARMA_IGNORE_DEPRECATED_MARKER
#endif

#include <armadillo>

#endif
