// The trust-region minimiser run on an R objective, and the R lists it
// returns.  Two routines: the native interface's, whose caller decides what
// a failing objective means (a "try-error" from the caller is not an R error
// here: the run's failure list carries the error object, so the user keeps
// the point where it happened); and trust_region()'s own, whose evaluator
// applies the user-level policy natively and whose list is already in the
// shape, sign and names of the user's result.
#include "../trust/trust_core.h"

#include "observer_r.h"
#include "r_interrupt.h"
#include "routines.h"
#include "trust_evaluator_r.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Makes a named R list, element by element in order, for at most
// `capacity` elements; the list itself protects what is put in it.
class NamedList {
public:
    explicit NamedList(R_xlen_t capacity)
        : list_(Rf_allocVector(VECSXP, capacity)), names_(Rf_allocVector(STRSXP, capacity)) {}

    void add(const char* name, SEXP value) {
        if (count_ == Rf_xlength(list_)) throw std::logic_error("NamedList: capacity exceeded");
        SET_VECTOR_ELT(list_, count_, value);
        SET_STRING_ELT(names_, count_, Rf_mkChar(name));
        ++count_;
    }

    SEXP build() {
        if (count_ < Rf_xlength(list_)) {
            list_ = Rf_xlengthgets(list_, count_);
            names_ = Rf_xlengthgets(names_, count_);
        }
        Rf_setAttrib(list_, R_NamesSymbol, names_);
        return list_;
    }

private:
    Rcpp::RObject list_;
    Rcpp::RObject names_;
    R_xlen_t count_ = 0;
};

Rcpp::NumericVector numeric_vector(const arma::Col<double>& v) {
    return Rcpp::NumericVector(v.begin(), v.end());
}

Rcpp::NumericVector numeric_vector(const std::vector<double>& v) {
    return Rcpp::NumericVector(v.begin(), v.end());
}

// One row per recorded point, one column per coordinate.
SEXP points_matrix(const TrustPointSequence& points, int n) {
    const size_t rows = points.size();
    SEXP m = Rf_allocMatrix(REALSXP, static_cast<int>(rows), n);
    const double* from = points.data();
    double* to = REAL(m);
    for (size_t k = 0; k < rows; ++k)
        for (int j = 0; j < n; ++j) to[k + rows * static_cast<size_t>(j)] = from[k * n + j];
    return m;
}

// How each recorded step was computed: "eigen" (eigen-decomposition) or
// "cholesky" (the Newton step, or a boundary step from factorisations of
// the shifted Hessian).
SEXP step_solvers(const TrustRunResult& run) {
    const R_xlen_t ntry = static_cast<R_xlen_t>(run.eigen_step.size());
    Rcpp::Shield<SEXP> out(Rf_allocVector(STRSXP, ntry));
    Rcpp::Shield<SEXP> eigen(Rf_mkChar("eigen"));
    Rcpp::Shield<SEXP> cholesky(Rf_mkChar("cholesky"));
    for (R_xlen_t k = 0; k < ntry; ++k)
        SET_STRING_ELT(out, k, run.eigen_step[static_cast<size_t>(k)] ? eigen : cholesky);
    return out;
}

// The ten per-iteration sequences, in the order users index them.  The
// predicted changes stay in the engine's minimisation sign.
void add_path(NamedList& out, const TrustRunResult& run, int n) {
    const size_t ntry = run.argtry.size();
    Rcpp::CharacterVector steptype(ntry);
    Rcpp::LogicalVector accept(ntry);
    for (size_t k = 0; k < ntry; ++k) {
        steptype[k] = trust_steptype_names[run.steptype[k]];
        accept[k] = run.accept[k] != 0;
    }
    out.add("argpath", points_matrix(run.argpath, n));
    out.add("argtry", points_matrix(run.argtry, n));
    out.add("steptype", steptype);
    out.add("accept", accept);
    out.add("r", numeric_vector(run.r));
    out.add("rho", numeric_vector(run.rho));
    out.add("valpath", numeric_vector(run.valpath));
    out.add("valtry", numeric_vector(run.valtry));
    out.add("preddiff", numeric_vector(run.preddiff));
    out.add("stepnorm", numeric_vector(run.stepnorm));
}

// Rf_warning jumps when warnings are errors (options(warn = 2)) or a
// handler exits; under unwind protection that jump becomes an exception,
// so the run's objects are released before R continues it.
void warn(const std::string& text) {
    Rcpp::unwindProtect([&text]() -> SEXP {
        Rcpp::warning(text);
        return R_NilValue;
    });
}

