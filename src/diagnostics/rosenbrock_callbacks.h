// Chained Rosenbrock objectives with the callback types of the Steihaug-Toint
// and derivative-free entry points, for the diagnostic routines.  Pure
// functions of their arguments (the countdown variants keep their state in
// the int budget their user pointer designates), so threads may share them.
#ifndef QUORVEL_ROSENBROCK_CALLBACKS_H
#define QUORVEL_ROSENBROCK_CALLBACKS_H

#include "Quorvel.h"

// sum_{i<n-1} 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2; 0 when n < 2.
double chained_rosenbrock(int n, const double* x);

int rosenbrock_calfun(int n, const double* x, double* f, void* data);
// data points to an int budget b: returns -1 without evaluating once b <= 0,
// otherwise stores b - 1 and evaluates.
int rosenbrock_calfun_countdown(int n, const double* x, double* f, void* data);

int32_t rosenbrock_fn(int32_t n, const double* x, double* f, double* g, double* H, void* user);
int32_t rosenbrock_fn_countdown(int32_t n, const double* x, double* f, double* g, double* H,
                                void* user);
int32_t rosenbrock_hessvec(int32_t n, const double* x, const double* v, double* Hv, void* user);
int32_t failing_hessvec(int32_t n, const double* x, const double* v, double* Hv, void* user);

// The options every diagnostic Steihaug-Toint run uses.
steihaug_options_t standard_steihaug_options();

#endif
