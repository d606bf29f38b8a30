// Capture of a failure inside an R callback of a C solver, and its replay
// once the solver has returned and cleaned up.  Neither an R jump nor a C++
// exception may cross the C solver's frames.
//
// Callback contract (every C callback that evaluates R code):
//   try {
//       ... copy the inputs into fresh R vectors, evaluate the user's
//       function in R's global environment under Rcpp::unwindProtect,
//       check and convert the result, write the outputs ...
//       return 0;
//   } catch (...) {
//       context->failure.capture();
//       return -1;
//   }
// Replay (every binding that passes such a callback), right after the C
// entry point returns: if failure.captured(), free the result record, then
// failure.rethrow().
#ifndef QUORVEL_CALLBACK_ERROR_H
#define QUORVEL_CALLBACK_ERROR_H

#include <Rcpp.h>

#include <cstdint>
#include <string>

class RCallbackError {
public:
    enum Kind : int32_t { NONE = 0, INTERRUPT = 1, R_JUMP = 2, MESSAGE = 3 };

    int32_t kind = NONE;
    Rcpp::RObject continuation;  // R unwind continuation for R_JUMP
    std::string message;         // text for MESSAGE

    // Call only from inside a catch handler: classifies the exception being
    // handled and records it, overwriting any earlier capture.  Never throws.
    void capture();

    bool captured() const { return kind != NONE; }

    // Throws the recorded failure as the exception that makes the .Call
    // wrapper reproduce it in R: an interrupt, the resumed R jump (the
    // user's own condition), or an R error with the message and no call.
    [[noreturn]] void rethrow() const;
};

// Evaluates `call` in R's global environment under Rcpp::unwindProtect, so
// that an R error or interrupt becomes Rcpp::LongjumpException.
SEXP r_callback_eval(SEXP call);

// The same in `env`, reusing `continuation` (from R_MakeUnwindCont) so that
// repeated evaluations allocate none; the caller keeps env and continuation
// protected, and protects the result at once.  Not for nested use of one
// continuation.
SEXP r_callback_eval_in(SEXP call, SEXP env, SEXP continuation);

#endif
