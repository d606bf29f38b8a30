/* Drives Quorvel's BOBYQA entry point through R_GetCCallable with C
 * objectives of this package, and reports the whole result record, the
 * calls the objective saw and the trace text to R. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

#include "client.h"

/* The objective chosen by name from R, and what it saw. */
typedef struct {
    const char* scenario;
    int fail_at;           /* fail on this call (1-based); 0 never             */
    int calls;
    int last_n;            /* n of the last call                               */
    int outside;           /* calls at a point outside [lower, upper]          */
    int nonfinite;         /* calls at a point with a non-finite coordinate    */
    int n;
    const double* lower;   /* may be NULL                                      */
    const double* upper;
} dfo_objective_t;

/* Extended Rosenbrock; n = 1 gives (1 - x)^2. */
static double rosenbrock(int n, const double* x) {
    double f = 0.0;
    if (n == 1) return (1.0 - x[0]) * (1.0 - x[0]);
    for (int i = 0; i + 1 < n; ++i) {
        double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
    }
    return f;
}

static int dfo_objective(int n, const double* x, double* f, void* user) {
    dfo_objective_t* o = (dfo_objective_t*) user;
    o->calls++;
    o->last_n = n;
    for (int i = 0; i < n; ++i) {
        if ((o->lower != NULL && x[i] < o->lower[i]) || (o->upper != NULL && x[i] > o->upper[i])) {
            o->outside++;
            break;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!isfinite(x[i])) {
            o->nonfinite++;
            break;
        }
    }
    const char* s = o->scenario;
    if (!strcmp(s, "nan_at")) {
        /* Rosenbrock, but NaN on call fail_at. */
        *f = o->calls == o->fail_at ? NAN : rosenbrock(n, x);
        return 0;
    }
    if (o->fail_at > 0 && o->calls == o->fail_at) return -1;
    if (!strcmp(s, "rosenbrock")) {
        *f = rosenbrock(n, x);
    } else if (!strcmp(s, "linear")) {
        /* Unbounded below: the iterates run away until the model breaks. */
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += x[i];
        *f = sum;
    } else if (!strcmp(s, "nan_outside_disc")) {
        /* Rosenbrock, undefined (NaN) outside the disc of radius 1.5. */
        double r = 0.0;
        for (int i = 0; i < n; ++i) r += x[i] * x[i];
        *f = r > 2.25 ? NAN : rosenbrock(n, x);
    } else if (!strcmp(s, "nan_right")) {
        /* Rosenbrock, undefined (NaN) right of x1 = 0.5: its least value
         * there lies on that edge. */
        *f = x[0] > 0.5 ? NAN : rosenbrock(n, x);
    } else if (!strcmp(s, "inf_first")) {
        /* -Inf at the first point, Rosenbrock elsewhere. */
        *f = o->calls == 1 ? -INFINITY : rosenbrock(n, x);
    } else if (!strcmp(s, "nan")) {
        /* Undefined everywhere. */
        *f = NAN;
    } else if (!strcmp(s, "silent")) {
        /* Succeeds without writing: the preset 0.0 stands. */
    } else {
        return -1;
    }
    return 0;
}

/* Trace text collected by the sink. */
typedef struct {
    char* text;
    size_t length, capacity;
    int pieces;
} trace_buffer_t;

static void trace_sink(const char* text, void* data) {
    trace_buffer_t* b = (trace_buffer_t*) data;
    size_t add = strlen(text);
    if (b->length + add + 1 > b->capacity) {
        size_t capacity = 2 * (b->length + add + 1);
        char* grown = (char*) realloc(b->text, capacity);
        if (grown == NULL) return;
        b->text = grown;
        b->capacity = capacity;
    }
    memcpy(b->text + b->length, text, add + 1);
    b->length += add;
    b->pieces++;
}

static SEXP or_null(SEXP x) { return isNull(x) ? NULL : x; }

