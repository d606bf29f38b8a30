/* Drives Quorvel's Steihaug-Toint entry point through R_GetCCallable with C
 * callbacks of this package, and reports the whole result record to R,
 * together with what the callbacks observed about the requests. */
#include <math.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

#include "client.h"

/* The problem chosen by name from R, its fault injections, and a log of
 * the requests it received. */
typedef struct {
    const char* scenario;  /* "rosenbrock", "chained_rosenbrock", "quadratic" */
    int n;
    const double* A;       /* "quadratic": n x n, symmetric                    */
    const double* b;       /* "quadratic": n; f = b'x + x'Ax/2                 */
    int fail_fn_at;        /* the objective fails on this call (1-based)       */
    int fail_hessvec_at;   /* the product callback fails on this call          */
    int nan_product;       /* products (and the Hessian) come back NaN         */
    int nan_value;         /* every value comes back NaN                       */
    int inflate_product_at; /* this product comes back ten times too large:
                               a model that contradicts its own CG            */
    /* observations */
    int fn_calls, hessvec_calls;
    int calls_fg, calls_f, calls_g, calls_H;
    int dirty_outputs;     /* a requested output was not zero on entry         */
    int bad_requests;      /* a combination other than fg, H, f, g             */
} problem_t;

static double quadratic(const problem_t* p, const double* x, double* g) {
    int n = p->n;
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        double ax = -0.0;
        for (int j = 0; j < n; ++j) ax += p->A[i * n + j] * x[j];
        if (g) g[i] = p->b[i] + ax;
        f += p->b[i] * x[i] + 0.5 * x[i] * ax;
    }
    return f;
}

/* sum_{i<n-1} 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2; "rosenbrock" is n = 2. */
static double chained_rosenbrock(int n, const double* x, double* g) {
    double f = 0.0;
    if (g) memset(g, 0, sizeof(double) * n);
    for (int i = 0; i + 1 < n; ++i) {
        double d = x[i + 1] - x[i] * x[i], e = 1.0 - x[i];
        f += 100.0 * d * d + e * e;
        if (g) {
            g[i] += -400.0 * x[i] * d - 2.0 * e;
            g[i + 1] += 200.0 * d;
        }
    }
    return f;
}

/* Row i of the chained Rosenbrock Hessian has entries at i-1, i, i+1. */
static void chained_rosenbrock_hessvec(int n, const double* x, const double* v, double* hv) {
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
}

/* Dense row-major Hessian; the product above applied to unit vectors for
 * the Rosenbrock problems. */
static void dense_hessian(const problem_t* p, const double* x, double* H) {
    int n = p->n;
    if (!strcmp(p->scenario, "quadratic")) {
        memcpy(H, p->A, sizeof(double) * n * n);
        return;
    }
    double* e = (double*) R_alloc(n, sizeof(double));
    double* col = (double*) R_alloc(n, sizeof(double));
    memset(e, 0, sizeof(double) * n);
    for (int j = 0; j < n; ++j) {
        e[j] = 1.0;
        chained_rosenbrock_hessvec(n, x, e, col);
        e[j] = 0.0;
        for (int i = 0; i < n; ++i) H[i * n + j] = col[i];
    }
}

static int all_zero(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (v[i] != 0.0) return 0;
    return 1;
}

static int32_t objective(int32_t n, const double* x, double* f, double* g, double* H,
                         void* user) {
    problem_t* p = (problem_t*) user;
    p->fn_calls++;
    if (f && g && !H) p->calls_fg++;
    else if (f && !g && !H) p->calls_f++;
    else if (!f && g && !H) p->calls_g++;
    else if (!f && !g && H) p->calls_H++;
    else p->bad_requests++;
    if ((f && *f != 0.0) || (g && !all_zero(g, n)) || (H && !all_zero(H, n * n)))
        p->dirty_outputs++;
    if (p->fn_calls == p->fail_fn_at) return -1;

    if (f || g) {
        double value = !strcmp(p->scenario, "quadratic") ? quadratic(p, x, g)
                                                          : chained_rosenbrock(n, x, g);
        if (f) *f = p->nan_value ? NAN : value;
    }
    if (H) {
        dense_hessian(p, x, H);
        if (p->nan_product) H[0] = NAN;
    }
    return 0;
}

