// Self-checks of the trust-region C entry point on the two-variable
// Rosenbrock function: one solve reported field by field, and a batch solved
// serially and then from OpenMP threads to show the entry point is reentrant.
// The engine's Armadillo configuration comes first.
#include "../trust/trust_types.h"

#include "../r/routines.h"
#include "Quorvel.h"
#include "thread_count.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

// Frees the record on every way out, including exceptions from R allocation.
struct TrustResultGuard {
    trust_result_t record;
    // Zeroed before anything else can throw, so the destructor is given an initialised record even
    // when trust_solve_c is never reached.
    TrustResultGuard() { trust_result_zero(&record); }
    ~TrustResultGuard() { trust_result_free(&record); }
};

// Turns points stored one after another into an R matrix with one point per row. With n = 2,
// coordinate 0 of point 1 is read from index 2. The index is computed in size_t so that a long
// path does not overflow int.
Rcpp::NumericMatrix points_matrix(const double* points, int n_points, int n) {
    Rcpp::NumericMatrix m(n_points, n);
    for (int k = 0; k < n_points; ++k)
        for (int j = 0; j < n; ++j) m(k, j) = points[static_cast<size_t>(k) * n + j];
    return m;
}

}  // namespace

// Runs one solve with the caller's settings and copies the record into an R list. Elements the
// record has no data for are left out rather than set to NULL, so R code must test for their
// names.
Rcpp::List trust_solve_c_rosenbrock_test(Rcpp::NumericVector start, double rinit, double rmax,
                                         int max_iter, double value_tol, double pred_tol,
                                         bool find_minimum, bool record_path) {
    const int n = static_cast<int>(start.size());
    trust_options_t options;
    options.rinit = rinit;
    options.rmax = rmax;
    options.use_scale = 0;
    options.scale = nullptr;
    options.max_iter = max_iter;
    options.value_tol = value_tol;
    options.pred_tol = pred_tol;
    options.find_minimum = find_minimum ? 1 : 0;
    options.record_path = record_path ? 1 : 0;

    TrustResultGuard guard;
    // A reference, not a copy: the solver fills the very record that the guard frees, on normal
    // return as well as when an Rcpp allocation below throws.
    trust_result_t& res = guard.record;
    const int rc = trust_solve_c(n, start.begin(), trust_test_rosenbrock, nullptr, &options, &res);

    Rcpp::List out;
    out["rc"] = rc;
    out["error"] = res.status;
    out["converged"] = res.converged != 0;
    out["iterations"] = res.iterations;
    if (res.argument != nullptr) out["argument"] = Rcpp::NumericVector(res.argument, res.argument + n);
    // The gradient pointer decides for all three elements, so value and hessian appear only
    // together with gradient.
    if (res.gradient != nullptr) {
        out["value"] = res.value;
        out["gradient"] = Rcpp::NumericVector(res.gradient, res.gradient + n);
        // Copies n * n doubles in R's column-by-column order; for a symmetric Hessian, row order
        // would give the same matrix.
        Rcpp::NumericMatrix hessian(n, n, res.hessian);
        out["hessian"] = hessian;
    }
    // Two lengths are in play: argpath, r and valpath have npath entries, while argtry and the
    // remaining per-try fields have ntry. Mixing them up would read past an array or drop entries.
    if (record_path && res.n_argpath > 0) {
        const int npath = res.n_argpath;
        const int ntry = res.n_argtry;
        out["argpath"] = points_matrix(res.argpath, npath, n);
        out["argtry"] = points_matrix(res.argtry, ntry, n);
        out["r"] = Rcpp::NumericVector(res.r, res.r + npath);
        out["valpath"] = Rcpp::NumericVector(res.valpath, res.valpath + npath);
        out["rho"] = Rcpp::NumericVector(res.rho, res.rho + ntry);
        out["valtry"] = Rcpp::NumericVector(res.valtry, res.valtry + ntry);
        out["preddiff"] = Rcpp::NumericVector(res.preddiff, res.preddiff + ntry);
        out["stepnorm"] = Rcpp::NumericVector(res.stepnorm, res.stepnorm + ntry);
        Rcpp::CharacterVector steptype(ntry);
        Rcpp::LogicalVector accept(ntry);
        for (int k = 0; k < ntry; ++k) {
            // The record holds an integer code per try, which serves as an index into the shared
            // table of names.
            steptype[k] = trust_steptype_names[res.steptype[k]];
            accept[k] = res.accept[k] != 0;
        }
        out["steptype"] = steptype;
        out["accept"] = accept;
    }
    return out;
}

