// The finishing evaluation of a run that has ended: the trust-region and
// the derivative-free methods evaluate their answer once more, at a point
// they evaluated before, bit for bit.  A failure of the user's function
// there must not lose the run.  FinalCallWatch recognises such a call by the
// point's bits (the derivative-free bindings; the trust-region engine
// announces its final call and uses the watch to find the answer's earlier
// evaluation); the binding then evaluates it under a handler
// (final_call_wrap), keeps a caught error or interrupt as `condition` in the
// run's guard environment (R/guard.R) and returns the run's result, which R
// reports with a warning carrying that condition.
#ifndef QUORVEL_FINAL_CALL_H
#define QUORVEL_FINAL_CALL_H

#include <Rcpp.h>

#include <cstdint>
#include <unordered_set>

// The bits of n doubles, hashed.
uint64_t point_hash(const double* x, int n);

class FinalCallWatch {
public:
    // `guard`: the run's guard environment, or R NULL for a run without one
    // (then the watch does nothing).
    explicit FinalCallWatch(SEXP guard) : guard_(guard) {}

    bool active() const { return guard_ != R_NilValue; }

    // Before evaluating x: records it and returns whether it was evaluated
    // before.
    bool begin(const double* x, int n);

    // The hash of the point begin() last saw.
    uint64_t last_point() const { return last_; }

    // Whether `value`, the result of a call made through final_call_wrap(),
    // is the error or interrupt the handler caught; if so it is kept in the
    // guard as `condition`.  Allocates: call under unwind protection.
    bool failed(SEXP value) const;

private:
    SEXP guard_;  // kept alive by the caller
    std::unordered_set<uint64_t> seen_;
    uint64_t last_ = 0;
};

// tryCatch(call, error = identity, interrupt = identity) with base's own
// functions.  Allocates: call under unwind protection and protect the result.
SEXP final_call_wrap(SEXP call);

#endif
