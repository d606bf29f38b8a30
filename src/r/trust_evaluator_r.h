// The evaluator through which the trust-region engine reaches an objective
// written in R.  The engine's Armadillo configuration comes first.
#ifndef QUORVEL_TRUST_EVALUATOR_R_H
#define QUORVEL_TRUST_EVALUATOR_R_H

#include "../trust/trust_types.h"

#include "callback_error.h"
#include "final_call.h"

// Engine evaluator (see trust_core.h for the contract) for one run on the R
// main thread.  Each evaluation calls objfun_caller(objfun, x) in the global
// environment.  The caller promises that objfun_caller returns either the
// objective's list (value, gradient, hessian) or an object of class
// "try-error"; the latter is a failed evaluation (return 2) and is kept as
// last_error().  A malformed list throws TrustValidationError; an R error or
// interrupt escaping objfun_caller leaves as Rcpp::LongjumpException.  The
// three R objects are preserved for the evaluator's lifetime.
class RObjfunEvaluator {
public:
    RObjfunEvaluator(Rcpp::Function objfun_caller, Rcpp::Function objfun, int n,
                     bool find_minimum)
        : objfun_caller_(objfun_caller), objfun_(objfun), n_(n), find_minimum_(find_minimum),
          last_error_(R_NilValue) {}

    int operator()(const arma::Col<double>& x, TrustEvalOutput& out);

    // The latest "try-error" returned by objfun_caller, R NULL before any.
    const Rcpp::RObject& last_error() const { return last_error_; }

private:
    Rcpp::Function objfun_caller_;
    Rcpp::Function objfun_;
    int n_;
    bool find_minimum_;
    Rcpp::RObject last_error_;
};

// Engine evaluator for trust_region() on the R main thread: the user-level
// failure policy applied natively, so that no R code runs between the engine
// and the objective.  The first evaluation returns `start`, the objective's
// result at the start point, which the caller has evaluated and checked
// already; every later one evaluates the call fn(x) in a small environment
// of its own that binds `fn` to objfun and `x` to the point, so that an
// error or warning from the objective names the call as `fn(x)`.  A
// value that is NA, NaN or the forbidden infinity, or a finite value whose
// gradient or Hessian holds a non-finite element, marks the point infeasible
// (return 1 with the permitted infinity), so the engine rejects the step.
// Any other malformed result throws TrustValidationError with the message of
// the strict check; an R error or interrupt in objfun leaves as
// Rcpp::LongjumpException, so the user's condition reaches R unchanged.
// Never returns 2: there is no failure that the run should report instead.
//
// With a guard environment (see final_call.h), the engine's finishing
// evaluation of its answer (announced by trust_final_evaluation_next()) is
// made under a handler: an error or interrupt there is not an error of the run
// but a failed evaluation (return 2, the condition kept in the guard), so
// the engine returns its run; the best evaluation so far stays available
// for the answer's value and derivatives.
class RPolicyEvaluator {
public:
    // `start` may be R NULL: then evaluate_start() must succeed before the
    // engine runs.  `guard`: the run's guard environment or R NULL.
    // With `value_only`, objfun returns the value alone (one number): every
    // evaluation returns 1, a value that is NA, NaN or the forbidden
    // infinity marking the point infeasible, anything but one number
    // throwing TrustValidationError.
    RPolicyEvaluator(Rcpp::Function objfun, SEXP start, int n, bool find_minimum,
                     bool value_only = false, SEXP guard = R_NilValue);

    int operator()(const arma::Col<double>& x, TrustEvalOutput& out);

    // Evaluates the objective at the start point x0 and keeps the result for
    // the first evaluation when it is in the form every well-behaved
    // objective returns: "value", "gradient" and "hessian" by their exact
    // names, doubles of the right sizes, all finite.  Otherwise returns
    // false and leaves the result in *unusual, for the caller to check with
    // messages that name the user's function (and convert what it can).
    bool evaluate_start(const arma::Col<double>& x0, Rcpp::RObject* unusual);

    // Whether the finishing evaluation failed (its condition is in the guard).
    bool final_failed() const { return final_failed_; }

    // The next evaluation is the finishing one.
    void expect_final() { final_next_ = watch_.active(); }

    // The best evaluation so far (least value in the engine's sign), read
    // into *out, when it was made at x; false otherwise.
    bool best_at(const arma::Col<double>& x, TrustEvalOutput* out) const;

private:
    SEXP evaluate(const arma::Col<double>& x);
    SEXP evaluate_final(const arma::Col<double>& x);
    void note_best(SEXP result, const TrustEvalOutput& out);
    int read(SEXP result, TrustEvalOutput& out) const;
    int read_value(SEXP result, TrustEvalOutput& out) const;

    Rcpp::RObject env_;   // binds fn and, for each evaluation, x
    Rcpp::RObject call_;  // fn(x)
    Rcpp::RObject continuation_;  // for every evaluation's unwind protection
    Rcpp::RObject start_;  // R NULL once used
    int n_;
    bool find_minimum_;
    bool value_only_;
    FinalCallWatch watch_;
    bool final_next_ = false;
    bool final_failed_ = false;
    Rcpp::RObject best_;  // R NULL until a feasible evaluation
    uint64_t best_point_ = 0;
    double best_value_ = 0.0;  // in the engine's sign
};

// The engine's announcement of its finishing evaluation (trust_core.h).
inline void trust_final_evaluation_next(RPolicyEvaluator& evaluator) {
    evaluator.expect_final();
}

// Checks one objective result strictly and converts it.  Always writes
// *value and *value_finite; writes *gradient (n) and *hessian (n x n) only
// when the value is finite.  An infinite value in the permitted direction
// (+Inf when minimising, -Inf when maximising) marks an infeasible point and
// needs no derivatives.  Throws TrustValidationError naming the first
// problem found.  Allocates nothing in R, so result need only stay protected.
void read_objfun_result(SEXP result, int n, bool find_minimum, double* value,
                        arma::Col<double>* gradient, arma::Mat<double>* hessian,
                        bool* value_finite);

#endif
