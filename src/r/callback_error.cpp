#include "callback_error.h"

#include <csetjmp>
#include <exception>

void RCallbackError::capture() {
    try {
        throw;
    } catch (Rcpp::internal::InterruptedException&) {
        kind = INTERRUPT;
    } catch (Rcpp::LongjumpException& jump) {
        kind = R_JUMP;
        continuation = jump.token;
    } catch (std::exception& error) {
        kind = MESSAGE;
        message = error.what();
    } catch (...) {
        kind = MESSAGE;
        message = "unknown C++ exception in R callback";
    }
}

void RCallbackError::rethrow() const {
    switch (kind) {
    case INTERRUPT:
        throw Rcpp::internal::InterruptedException();
    case R_JUMP:
        throw Rcpp::LongjumpException(continuation);
    default:
        throw Rcpp::exception(message.c_str(), false);
    }
}

namespace {

SEXP eval_in_global_env(void* call) {
    return Rf_eval(static_cast<SEXP>(call), R_GlobalEnv);
}

struct CallInEnv {
    SEXP call;
    SEXP env;
};

SEXP eval_in_env(void* data) {
    const CallInEnv* c = static_cast<const CallInEnv*>(data);
    return Rf_eval(c->call, c->env);
}

// R's cleanup on a jump: back into r_callback_eval_in's frame, over R's C
// frames only.
void jump_back(void* jump_buffer, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(jump_buffer), 1);
}

}  // namespace

SEXP r_callback_eval(SEXP call) {
    return Rcpp::unwindProtect(&eval_in_global_env, call);
}

// Rcpp::unwindProtect's protocol with the caller's continuation: on a jump
// the token stays protected while C++ unwinds, and Rcpp releases it when it
// resumes the jump at the .Call boundary.
SEXP r_callback_eval_in(SEXP call, SEXP env, SEXP continuation) {
    CallInEnv data{call, env};
    std::jmp_buf jump_buffer;
    if (setjmp(jump_buffer)) {
        R_PreserveObject(continuation);
        throw Rcpp::LongjumpException(continuation);
    }
    SEXP result = R_UnwindProtect(&eval_in_env, &data, &jump_back, &jump_buffer, continuation);
    // The token holds the result after a normal return; it must not keep it
    // alive until the next evaluation.
    SETCAR(continuation, R_NilValue);
    return result;
}
