// A fixed sequence of calls that drives the Steihaug-Toint and derivative-free
// C entry points through valid, missing, out-of-range and failing inputs.  It
// judges nothing: it returns every call's code for the caller to compare.
#include "../dfo/dfo_solve.h"
#include "../r/routines.h"
#include "Quorvel.h"
#include "rosenbrock_callbacks.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs a chain of solver calls on small two-variable problems and returns their integer codes as a
// named vector, in call order. Each solve is evaluated as an argument of a small lambda, so it has
// finished before the lambda logs its code and frees the result. One result record per solver
// family is zeroed once and then reused, which is why the free comes after every call. Option
// records and the countdown budget carry over between calls, so the order of the assignments
// matters.
class CheckLog {
public:
    // Both vectors grow together, so entry i of one belongs to entry i of the other; as_r relies
    // on the equal lengths.
    void add(const char* name, int code) {
        names_.push_back(name);
        codes_.push_back(code);
    }
    Rcpp::IntegerVector as_r() const {
        Rcpp::IntegerVector out(codes_.begin(), codes_.end());
        out.names() = Rcpp::CharacterVector(names_.begin(), names_.end());
        return out;
    }

private:
    std::vector<std::string> names_;
    std::vector<int> codes_;
};

}  // namespace

Rcpp::IntegerVector solver_c_api_edge_test() {
    const double start[2] = {-1.2, 1.0};
    const double zeros[2] = {0.0, 0.0};
    const double nan_start[2] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
    CheckLog log;

    dfo_result_t dfo;
    dfo_result_zero(&dfo);
    // Captures by reference: it frees the same record that the call in its argument list has just
    // filled.
    auto dfo_check = [&](const char* name, int code) {
        log.add(name, code);
        dfo_result_free(&dfo);
    };

    dfo_check("newuoa_null_opts", newuoa_solve_c(2, start, rosenbrock_calfun, nullptr, nullptr, &dfo));
    dfo_check("bobyqa_null_opts", bobyqa_solve_c(2, start, nullptr, nullptr, rosenbrock_calfun,
                                                 nullptr, nullptr, &dfo));
    // Null options again, so the defaults are now derived from a start whose entries are all zero.
    dfo_check("newuoa_zero_start", newuoa_solve_c(2, zeros, rosenbrock_calfun, nullptr, nullptr, &dfo));
    dfo_check("bobyqa_negative_n", bobyqa_solve_c(-1, start, nullptr, nullptr, rosenbrock_calfun,
                                                  nullptr, nullptr, &dfo));
    // No record is passed here, yet the lambda still frees dfo, a second time with no solve in
    // between.
    dfo_check("newuoa_null_result",
              newuoa_solve_c(2, start, rosenbrock_calfun, nullptr, nullptr, nullptr));

    // The defaults of a null options record for this start, but npt = 2.
    dfo_options_t opts{};
    dfo_default_options(2, start, opts);
    // For n = 2 the methods accept npt from n + 2 = 4 to (n + 1)(n + 2) / 2 = 6, so 2 is too
    // small.
    opts.npt = 2;
    dfo_check("newuoa_bad_npt", newuoa_solve_c(2, start, rosenbrock_calfun, nullptr, &opts, &dfo));
    dfo_check("bobyqa_bad_npt", bobyqa_solve_c(2, start, nullptr, nullptr, rosenbrock_calfun,
                                               nullptr, &opts, &dfo));

    // Back to the least valid npt, which stays in force for the remaining derivative-free calls.
    opts.npt = 4;
    const double range_start[2] = {0.0, 0.5};
    const double range_lower[2] = {0.0, 0.0};
    // BOBYQA needs bounds at least 2 rhobeg apart; the first pair is only 1e-8 apart, the second
    // 1.0.
    const double range_upper[2] = {1e-8, 1.0};
    dfo_check("bobyqa_range", bobyqa_solve_c(2, range_start, range_lower, range_upper,
                                             rosenbrock_calfun, nullptr, &opts, &dfo));

    int budget = 7;
    dfo_check("newuoa_objfun_error",
              newuoa_solve_c(2, start, rosenbrock_calfun_countdown, &budget, &opts, &dfo));
    // Set again so that this run starts from 7, whatever the previous one left.
    budget = 7;
    dfo_check("bobyqa_objfun_error", bobyqa_solve_c(2, start, nullptr, nullptr,
                                                    rosenbrock_calfun_countdown, &budget, &opts,
                                                    &dfo));
    // The options were formed from the finite start, so the NaN enters through x alone.
    dfo_check("newuoa_nonfinite_x",
              newuoa_solve_c(2, nan_start, rosenbrock_calfun, nullptr, &opts, &dfo));

    steihaug_result_t st;
    steihaug_result_zero(&st);
    auto steihaug_check = [&](const char* name, int code) {
        log.add(name, code);
        steihaug_result_free(&st);
    };
    const steihaug_options_t standard = standard_steihaug_options();

    steihaug_check("steihaug_ok",
                   steihaug_solve_c(2, start, rosenbrock_fn, nullptr, nullptr, &standard, &st));
    steihaug_check("steihaug_null_opts",
                   steihaug_solve_c(2, start, rosenbrock_fn, nullptr, nullptr, nullptr, &st));
    // Each bad record is a copy of the standard one with a single field changed, so its code can
    // be traced to that field.
    steihaug_options_t bad_eta = standard;
    bad_eta.eta = 0.5;
    steihaug_check("steihaug_bad_eta",
                   steihaug_solve_c(2, start, rosenbrock_fn, nullptr, nullptr, &bad_eta, &st));
    steihaug_options_t nan_tol = standard;
    // NaN compares false with everything, so a plain test such as stepTol < 0 does not catch it.
    nan_tol.stepTol = std::numeric_limits<double>::quiet_NaN();
    steihaug_check("steihaug_nan_tol",
                   steihaug_solve_c(2, start, rosenbrock_fn, nullptr, nullptr, &nan_tol, &st));
    budget = 5;
    steihaug_check("steihaug_objfun_error", steihaug_solve_c(2, start, rosenbrock_fn_countdown,
                                                             nullptr, &budget, &standard, &st));
    // The objective is the ordinary one here, so only the Hessian-vector callback can bring the
    // failure.
    steihaug_check("steihaug_hessvec_error", steihaug_solve_c(2, start, rosenbrock_fn,
                                                              failing_hessvec, nullptr, &standard,
                                                              &st));
    steihaug_check("steihaug_zero_n",
                   steihaug_solve_c(0, start, rosenbrock_fn, nullptr, nullptr, &standard, &st));

    return log.as_r();
}
