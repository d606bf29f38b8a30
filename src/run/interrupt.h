// How a caller asks a running engine to stop early (a user's interrupt).
// The engines poll between their native stages (factorisations, the
// eigen-decomposition, iterations of an inner solver) and, once asked, stop
// at once with an outcome that says so, releasing everything they hold as
// on any other return.  What the caller then does (R raises the interrupt
// again once the engine's frames are gone) is its own business.
//
// Contract for engines:
//   - A null poll costs nothing but the test for null; the C entry points
//     pass none, so their runs are unchanged by this interface.
//   - requested() is called only on the thread that runs the engine, never
//     from a worker thread or an OpenMP region the engine starts.
//   - Once requested() has returned true the engine makes no further
//     evaluation of the objective and returns.
// Contract for polls: once requested() has returned true it keeps doing
// so (the outside world's request has been taken and is not asked again).
// This header uses no R facility: engines include it.
#ifndef QUORVEL_RUN_INTERRUPT_H
#define QUORVEL_RUN_INTERRUPT_H

class RunInterrupt {
public:
    virtual ~RunInterrupt() = default;

    // Whether the run should stop now.  Cheap enough to call between any
    // two stages; an implementation may look at the outside world only
    // now and then.
    virtual bool requested() = 0;
};

// Whether `interrupt`, when there is one, asks the run to stop.
inline bool run_interrupt_requested(RunInterrupt* interrupt) {
    return interrupt != nullptr && interrupt->requested();
}

#endif