namespace {

// Holds plain values only, so a result stays valid after the solver's record is freed and can be
// written from a worker thread without touching R.
struct RosenbrockSolve {
    double argument[2] = {0.0, 0.0};
    double value = 0.0;
    int converged = 0;
    int iterations = 0;
};

// One solve of the stress batch; touches no R API, so threads may run it.
RosenbrockSolve solve_stress_start(const double* start) {
    trust_options_t options;
    options.rinit = 1.0;
    options.rmax = 5.0;
    options.use_scale = 0;
    options.scale = nullptr;
    options.max_iter = 100;
    options.value_tol = 1.4901161193847656e-8;
    options.pred_tol = 1.4901161193847656e-8;
    options.find_minimum = 1;
    options.record_path = 0;
    trust_result_t res;
    trust_solve_c(2, start, trust_test_rosenbrock, nullptr, &options, &res);
    RosenbrockSolve out;
    // Without an argument array the coordinates keep their zero defaults.
    if (res.argument != nullptr) {
        out.argument[0] = res.argument[0];
        out.argument[1] = res.argument[1];
    }
    out.value = res.value;
    out.converged = res.converged;
    out.iterations = res.iterations;
    // Must follow the copies above, since res.argument belongs to the record.
    trust_result_free(&res);
    return out;
}

}  // namespace

Rcpp::List trust_openmp_stress_test(int n_starts, int n_threads) {
    // A negative count fails here, as std::vector's length error.
    std::vector<double> starts(static_cast<std::vector<double>::size_type>(n_starts) * 2);
    // Gives the problems different starting points: i = 0 starts at (3, 1) and i = 10 at (3.1,
    // 0.93).
    for (int i = 0; i < n_starts; ++i) {
        starts[2 * i] = 3.0 + 0.01 * i;
        starts[2 * i + 1] = 1.0 - 0.007 * i;
    }

    std::vector<RosenbrockSolve> serial(n_starts);
    for (int i = 0; i < n_starts; ++i) serial[i] = solve_stress_start(&starts[2 * i]);

    std::vector<RosenbrockSolve> parallel(n_starts);
    // -1 is not a thread number, so it cannot be mistaken for one; the loop below overwrites every
    // entry.
    std::vector<int> thread_of(n_starts, -1);
    const int threads = diagnostic_thread_count(n_threads);
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    // Iteration i writes only element i of vectors sized beforehand, so no locking is needed.
    // Without OpenMP the same loop runs on the calling thread.
    for (int i = 0; i < n_starts; ++i) {
        thread_of[i] = diagnostic_thread_number();
        parallel[i] = solve_stress_start(&starts[2 * i]);
    }

    // With no starts the differences stay 0, both match flags stay true and the distinct thread
    // count is 0.
    double max_arg_diff = 0.0, max_val_diff = 0.0;
    bool converged_match = true, iter_match = true;
    for (int i = 0; i < n_starts; ++i) {
        for (int j = 0; j < 2; ++j)
            max_arg_diff = std::max(max_arg_diff,
                                    std::fabs(serial[i].argument[j] - parallel[i].argument[j]));
        max_val_diff = std::max(max_val_diff, std::fabs(serial[i].value - parallel[i].value));
        converged_match = converged_match && serial[i].converged == parallel[i].converged;
        // Iteration counts are compared exactly, whereas arguments and values are reported as
        // largest absolute differences for the caller to judge.
        iter_match = iter_match && serial[i].iterations == parallel[i].iterations;
    }
    const std::set<int> distinct(thread_of.begin(), thread_of.end());

    return Rcpp::List::create(Rcpp::Named("maxArgDiff") = max_arg_diff,
                              Rcpp::Named("maxValDiff") = max_val_diff,
                              Rcpp::Named("allConvergedMatch") = converged_match,
                              Rcpp::Named("allIterMatch") = iter_match,
                              Rcpp::Named("distinctThreadsUsed") = static_cast<int>(distinct.size()),
                              Rcpp::Named("openmpAvailable") = diagnostic_openmp_available());
}
