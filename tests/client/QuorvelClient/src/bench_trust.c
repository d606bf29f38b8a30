#define USE_FC_LEN_T
/* Timings of the trust-region entry point taken inside C, so that the
 * engine's own time can be told apart from the time spent in callbacks. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Lapack.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

#include "client.h"

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

typedef struct {
    const double* A; /* n x n symmetric positive definite, column-major */
    double seconds;  /* time spent inside the objective */
    long calls;
} timed_objective_t;

static int rosenbrock_timed(int n, const double* x, double* value, double* g, double* h,
                            void* user) {
    timed_objective_t* t = (timed_objective_t*) user;
    double t0 = now_seconds();
    *value = client_rosenbrock(x, g, h);
    t->seconds += now_seconds() - t0;
    t->calls++;
    (void) n;
    return 0;
}

/* f(x) = x'Ax/2 + sum log cosh(x_i): strictly convex, minimum 0 at 0, with a
 * Hessian that changes from point to point. */
static int convex_timed(int n, const double* x, double* value, double* g, double* h,
                        void* user) {
    timed_objective_t* t = (timed_objective_t*) user;
    double t0 = now_seconds();
    double f = 0.0;
    memcpy(h, t->A, sizeof(double) * (size_t) n * n);
    for (int i = 0; i < n; ++i) {
        double ax = 0.0;
        for (int j = 0; j < n; ++j) ax += t->A[i + (size_t) j * n] * x[j];
        double th = tanh(x[i]);
        f += 0.5 * x[i] * ax + log(cosh(x[i]));
        g[i] = ax + th;
        h[i + (size_t) i * n] += 1.0 - th * th;
    }
    *value = f;
    t->seconds += now_seconds() - t0;
    t->calls++;
    return 0;
}

static SEXP timing_list(double total, double in_callback, long calls, long iterations,
                        int status) {
    const char* names[] = {"total", "callback", "calls", "iterations", "status", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, ScalarReal(total));
    SET_VECTOR_ELT(out, 1, ScalarReal(in_callback));
    SET_VECTOR_ELT(out, 2, ScalarReal((double) calls));
    SET_VECTOR_ELT(out, 3, ScalarReal((double) iterations));
    SET_VECTOR_ELT(out, 4, ScalarInteger(status));
    UNPROTECT(1);
    return out;
}

/* `reps` Rosenbrock solves from (-1.2, 1). */
SEXP client_bench_trust_rosenbrock(SEXP reps_) {
    int reps = asInteger(reps_);
    trust_options_t opts = {1.0, 5.0, 0, NULL, 100, 1.4901161193847656e-8,
                            1.4901161193847656e-8, 1, 0};
    double x0[2] = {-1.2, 1.0};
    timed_objective_t t = {NULL, 0.0, 0};
    long iterations = 0;
    int status = 0;
    trust_solve_c_fn solve = quorvel_trust_solve_c();
    trust_result_free_fn release = quorvel_trust_result_free();
    double t0 = now_seconds();
    for (int r = 0; r < reps; ++r) {
        trust_result_t res;
        status |= solve(2, x0, rosenbrock_timed, &t, &opts, &res);
        iterations += res.iterations;
        release(&res);
    }
    return timing_list(now_seconds() - t0, t.seconds, t.calls, iterations, status);
}

/* One solve of the convex function from x0, with Hessian part A. */
SEXP client_bench_trust_convex(SEXP A, SEXP x0) {
    int n = (int) XLENGTH(x0);
    trust_options_t opts = {1.0, 1e3, 0, NULL, 1000, 1e-10, 1e-10, 1, 0};
    timed_objective_t t = {REAL(A), 0.0, 0};
    trust_result_t res;
    double t0 = now_seconds();
    int status = quorvel_trust_solve_c()(n, REAL(x0), convex_timed, &t, &opts, &res);
    double total = now_seconds() - t0;
    long iterations = res.iterations;
    quorvel_trust_result_free()(&res);
    return timing_list(total, t.seconds, t.calls, iterations, status);
}

/* Seconds for one symmetric eigen-decomposition with vectors by LAPACK's
 * divide-and-conquer driver, the method the engine asks for. */
SEXP client_bench_dsyevd(SEXP A, SEXP reps_) {
    int n = nrows(A), reps = asInteger(reps_), info = 0;
    int lwork = 1 + 6 * n + 2 * n * n, liwork = 3 + 5 * n;
    double* a = (double*) R_alloc((size_t) n * n, sizeof(double));
    double* w = (double*) R_alloc(n, sizeof(double));
    double* work = (double*) R_alloc(lwork, sizeof(double));
    int* iwork = (int*) R_alloc(liwork, sizeof(int));
    double elapsed = 0.0;
    for (int r = 0; r < reps; ++r) {
        memcpy(a, REAL(A), sizeof(double) * (size_t) n * n);
        double t0 = now_seconds();
        F77_CALL(dsyevd)("V", "L", &n, a, &n, w, work, &lwork, iwork, &liwork, &info FCONE FCONE);
        elapsed += now_seconds() - t0;
    }
    if (info != 0) error("dsyevd failed with info %d", info);
    return ScalarReal(elapsed / reps);
}
