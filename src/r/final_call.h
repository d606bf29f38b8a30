// The finishing evaluation of a run that has ended: the trust-region and
// the derivative-free methods evaluate their answer once more, a point they
// evaluated before, bit for bit.  A failure of the user's function there
// must not lose the run.  FinalCallWatch recognises such a call by the
// point's bits and tells R while it runs (`final` is TRUE in the run's
// guard environment), so that R's handler ends that one evaluation instead
// of the run (R/guard.R); the binding then drops the intercepted jump and
// returns the run's result.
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

    // Before evaluating x: records it, and when it was evaluated before
    // sets `final` in the guard and returns true.
    bool begin(const double* x, int n);

    // After an evaluation that returned normally: clears `final` if begin()
    // set it.
    void end();

    // The hash of the point begin() last saw.
    uint64_t last_point() const { return last_; }

private:
    void set_final(bool value);

    SEXP guard_;  // kept alive by the caller
    std::unordered_set<uint64_t> seen_;
    uint64_t last_ = 0;
    bool flagged_ = false;
};

#endif
