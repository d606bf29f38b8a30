// The evaluator through which the trust-region engine reaches an objective
// written in R.  The engine's Armadillo configuration comes first.
#ifndef QUORVEL_TRUST_EVALUATOR_R_H
#define QUORVEL_TRUST_EVALUATOR_R_H

#include "../trust/trust_types.h"

#include "callback_error.h"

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