// The run's scale factors, or null for an unscaled run.
const arma::Col<double>* scale_factors(const Rcpp::Nullable<Rcpp::NumericVector>& scale,
                                       arma::Col<double>& storage) {
    if (scale.isNull()) return nullptr;
    const Rcpp::NumericVector s(scale.get());
    storage = arma::Col<double>(s.begin(), static_cast<arma::uword>(s.size()));
    return &storage;
}

}  // namespace

Rcpp::List trust_solve_r(Rcpp::Function objfun, Rcpp::Function objfun_caller,
                         Rcpp::NumericVector parinit, double rinit, double rmax,
                         Rcpp::Nullable<Rcpp::NumericVector> scale, int max_iter,
                         double value_tol, double pred_tol, bool find_minimum,
                         bool record_path, TrustInitialRadius initial) {
    const int n = static_cast<int>(parinit.size());
    const arma::Col<double> start(parinit.begin(), static_cast<arma::uword>(n));

    arma::Col<double> scale_storage;
    const arma::Col<double>* scale_ptr = scale_factors(scale, scale_storage);

    RObjfunEvaluator evaluator(objfun_caller, objfun, n, find_minimum);
    RInterruptPoll interrupt;
    const TrustRunResult run =
        trust_core_run(evaluator, start, rinit, rmax, scale_ptr, max_iter, value_tol, pred_tol,
                       find_minimum, record_path, nullptr,
                       static_cast<RObjfunEvaluator*>(nullptr), initial, &interrupt);
    if (run.ending == TrustEnding::interrupted) interrupt.raise();

    // Armadillo stays silent inside the engine; the one report of an
    // asymmetric Hessian is made here, on R's thread, once per run.
    if (run.hessian_symmetrised)
        warn("the Hessian is not symmetric; its symmetric part (H + t(H))/2 was used");

    NamedList out(16);
    if (!run.error) {
        Rcpp::NumericMatrix hessian(static_cast<int>(run.hessian.n_rows),
                                    static_cast<int>(run.hessian.n_cols), run.hessian.begin());
        out.add("value", Rcpp::wrap(run.value));
        out.add("gradient", numeric_vector(run.gradient));
        out.add("hessian", hessian);
        out.add("argument", numeric_vector(run.argument));
        out.add("converged", Rcpp::wrap(run.converged));
        out.add("iterations", Rcpp::wrap(run.iterations));
        if (record_path) add_path(out, run, n);
        Rcpp::List list(out.build());
        // Outside the list's fixed elements: how each step was computed.
        if (record_path) list.attr("solver") = step_solvers(run);
        return list;
    }

    if (run.error_stage == 1) {
        warn("error in first call to objfun");
        out.add("error", evaluator.last_error());
        out.add("argument", parinit);
        out.add("converged", Rcpp::wrap(false));
        out.add("iterations", Rcpp::wrap(0));
        return out.build();
    }

    const bool at_trial_point = (run.error_stage == 2);
    out.add("error", evaluator.last_error());
    out.add("argument", numeric_vector(at_trial_point ? run.error_argument : run.argument));
    out.add("converged", Rcpp::wrap(at_trial_point ? false : run.converged));
    out.add("iterations", Rcpp::wrap(run.iterations));
    if (record_path) add_path(out, run, n);
    Rcpp::List list = out.build();
    if (!at_trial_point) warn("error in last call to objfun");
    return list;
}

