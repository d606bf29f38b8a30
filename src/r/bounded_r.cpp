// R binding of the bound-constrained trust-region engine: the objective's
// pieces are R functions of the solver's coordinates, already checked and
// scaled by the R layer (R/bounds.R); this file only converts.  An R error
// in one of them leaves as Rcpp::LongjumpException through the .Call
// wrapper, after the engine's objects are destroyed.
#include "../bounded/bounded_core.h"
#include "r_interrupt.h"

#include "routines.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads a numeric R result of the expected length as doubles.
arma::vec numeric_result(SEXP value, arma::uword n, const char* what) {
    // Integer and logical vectors pass as well as doubles, while factors do not. Only the total
    // length is checked, so a Hessian for 3 variables may come as any numeric object of 9
    // elements.
    if (!Rf_isNumeric(value) || static_cast<arma::uword>(Rf_xlength(value)) != n)
        throw std::invalid_argument(std::string(what) + " returned a result of the wrong form");
    // Converts integer or logical input to double and keeps the converted vector protected from
    // R's garbage collector while it is read.
    Rcpp::NumericVector v(value);
    // Copies the elements, so the returned vector does not depend on the R object's lifetime.
    return arma::vec(v.begin(), v.size());
}

// The engine's objective over R functions: fn(x) a number, gr(x) a vector,
// hess(x) a matrix, hessvec(x, v) a vector, nearby(x) the gradient for a
// difference product (any of the last three may be R NULL when the engine
// does not need it).
class RBoundedObjective : public BoundedObjective {
public:
    // The optional pieces are accepted as plain SEXPs because Rcpp::Function refuses NULL. Whether
    // one is present is decided only when the engine asks for it.
    RBoundedObjective(Rcpp::Function fn, Rcpp::Function gr, SEXP hess, SEXP hessvec, SEXP nearby)
        : fn_(fn), gr_(gr), hess_(hess), hessvec_(hessvec), nearby_(nearby) {}

    double value(const arma::vec& x) override {
        // The point is copied into a new R vector for every call, so an R function that keeps or
        // alters its argument cannot reach the engine's own vector. The RObject keeps the result
        // protected while it is checked.
        Rcpp::RObject v(fn_(Rcpp::NumericVector(x.begin(), x.end())));
        return numeric_result(v, 1, "fn")[0];
    }
    void gradient(const arma::vec& x, arma::vec& g) override {
        g = numeric_result(gr_(Rcpp::NumericVector(x.begin(), x.end())), x.n_elem, "gr");
    }
    void hessian(const arma::vec& x, arma::mat& h) override {
        // Tested before the Function is built, so a missing piece is reported by this message and
        // not by a conversion error.
        if (Rf_isNull(hess_)) throw std::invalid_argument("no Hessian was given");
        Rcpp::Function hess(hess_);
        arma::vec values = numeric_result(hess(Rcpp::NumericVector(x.begin(), x.end())),
                                          x.n_elem * x.n_elem, "hess");
        // Fills column by column, which is also R's matrix order: for n = 2, values (a, b, c, d)
        // put c at row 0, column 1. No symmetry is imposed here.
        h = arma::reshape(values, x.n_elem, x.n_elem);
    }
    void hessian_times(const arma::vec& x, const arma::vec& v, arma::vec& out) override {
        if (Rf_isNull(hessvec_)) throw std::invalid_argument("no Hessian-vector product was given");
        Rcpp::Function hessvec(hessvec_);
        out = numeric_result(hessvec(Rcpp::NumericVector(x.begin(), x.end()),
                                     Rcpp::NumericVector(v.begin(), v.end())),
                             x.n_elem, "hessvec");
    }
    void nearby_gradient(const arma::vec& x, arma::vec& g) override {
        if (Rf_isNull(nearby_)) throw std::invalid_argument("no gradient for differences was given");
        Rcpp::Function nearby(nearby_);
        // A malformed result is reported under the name "gr", as in gradient(), although a
        // separate function produced it.
        g = numeric_result(nearby(Rcpp::NumericVector(x.begin(), x.end())), x.n_elem, "gr");
    }

private:
    Rcpp::Function fn_, gr_;
    // Held as RObject so that NULL can be stored and a function stays protected for as long as the
    // objective lives.
    Rcpp::RObject hess_, hessvec_, nearby_;
};

// Rcpp::as demands exactly one element but accepts an R integer as well as a double, so 1 and 1L
// both work for a radius.
double setting(const Rcpp::List& control, const char* name) {
    return Rcpp::as<double>(control[name]);
}

// Copies the control list into the engine's options one by one; names and types must match what
// the R layer puts in the list.
BoundedOptions read_options(const Rcpp::List& control) {
    BoundedOptions o;
    o.subspace = Rcpp::as<bool>(control["exact"]) ? BoundedSubspace::exact
                                                  : BoundedSubspace::truncated_cg;
    o.rinit = setting(control, "rinit");
    o.rmax = setting(control, "rmax");
    o.eta = setting(control, "eta");
    o.shrink_to_step = Rcpp::as<bool>(control["shrink_to_step"]);
    o.max_iter = Rcpp::as<int>(control["maxit"]);
    o.grad_tol = setting(control, "grad_tol");
    o.rel_grad_tol = setting(control, "rel_grad_tol");
    o.value_tol = setting(control, "value_tol");
    o.pred_tol = setting(control, "pred_tol");
    o.step_tol = setting(control, "step_tol");
    // The evaluation limits travel as doubles, which can exceed R's integer range, and lose any
    // fraction here: 2500.7 becomes 2500. The value must fit in a long.
    o.max_fn_evals = static_cast<long>(setting(control, "max_fn_evals"));
    o.max_gr_evals = static_cast<long>(setting(control, "max_gr_evals"));
    o.cg_maxit = Rcpp::as<int>(control["cg_maxit"]);
    SEXP nearby = control["difference_gradient"];
    // Reads the same list element that bounded_solve_r gives the objective as nearby, so
    // difference products are switched on exactly when nearby_gradient has a function to call.
    o.difference_products = !Rf_isNull(nearby);
    o.kappa = setting(control, "kappa");
    o.theta = setting(control, "theta");
    o.record_path = Rcpp::as<bool>(control["path"]);
    return o;
}

