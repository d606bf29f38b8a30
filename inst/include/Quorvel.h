/*
 * Quorvel: the native interface of the package's minimisers.
 *
 * Other packages reach these functions at run time, never by linking:
 * put `LinkingTo: Quorvel` in DESCRIPTION, include this header, and fetch
 * each entry point with R_GetCCallable("Quorvel", "<name>") (the seven
 * registered names are listed below), or take the external pointers that
 * Quorvel:::trust_ptr() returns.  The `*_fn` pointer types name what
 * R_GetCCallable hands back; quorvel_callable.h wraps the look-up.
 *
 * Contract shared by all three families:
 *  - the caller owns every result record; the solve function zeroes it on
 *    entry (a record that still owns arrays must be freed first) and fills
 *    it with malloc() blocks that only the matching *_result_free releases;
 *    *_result_free zeroes the record, so calling it twice is harmless;
 *  - the return value is also stored in the record's `status`; no C++
 *    exception and no R error ever leaves an entry point;
 *  - callbacks take the problem size first and the caller's `user`
 *    pointer last, run on the calling thread, report failure with a
 *    negative return value, and find their output buffers zero-filled;
 *  - no entry point keeps global state, so separate runs may proceed on
 *    separate threads, provided the callbacks are thread-safe.
 *
 * Threads.  A native caller may run separate solves at the same time on
 * separate threads of its own (any threading library), each with its own
 * options, result record and `user` data: nothing is shared between calls
 * and nothing is locked.  Only the callbacks decide whether that is safe,
 * so they must not call R (R is single-threaded) and must guard any state
 * they share.  R_GetCCallable itself is an R call: look the entry points up
 * on R's main thread first, then hand the pointers to the threads.
 * tests/client runs every solver from two threads at once and compares the
 * answers with a run on the main thread; bench/threads.R times it.  The R
 * function multistart() parallelises with separate processes instead,
 * through the future framework, and adds no state here.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Exact trust-region minimiser (value, gradient, Hessian)             */
/* ------------------------------------------------------------------ */

/* Writes f(x) into *value, the gradient into gradient[0..n-1] and the
 * Hessian into hessian[i + j*n] (column-major).  Return < 0: failed;
 * exactly 1: only *value is meaningful (accepted only for an infinite
 * value marking an infeasible point); 0 or >= 2: all three are filled. */
typedef int (*trust_objfun_t)(int n, const double* x, double* value,
                              double* gradient, double* hessian, void* user);

typedef struct trust_options_t {
    double rinit;          /* initial radius                                  */
    double rmax;           /* cap on radius expansion                         */
    int32_t use_scale;     /* nonzero: scale coordinates by `scale`           */
    const double* scale;   /* n positive finite factors, when use_scale       */
    int32_t max_iter;      /* iteration limit                                 */
    double value_tol;      /* stop when |actual change| < value_tol           */
    double pred_tol;       /* stop when |predicted change| < pred_tol         */
    int32_t find_minimum;  /* nonzero minimise, zero maximise                 */
    int32_t record_path;   /* nonzero: fill the ten path arrays               */
} trust_options_t;

typedef struct trust_result_t {
    int32_t n;
    int32_t status;        /* TRUST_* code below, also the return value       */
    int32_t converged;
    int32_t iterations;
    double value;
    double* gradient;      /* n                                               */
    double* hessian;       /* n*n, column-major                               */
    double* argument;      /* n                                               */
    int32_t n_argpath;
    int32_t n_argtry;
    double* argpath;       /* n_argpath * n, point after point                */
    double* argtry;        /* n_argtry * n, point after point                 */
    int32_t* steptype;     /* 0 Newton, 1 easy-easy, 2 hard-easy, 3 hard-hard */
    int32_t* accept;
    double* r;
    double* rho;
    double* valpath;
    double* valtry;
    double* preddiff;      /* in the caller's sign                            */
    double* stepnorm;
} trust_result_t;

enum {
    TRUST_OK = 0,                  /* finished: converged = 1 by the
                                      termination test, at a point whose
                                      scaled gradient norm is at most
                                      1e-4 max(1, |value|); converged = 0 and
                                      iterations = max_iter at the limit;
                                      converged = 0 and iterations < max_iter
                                      when no progress was possible (the
                                      region collapsed below the rounding of
                                      the point, or the scaled model
                                      overflowed) with the gradient not
                                      small                                  */
    TRUST_FAILED_AT_START = 1,     /* callback failed at the start point      */
    TRUST_FAILED_AT_TRIAL = 2,     /* callback failed at a trial point        */
    TRUST_FAILED_AT_FINAL = 3,     /* callback failed in the final evaluation */
    TRUST_INVALID_OUTPUT = -2,     /* NaN value, wrong-direction infinity, or
                                      finite value without finite derivatives */
    TRUST_INFEASIBLE_START = -3,   /* start value not finite                  */
    TRUST_OUT_OF_MEMORY = -4,
    TRUST_INVALID_ARGUMENTS = -5,  /* n < 0; null fn, options or result (the
                                      last only returned); rinit or rmax not
                                      a normal positive finite double (at
                                      least DBL_MIN); use_scale without n
                                      factors in [1e-150, 1e150]             */
    TRUST_INTERNAL_ERROR = -99
};