namespace {

// A numeric vector of `count` values, each times `size`.
SEXP scaled_vector(const double* values, size_t count, double size) {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
    double* to = REAL(out);
    for (size_t k = 0; k < count; ++k) to[k] = values[k] * size;
    return out;
}

SEXP scaled_vector(const std::vector<double>& values, double size) {
    return scaled_vector(values.data(), values.size(), size);
}

// The same with the parameter names on the columns.
SEXP named_points(const TrustPointSequence& points, int n, SEXP names) {
    Rcpp::Shield<SEXP> m(points_matrix(points, n));
    if (names != R_NilValue) {
        Rcpp::Shield<SEXP> dimnames(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(dimnames, 1, names);
        Rf_setAttrib(m, R_DimNamesSymbol, dimnames);
    }
    return m;
}

// The per-iteration record as trust_region() documents it: values and
// predicted changes in the user's units (times `size`, the predicted
// changes in the minimisation sign), step kinds by name.
SEXP user_path(const TrustRunResult& run, int n, SEXP names, double size) {
    const size_t ntry = run.argtry.size();
    Rcpp::Shield<SEXP> steptype(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(ntry)));
    Rcpp::Shield<SEXP> accept(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(ntry)));
    SEXP kinds[4];
    Rcpp::Shield<SEXP> kind_names(Rf_allocVector(STRSXP, 4));
    for (int k = 0; k < 4; ++k) {
        SET_STRING_ELT(kind_names, k, Rf_mkChar(trust_steptype_names[k]));
        kinds[k] = STRING_ELT(kind_names, k);
    }
    for (size_t k = 0; k < ntry; ++k) {
        SET_STRING_ELT(steptype, static_cast<R_xlen_t>(k), kinds[run.steptype[k]]);
        LOGICAL(accept)[k] = run.accept[k] != 0;
    }
    NamedList out(11);
    out.add("par", named_points(run.argpath, n, names));
    out.add("trial", named_points(run.argtry, n, names));
    out.add("radius", scaled_vector(run.r, 1.0));
    out.add("value", scaled_vector(run.valpath, size));
    out.add("trial_value", scaled_vector(run.valtry, size));
    out.add("rho", scaled_vector(run.rho, 1.0));
    out.add("predicted_change", scaled_vector(run.preddiff, size));
    out.add("step_type", steptype);
    out.add("accepted", accept);
    out.add("step_norm", scaled_vector(run.stepnorm, 1.0));
    out.add("solver", step_solvers(run));
    return out.build();
}

// Setting an attribute allocates, so x is protected meanwhile.
SEXP with_names(SEXP x, SEXP names) {
    if (names == R_NilValue) return x;
    Rcpp::Shield<SEXP> kept(x);
    Rf_setAttrib(kept, R_NamesSymbol, names);
    return kept;
}

// The engine's message about a malformed result, naming the user's
// function: `fn` when it returns all three, otherwise the function of the
// component at fault.
std::string culprit_message(const std::string& engine_message, bool separate) {
    const char* culprit = "fn";
    if (separate && engine_message.find("gradient") != std::string::npos) culprit = "gr";
    else if (separate && engine_message.find("hessian") != std::string::npos) culprit = "hess";
    const std::string prefix = "objfun ";
    const std::string rest = engine_message.compare(0, prefix.size(), prefix) == 0
                                 ? engine_message.substr(prefix.size())
                                 : engine_message;
    return "`" + std::string(culprit) + "` " + rest + " during the run.";
}

// Rf_warningcall jumps when warnings are errors or a handler exits; see
// warn() for why it runs under unwind protection.
void warn_without_call(const std::string& text) {
    Rcpp::unwindProtect([&text]() -> SEXP {
        Rf_warningcall(R_NilValue, "%s", text.c_str());
        return R_NilValue;
    });
}

}  // namespace

