/* Drives Quorvel's trust-region entry point through R_GetCCallable with C
 * objectives of this package, and reports the whole result record to R. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>
#include <quorvel_callable.h>

#include "client.h"

/* The objective chosen by name from R, with what it needs and a count of
 * its calls. */
typedef struct {
    /* Borrowed, like A and b: it points into an R string or a literal, so the record must not
       outlive the call that built it. */
    const char* scenario;
    int n;
    const double* A;    /* n x n, column-major, for "quadratic"             */
    const double* b;    /* n, for "quadratic"                               */
    int fail_at;        /* "fail_at": fail on this call (1-based)           */
    double value;       /* "value_only": the value it reports               */
    int calls;
} objective_t;

/* Computes f = b'x + x'Ax/2 with gradient b + Ax and Hessian A, which are its true derivatives
   only if A is symmetric. With A = diag(2, 4), b = (1, 1) and x = (1, 1), the rows add 1 + 1 and 1
   + 2, so f = 5 and g = (3, 5). All three outputs are written without a null test. */
static double quadratic_value(const objective_t* o, const double* x, double* g, double* h) {
    int n = o->n;
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        double ax = 0.0;
        for (int j = 0; j < n; ++j) ax += o->A[i + j * n] * x[j];
        g[i] = o->b[i] + ax;
        f += o->b[i] * x[i] + 0.5 * x[i] * ax;
    }
    /* sizeof comes first, so the product is computed in size_t. A is already column-major, so it
       is copied as it stands. */
    memcpy(h, o->A, sizeof(double) * n * n);
    return f;
}

/* The callback given to the solver; it picks a behaviour by scenario name. It returns 0 when
   value, gradient and Hessian are all reported, 1 when only the value is, and -1 for failure. */
static int objective(int n, const double* x, double* value, double* gradient, double* hessian,
                     void* user) {
    objective_t* o = (objective_t*) user;
    /* Counted before any return, so failed calls are included and the first call is number 1, as
       fail_at expects. */
    o->calls++;
    const char* s = o->scenario;
    if (!strcmp(s, "rosenbrock") || !strcmp(s, "neg_rosenbrock")) {
        /* client_rosenbrock takes no dimension, and the sign flips below assume 2 gradient and 4
           Hessian entries. */
        if (n != 2) return -1;
        *value = client_rosenbrock(x, gradient, hessian);
        if (!strcmp(s, "neg_rosenbrock")) {
            *value = -*value;
            /* All derivatives must change sign with the value. The minimum at (1, 1) becomes a
               maximum, which suits a run with find_minimum off. */
            for (int k = 0; k < 2; ++k) gradient[k] = -gradient[k];
            for (int k = 0; k < 4; ++k) hessian[k] = -hessian[k];
        }
        return 0;
    }
    if (!strcmp(s, "quadratic")) {
        *value = quadratic_value(o, x, gradient, hessian);
        return 0;
    }
    /* Only the value is written, so the zero derivatives depend on the buffers being zero on
       entry. */
    if (!strcmp(s, "constant")) {  /* f = 0 for any n, derivatives zero */
        *value = 0.0;
        return 0;
    }
    if (!strcmp(s, "fail_always")) return -1;
    if (!strcmp(s, "fail_at")) {
        /* With fail_at = 3 the first two calls succeed and the third fails. A value of 0 never
           matches, since calls is at least 1 here. */
        if (o->calls == o->fail_at) return -1;
        *value = client_rosenbrock(x, gradient, hessian);
        return 0;
    }
    /* Returns 1 with a value chosen in R, leaving gradient and Hessian unfilled, even at the start
       point. */
    if (!strcmp(s, "value_only")) {
        *value = o->value;
        return 1;
    }
    if (!strcmp(s, "nan_hessian")) {
        *value = client_rosenbrock(x, gradient, hessian);
        /* Spoils only the last diagonal entry, so value and gradient still come from
           client_rosenbrock and the Hessian alone carries the NaN. */
        hessian[3] = NAN;
        return 0;
    }
    if (!strcmp(s, "return_two")) {  /* any code >= 2 means "all filled" */
        *value = client_rosenbrock(x, gradient, hessian);
        return 2;
    }
    /* Infinite outside the disc of radius 2: trial points there are
     * infeasible and must be rejected, not reported as errors. */
    if (!strcmp(s, "rosenbrock_in_disc")) {
        /* Compares squared lengths. The usual start (-1.2, 1) gives 2.44 and the minimum (1, 1)
           gives 2, so both lie inside, while a trial at (2, 1) gives 5 and is infeasible. */
        if (x[0] * x[0] + x[1] * x[1] > 4.0) {
            *value = INFINITY;
            return 1;
        }
        *value = client_rosenbrock(x, gradient, hessian);
        return 0;
    }
    /* An unknown scenario is reported to the solver as a failed evaluation, not raised as an R
       error from inside the callback. */
    return -1;
}

