// R binding of the Steihaug-Toint solver: reads the control list, runs
// what steihaug_solve_c runs (with an interrupt poll, r_interrupt.h) with
// callbacks that evaluate the user's R functions, and turns the record into
// the result list.  A failure inside a callback is
// captured there (callback_error.h) and replayed once the solver has
// returned and its record is freed.
#include "../steihaug/steihaug_core.h"
#include "Quorvel.h"
#include "callback_error.h"
#include "r_interrupt.h"
#include "routines.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

namespace {

// Passed to both callbacks as `user`.  The R objects are borrowed from the
// .Call arguments, which outlive the run.
struct SteihaugCallbackContext {
    SEXP fn;
    SEXP gr;
    SEXP hess;
    SEXP hessvec;
    RCallbackError failure;
};

SEXP evaluate1(SEXP function, SEXP arg) {
    Rcpp::Shield<SEXP> call(Rf_lang2(function, arg));
    return r_callback_eval(call);
}

SEXP evaluate2(SEXP function, SEXP arg1, SEXP arg2) {
    Rcpp::Shield<SEXP> call(Rf_lang3(function, arg1, arg2));
    return r_callback_eval(call);
}

// Copies a numeric result of length n (checked by the caller) as doubles.
void copy_numeric(SEXP value, double* out, int32_t n) {
    Rcpp::NumericVector values(value);
    std::copy(values.begin(), values.begin() + n, out);
}

// steihaug_fn_t over the R functions fn, gr and hess; follows the callback
// contract of callback_error.h.
int32_t r_objective(int32_t n, const double* x, double* f, double* g, double* H, void* user) {
    SteihaugCallbackContext* context = static_cast<SteihaugCallbackContext*>(user);
    try {
        Rcpp::NumericVector xr(x, x + n);
        if (f != nullptr) {
            Rcpp::RObject value(evaluate1(context->fn, xr));
            if (!Rf_isNumeric(value) || Rf_xlength(value) != 1)
                throw Rcpp::exception("'fn' must return a single numeric value", false);
            *f = Rf_asReal(value);
        }
        if (g != nullptr) {
            Rcpp::RObject value(evaluate1(context->gr, xr));
            if (!Rf_isNumeric(value) || Rf_xlength(value) != n)
                throw Rcpp::exception(
                    tfm::format("'%s' must return a numeric of length %d", "gr", n).c_str(),
                    false);
            copy_numeric(value, g, n);
        }
        if (H != nullptr) {
            Rcpp::Function hess(context->hess);
            Rcpp::RObject value(evaluate1(hess, xr));
            // A character or list "matrix" is not a Hessian either.
            if (!Rf_isMatrix(value) || !Rf_isNumeric(value) || Rf_nrows(value) != n ||
                Rf_ncols(value) != n)
                throw Rcpp::exception(
                    tfm::format("'hess' must return a %d by %d numeric matrix", n, n).c_str(),
                    false);
            Rcpp::NumericMatrix m(value);
            // Element (i, j) goes to H[i*n + j], the order the solver
            // multiplies with, so a non-symmetric matrix acts as written.
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    H[static_cast<std::size_t>(i) * n + j] = m(i, j);
        }
        return 0;
    } catch (...) {
        context->failure.capture();
        return -1;
    }
}

// steihaug_hessvec_t over the R function hessvec(x, v).
int32_t r_hessvec(int32_t n, const double* x, const double* v, double* Hv, void* user) {
    SteihaugCallbackContext* context = static_cast<SteihaugCallbackContext*>(user);
    try {
        Rcpp::NumericVector xr(x, x + n);
        Rcpp::NumericVector vr(v, v + n);
        Rcpp::Function hessvec(context->hessvec);
        Rcpp::RObject value(evaluate2(hessvec, xr, vr));
        if (!Rf_isNumeric(value) || Rf_xlength(value) != n)
            throw Rcpp::exception(
                tfm::format("'%s' must return a numeric of length %d", "hessvec", n).c_str(),
                false);
        copy_numeric(value, Hv, n);
        return 0;
    } catch (...) {
        context->failure.capture();
        return -1;
    }
}

// An evaluation limit given as a double: NULL means no limit, the value is
// truncated toward zero.  NaN (NA from R) also means no limit, and values
// beyond the int64 range saturate, because converting those to an integer
// would be undefined.
int64_t evaluation_limit(SEXP value) {
    if (Rf_isNull(value)) return -1;
    const double limit = std::trunc(Rcpp::as<double>(value));
    if (std::isnan(limit)) return -1;
    if (limit >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (limit < -9223372036854775807.0) return -1;
    return static_cast<int64_t>(limit);
}

// An optional tolerance: NULL switches it off.
double tolerance(SEXP value) {
    return Rf_isNull(value) ? -1.0 : Rcpp::as<double>(value);
}

// Every key must be present; they are read in this fixed order so that the
// first problem reported does not depend on the list's own order.
steihaug_options_t read_control(Rcpp::List& control) {
    steihaug_options_t opts;
    opts.rinit = Rcpp::as<double>(control["rinit"]);
    opts.rmax = Rcpp::as<double>(control["rmax"]);
    opts.eta = Rcpp::as<double>(control["eta"]);
    opts.maxInner = Rcpp::as<int>(control["maxInner"]);
    opts.cgMaxit = Rcpp::as<int>(control["cgMaxit"]);
    opts.kappa = Rcpp::as<double>(control["kappa"]);
    opts.theta = Rcpp::as<double>(control["theta"]);
    opts.maxit = Rcpp::as<int>(control["maxit"]);
    SEXP max_cost_evals = control["maxCostEvals"];
    SEXP max_grad_evals = control["maxGradEvals"];
    SEXP target_cost = control["targetCost"];
    opts.maxCostEvals = evaluation_limit(max_cost_evals);
    opts.maxGradEvals = evaluation_limit(max_grad_evals);
    opts.hasTargetCost = Rf_isNull(target_cost) ? 0 : 1;
    opts.targetCost = Rf_isNull(target_cost) ? 0.0 : Rcpp::as<double>(target_cost);
    opts.gradTol = tolerance(control["gradTol"]);
    opts.relGradTol = tolerance(control["relGradTol"]);
    opts.stepTol = tolerance(control["stepTol"]);
    opts.relStepTol = tolerance(control["relStepTol"]);
    opts.costTol = tolerance(control["costTol"]);
    opts.relCostTol = tolerance(control["relCostTol"]);
    opts.trace = Rcpp::as<bool>(control["trace"]) ? 1 : 0;
    return opts;
}

const char* const status_words[] = {"MaxIter",
                                    "MaxCostEvals",
                                    "MaxGradientEvals",
                                    "TargetCost",
                                    "GradientTolerance",
                                    "RelativeGradientTolerance",
                                    "ParamTolerance",
                                    "RelativeParamTolerance",
                                    "CostTolerance",
                                    "RelativeCostTolerance",
                                    "SolverConverged",
                                    "SolverFailed"};

// Frees the record however the binding is left.
struct ResultGuard {
    steihaug_result_t* result;
    ~ResultGuard() { steihaug_result_free(result); }
};

// The data frame is assembled here rather than by Rcpp's DataFrame, which
// converts through `as.data.frame` looked up from the user's workspace.
Rcpp::List trace_frame(const steihaug_result_t& r) {
    const int len = r.trace_len;
    Rcpp::List frame = Rcpp::List::create(
        Rcpp::Named("iter") = Rcpp::IntegerVector(r.trace_iter, r.trace_iter + len),
        Rcpp::Named("radius") = Rcpp::NumericVector(r.trace_radius, r.trace_radius + len),
        Rcpp::Named("value") = Rcpp::NumericVector(r.trace_value, r.trace_value + len),
        Rcpp::Named("gradnorm") = Rcpp::NumericVector(r.trace_gradnorm, r.trace_gradnorm + len),
        Rcpp::Named("trialValue") =
            Rcpp::NumericVector(r.trace_trialValue, r.trace_trialValue + len),
        Rcpp::Named("preddiff") = Rcpp::NumericVector(r.trace_preddiff, r.trace_preddiff + len),
        Rcpp::Named("rho") = Rcpp::NumericVector(r.trace_rho, r.trace_rho + len),
        Rcpp::Named("stepnorm") = Rcpp::NumericVector(r.trace_stepnorm, r.trace_stepnorm + len),
        Rcpp::Named("accept") = Rcpp::LogicalVector(r.trace_accept, r.trace_accept + len),
        Rcpp::Named("hitBoundary") =
            Rcpp::LogicalVector(r.trace_hitBoundary, r.trace_hitBoundary + len),
        Rcpp::Named("cgIter") = Rcpp::IntegerVector(r.trace_cgIter, r.trace_cgIter + len));
    // Compact row names c(NA, -len), as data.frame() itself stores 1:len.
    frame.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -len);
    frame.attr("class") = "data.frame";
    return frame;
}

SEXP as_list(void* object) {
    SEXP call = PROTECT(Rf_lang2(Rf_findFun(Rf_install("as.list"), R_BaseEnv),
                                 static_cast<SEXP>(object)));
    SEXP list = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    return list;
}

// The control argument as a list: a list as it is, anything else through
// base's as.list() (found in base, never in the user's workspace).
Rcpp::List control_list(SEXP control) {
    if (TYPEOF(control) == VECSXP) return Rcpp::List(control);
    Rcpp::RObject list(Rcpp::unwindProtect(&as_list, static_cast<void*>(control)));
    if (TYPEOF(list) != VECSXP)
        throw Rcpp::not_compatible("Could not convert using R function: %s.", "as.list");
    return Rcpp::List(list);
}

Rcpp::List result_list(const steihaug_result_t& r, bool tracing) {
    const int n = r.n;
    Rcpp::NumericVector counts = Rcpp::NumericVector::create(
        Rcpp::Named("fn") = static_cast<double>(r.count_fn),
        Rcpp::Named("gr") = static_cast<double>(r.count_gr),
        Rcpp::Named("hess") = static_cast<double>(r.count_hess),
        Rcpp::Named("hessvec") = static_cast<double>(r.count_hessvec));
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("par") = Rcpp::NumericVector(r.par, r.par + n),
        Rcpp::Named("value") = r.value,
        Rcpp::Named("gradient") = Rcpp::NumericVector(r.gradient, r.gradient + n),
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("converged") = r.converged != 0,
        Rcpp::Named("status") = r.status, Rcpp::Named("message") = status_words[r.status],
        Rcpp::Named("radius") = r.radius, Rcpp::Named("counts") = counts);
    if (tracing) out.push_back(trace_frame(r), "trace");
    return out;
}

