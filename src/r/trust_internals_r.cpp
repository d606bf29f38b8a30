// Pieces of the trust-region engine exposed to R one at a time, so that
// tests can drive the subproblem solver, the multiplier root finder, the
// step of one model and the output check directly.  They convert, call
// once (the model step `repeats` times, for timing) and package the answer.
#include "../trust/trust_core.h"
#include "../trust/trust_subproblem.h"

#include "routines.h"

#include <string>

namespace {

// Armadillo views of R storage (no copy); the engine functions only read.
arma::Col<double> column_view(Rcpp::NumericVector& v) {
    return arma::Col<double>(v.begin(), static_cast<arma::uword>(v.size()), false, true);
}

arma::Mat<double> matrix_view(Rcpp::NumericMatrix& m) {
    return arma::Mat<double>(m.begin(), static_cast<arma::uword>(m.nrow()),
                             static_cast<arma::uword>(m.ncol()), false, true);
}

}  // namespace

double trust_solve_lagrange_multiplier_test(Rcpp::NumericVector beta, Rcpp::NumericVector gq,
                                            double r, double C1, double C2, double C3) {
    return trust_solve_lagrange_multiplier(column_view(beta), column_view(gq), r, C1, C2, C3);
}

Rcpp::List trust_solve_subproblem_test(Rcpp::NumericVector eigenvalues,
                                       Rcpp::NumericMatrix eigenvectors, Rcpp::NumericVector gq,
                                       double r) {
    const TrustSubproblemResult step = trust_solve_subproblem(
        column_view(eigenvalues), matrix_view(eigenvectors), column_view(gq), r);
    return Rcpp::List::create(
        Rcpp::Named("ptry") = Rcpp::NumericVector(step.ptry.begin(), step.ptry.end()),
        Rcpp::Named("is_newton") = step.is_newton, Rcpp::Named("is_hard") = step.is_hard,
        Rcpp::Named("is_easy") = step.is_easy,
        Rcpp::Named("steptype") = Rcpp::CharacterVector::create(trust_steptype_names[step.steptype]));
}

Rcpp::List trust_check_numeric_output_test(double value,
                                           Rcpp::Nullable<Rcpp::NumericVector> gradient,
                                           Rcpp::Nullable<Rcpp::NumericVector> hessian, int n,
                                           bool find_minimum) {
    // The check reads n gradient and n*n Hessian values; refuse anything
    // shorter rather than read past the vector.
    if (n < 0) Rcpp::stop("n must not be negative (got %d)", n);
    const R_xlen_t n_gradient = n;
    const R_xlen_t n_hessian = static_cast<R_xlen_t>(n) * n;
    Rcpp::NumericVector g, h;  // kept alive until the check has run
    const double* g_ptr = nullptr;
    const double* h_ptr = nullptr;
    if (gradient.isNotNull()) {
        g = Rcpp::NumericVector(gradient.get());
        if (g.size() < n_gradient)
            Rcpp::stop("gradient has %d elements, fewer than n = %d", g.size(), n);
        g_ptr = g.begin();
    }
    if (hessian.isNotNull()) {
        h = Rcpp::NumericVector(hessian.get());
        if (h.size() < n_hessian)
            Rcpp::stop("hessian has %d elements, fewer than n * n = %d", h.size(), n_hessian);
        h_ptr = h.begin();
    }
    std::string message;
    const bool ok = trust_check_numeric_output(value, g_ptr, h_ptr, n, find_minimum, message);
    return Rcpp::List::create(Rcpp::Named("ok") = ok, Rcpp::Named("message") = message);
}

Rcpp::List trust_model_step_test(Rcpp::NumericMatrix hessian, Rcpp::NumericVector gradient,
                                 double r, std::string solver, int repeats) {
    const arma::uword n = static_cast<arma::uword>(gradient.size());
    if (hessian.nrow() != gradient.size() || hessian.ncol() != gradient.size())
        Rcpp::stop("hessian must be %d x %d", gradient.size(), gradient.size());
    if (!(r > 0.0)) Rcpp::stop("r must be positive");
    if (solver != "engine" && solver != "eigen") Rcpp::stop("solver must be \"engine\" or \"eigen\"");
    if (repeats < 1) Rcpp::stop("repeats must be at least 1");
    TrustEvalOutput at;
    at.value = 0.0;
    at.gradient = arma::Col<double>(gradient.begin(), n);
    at.hessian = arma::Mat<double>(hessian.begin(), n, n);
    trust_detail::ModelStep step;
    for (int k = 0; k < repeats; ++k) {
        // Each repeat is the work of a first iteration: the model from the
        // evaluation, then its step.
        trust_detail::TrustModel model;
        trust_detail::build_model(at, nullptr, true, model);
        if (solver == "eigen") {
            trust_detail::decompose_model(model, nullptr);
            step.step = trust_solve_subproblem(model.eigenvalues, model.eigenvectors, model.gq, r);
            step.solver = trust_detail::TrustStepSolver::eigen;
        } else {
            step = trust_detail::model_step(model, r, nullptr);
        }
    }
    const arma::Col<double>& p = step.step.ptry;
    return Rcpp::List::create(
        Rcpp::Named("step") = Rcpp::NumericVector(p.begin(), p.end()),
        Rcpp::Named("steptype") =
            Rcpp::CharacterVector::create(trust_steptype_names[step.step.steptype]),
        Rcpp::Named("solver") = Rcpp::CharacterVector::create(
            step.solver == trust_detail::TrustStepSolver::eigen ? "eigen" : "cholesky"));
}
