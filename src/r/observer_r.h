// A RunObserver (observer.h) that hands each iteration event to an R
// function, so that what an R front end shows of a run (its trace lines) is
// what the engine decided, not a reconstruction.
//
// Contract: constructed and called on R's main thread only, during one run;
// the R function receives one named list per iteration (see
// iteration_list() in observer_r.cpp for its elements) and its value is
// ignored.  An R error or interrupt in the function leaves as
// Rcpp::LongjumpException, which the engines pass through as they pass an
// objective's; the bindings' wrappers resume it once the native frames are
// gone.  Evaluation events are not asked for: an R front end sees every
// evaluation at the objective itself.
#ifndef QUORVEL_OBSERVER_R_H
#define QUORVEL_OBSERVER_R_H

#include <RcppArmadillo.h>

#include "../run/observer.h"

class RFunctionObserver : public RunObserver {
public:
    RFunctionObserver(SEXP on_iteration, int n) : on_iteration_(on_iteration), n_(n) {}

    void on_iteration(const RunIterationEvent& event) override;

private:
    Rcpp::Function on_iteration_;
    int n_;
};

#endif