// The control list's element `name`, or R NULL when it has none.
SEXP optional_element(const Rcpp::List& control, const char* name) {
    SEXP names = Rf_getAttrib(control, R_NamesSymbol);
    if (names == R_NilValue) return R_NilValue;
    for (R_xlen_t k = 0; k < Rf_xlength(control); ++k)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(control, k);
    return R_NilValue;
}

// A run that a callback's failure ended keeps its trace so far as `trace`
// in the environment given as control's optional element "stopped", so
// that R code that takes the failure over can return the path up to it.
// Allocates: the caller is on R's thread, with no jump pending.
void keep_stopped_trace(const Rcpp::List& control, const steihaug_result_t& result,
                        bool tracing) {
    SEXP stopped = optional_element(control, "stopped");
    if (!tracing || !Rf_isEnvironment(stopped) || result.trace_iter == nullptr) return;
    Rcpp::List frame(trace_frame(result));
    Rf_defineVar(Rf_install("trace"), frame, stopped);
}

}  // namespace

Rcpp::List steihaug_solve_r(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr,
                            Rcpp::RObject hess, Rcpp::RObject hessvec, Rcpp::RObject control_arg) {
    const int32_t n = static_cast<int32_t>(par.size());
    Rcpp::List control = control_list(control_arg);
    const steihaug_options_t opts = read_control(control);
    SteihaugCallbackContext context{fn, gr, hess, hessvec, RCallbackError()};
    steihaug_result_t result;
    const bool product_mode = !Rf_isNull(hessvec);
    RInterruptPoll interrupt;
    bool interrupted = false;
    steihaug::solve_with_poll(n, par.begin(), r_objective, product_mode ? r_hessvec : nullptr,
                              &context, &opts, &result, &interrupt, &interrupted);
    ResultGuard guard{&result};
    if (interrupted) {
        steihaug_result_free(&result);
        interrupt.raise();
    }

    // A failure inside a callback outranks whatever status the solver set.
    if (context.failure.captured()) {
        keep_stopped_trace(control, result, opts.trace != 0);
        steihaug_result_free(&result);
        context.failure.rethrow();
    }
    const int32_t status = result.status;
    if (status == STEIHAUG_INVALID_ARGUMENTS) Rcpp::stop("invalid steihaug() control settings");
    if (status < 0 || status > STEIHAUG_SOLVER_FAILED || result.par == nullptr)
        Rcpp::stop("steihaug solver failed with internal error code %d", status);
    return result_list(result, opts.trace != 0);
}
