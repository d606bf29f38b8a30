#include "dfo_r.h"

#include <R_ext/Print.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// A function of the base package, found in base itself, never through the
// user's workspace: a global `as.double` must not change what the solver
// sees.  Call under unwind protection (the look-up can raise an R error).
SEXP base_function(const char* name) {
    return Rf_findFun(Rf_install(name), R_BaseEnv);
}

void console_sink(const char* text, void* /* data */) {
    Rprintf("%s", text);
}

// The binding in control's own frame (no inheritance), promises forced, R
// NULL when absent.  Under unwind protection because forcing a promise or
// an active binding runs R code.
SEXP own_binding(SEXP env, SEXP symbol) {
    return Rcpp::unwindProtect([env, symbol]() -> SEXP {
        SEXP value = Rf_findVarInFrame(env, symbol);
        if (value == R_UnboundValue) return R_NilValue;
        if (TYPEOF(value) == PROMSXP) {
            PROTECT(value);
            value = Rf_eval(value, env);
            UNPROTECT(1);
        }
        return value;
    });
}

template <typename T>
T control_value(const Rcpp::Environment& control, const char* name) {
    return Rcpp::as<T>(own_binding(control, Rf_install(name)));
}

// One evaluation of the objective, done entirely with R's API inside
// unwind protection: the argument vector, the call, the evaluation and the
// conversion of the result all allocate, and an R error from any of them
// (running out of memory included) must become an intercepted jump, never
// a jump across the solver's frames.
// The finishing evaluation (`final`) goes through the watch's handler and
// reports a caught failure in `failed`.
struct ObjectiveCall {
    SEXP fn;
    int n;
    const double* x;
    double value;
    const FinalCallWatch* final = nullptr;
    bool failed = false;
};

SEXP evaluate_objective(void* data) {
    ObjectiveCall* c = static_cast<ObjectiveCall*>(data);
    SEXP x = PROTECT(Rf_allocVector(REALSXP, c->n));
    if (c->n > 0) std::memcpy(REAL(x), c->x, sizeof(double) * static_cast<size_t>(c->n));
    SEXP call = PROTECT(Rf_lang2(c->fn, x));
    if (c->final != nullptr) call = final_call_wrap(call);
    PROTECT(call);
    SEXP value = PROTECT(Rf_eval(call, R_GlobalEnv));
    if (c->final != nullptr && c->final->failed(value)) {
        c->failed = true;
        UNPROTECT(4);
        return R_NilValue;
    }
    if (!Rf_isNumeric(value) && !Rf_isLogical(value)) {
        SEXP convert = PROTECT(Rf_lang2(base_function("as.double"), value));
        value = Rf_eval(convert, R_GlobalEnv);
        UNPROTECT(1);
    }
    PROTECT(value);
    c->value = Rf_asReal(value);
    UNPROTECT(5);
    return R_NilValue;
}

}  // namespace

int dfo_r_calfun(int n, const double* x, double* f, void* context_ptr) {
    DfoCallbackContext* context = static_cast<DfoCallbackContext*>(context_ptr);
    try {
        const int type = TYPEOF(context->fn);
        if (type != CLOSXP && type != SPECIALSXP && type != BUILTINSXP)
            throw Rcpp::not_compatible(
                "Cannot convert object to a function: [type=%s; target=CLOSXP, SPECIALSXP, or "
                "BUILTINSXP].",
                Rf_type2char(static_cast<SEXPTYPE>(type)));
        ObjectiveCall call{context->fn, n, x, 0.0};
        if (context->watch.begin(x, n)) call.final = &context->watch;
        Rcpp::unwindProtect(&evaluate_objective, &call);
        if (call.failed) {
            context->final_failed = true;
            return -1;
        }
        *f = call.value;
        if (context->watch.active() && call.value < context->best_value) {
            context->best_value = call.value;  // NaN fails the test
            context->best_point = context->watch.last_point();
        }
        return 0;
    } catch (...) {
        context->failure.capture();
        return -1;
    }
}

