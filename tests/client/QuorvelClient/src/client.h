/* Helpers shared by the client's .Call routines. */
#ifndef QUORVEL_CLIENT_H
#define QUORVEL_CLIENT_H

#include <stdint.h>

#include <Rinternals.h>

#include <Quorvel.h>

/* Element `name` of an R list, or R NULL. */
SEXP client_list_get(SEXP list, const char* name);
/* R NULL for a null pointer (so tests can tell "absent" from "empty"),
 * otherwise a fresh vector holding the `count` values. */
SEXP client_doubles(const double* values, int count);
SEXP client_ints(const int32_t* values, int count);
/* The settings npt, rhobeg, rhoend, iprint and maxfun of *opts from the
 * elements of an R list of those names; the trace sink is the caller's. */
void client_dfo_options(SEXP list, dfo_options_t* opts);
/* Rosenbrock's function of two variables at x: returns the value and
 * writes the gradient to g and the Hessian (column-major) to h. */
double client_rosenbrock(const double* x, double* g, double* h);

#endif