SEXP client_bobyqa_solve(SEXP scenario, SEXP n_arg, SEXP x0, SEXP lower, SEXP upper,
                         SEXP options, SEXP fail_at) {
    dfo_objective_t o;
    memset(&o, 0, sizeof o);
    o.scenario = CHAR(STRING_ELT(scenario, 0));
    o.fail_at = asInteger(fail_at);
    o.n = asInteger(n_arg);
    o.lower = or_null(lower) ? REAL(lower) : NULL;
    o.upper = or_null(upper) ? REAL(upper) : NULL;

    trace_buffer_t trace = {NULL, 0, 0, 0};
    dfo_options_t opts;
    const dfo_options_t* opts_ptr = NULL;
    if (!isNull(options)) {
        client_dfo_options(options, &opts);
        opts.print_fn = asLogical(client_list_get(options, "trace")) ? trace_sink : NULL;
        opts.print_data = &trace;
        opts_ptr = &opts;
    }

    dfo_result_t res;
    int rc = quorvel_bobyqa_solve_c()(o.n, or_null(x0) ? REAL(x0) : NULL, o.lower, o.upper,
                                      dfo_objective, &o, opts_ptr, &res);

    const char* names[] = {"rc", "n", "status", "ierr", "feval", "fval", "par", "calls",
                           "last_n", "outside", "nonfinite", "trace", "trace_pieces", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    int k = 0;
    SET_VECTOR_ELT(out, k++, ScalarInteger(rc));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.n));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.status));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.ierr));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.feval));
    SET_VECTOR_ELT(out, k++, ScalarReal(res.fval));
    SET_VECTOR_ELT(out, k++, client_doubles(res.par, res.n > 0 ? res.n : 0));
    SET_VECTOR_ELT(out, k++, ScalarInteger(o.calls));
    SET_VECTOR_ELT(out, k++, ScalarInteger(o.last_n));
    SET_VECTOR_ELT(out, k++, ScalarInteger(o.outside));
    SET_VECTOR_ELT(out, k++, ScalarInteger(o.nonfinite));
    SET_VECTOR_ELT(out, k++, mkString(trace.text != NULL ? trace.text : ""));
    SET_VECTOR_ELT(out, k++, ScalarInteger(trace.pieces));
    quorvel_dfo_result_free()(&res);
    free(trace.text);
    UNPROTECT(1);
    return out;
}

/* A null result record: the entry point must return -3 without writing. */
SEXP client_bobyqa_null_result(void) {
    dfo_objective_t o;
    memset(&o, 0, sizeof o);
    o.scenario = "rosenbrock";
    double x0[2] = {-1.2, 1.0};
    int rc = quorvel_bobyqa_solve_c()(2, x0, NULL, NULL, dfo_objective, &o, NULL, NULL);
    return ScalarInteger(o.calls == 0 ? rc : -1000);
}

/* Frees a zeroed record, then a filled one twice; TRUE when every free
 * left the record all zero. */
SEXP client_dfo_free_twice(void) {
    dfo_result_t zero, res;
    memset(&zero, 0, sizeof zero);
    memset(&res, 0, sizeof res);
    quorvel_dfo_result_free()(&res);
    int ok = memcmp(&res, &zero, sizeof zero) == 0;
    dfo_objective_t o;
    memset(&o, 0, sizeof o);
    o.scenario = "rosenbrock";
    double x0[2] = {-1.2, 1.0};
    dfo_options_t opts = {5, 0.5, 1e-4, 0, 500, NULL, NULL};
    quorvel_bobyqa_solve_c()(2, x0, NULL, NULL, dfo_objective, &o, &opts, &res);
    ok = ok && res.par != NULL;
    quorvel_dfo_result_free()(&res);
    quorvel_dfo_result_free()(&res);
    return ScalarLogical(ok && memcmp(&res, &zero, sizeof zero) == 0);
}

/* Benchmark support, not a test: the chained Rosenbrock function costs
 * O(n) per call, next to nothing beside the solver, and needs many
 * iterations, so a run's time is the solver's own. */
static int cheap_objective(int n, const double* x, double* f, void* user) {
    (void) user;
    *f = rosenbrock(n, x);
    return 0;
}

/* Runs BOBYQA with npt = 2n + 1 from (-1.2, 1, -1.2, ...) within a budget
 * of maxfun evaluations and returns c(seconds, evaluations) measured here
 * in C. */
SEXP client_bobyqa_cost(SEXP n_arg, SEXP maxfun_arg) {
    int n = asInteger(n_arg);
    double* x0 = (double*) R_alloc(n, sizeof(double));
    for (int i = 0; i < n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
    dfo_options_t opts = {2 * n + 1, 0.5, 1e-10, 0, asInteger(maxfun_arg), NULL, NULL};
    dfo_result_t res;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    quorvel_bobyqa_solve_c()(n, x0, NULL, NULL, cheap_objective, NULL, &opts, &res);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double) (t1.tv_sec - t0.tv_sec) + 1e-9 * (double) (t1.tv_nsec - t0.tv_nsec);
    SEXP out = PROTECT(allocVector(REALSXP, 2));
    REAL(out)[0] = seconds;
    REAL(out)[1] = (double) res.feval;
    quorvel_dfo_result_free()(&res);
    UNPROTECT(1);
    return out;
}

/* dfo_result_free on a null record must return without touching memory;
 * reaching the end is the result. */
SEXP client_dfo_free_null(void) {
    quorvel_dfo_result_free()(NULL);
    return ScalarLogical(1);
}