int trust_solve_c(int n, const double* x0, trust_objfun_t fn, void* user,
                  const trust_options_t* options, trust_result_t* result);
/* Both ignore a null record. */
void trust_result_zero(trust_result_t* result);
void trust_result_free(trust_result_t* result);
/* Two-variable Rosenbrock function as a trust_objfun_t (returns -1 if n != 2). */
int trust_test_rosenbrock(int n, const double* x, double* value,
                          double* gradient, double* hessian, void* user);

/* ------------------------------------------------------------------ */
/* Steihaug-Toint truncated-CG trust-region minimiser                  */
/* ------------------------------------------------------------------ */

/* Asked for one of: f and g together, H alone, f alone, g alone (the
 * others are null).  H is read row-major: (Hv)[i] = sum_j H[i*n+j] v[j]. */
typedef int32_t (*steihaug_fn_t)(int32_t n, const double* x, double* f,
                                 double* g, double* H, void* user);
/* Writes H(x) v into Hv. */
typedef int32_t (*steihaug_hessvec_t)(int32_t n, const double* x,
                                      const double* v, double* Hv, void* user);

/* Every field must be set; negative tolerances and limits switch a test off. */
typedef struct steihaug_options_t {
    double rinit;          /* > 0                                             */
    double rmax;           /* > 0                                             */
    double eta;            /* 0 <= eta < 0.25                                 */
    int32_t maxInner;      /* > 0 trials per outer iteration                  */
    int32_t cgMaxit;       /* >= 0, 0 means n                                 */
    double kappa;          /* 0 <= kappa < 1                                  */
    double theta;          /* >= 0                                            */
    int32_t maxit;         /* >= 0                                            */
    int64_t maxCostEvals;
    int64_t maxGradEvals;
    int32_t hasTargetCost;
    double targetCost;
    double gradTol;
    double relGradTol;
    double stepTol;
    double relStepTol;
    double costTol;
    double relCostTol;
    int32_t trace;
} steihaug_options_t;

typedef struct steihaug_result_t {
    int32_t n;
    int32_t status;        /* STEIHAUG_* code below, also the return value    */
    int32_t converged;
    int32_t iterations;
    double value;
    double* par;
    double* gradient;
    double radius;
    int64_t count_fn;
    int64_t count_gr;
    int64_t count_hess;
    int64_t count_hessvec;
    int32_t trace_len;
    int32_t* trace_iter;
    double* trace_radius;
    double* trace_value;
    double* trace_gradnorm;
    double* trace_trialValue;
    double* trace_preddiff;
    double* trace_rho;
    double* trace_stepnorm;
    int32_t* trace_accept;
    int32_t* trace_hitBoundary;
    int32_t* trace_cgIter;
} steihaug_result_t;

enum {
    STEIHAUG_INTERNAL_ERROR = -99,
    STEIHAUG_OUT_OF_MEMORY = -4,
    STEIHAUG_INVALID_ARGUMENTS = -3,
    STEIHAUG_HESSVEC_FAILED = -2,
    STEIHAUG_FN_FAILED = -1,
    STEIHAUG_MAX_ITER = 0,
    STEIHAUG_MAX_COST_EVALS = 1,
    STEIHAUG_MAX_GRADIENT_EVALS = 2,
    STEIHAUG_TARGET_COST = 3,
    STEIHAUG_GRADIENT_TOLERANCE = 4,
    STEIHAUG_RELATIVE_GRADIENT_TOLERANCE = 5,
    STEIHAUG_PARAM_TOLERANCE = 6,
    STEIHAUG_RELATIVE_PARAM_TOLERANCE = 7,
    STEIHAUG_COST_TOLERANCE = 8,
    STEIHAUG_RELATIVE_COST_TOLERANCE = 9,
    STEIHAUG_SOLVER_CONVERGED = 10,
    STEIHAUG_SOLVER_FAILED = 11   /* the model or the point reached is not finite */
};