SEXP dfo_r_guard(const Rcpp::Environment& control) {
    SEXP guard = own_binding(control, Rf_install("guard"));
    return Rf_isEnvironment(guard) ? guard : R_NilValue;
}

namespace {

struct EnvironmentConversion {
    SEXP object;
};

SEXP as_environment(void* data) {
    SEXP object = static_cast<EnvironmentConversion*>(data)->object;
    SEXP call = PROTECT(Rf_lang2(base_function("as.environment"), object));
    SEXP env = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    return env;
}

}  // namespace

Rcpp::Environment dfo_r_control_environment(SEXP control) {
    if (Rf_isEnvironment(control)) return Rcpp::Environment(control);
    EnvironmentConversion conversion{control};
    Rcpp::RObject env(Rcpp::unwindProtect(&as_environment, &conversion));
    // as.environment() hands some objects back unconverted (a matrix comes
    // back as a list); the bindings would then be read from a non-environment.
    if (!Rf_isEnvironment(env))
        throw Rcpp::not_compatible("Cannot convert object to an environment: [type=%s; target=ENVSXP].",
                                   Rf_type2char(TYPEOF(control)));
    return Rcpp::Environment(env);
}

dfo_options_t dfo_r_read_control(const Rcpp::Environment& control) {
    dfo_options_t opts;
    opts.npt = control_value<int>(control, "npt");
    opts.rhobeg = control_value<double>(control, "rhobeg");
    opts.rhoend = control_value<double>(control, "rhoend");
    opts.iprint = control_value<int>(control, "iprint");
    opts.maxfun = control_value<int>(control, "maxfun");
    opts.print_fn = console_sink;
    opts.print_data = nullptr;
    return opts;
}

namespace {

// The run's R list, built before the record is freed (on every path).  par
// is NULL when the record has no point; final_failed is present only when
// the finishing evaluation failed after the run was over.
Rcpp::List result_list(dfo_result_t& result, int n, double fval, bool final_failed,
                       const char* solver_class) {
    Rcpp::List out;
    try {
        Rcpp::RObject par;
        if (result.par != nullptr) par = Rcpp::NumericVector(result.par, result.par + n);
        out = final_failed
                  ? Rcpp::List::create(Rcpp::Named("par") = par, Rcpp::Named("fval") = fval,
                                       Rcpp::Named("feval") = result.feval,
                                       Rcpp::Named("ierr") = result.ierr,
                                       Rcpp::Named("final_failed") = true)
                  : Rcpp::List::create(Rcpp::Named("par") = par, Rcpp::Named("fval") = fval,
                                       Rcpp::Named("feval") = result.feval,
                                       Rcpp::Named("ierr") = result.ierr);
    } catch (...) {
        dfo_result_free(&result);
        throw;
    }
    dfo_result_free(&result);
    out.attr("class") = Rcpp::CharacterVector::create(solver_class, "dfo");
    return out;
}

}  // namespace

Rcpp::List dfo_r_finish(DfoCallbackContext& context, dfo_result_t& result, int n,
                        const char* solver_class) {
    if (context.final_failed && !context.failure.captured()) {
        // The run is over; only the finishing evaluation failed.  (A point
        // evaluated twice during a run that then failed there leaves no
        // answer: par is R NULL and R raises the condition.)
        double fval = NA_REAL;
        if (result.par != nullptr && point_hash(result.par, n) == context.best_point &&
            std::isfinite(context.best_value))
            fval = context.best_value;
        return result_list(result, n, fval, true, solver_class);
    }
    if (context.failure.captured()) {
        dfo_result_free(&result);
        context.failure.rethrow();
    }
    const int status = result.status;
    if (status == DFO_NONFINITE_X) {
        dfo_result_free(&result);
        Rcpp::stop("non-finite x values not allowed in calfun");
    }
    if (status < 0 || result.par == nullptr) {
        dfo_result_free(&result);
        Rcpp::stop("dfo solver failed with internal error code %d", status);
    }
    return result_list(result, n, result.fval, false, solver_class);
}
