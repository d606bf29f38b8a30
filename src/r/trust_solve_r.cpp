// The trust-region minimiser run on an R objective, and the R lists it
// returns.  A failing objective (its caller returned a "try-error") is not
// an R error here: the run's failure list carries the error object, so the
// user keeps the point where it happened.
#include "../trust/trust_core.h"

#include "routines.h"
#include "trust_evaluator_r.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Collects named elements and makes the R list in one allocation, in the
// order they were added.
class NamedList {
public:
    void add(const char* name, SEXP value) {
        names_.push_back(name);
        values_.emplace_back(value);
    }

    Rcpp::List build() const {
        Rcpp::List out(values_.size());
        Rcpp::CharacterVector names(values_.size());
        for (size_t k = 0; k < values_.size(); ++k) {
            out[k] = values_[k];
            names[k] = names_[k];
        }
        out.names() = names;
        return out;
    }

private:
    std::vector<const char*> names_;
    std::vector<Rcpp::RObject> values_;  // preserved until the list exists
};

Rcpp::NumericVector numeric_vector(const arma::Col<double>& v) {
    return Rcpp::NumericVector(v.begin(), v.end());
}

Rcpp::NumericVector numeric_vector(const std::vector<double>& v) {
    return Rcpp::NumericVector(v.begin(), v.end());
}

// One row per recorded point, one column per coordinate.
Rcpp::NumericMatrix points_matrix(const std::vector<arma::Col<double>>& points, int n) {
    Rcpp::NumericMatrix m(static_cast<int>(points.size()), n);
    for (size_t k = 0; k < points.size(); ++k)
        for (int j = 0; j < n; ++j) m(static_cast<int>(k), j) = points[k](j);
    return m;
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

}  // namespace

Rcpp::List trust_solve_r(Rcpp::Function objfun, Rcpp::Function objfun_caller,
                         Rcpp::NumericVector parinit, double rinit, double rmax,
                         Rcpp::Nullable<Rcpp::NumericVector> scale, int max_iter,
                         double value_tol, double pred_tol, bool find_minimum,
                         bool record_path) {
    const int n = static_cast<int>(parinit.size());
    const arma::Col<double> start(parinit.begin(), static_cast<arma::uword>(n));

    arma::Col<double> scale_factors;
    const arma::Col<double>* scale_ptr = nullptr;
    if (scale.isNotNull()) {
        const Rcpp::NumericVector s(scale.get());
        scale_factors = arma::Col<double>(s.begin(), static_cast<arma::uword>(s.size()));
        scale_ptr = &scale_factors;
    }

    RObjfunEvaluator evaluator(objfun_caller, objfun, n, find_minimum);
    const TrustRunResult run = trust_core_run(evaluator, start, rinit, rmax, scale_ptr, max_iter,
                                              value_tol, pred_tol, find_minimum, record_path);

    // Armadillo stays silent inside the engine; the one report of an
    // asymmetric Hessian is made here, on R's thread, once per run.
    if (run.hessian_symmetrised)
        warn("the Hessian is not symmetric; its symmetric part (H + t(H))/2 was used");

    NamedList out;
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
        return out.build();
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
