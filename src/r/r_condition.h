// The end of every .Call routine: Rcpp's END_RCPP, except that a C++
// exception becomes an R error without evaluating anything found through
// the global environment.  Rcpp's own conversion looks up `sys.calls` there
// to name the R call, so a user's global `sys.calls` would be run by the
// routine (and one returning a non-list crashed R).  Here the condition has
// the classes Rcpp gives it (the exception's type, "C++Error", "error",
// "condition") and no call, and `stop` is base R's.  Interrupts and R jumps
// caught by Rcpp::unwindProtect are passed on as END_RCPP does.
#ifndef QUORVEL_R_CONDITION_H
#define QUORVEL_R_CONDITION_H

#include <Rcpp.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace quorvel {

inline SEXP exception_condition(const std::exception& ex) {
    const std::string type = demangle(typeid(ex).name());
    Rcpp::Shield<SEXP> classes(get_exception_classes(type));
    return make_condition(ex.what(), R_NilValue, R_NilValue, classes);
}

}  // namespace quorvel

#define QUORVEL_END_RCPP                                                          \
    }                                                                             \
    catch (Rcpp::internal::InterruptedException&) {                               \
        rcpp_output_type = 1;                                                     \
    }                                                                             \
    catch (Rcpp::LongjumpException& quorvel_jump) {                               \
        rcpp_output_type = 3;                                                     \
        rcpp_output_condition = quorvel_jump.token;                               \
    }                                                                             \
    catch (std::exception& quorvel_ex) {                                          \
        rcpp_output_type = 2;                                                     \
        rcpp_output_condition = PROTECT(quorvel::exception_condition(quorvel_ex)); \
        ++nprot;                                                                  \
    }                                                                             \
    catch (...) {                                                                 \
        rcpp_output_type = 2;                                                     \
        const std::runtime_error quorvel_unknown("c++ exception (unknown reason)"); \
        rcpp_output_condition = PROTECT(quorvel::exception_condition(quorvel_unknown)); \
        ++nprot;                                                                  \
    }                                                                             \
    if (rcpp_output_type == 1) Rf_onintr();                                       \
    if (rcpp_output_type == 2) {                                                  \
        SEXP quorvel_stop = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));   \
        ++nprot;                                                                  \
        Rf_eval(quorvel_stop, R_BaseEnv);                                         \
    }                                                                             \
    if (rcpp_output_type == 3) Rcpp::internal::resumeJump(rcpp_output_condition); \
    UNPROTECT(nprot);                                                             \
    return R_NilValue;

#endif