namespace {

// What trust_region()'s result carries besides the run, as R defines it
// once for both of trust_region()'s routes: the settings used, whether to
// return the Hessian, the value-only objective kept for plot(), and the
// outcome codes and messages, one each per TrustOutcome.
struct ResultParts {
    SEXP control = R_NilValue;
    bool hessian = false;
    SEXP objective = R_NilValue;
    SEXP codes = R_NilValue;
    SEXP messages = R_NilValue;
    // Optional: fn alone, for a run that asks for derivatives only where a
    // step may be taken (R NULL otherwise).
    SEXP value_fn = R_NilValue;
    SEXP guard = R_NilValue;  // optional: the run's guard environment
    // Optional: called with each iteration's event (observer_r.h), for the
    // trace lines (R NULL otherwise).
    SEXP on_iteration = R_NilValue;
};

const int outcome_count = 4;

// Reads list(control =, hessian =, objective =, codes =, messages =), in
// any order; throws std::invalid_argument when an element is missing or of
// the wrong type, before anything has run.
ResultParts read_result_parts(SEXP parts) {
    SEXP names = Rf_getAttrib(parts, R_NamesSymbol);
    if (TYPEOF(parts) != VECSXP || TYPEOF(names) != STRSXP)
        throw std::invalid_argument("parts must be a named list");
    ResultParts out;
    SEXP hessian = R_NilValue;
    for (R_xlen_t k = 0; k < Rf_xlength(parts); ++k) {
        const char* name = CHAR(STRING_ELT(names, k));
        SEXP value = VECTOR_ELT(parts, k);
        if (std::strcmp(name, "control") == 0) out.control = value;
        else if (std::strcmp(name, "hessian") == 0) hessian = value;
        else if (std::strcmp(name, "objective") == 0) out.objective = value;
        else if (std::strcmp(name, "codes") == 0) out.codes = value;
        else if (std::strcmp(name, "messages") == 0) out.messages = value;
        else if (std::strcmp(name, "value_fn") == 0) out.value_fn = value;
        else if (std::strcmp(name, "guard") == 0 && Rf_isEnvironment(value)) out.guard = value;
        else if (std::strcmp(name, "on_iteration") == 0) out.on_iteration = value;
    }
    if (TYPEOF(out.control) != VECSXP || TYPEOF(hessian) != LGLSXP || Rf_xlength(hessian) != 1 ||
        LOGICAL(hessian)[0] == NA_LOGICAL || TYPEOF(out.objective) != CLOSXP ||
        TYPEOF(out.codes) != INTSXP || Rf_xlength(out.codes) != outcome_count ||
        TYPEOF(out.messages) != STRSXP || Rf_xlength(out.messages) != outcome_count ||
        (out.value_fn != R_NilValue && TYPEOF(out.value_fn) != CLOSXP) ||
        (out.on_iteration != R_NilValue && TYPEOF(out.on_iteration) != CLOSXP))
        throw std::invalid_argument(
            "parts must hold control (a list), hessian (TRUE or FALSE), objective (a "
            "function), and four outcome codes (integer) and messages (character)");
    out.hessian = LOGICAL(hessian)[0] == TRUE;
    return out;
}

// The run's derivatives at the answer in the user's units and names; NA of
// the same shapes when the objective found the answer infeasible on the
// final call (an objective need not be a function of x alone), since then
// there are none to give.
struct UserDerivatives {
    Rcpp::RObject gradient;
    Rcpp::RObject hessian;
};

UserDerivatives user_derivatives(const TrustRunResult& run, int n, SEXP names, double size) {
    const bool known = run.gradient.n_elem == static_cast<arma::uword>(n) &&
                       run.hessian.n_elem == static_cast<arma::uword>(n) * n;
    UserDerivatives out;
    Rcpp::Shield<SEXP> gradient(Rf_allocVector(REALSXP, n));
    for (int k = 0; k < n; ++k) REAL(gradient)[k] = known ? run.gradient[k] * size : NA_REAL;
    out.gradient = with_names(gradient, names);
    Rcpp::Shield<SEXP> hessian(Rf_allocMatrix(REALSXP, n, n));
    for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(n) * n; ++k)
        REAL(hessian)[k] = known ? run.hessian[static_cast<arma::uword>(k)] * size : NA_REAL;
    if (names != R_NilValue) {
        Rcpp::Shield<SEXP> dimnames(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(dimnames, 0, names);
        SET_VECTOR_ELT(dimnames, 1, names);
        Rf_setAttrib(hessian, R_DimNamesSymbol, dimnames);
    }
    out.hessian = hessian;
    return out;
}

// How the run ended, as the index into the outcome codes and messages that
// R passes (converged, iteration limit, value not finite at the answer, no
// progress possible with the gradient not small).
enum class TrustOutcome : int {
    converged = 0,
    iteration_limit = 1,
    value_not_finite = 2,
    stalled = 3
};

// Judged on the value in the user's units, which can overflow where the
// engine's did not: a run is never reported converged at a value that is
// not finite.
TrustOutcome outcome_of(const TrustRunResult& run, double user_value) {
    if (!std::isfinite(user_value)) return TrustOutcome::value_not_finite;
    if (run.converged) return TrustOutcome::converged;
    return run.ending == TrustEnding::no_progress ? TrustOutcome::stalled
                                                  : TrustOutcome::iteration_limit;
}

// trust_region()'s result object, in the element order, class and
// attribute of the package's other results.
SEXP user_result(const TrustRunResult& run, int n, SEXP names, double size,
                 const ResultParts& parts, bool record_path) {
    const UserDerivatives derivatives = user_derivatives(run, n, names, size);
    const double value = run.value * size;
    const int outcome = static_cast<int>(outcome_of(run, value));
    const int evaluations = run.iterations + 2;
    Rcpp::Shield<SEXP> counts(Rf_allocVector(INTSXP, 3));
    Rcpp::Shield<SEXP> count_names(Rf_allocVector(STRSXP, 3));
    const char* counted[] = {"function", "gradient", "hessian"};
    for (int k = 0; k < 3; ++k) {
        INTEGER(counts)[k] = evaluations;
        SET_STRING_ELT(count_names, k, Rf_mkChar(counted[k]));
    }
    Rf_setAttrib(counts, R_NamesSymbol, count_names);

    NamedList out(11);
    out.add("par", with_names(numeric_vector(run.argument), names));
    out.add("value", Rf_ScalarReal(value));
    out.add("counts", counts);
    out.add("convergence", Rf_ScalarInteger(INTEGER(parts.codes)[outcome]));
    out.add("message", Rf_ScalarString(STRING_ELT(parts.messages, outcome)));
    out.add("iterations", Rf_ScalarInteger(run.iterations));
    out.add("method", Rf_mkString("trust_region"));
    out.add("gradient", derivatives.gradient);
    if (parts.hessian) out.add("hessian", derivatives.hessian);
    out.add("control", parts.control);
    if (record_path) out.add("path", user_path(run, n, names, size));
    Rcpp::Shield<SEXP> result(out.build());
    Rcpp::Shield<SEXP> classes(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("trust_region"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("quorvel_result"));
    Rf_setAttrib(result, R_ClassSymbol, classes);
    static SEXP objective_symbol = Rf_install("objective");
    Rf_setAttrib(result, objective_symbol, parts.objective);
    return result;
}

}  // namespace

SEXP trust_minimise_r(Rcpp::Function objfun, SEXP start, Rcpp::NumericVector parinit,
                      const TrustEngineSettings& settings, SEXP names, double size,
                      bool separate, SEXP parts_list) {
    const ResultParts parts = read_result_parts(parts_list);
    const int n = static_cast<int>(parinit.size());
    const arma::Col<double> x0(parinit.begin(), static_cast<arma::uword>(n));
    arma::Col<double> scale_storage;
    const arma::Col<double>* scale_ptr = scale_factors(settings.scale, scale_storage);
    const bool record_path = settings.record_path;

    RPolicyEvaluator evaluator(objfun, start, n, settings.find_minimum, false, parts.guard);
    if (start == R_NilValue) {
        Rcpp::RObject unusual;
        if (!evaluator.evaluate_start(x0, &unusual)) {
            NamedList out(1);
            out.add("start", unusual);
            return out.build();
        }
    }
    std::unique_ptr<RPolicyEvaluator> value_evaluator;
    if (parts.value_fn != R_NilValue)
        value_evaluator.reset(new RPolicyEvaluator(Rcpp::Function(parts.value_fn), R_NilValue, n,
                                                   settings.find_minimum, true));
    std::unique_ptr<RFunctionObserver> observer;
    if (parts.on_iteration != R_NilValue)
        observer.reset(new RFunctionObserver(parts.on_iteration, n));
    TrustRunResult run;
    RInterruptPoll interrupt;
    try {
        run = trust_core_run(evaluator, x0, settings.rinit, settings.rmax, scale_ptr,
                             settings.max_iter, settings.value_tol, settings.pred_tol,
                             settings.find_minimum, record_path, observer.get(),
                             value_evaluator.get(), settings.initial, &interrupt);
    } catch (const TrustValidationError& e) {
        // Returned, not thrown: the caller raises it as a plain R error once
        // this frame is gone, the same condition the recorded route gives.
        return Rf_mkString(culprit_message(e.what(), separate).c_str());
    }
    // Raised as an interrupt in the objective would be, once this frame's
    // objects are released.
    if (run.ending == TrustEnding::interrupted) interrupt.raise();
    if (run.error) {
        // Only the finishing evaluation can fail without an R error (see
        // RPolicyEvaluator; its condition is in the guard): the run is over
        // and its answer is the point it was evaluating, with the value and
        // derivatives the run had there.
        if (run.argument.n_elem != static_cast<arma::uword>(n)) run.argument = run.error_argument;
        TrustEvalOutput at_answer;
        if (evaluator.best_at(run.argument, &at_answer)) {
            run.value = at_answer.value;
            run.gradient = std::move(at_answer.gradient);
            run.hessian = std::move(at_answer.hessian);
        } else {
            run.value = NA_REAL;
        }
    }
    if (run.hessian_symmetrised) {
        warn_without_call(std::string("`") + (separate ? "hess" : "fn") +
                          "` returned a Hessian that is not symmetric; the run used its "
                          "symmetric part (H + t(H))/2.");
    }
    return user_result(run, n, names, size, parts, record_path);
}
