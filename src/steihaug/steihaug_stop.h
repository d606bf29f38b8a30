// The stop tests made at the top of every outer iteration.  They keep the
// references the relative and difference tests need (first gradient norm,
// previous point, previous value, reference value), so one object serves
// one run.  A test whose quantity is not finite is skipped for that check
// instead of failing the run.
#ifndef QUORVEL_STEIHAUG_STOP_H
#define QUORVEL_STEIHAUG_STOP_H

#include "Quorvel.h"
#include "steihaug_objective.h"

#include <cstddef>
#include <climits>
#include <cstdint>
#include <vector>

namespace steihaug {

// "No ending yet": distinct from every status code, the negative
// failure codes included.
constexpr int32_t CONTINUE = INT32_MIN;

class StopTests {
public:
    StopTests(const steihaug_options_t& opts, std::size_t n);

    // Applies the tests in their fixed order (evaluation limits, target,
    // gradient, step, cost) to the current iterate and returns the status
    // of the first that holds, or CONTINUE.  Must be called exactly once per
    // outer iteration: the step and cost tests compare with the previous
    // call's point and value.
    int32_t check(const double* x, double f, const double* g, double f_best,
                  const EvaluationCounts& counts);

private:
    int32_t evaluation_limits(const EvaluationCounts& counts) const;
    int32_t gradient_tests(const double* g);
    int32_t step_tests(const double* x);
    int32_t cost_tests(double f);

    const steihaug_options_t& opts_;
    std::size_t n_;
    bool have_first_gradient_ = false;
    double first_gradient_sq_ = 0.0;
    bool have_previous_x_ = false;
    std::vector<double> previous_x_;
    bool have_previous_f_ = false;
    double previous_f_ = 0.0;
    bool have_reference_f_ = false;
    double reference_f_ = 0.0;
};

}  // namespace steihaug

#endif