// One row per point; every point must have at least n elements. An empty list gives a matrix with
// no rows and n columns.
Rcpp::NumericMatrix point_rows(const std::vector<arma::vec>& points, arma::uword n) {
    Rcpp::NumericMatrix m(static_cast<int>(points.size()), static_cast<int>(n));
    for (size_t i = 0; i < points.size(); ++i)
        for (arma::uword j = 0; j < n; ++j) m(i, j) = points[i][j];
    return m;
}

// Turns the list of trial structs into parallel R vectors, one per field, with entry i describing
// trial i. The two point matrices take their row counts from their own lists, not from k.
Rcpp::List trial_record(const BoundedRunResult& res, arma::uword n) {
    const size_t k = res.trials.size();
    Rcpp::IntegerVector iteration(k), active(k);
    Rcpp::NumericVector radius(k), value(k), pg(k), trial_value(k), pred(k), rho(k), norm(k);
    Rcpp::LogicalVector accepted(k);
    Rcpp::CharacterVector kind(k);
    for (size_t i = 0; i < k; ++i) {
        const BoundedTrial& t = res.trials[i];
        iteration[i] = t.iteration;
        radius[i] = t.radius;
        value[i] = t.value;
        pg[i] = t.projected_gradient;
        trial_value[i] = t.trial_value;
        pred[i] = t.predicted;
        rho[i] = t.rho;
        norm[i] = t.step_norm;
        accepted[i] = t.accepted;
        active[i] = t.active;
        kind[i] = t.kind;
    }
    return Rcpp::List::create(
        Rcpp::Named("iteration") = iteration, Rcpp::Named("radius") = radius,
        Rcpp::Named("value") = value, Rcpp::Named("projected_gradient") = pg,
        Rcpp::Named("trial_value") = trial_value, Rcpp::Named("predicted_change") = pred,
        Rcpp::Named("rho") = rho, Rcpp::Named("step_norm") = norm,
        Rcpp::Named("accepted") = accepted, Rcpp::Named("active") = active,
        Rcpp::Named("step_type") = kind, Rcpp::Named("par") = point_rows(res.points, n),
        Rcpp::Named("trial") = point_rows(res.trial_points, n));
}

}  // namespace

Rcpp::List bounded_solve_r(Rcpp::NumericVector par, Rcpp::NumericVector lower,
                           Rcpp::NumericVector upper, Rcpp::Function fn, Rcpp::Function gr,
                           Rcpp::RObject hess, Rcpp::RObject hessvec, Rcpp::List control) {
    const arma::uword n = par.size();
    // Checked before the Armadillo vectors are made, because those read n elements through bare
    // pointers and would run past a shorter bound.
    if (static_cast<arma::uword>(lower.size()) != n || static_cast<arma::uword>(upper.size()) != n)
        throw std::invalid_argument("'lower' and 'upper' must have the length of 'par'");
    arma::vec x0(par.begin(), n), lo(lower.begin(), n), up(upper.begin(), n);
    // Equal bounds pass, which allows a variable to be fixed; only a lower bound strictly above
    // its upper one is refused.
    if (arma::any(lo > up)) throw std::invalid_argument("'lower' exceeds 'upper'");
    SEXP nearby = control["difference_gradient"];
    RBoundedObjective objective(fn, gr, hess, hessvec, nearby);
    BoundedOptions options = read_options(control);
    RInterruptPoll interrupt;
    BoundedRunResult res = bounded_run(objective, x0, lo, up, options, &interrupt);
    // The engine reports an interrupt as an outcome instead of jumping out, so it is raised here,
    // once the run has returned.
    if (res.outcome == BoundedOutcome::interrupted) interrupt.raise();
    // The active count is worked out afresh from the final point and the bounds, and the
    // evaluation counts are returned as doubles.
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("par") = Rcpp::NumericVector(res.x.begin(), res.x.end()),
        Rcpp::Named("value") = res.value,
        Rcpp::Named("gradient") = Rcpp::NumericVector(res.gradient.begin(), res.gradient.end()),
        Rcpp::Named("iterations") = res.iterations, Rcpp::Named("radius") = res.radius,
        Rcpp::Named("outcome") = bounded_outcome_names[static_cast<int>(res.outcome)],
        Rcpp::Named("active") = bounded_active_count(res.x, lo, up),
        Rcpp::Named("counts") = Rcpp::NumericVector::create(
            Rcpp::Named("fn") = res.count_fn, Rcpp::Named("gr") = res.count_gr,
            Rcpp::Named("hess") = res.count_hess, Rcpp::Named("hessvec") = res.count_hessvec));
    if (options.record_path) out["path"] = trial_record(res, n);
    return out;
}
