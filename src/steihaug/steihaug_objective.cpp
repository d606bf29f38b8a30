/*
 * Forwards each request to one of two C callbacks, after raising the matching counters and
 * clearing the requested outputs. The value, gradient and Hessian requests share one callback, and
 * null pointers mark the outputs not wanted. A negative return becomes false, and a successful
 * call that yields a value also goes to the observer.
 */
#include "steihaug_objective.h"

#include <algorithm>
#include <cstddef>

namespace steihaug {

namespace {

void zero_fill(double* out, std::size_t count) {
    std::fill(out, out + count, 0.0);
}

}  // namespace

void Objective::report(const double* x, double f) {
    // The counter was raised before the callback ran, so the first evaluation is number 1, and
    // failed calls leave gaps in the numbers reported.
    RunEvaluationEvent event;
    event.count = counts_.fn;
    event.point = x;
    event.value = f;
    observer_->on_evaluation(event);
}

bool Objective::value_and_gradient(const double* x, double* f, double* g) {
    ++counts_.fn;
    ++counts_.gr;
    *f = 0.0;
    zero_fill(g, static_cast<std::size_t>(n_));
    const bool ok = fn_(n_, x, f, g, nullptr, user_) >= 0;
    if (ok && observer_ != nullptr) report(x, *f);
    return ok;
}

bool Objective::value(const double* x, double* f) {
    ++counts_.fn;
    *f = 0.0;
    const bool ok = fn_(n_, x, f, nullptr, nullptr, user_) >= 0;
    if (ok && observer_ != nullptr) report(x, *f);
    return ok;
}

bool Objective::gradient(const double* x, double* g) {
    ++counts_.gr;
    zero_fill(g, static_cast<std::size_t>(n_));
    return fn_(n_, x, nullptr, g, nullptr, user_) >= 0;
}

bool Objective::hessian(const double* x, double* H) {
    ++counts_.hess;
    zero_fill(H, static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_));
    return fn_(n_, x, nullptr, nullptr, H, user_) >= 0;
}

bool Objective::hessian_times(const double* x, const double* v, double* Hv) {
    ++counts_.hessvec;
    zero_fill(Hv, static_cast<std::size_t>(n_));
    return hessvec_(n_, x, v, Hv, user_) >= 0;
}

}  // namespace steihaug
