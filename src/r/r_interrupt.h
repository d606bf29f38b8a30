// The engines' interrupt poll (run/interrupt.h) for runs on R's thread: it
// asks R whether the user has interrupted, without letting R jump over the
// engine's frames.  The engine then stops with its interrupted outcome, and
// the binding, once everything it holds is released, raises the interrupt
// in R as if it had arrived in a callback: the same condition reaches the
// same handlers, and an uncaught one ends the computation as usual.
#ifndef QUORVEL_R_INTERRUPT_H
#define QUORVEL_R_INTERRUPT_H

#include "../run/interrupt.h"

#include <chrono>
#include <thread>

class RInterruptPoll final : public RunInterrupt {
public:
    // Construct on R's thread: it is the only thread that will ask R.
    RInterruptPoll();

    // True once R has taken a pending interrupt.  Asks R at most every
    // few milliseconds (the test of the clock is all a call costs in
    // between), and never from a thread other than the constructor's.
    bool requested() override;

    // Throws the exception that makes the package's .Call wrappers raise
    // R's interrupt once the C++ frames are gone (r_condition.h).
    [[noreturn]] static void raise();

private:
    std::thread::id owner_;
    std::chrono::steady_clock::time_point next_;
    bool seen_ = false;
};

#endif
