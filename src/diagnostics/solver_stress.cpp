// Runs a batch of chained-Rosenbrock problems through the Steihaug-Toint or a
// derivative-free entry point, first one after another and then from OpenMP
// threads, and reports whether both batches agree exactly.  An interrupt is
// taken between runs, and between batches of one run per thread, on R's
// thread only: a run itself goes through a C entry point, which has no poll.
#include "../dfo/dfo_solve.h"
#include "../r/r_interrupt.h"
#include "../r/routines.h"
#include "Quorvel.h"
#include "rosenbrock_callbacks.h"
#include "thread_count.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

enum class StressSolver { BOBYQA, NEWUOA, STEIHAUG, STEIHAUG_HESSVEC };

StressSolver parse_solver(const std::string& name) {
    if (name == "bobyqa") return StressSolver::BOBYQA;
    if (name == "newuoa") return StressSolver::NEWUOA;
    if (name == "steihaug") return StressSolver::STEIHAUG;
    if (name == "steihaug_hessvec") return StressSolver::STEIHAUG_HESSVEC;
    Rcpp::stop("unknown solver");
}

struct RunSummary {
    std::vector<double> par;
    double value = 0.0;
    int evals = 0;
    int status = 0;

    bool same_as(const RunSummary& other) const {
        if (par.size() != other.par.size() || evals != other.evals || status != other.status)
            return false;
        for (size_t j = 0; j < par.size(); ++j)
            if (!(par[j] == other.par[j])) return false;
        return std::memcmp(&value, &other.value, sizeof value) == 0;
    }
};

// One run; touches no R API, so any thread may call it.
RunSummary run_one(StressSolver solver, int n, const double* x) {
    RunSummary out;
    if (solver == StressSolver::STEIHAUG || solver == StressSolver::STEIHAUG_HESSVEC) {
        const steihaug_options_t opts = standard_steihaug_options();
        steihaug_result_t res;
        out.status = steihaug_solve_c(n, x, rosenbrock_fn,
                                      solver == StressSolver::STEIHAUG_HESSVEC ? rosenbrock_hessvec
                                                                               : nullptr,
                                      nullptr, &opts, &res);
        if (res.par != nullptr) out.par.assign(res.par, res.par + n);
        out.value = res.value;
        out.evals = static_cast<int>(res.count_fn + res.count_hessvec);
        steihaug_result_free(&res);
        return out;
    }

    // The defaults of a null options record but npt = 2n + 1; without
    // defaults (n <= 0) rhobeg stays 0 and the call is refused.
    dfo_options_t opts{};
    dfo_default_options(n, x, opts);
    opts.npt = 2 * n + 1;
    dfo_result_t res;
    if (solver == StressSolver::BOBYQA) {
        const std::vector<double> lower(std::max(n, 0), -10.0), upper(std::max(n, 0), 10.0);
        out.status = bobyqa_solve_c(n, x, lower.data(), upper.data(), rosenbrock_calfun, nullptr,
                                    &opts, &res);
    } else {
        out.status = newuoa_solve_c(n, x, rosenbrock_calfun, nullptr, &opts, &res);
    }
    if (res.par != nullptr) out.par.assign(res.par, res.par + std::max(n, 0));
    out.value = res.fval;
    out.evals = res.feval;
    dfo_result_free(&res);
    return out;
}

}  // namespace

Rcpp::List solver_openmp_stress_test(std::string solver_name, int n, int n_problems,
                                     int n_threads) {
    const StressSolver solver = parse_solver(solver_name);
    // Negative sizes fail here with std::vector's length error.
    std::vector<std::vector<double>> starts(n_problems, std::vector<double>(n));
    for (int i = 0; i < n_problems; ++i)
        for (int j = 0; j < n; ++j)
            starts[i][j] = (j % 2 == 0 ? -1.2 : 1.0) + 0.013 * i - 0.004 * j;

    RInterruptPoll interrupt;
    std::vector<RunSummary> serial(n_problems);
    for (int i = 0; i < n_problems; ++i) {
        if (interrupt.requested()) interrupt.raise();
        serial[i] = run_one(solver, n, starts[i].data());
    }

    std::vector<RunSummary> parallel(n_problems);
    std::vector<int> thread_of(n_problems, 0);
    const int threads = diagnostic_thread_count(n_threads);
    for (int begin = 0; begin < n_problems; begin += threads) {
        // Outside the parallel region: only R's thread asks R.
        if (interrupt.requested()) interrupt.raise();
        const int end = std::min(n_problems, begin + threads);
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
        for (int i = begin; i < end; ++i) {
            thread_of[i] = diagnostic_thread_number();
            parallel[i] = run_one(solver, n, starts[i].data());
        }
    }

    bool identical = true;
    int near_optimum = 0;
    for (int i = 0; i < n_problems; ++i) {
        identical = identical && parallel[i].same_as(serial[i]);
        const std::vector<double>& par = serial[i].par;
        if (!par.empty() && std::all_of(par.begin(), par.end(),
                                        [](double v) { return std::fabs(v - 1.0) < 0.001; }))
            ++near_optimum;
    }
    const std::set<int> distinct(thread_of.begin(), thread_of.end());

    return Rcpp::List::create(
        Rcpp::Named("identical") = identical, Rcpp::Named("nNearOptimum") = near_optimum,
        Rcpp::Named("distinctThreadsUsed") = n_problems > 0 ? static_cast<int>(distinct.size()) : 0,
        Rcpp::Named("openmpAvailable") = diagnostic_openmp_available());
}
