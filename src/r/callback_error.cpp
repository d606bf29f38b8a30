#include "callback_error.h"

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

}  // namespace

SEXP r_callback_eval(SEXP call) {
    return Rcpp::unwindProtect(&eval_in_global_env, call);
}

SEXP r_callback_eval_in(SEXP call, SEXP env) {
    CallInEnv data{call, env};
    return Rcpp::unwindProtect(&eval_in_env, &data);
}
