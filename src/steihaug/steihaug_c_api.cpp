// The plain C face of the Steihaug-Toint solver.  Validation, the run and
// the filling of the record happen here; nothing thrown inside (allocation
// failure, an exception out of a C++ callback) crosses this boundary.
#include "Quorvel.h"

#include "steihaug_core.h"
#include "steihaug_objective.h"
#include "steihaug_options.h"
#include "steihaug_result.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Ends a call that produced nothing: the record keeps only n and status.
int32_t fail_empty(steihaug_result_t* result, int32_t n, int32_t status) {
    // Freeing zeroes the whole record, so n and status have to be written after it; n is stored as
    // passed, even when it is zero or negative.
    steihaug_result_free(result);
    result->n = n;
    result->status = status;
    return status;
}

}  // namespace

// Releases nothing: zeroing a record that still owns arrays leaks them.
extern "C" void steihaug_result_zero(steihaug_result_t* result) {
    if (result != nullptr) std::memset(result, 0, sizeof(*result));
}

// The record must have been zeroed or filled beforehand, since every pointer in it goes to free.
// The closing zeroing leaves null pointers, so a second call does no harm.
extern "C" void steihaug_result_free(steihaug_result_t* result) {
    if (result == nullptr) return;
    std::free(result->par);
    std::free(result->gradient);
    std::free(result->trace_iter);
    std::free(result->trace_radius);
    std::free(result->trace_value);
    std::free(result->trace_gradnorm);
    std::free(result->trace_trialValue);
    std::free(result->trace_preddiff);
    std::free(result->trace_rho);
    std::free(result->trace_stepnorm);
    std::free(result->trace_accept);
    std::free(result->trace_hitBoundary);
    std::free(result->trace_cgIter);
    steihaug_result_zero(result);
}

extern "C" int32_t steihaug_solve_c(int32_t n, const double* x0, steihaug_fn_t fn,
                                    steihaug_hessvec_t hessvec, void* user,
                                    const steihaug_options_t* opts, steihaug_result_t* result) {
    // Needed only because solve_with_poll writes through the pointer without a null test; with no
    // poll the flag stays false and is dropped.
    bool interrupted = false;
    return steihaug::solve_with_poll(n, x0, fn, hessvec, user, opts, result, nullptr,
                                     &interrupted);
}

int32_t steihaug::solve_with_poll(int32_t n, const double* x0, steihaug_fn_t fn,
                                  steihaug_hessvec_t hessvec, void* user,
                                  const steihaug_options_t* opts, steihaug_result_t* result,
                                  RunInterrupt* interrupt, bool* interrupted) {
    *interrupted = false;
    if (result == nullptr) return STEIHAUG_INVALID_ARGUMENTS;
    // Old arrays are not freed here, so a caller reusing a record must free it first.
    steihaug_result_zero(result);
    // The null test on opts has to precede the option check, which dereferences it. A null hessvec
    // is not rejected here.
    if (n <= 0 || x0 == nullptr || fn == nullptr || opts == nullptr ||
        steihaug::first_invalid_option(*opts) != nullptr)
        return fail_empty(result, n, STEIHAUG_INVALID_ARGUMENTS);
    try {
        steihaug::Objective objective(n, fn, hessvec, user);
        // An interrupted run comes back with status STEIHAUG_SOLVER_FAILED, so the flag copied
        // below is what tells it from a real failure.
        const steihaug::Run run = steihaug::run_trust_region(static_cast<std::size_t>(n), x0,
                                                             objective, *opts, nullptr, interrupt);
        *interrupted = run.interrupted;
        // Kept inside the try so that a throw halfway through filling still ends in fail_empty,
        // which frees the arrays already attached.
        steihaug::fill_result(run, n, opts->trace != 0, result);
        return result->status;
    } catch (const std::bad_alloc&) {
        return fail_empty(result, n, STEIHAUG_OUT_OF_MEMORY);
    } catch (...) {
        return fail_empty(result, n, STEIHAUG_INTERNAL_ERROR);
    }
}
