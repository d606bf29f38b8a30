/* Drives Quorvel's NEWUOA entry point through R_GetCCallable with C
 * objectives of this package, reports the whole result record to R, and
 * times the solver's own work per evaluation for the benchmark. */
#include <math.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

#include "client.h"

typedef struct {
    const char* scenario;
    int fail_at; /* fail on this call (1-based); 0 never */
    int calls;
    int last_n;  /* n of the latest call */
} dfo_objective_t;

/* sum_i (x_i - i)^2 + sum_i x_i x_{i+1} / 4: a convex quadratic coupling
 * neighbours, cheap to evaluate for any n. */
static double coupled_quadratic(int n, const double* x) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = x[i] - (i + 1);
        f += d * d;
        if (i + 1 < n) f += 0.25 * x[i] * x[i + 1];
    }
    return f;
}

static int dfo_objective(int n, const double* x, double* f, void* user) {
    dfo_objective_t* o = (dfo_objective_t*) user;
    o->calls++;
    o->last_n = n;
    if (o->fail_at > 0 && o->calls == o->fail_at) return -1;
    if (!strcmp(o->scenario, "rosenbrock")) {
        if (n != 2) return -1;
        double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
        *f = 100.0 * a * a + b * b;
        return 0;
    }
    if (!strcmp(o->scenario, "quadratic")) {
        *f = coupled_quadratic(n, x);
        return 0;
    }
    if (!strcmp(o->scenario, "nan_right")) { /* Rosenbrock, NaN right of x1 = 0.5 */
        if (n != 2) return -1;
        double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
        *f = x[0] > 0.5 ? NAN : 100.0 * a * a + b * b;
        return 0;
    }
    if (!strcmp(o->scenario, "nan_outside_disc")) { /* Rosenbrock, NaN where |x| > 1.5 */
        if (n != 2) return -1;
        double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
        *f = x[0] * x[0] + x[1] * x[1] > 2.25 ? NAN : 100.0 * a * a + b * b;
        return 0;
    }
    if (!strcmp(o->scenario, "nan")) { /* undefined everywhere */
        *f = NAN;
        return 0;
    }
    if (!strcmp(o->scenario, "silent")) return 0; /* success without writing */
    return -1;
}

/* options: R NULL for a null options pointer, else a list with npt, rhobeg,
 * rhoend, iprint, maxfun.  x0: R NULL for a null start.  n_override: the n
 * to pass (NA: length of x0).  null_calfun / null_result: pass null
 * pointers. */
SEXP client_newuoa_solve(SEXP scenario, SEXP x0, SEXP n_override, SEXP options, SEXP fail_at,
                         SEXP null_calfun, SEXP null_result) {
    dfo_objective_t o = {CHAR(STRING_ELT(scenario, 0)), asInteger(fail_at), 0, -1};
    int n = asInteger(n_override);
    if (n == NA_INTEGER) n = isNull(x0) ? 0 : (int) XLENGTH(x0);
    dfo_options_t opts;
    const dfo_options_t* popts = NULL;
    if (!isNull(options)) {
        client_dfo_options(options, &opts);
        opts.print_fn = NULL;
        opts.print_data = NULL;
        popts = &opts;
    }
    dfo_result_t res;
    memset(&res, 0xAB, sizeof res); /* the solver must not rely on a zeroed record */
    int rc = quorvel_newuoa_solve_c()(n, isNull(x0) ? NULL : REAL(x0),
                                      asLogical(null_calfun) ? NULL : dfo_objective, &o, popts,
                                      asLogical(null_result) ? NULL : &res);
    const char* names[] = {"rc", "n", "status", "ierr", "feval", "fval", "par", "calls",
                           "last_n", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, ScalarInteger(rc));
    if (!asLogical(null_result)) {
        SET_VECTOR_ELT(out, 1, ScalarInteger(res.n));
        SET_VECTOR_ELT(out, 2, ScalarInteger(res.status));
        SET_VECTOR_ELT(out, 3, ScalarInteger(res.ierr));
        SET_VECTOR_ELT(out, 4, ScalarInteger(res.feval));
        SET_VECTOR_ELT(out, 5, ScalarReal(res.fval));
        SET_VECTOR_ELT(out, 6, client_doubles(res.par, res.n > 0 ? res.n : 0));
        quorvel_dfo_result_free()(&res);
    }
    SET_VECTOR_ELT(out, 7, ScalarInteger(o.calls));
    SET_VECTOR_ELT(out, 8, ScalarInteger(o.last_n));
    UNPROTECT(1);
    return out;
}

/* Collects trace text for the tests. */
typedef struct {
    char text[8192];
    size_t used;
} trace_buffer_t;

static void collect_trace(const char* text, void* data) {
    trace_buffer_t* buffer = (trace_buffer_t*) data;
    size_t len = strlen(text);
    if (buffer->used + len >= sizeof buffer->text) return;
    memcpy(buffer->text + buffer->used, text, len + 1);
    buffer->used += len;
}

/* Minimises the Rosenbrock function with the given iprint, its trace going
 * to a buffer; returns the text and the evaluation count. */
SEXP client_newuoa_trace(SEXP iprint, SEXP maxfun) {
    dfo_objective_t o = {"rosenbrock", 0, 0, -1};
    trace_buffer_t buffer;
    buffer.text[0] = '\0';
    buffer.used = 0;
    dfo_options_t opts = {5, 0.5, 1e-3, asInteger(iprint), asInteger(maxfun), collect_trace,
                          &buffer};
    double x0[2] = {-1.2, 1.0};
    dfo_result_t res;
    quorvel_newuoa_solve_c()(2, x0, dfo_objective, &o, &opts, &res);
    const char* names[] = {"text", "feval", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, mkString(buffer.text));
    SET_VECTOR_ELT(out, 1, ScalarInteger(res.feval));
    quorvel_dfo_result_free()(&res);
    UNPROTECT(1);
    return out;
}

static double seconds_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

/* Benchmark: runs NEWUOA with npt = 2n + 1 on the coupled quadratic from
 * x = 0 for at most maxfun evaluations, and times the same number of bare
 * objective calls; the difference is the solver's own time. */
SEXP client_newuoa_cost(SEXP n_sexp, SEXP maxfun) {
    int n = asInteger(n_sexp);
    double* x0 = (double*) R_alloc(n, sizeof(double));
    for (int i = 0; i < n; ++i) x0[i] = 0.0;
    dfo_objective_t o = {"quadratic", 0, 0, -1};
    dfo_options_t opts = {2 * n + 1, 0.5, 1e-6, 0, asInteger(maxfun), NULL, NULL};
    dfo_result_t res;
    double start = seconds_now();
    quorvel_newuoa_solve_c()(n, x0, dfo_objective, &o, &opts, &res);
    double solve = seconds_now() - start;
    int feval = res.feval;
    int status = res.status;
    quorvel_dfo_result_free()(&res);

    volatile double sink = 0.0;
    const int total = o.calls;
    start = seconds_now();
    for (int k = 0; k < total; ++k) {
        x0[k % n] += 1e-9;
        double f;
        dfo_objective(n, x0, &f, &o);
        sink += f;
    }
    double objective = seconds_now() - start;
    (void) sink;
    const char* names[] = {"solve_seconds", "objective_seconds", "feval", "status", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, ScalarReal(solve));
    SET_VECTOR_ELT(out, 1, ScalarReal(objective));
    SET_VECTOR_ELT(out, 2, ScalarInteger(feval));
    SET_VECTOR_ELT(out, 3, ScalarInteger(status));
    UNPROTECT(1);
    return out;
}