/* asReal coerces, so an integer or logical list entry also works. */
static double list_number(SEXP list, const char* name) {
    return asReal(client_list_get(list, name));
}

/* Builds the objective record and the options from R values, runs the solver once, and copies the
   outcome into a named list. The R vectors are passed by pointer, not duplicated, so they must
   stay unmodified during the solve. */
SEXP client_trust_solve(SEXP scenario, SEXP x0, SEXP A, SEXP b, SEXP fail_at, SEXP value,
                        SEXP options) {
    objective_t o;
    o.scenario = CHAR(STRING_ELT(scenario, 0));
    /* A NULL x0 has no length to take the dimension from, so options must then supply n. The null
       pointer is still passed on, which lets R test how the solver answers it. */
    o.n = isNull(x0) ? (int) asInteger(client_list_get(options, "n")) : (int) XLENGTH(x0);
    o.A = isNull(A) ? NULL : REAL(A);
    o.b = isNull(b) ? NULL : REAL(b);
    o.fail_at = asInteger(fail_at);
    o.value = asReal(value);
    o.calls = 0;

    SEXP scale = client_list_get(options, "scale");
    trust_options_t opts;
    opts.rinit = list_number(options, "rinit");
    opts.rmax = list_number(options, "rmax");
    /* The flag and the pointer are set together, so scaling is on exactly when R supplied a scale. */
    opts.use_scale = isNull(scale) ? 0 : 1;
    opts.scale = isNull(scale) ? NULL : REAL(scale);
    opts.max_iter = asInteger(client_list_get(options, "max_iter"));
    opts.value_tol = list_number(options, "value_tol");
    opts.pred_tol = list_number(options, "pred_tol");
    opts.find_minimum = asLogical(client_list_get(options, "find_minimum"));
    opts.record_path = asLogical(client_list_get(options, "record_path"));

    trust_result_t res;
    int rc = quorvel_trust_solve_c()(o.n, isNull(x0) ? NULL : REAL(x0), objective, &o, &opts, &res);

    /* Lengths come from the record rather than from the request. Path arrays have np entries and
       trial arrays nt, with points stored as n doubles each: np = 3 and n = 2 make argpath 6
       doubles long. */
    int n = res.n, np = res.n_argpath, nt = res.n_argtry;
    const char* names[] = {"rc", "n", "status", "converged", "iterations", "value", "gradient",
                           "hessian", "argument", "n_argpath", "n_argtry", "argpath", "argtry",
                           "steptype", "accept", "r", "rho", "valpath", "valtry", "preddiff",
                           "stepnorm", "calls", ""};
    /* The k++ stores below must follow the order of names exactly; a field added to one needs the
       same place in the other. The empty string ends the list for mkNamed. */
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    int k = 0;
    SET_VECTOR_ELT(out, k++, ScalarInteger(rc));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.n));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.status));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.converged));
    SET_VECTOR_ELT(out, k++, ScalarInteger(res.iterations));
    SET_VECTOR_ELT(out, k++, ScalarReal(res.value));
    SET_VECTOR_ELT(out, k++, client_doubles(res.gradient, n));
    SET_VECTOR_ELT(out, k++, client_doubles(res.hessian, n * n));
    SET_VECTOR_ELT(out, k++, client_doubles(res.argument, n));
    SET_VECTOR_ELT(out, k++, ScalarInteger(np));
    SET_VECTOR_ELT(out, k++, ScalarInteger(nt));
    SET_VECTOR_ELT(out, k++, client_doubles(res.argpath, np * n));
    SET_VECTOR_ELT(out, k++, client_doubles(res.argtry, nt * n));
    SET_VECTOR_ELT(out, k++, client_ints(res.steptype, nt));
    SET_VECTOR_ELT(out, k++, client_ints(res.accept, nt));
    SET_VECTOR_ELT(out, k++, client_doubles(res.r, np));
    SET_VECTOR_ELT(out, k++, client_doubles(res.rho, nt));
    SET_VECTOR_ELT(out, k++, client_doubles(res.valpath, np));
    SET_VECTOR_ELT(out, k++, client_doubles(res.valtry, nt));
    SET_VECTOR_ELT(out, k++, client_doubles(res.preddiff, nt));
    SET_VECTOR_ELT(out, k++, client_doubles(res.stepnorm, nt));
    SET_VECTOR_ELT(out, k++, ScalarInteger(o.calls));
    /* Must come after the last read of the record's arrays. */
    quorvel_trust_result_free()(&res);
    UNPROTECT(1);
    return out;
}

