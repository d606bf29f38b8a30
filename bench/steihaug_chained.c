/* Bench-only: chained Rosenbrock through Quorvel's steihaug_solve_c in
 * product mode, with the time spent inside the callbacks measured by a
 * monotonic clock, so that the solver's own share can be reported.
 * Compiled by bench/steihaug.R with R CMD SHLIB; not part of the package. */
#include <math.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

/* Times one solve of the chained Rosenbrock function, separating the time spent in the callbacks
   from the total. The entry point passes the solver a function-and-gradient callback, a
   Hessian-product callback and a shared accumulator as user data. Each completed callback adds its
   own elapsed seconds there, so total minus callbacks approximates the solver's share, clock
   overhead included. The outcome is copied into a named R list before the solver's result is
   released. */
typedef struct {
    double callback_seconds;
} timing_t;

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

/* sum_{i<n-1} 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2 */
static int32_t chained_fn(int32_t n, const double* x, double* f, double* g, double* H,
                          void* user) {
    timing_t* t = (timing_t*) user;
    double start = now();
    if (H) return -1; /* product mode only */
    if (f) {
        double value = 0.0;
        for (int i = 0; i + 1 < n; ++i) {
            double d = x[i + 1] - x[i] * x[i], e = 1.0 - x[i];
            value += 100.0 * d * d + e * e;
        }
        *f = value;
    }
    if (g) {
        for (int i = 0; i < n; ++i) {
            double gi = 0.0;
            /* x[i] occurs in term i and, squared nowhere, in term i-1, so the end variables get
               one part and inner ones both. For n = 2 at (-1.2, 1), the residual is -0.44 and g is
               (-215.6, -88). */
            if (i + 1 < n) gi += -400.0 * x[i] * (x[i + 1] - x[i] * x[i]) - 2.0 * (1.0 - x[i]);
            if (i > 0) gi += 200.0 * (x[i] - x[i - 1] * x[i - 1]);
            g[i] = gi;
        }
    }
    t->callback_seconds += now() - start;
    return 0;
}

static int32_t chained_hessvec(int32_t n, const double* x, const double* v, double* hv,
                               void* user) {
    timing_t* t = (timing_t*) user;
    double start = now();
    /* The Hessian is tridiagonal, so row i needs only v[i] and its neighbours and no matrix is
       stored. At (-1.2, 1) with v = (1, 1), the rows give 1330 + 480 = 1810 and 200 + 480 = 680. */
    for (int i = 0; i < n; ++i) {
        double diag = 0.0, acc = 0.0;
        if (i + 1 < n) {
            diag += 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0;
            acc += -400.0 * x[i] * v[i + 1];
        }
        if (i > 0) {
            diag += 200.0;
            acc += -400.0 * x[i - 1] * v[i - 1];
        }
        hv[i] = diag * v[i] + acc;
    }
    t->callback_seconds += now() - start;
    return 0;
}

/* One run from (-1.2, 1, -1.2, 1, ...): status, iterations, value, gradient
 * norm, the four counters, total and callback seconds. */
SEXP bench_chained_rosenbrock(SEXP n_, SEXP maxit_, SEXP gradtol_) {
    int n = asInteger(n_);
    /* R reclaims this memory when the .Call returns, so it has no matching free. */
    double* x0 = (double*) R_alloc(n, sizeof(double));
    for (int i = 0; i < n; ++i) x0[i] = (i % 2 == 0) ? -1.2 : 1.0;
    /* Positional initializers: their order must follow the field order of steihaug_options_t. */
    steihaug_options_t opts = {1.0, 1e10, 0.125, 10, 0, 0.1, 1.0, asInteger(maxit_), -1, -1,
                               0, 0.0, asReal(gradtol_), -1.0, 1e-12, -1.0, -1.0, -1.0, 0};
    timing_t t = {0.0};
    steihaug_result_t res;
    /* Fetched before the clock starts, which keeps the lookup out of the total. */
    steihaug_solve_c_fn solve = quorvel_steihaug_solve_c();
    double start = now();
    solve(n, x0, chained_fn, chained_hessvec, &t, &opts, &res);
    double total = now() - start;

    double gnorm = 0.0;
    if (res.gradient)
        for (int i = 0; i < n; ++i) gnorm += res.gradient[i] * res.gradient[i];
    /* mkNamed takes the list's length from the closing empty string; the order must match the
       indices set below. */
    const char* names[] = {"status", "iterations", "value", "gradnorm", "fn", "gr",
                           "hessvec", "total", "callbacks", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, ScalarInteger(res.status));
    SET_VECTOR_ELT(out, 1, ScalarInteger(res.iterations));
    SET_VECTOR_ELT(out, 2, ScalarReal(res.value));
    SET_VECTOR_ELT(out, 3, ScalarReal(sqrt(gnorm)));
    SET_VECTOR_ELT(out, 4, ScalarReal((double) res.count_fn));
    SET_VECTOR_ELT(out, 5, ScalarReal((double) res.count_gr));
    SET_VECTOR_ELT(out, 6, ScalarReal((double) res.count_hessvec));
    SET_VECTOR_ELT(out, 7, ScalarReal(total));
    SET_VECTOR_ELT(out, 8, ScalarReal(t.callback_seconds));
    quorvel_steihaug_result_free()(&res);
    UNPROTECT(1);
    return out;
}