int32_t steihaug_solve_c(int32_t n, const double* x0, steihaug_fn_t fn,
                         steihaug_hessvec_t hessvec, void* user,
                         const steihaug_options_t* opts,
                         steihaug_result_t* result);
void steihaug_result_zero(steihaug_result_t* result);
void steihaug_result_free(steihaug_result_t* result);

/* ------------------------------------------------------------------ */
/* Derivative-free minimisers: BOBYQA (bounds) and NEWUOA              */
/* ------------------------------------------------------------------ */

/* Stores F(x) in *f (preset to 0.0); negative return aborts the run.  A
   NaN or infinite *f (either sign) marks a point where F cannot be used:
   after the start the run keeps it out of its model, steps back and goes
   on; a non-finite start value, or such values stopping the run's
   progress, end it with DFO_NONFINITE_VALUES. */
typedef int (*dfo_calfun_t)(int n, const double* x, double* f, void* user);
/* Receives one NUL-terminated piece of trace text. */
typedef void (*dfo_print_t)(const char* text, void* data);

typedef struct dfo_options_t {
    int npt;               /* n+2 <= npt <= (n+1)(n+2)/2                      */
    double rhobeg;         /* > 0, initial trust-region radius                */
    double rhoend;         /* > 0, final trust-region radius                  */
    int iprint;            /* 0 silent, 1 final, 2 + each rho, 3 + each eval  */
    int maxfun;            /* evaluation budget                               */
    dfo_print_t print_fn;  /* trace sink, may be null                         */
    void* print_data;
} dfo_options_t;

typedef struct dfo_result_t {
    int n;
    int status;            /* DFO_* code below, also the return value         */
    int ierr;              /* raw exit code of the core                       */
    int feval;             /* evaluations made by the solver                  */
    double fval;           /* value at par from one extra evaluation (status  */
                           /* 6: the value found at par, no extra call)      */
    double* par;
} dfo_result_t;

enum {
    DFO_OK = 0,                 /* rho reached rhoend (ierr 0)                */
    DFO_MAXFUN = 1,             /* budget used up (ierr 390)                  */
    DFO_BAD_NPT = 2,            /* npt out of range (ierr 10)                 */
    DFO_NO_MODEL_REDUCTION = 3, /* ierr 430 (BOBYQA), 3701 (NEWUOA)           */
    DFO_BOUNDS_TOO_CLOSE = 4,   /* upper - lower < 2 rhobeg (ierr 20)         */
    DFO_DENOMINATOR = 5,        /* cancellation, rescue not allowed (ierr 320)*/
    DFO_NONFINITE_VALUES = 6,   /* non-finite values of f stopped the run     */
                                /* (ierr 450): fval is the least finite value */
                                /* found, at par, with no further call        */
    DFO_CALFUN_FAILED = -1,
    DFO_NONFINITE_X = -2,
    DFO_INVALID_ARGUMENTS = -3,
    DFO_OUT_OF_MEMORY = -4,
    DFO_INTERNAL_ERROR = -99
};

/* lower/upper may be null (minus/plus infinity); opts may be null (defaults). */
int bobyqa_solve_c(int n, const double* x0, const double* lower,
                   const double* upper, dfo_calfun_t calfun, void* user,
                   const dfo_options_t* opts, dfo_result_t* result);
int newuoa_solve_c(int n, const double* x0, dfo_calfun_t calfun, void* user,
                   const dfo_options_t* opts, dfo_result_t* result);
void dfo_result_zero(dfo_result_t* result);
void dfo_result_free(dfo_result_t* result);

/* ------------------------------------------------------------------ */
/* Pointer types of the seven registered C-callables                   */
/* ------------------------------------------------------------------ */

typedef int (*trust_solve_c_fn)(int, const double*, trust_objfun_t, void*,
                                const trust_options_t*, trust_result_t*);
typedef void (*trust_result_free_fn)(trust_result_t*);
typedef int (*bobyqa_solve_c_fn)(int, const double*, const double*,
                                 const double*, dfo_calfun_t, void*,
                                 const dfo_options_t*, dfo_result_t*);
typedef int (*newuoa_solve_c_fn)(int, const double*, dfo_calfun_t, void*,
                                 const dfo_options_t*, dfo_result_t*);
typedef void (*dfo_result_free_fn)(dfo_result_t*);
typedef int32_t (*steihaug_solve_c_fn)(int32_t, const double*, steihaug_fn_t,
                                       steihaug_hessvec_t, void*,
                                       const steihaug_options_t*,
                                       steihaug_result_t*);
typedef void (*steihaug_result_free_fn)(steihaug_result_t*);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
