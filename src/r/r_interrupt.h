// The engines' interrupt poll (run/interrupt.h) for runs on R's thread: it
// lets R process a pending interrupt (and whatever else R checks there, a
// time limit for one) with the jump that follows intercepted, so that R
// jumps over none of the engine's frames.  The condition has been signalled
// as usual, its calling handlers run; the engine then stops with its
// interrupted outcome, and the binding, once everything it holds is
// released, resumes the jump with raise(): the run ends exactly as if the
// interrupt had arrived in one of the user's functions.
#ifndef QUORVEL_R_INTERRUPT_H
#define QUORVEL_R_INTERRUPT_H

#include "../run/interrupt.h"

#include <Rcpp.h>

#include <chrono>
#include <thread>

class RInterruptPoll final : public RunInterrupt {
public:
    // Construct on R's thread: it is the only thread that will ask R.
    RInterruptPoll();
    ~RInterruptPoll() override;
    RInterruptPoll(const RInterruptPoll&) = delete;
    RInterruptPoll& operator=(const RInterruptPoll&) = delete;

    // True once R has jumped out of its check.  Asks R at most every few
    // milliseconds (the test of the clock is all a call costs in between),
    // and never from a thread other than the constructor's.
    bool requested() override;

    // Resumes the intercepted jump through the exception that the package's
    // .Call wrappers turn back into it (r_condition.h).  Call only after
    // requested() returned true.
    [[noreturn]] void raise();

private:
    std::thread::id owner_;
    std::chrono::steady_clock::time_point next_;
    SEXP jump_ = R_NilValue;  // preserved while held here
    bool seen_ = false;
    bool raised_ = false;
};

#endif