/* Frees a filled record twice and reports whether it ended all zero. */
SEXP client_trust_free_twice(void) {
    objective_t o = {"rosenbrock", 2, NULL, NULL, 0, 0.0, 0};
    trust_options_t opts = {1.0, 5.0, 0, NULL, 100, 1e-8, 1e-8, 1, 1};
    double x0[2] = {-1.2, 1.0};
    trust_result_t res;
    quorvel_trust_solve_c()(2, x0, objective, &o, &opts, &res);
    /* Sampled before the free. Without it, a solve that filled nothing would leave a zero record
       and pass the final comparison. */
    int owned = res.argpath != NULL && res.gradient != NULL;
    quorvel_trust_result_free()(&res);
    /* Works on the record the first call has already released, so it relies on that call having
       cleared the pointers. */
    quorvel_trust_result_free()(&res);
    trust_result_t zero;
    memset(&zero, 0, sizeof zero);
    return ScalarLogical(owned && memcmp(&res, &zero, sizeof zero) == 0);
}

/* One call of trust_solve_c with an argument the entry point must refuse;
 * `what` names which one.  Everything else is a valid Rosenbrock run.
 * Reports the return code, the record's status and n, whether the rest of
 * the record is zero, and how often the objective was called. */
SEXP client_trust_invalid(SEXP what) {
    /* One name selects one departure from a working setup, and "valid" is the control case, with a
       scale of all ones. */
    const char* w = CHAR(STRING_ELT(what, 0));
    objective_t o = {"rosenbrock", 2, NULL, NULL, 0, 0.0, 0};
    double x0[2] = {-1.2, 1.0};
    double scale[2] = {1.0, 1.0};
    trust_options_t opts = {1.0, 5.0, 0, NULL, 100, 1e-8, 1e-8, 1, 1};
    int n = 2;
    trust_objfun_t fn = objective;
    /* The solver gets its options and result through these pointers, so a case can null one while
       the locals behind it stay usable. */
    const trust_options_t* popts = &opts;
    trust_result_t res;
    trust_result_t* pres = &res;
    /* Any byte the solver leaves unset keeps this pattern and makes rest_zero false. */
    memset(&res, 0x5a, sizeof res);  /* garbage the solve must overwrite */

    /* Bad scale values also need use_scale and the pointer set, or the vector would not be passed
       at all; "scale_null" sets only the flag. An unknown name raises an R error before the solver
       is called. */
    if (!strcmp(w, "n_negative")) n = -1;
    else if (!strcmp(w, "n_int_min")) n = INT32_MIN;
    else if (!strcmp(w, "fn_null")) fn = NULL;
    else if (!strcmp(w, "options_null")) popts = NULL;
    else if (!strcmp(w, "result_null")) pres = NULL;
    else if (!strcmp(w, "rinit_zero")) opts.rinit = 0.0;
    else if (!strcmp(w, "rinit_negative")) opts.rinit = -1.0;
    else if (!strcmp(w, "rinit_nan")) opts.rinit = NAN;
    else if (!strcmp(w, "rinit_inf")) opts.rinit = INFINITY;
    else if (!strcmp(w, "rmax_zero")) opts.rmax = 0.0;
    else if (!strcmp(w, "rmax_nan")) opts.rmax = NAN;
    else if (!strcmp(w, "scale_null")) opts.use_scale = 1;
    else if (!strcmp(w, "scale_zero")) { opts.use_scale = 1; scale[1] = 0.0; opts.scale = scale; }
    else if (!strcmp(w, "scale_negative")) { opts.use_scale = 1; scale[0] = -1.0; opts.scale = scale; }
    else if (!strcmp(w, "scale_inf")) { opts.use_scale = 1; scale[0] = INFINITY; opts.scale = scale; }
    else if (!strcmp(w, "rinit_subnormal")) opts.rinit = 5e-324;
    else if (!strcmp(w, "rmax_subnormal")) { opts.rinit = 1e-310; opts.rmax = 2e-310; }
    else if (!strcmp(w, "rmax_inf")) opts.rmax = INFINITY;
    else if (!strcmp(w, "scale_huge")) { opts.use_scale = 1; scale[0] = 1e300; opts.scale = scale; }
    else if (!strcmp(w, "scale_tiny")) { opts.use_scale = 1; scale[1] = 1e-300; opts.scale = scale; }
    else if (!strcmp(w, "valid")) { opts.use_scale = 1; opts.scale = scale; }
    else error("unknown case '%s'", w);

    int rc = quorvel_trust_solve_c()(n, x0, fn, &o, popts, pres);

    /* These stay NA for "result_null", where there is no record to inspect. */
    int rest_zero = NA_LOGICAL, status = NA_INTEGER, rn = NA_INTEGER;
    if (pres != NULL) {
        status = res.status;
        rn = res.n;
        trust_result_t zero;
        memset(&zero, 0, sizeof zero);
        /* Copying n and status into the zero record cancels them out of the comparison, so memcmp
           tests just the remaining bytes. */
        zero.n = res.n;
        zero.status = res.status;
        rest_zero = memcmp(&res, &zero, sizeof zero) == 0;
        /* Called for refused runs too; in the "valid" case the record may own arrays. */
        quorvel_trust_result_free()(&res);
    }
    const char* names[] = {"rc", "status", "n", "rest_zero", "calls", ""};
    SEXP out = PROTECT(mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, ScalarInteger(rc));
    SET_VECTOR_ELT(out, 1, ScalarInteger(status));
    SET_VECTOR_ELT(out, 2, ScalarInteger(rn));
    SET_VECTOR_ELT(out, 3, ScalarLogical(rest_zero));
    /* Stays 0 if the arguments were refused before the objective was first evaluated. */
    SET_VECTOR_ELT(out, 4, ScalarInteger(o.calls));
    UNPROTECT(1);
    return out;
}

/* trust_result_free on a null record must return without touching memory;
 * reaching the end is the result. */
SEXP client_trust_free_null(void) {
    quorvel_trust_result_free()(NULL);
    return ScalarLogical(1);
}