static int32_t hessvec(int32_t n, const double* x, const double* v, double* hv, void* user) {
    problem_t* p = (problem_t*) user;
    p->hessvec_calls++;
    if (!all_zero(hv, n)) p->dirty_outputs++;
    if (p->hessvec_calls == p->fail_hessvec_at) return -1;
    if (!strcmp(p->scenario, "quadratic")) {
        /* The same sums, in the same order, as the solver's dense product. */
        for (int i = 0; i < n; ++i) {
            double s = -0.0;
            for (int j = 0; j < n; ++j) s += p->A[i * n + j] * v[j];
            hv[i] = s;
        }
    } else {
        chained_rosenbrock_hessvec(n, x, v, hv);
    }
    if (p->nan_product) hv[0] = NAN;
    if (p->hessvec_calls == p->inflate_product_at)
        for (int i = 0; i < n; ++i) hv[i] *= 10.0;
    return 0;
}

static double number(SEXP list, const char* name) {
    return asReal(client_list_get(list, name));
}

static int flag(SEXP list, const char* name) {
    SEXP v = client_list_get(list, name);
    return isNull(v) ? 0 : asLogical(v);
}

static steihaug_options_t read_options(SEXP o) {
    steihaug_options_t opts;
    opts.rinit = number(o, "rinit");
    opts.rmax = number(o, "rmax");
    opts.eta = number(o, "eta");
    opts.maxInner = asInteger(client_list_get(o, "maxInner"));
    opts.cgMaxit = asInteger(client_list_get(o, "cgMaxit"));
    opts.kappa = number(o, "kappa");
    opts.theta = number(o, "theta");
    opts.maxit = asInteger(client_list_get(o, "maxit"));
    opts.maxCostEvals = (int64_t) number(o, "maxCostEvals");
    opts.maxGradEvals = (int64_t) number(o, "maxGradEvals");
    opts.hasTargetCost = asInteger(client_list_get(o, "hasTargetCost"));
    opts.targetCost = number(o, "targetCost");
    opts.gradTol = number(o, "gradTol");
    opts.relGradTol = number(o, "relGradTol");
    opts.stepTol = number(o, "stepTol");
    opts.relStepTol = number(o, "relStepTol");
    opts.costTol = number(o, "costTol");
    opts.relCostTol = number(o, "relCostTol");
    opts.trace = asInteger(client_list_get(o, "trace"));
    return opts;
}

/* Runs one scenario.  `setup` holds the fault injections and the argument
 * mutilations (null_fn, null_x0, null_opts, null_result, n), `options`
 * every field of the options record. */
SEXP client_steihaug_solve(SEXP scenario, SEXP x0, SEXP A, SEXP b, SEXP setup, SEXP options) {
    problem_t p;
    memset(&p, 0, sizeof p);
    p.scenario = CHAR(STRING_ELT(scenario, 0));
    p.n = (int) XLENGTH(x0);
    p.A = isNull(A) ? NULL : REAL(A);
    p.b = isNull(b) ? NULL : REAL(b);
    p.fail_fn_at = asInteger(client_list_get(setup, "fail_fn_at"));
    p.fail_hessvec_at = asInteger(client_list_get(setup, "fail_hessvec_at"));
    p.nan_product = flag(setup, "nan_product");
    p.nan_value = flag(setup, "nan_value");
    p.inflate_product_at = asInteger(client_list_get(setup, "inflate_product_at"));
    SEXP n_override = client_list_get(setup, "n");
    int n = isNull(n_override) ? p.n : asInteger(n_override);

    steihaug_options_t opts = read_options(options);
    steihaug_result_t res;
    int32_t rc = quorvel_steihaug_solve_c()(
        n, flag(setup, "null_x0") ? NULL : REAL(x0), flag(setup, "null_fn") ? NULL : objective,
        flag(setup, "product") ? hessvec : NULL, &p, flag(setup, "null_opts") ? NULL : &opts,
        flag(setup, "null_result") ? NULL : &res);
    if (flag(setup, "null_result")) return ScalarInteger(rc);

    int rn = res.par ? res.n : 0, len = res.trace_len;
    const char* names[] = {"rc", "n", "status", "converged", "iterations", "value", "par",
                           "gradient", "radius", "count_fn", "count_gr", "count_hess",
                           "count_hessvec", "trace_len", "trace_iter", "trace_radius",
                           "trace_value", "trace_gradnorm", "trace_trialValue",
                           "trace_preddiff", "trace_rho", "trace_stepnorm", "trace_accept",
                           "trace_hitBoundary", "trace_cgIter", "fn_calls", "hessvec_calls",
                           "calls_fg", "calls_f", "calls_g", "calls_H", "dirty_outputs",
                           "bad_requests", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    int k = 0;
    SET_VECTOR_ELT(out, k++, ScalarInteger(rc));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.n));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.status));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.converged));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.iterations));
    SET_VECTOR_ELT(out, k++, ScalarReal(res.value));
    SET_VECTOR_ELT(out, k++, client_doubles(res.par, rn));
    SET_VECTOR_ELT(out, k++, client_doubles(res.gradient, rn));
    SET_VECTOR_ELT(out, k++, ScalarReal(res.radius));
    SET_VECTOR_ELT(out, k++, ScalarReal((double) res.count_fn));
    SET_VECTOR_ELT(out, k++, ScalarReal((double) res.count_gr));
    SET_VECTOR_ELT(out, k++, ScalarReal((double) res.count_hess));
    SET_VECTOR_ELT(out, k++, ScalarReal((double) res.count_hessvec));
    SET_VECTOR_ELT(out, k++, ScalarInteger(len));
    SET_VECTOR_ELT(out, k++, client_ints(res.trace_iter, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_radius, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_value, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_gradnorm, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_trialValue, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_preddiff, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_rho, len));
    SET_VECTOR_ELT(out, k++, client_doubles(res.trace_stepnorm, len));
    SET_VECTOR_ELT(out, k++, client_ints(res.trace_accept, len));
    SET_VECTOR_ELT(out, k++, client_ints(res.trace_hitBoundary, len));
    SET_VECTOR_ELT(out, k++, client_ints(res.trace_cgIter, len));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.fn_calls));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.hessvec_calls));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.calls_fg));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.calls_f));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.calls_g));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.calls_H));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.dirty_outputs));
    SET_VECTOR_ELT(out, k++, ScalarInteger(p.bad_requests));
    quorvel_steihaug_result_free()(&res);
    UNPROTECT(1);
    return out;
}

/* Frees a traced record twice and reports whether it owned its arrays
 * before and ended all zero. */
SEXP client_steihaug_free_twice(void) {
    problem_t p;
    memset(&p, 0, sizeof p);
    p.scenario = "rosenbrock";
    p.n = 2;
    steihaug_options_t opts = {1.0, 100.0, 0.125, 10, 0, 0.1, 1.0, 100, -1, -1, 0, 0.0,
                               1e-8, -1.0, -1.0, -1.0, -1.0, -1.0, 1};
    double x0[2] = {-1.2, 1.0};
    steihaug_result_t res;
    quorvel_steihaug_solve_c()(2, x0, objective, hessvec, &p, &opts, &res);
    int owned = res.par != NULL && res.gradient != NULL && res.trace_cgIter != NULL &&
                res.trace_len > 0;
    quorvel_steihaug_result_free()(&res);
    quorvel_steihaug_result_free()(&res);
    steihaug_result_t zero;
    memset(&zero, 0, sizeof zero);
    return ScalarLogical(owned && memcmp(&res, &zero, sizeof zero) == 0);
}
