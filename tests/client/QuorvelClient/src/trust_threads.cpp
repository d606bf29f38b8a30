// Many trust-region runs at once from plain C++ threads, on an objective
// whose Hessian is slightly asymmetric: the engine must neither write to any
// stream nor call R from these threads.  The C-callable is fetched on R's
// main thread; the threads touch no R API.
#include <cstring>
#include <thread>
#include <vector>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>

namespace {

// f(x) = b'x + x'Ax/2 for the symmetric part of A; the Hessian handed over
// is A itself, off by 1e-10 from symmetric.  Indefinite, so every step
// needs the eigen-decomposition.
int asymmetric_objective(int n, const double* x, double* value, double* gradient,
                         double* hessian, void*) {
    static const double A[9] = {2.0, 1.0 + 1e-10, 0.0,   // column-major
                                1.0, -1.0, 0.5,
                                0.0, 0.5, 3.0};
    static const double b[3] = {1.0, -2.0, 0.5};
    if (n != 3) return -1;
    double f = 0.0;
    for (int i = 0; i < 3; ++i) {
        double ax = 0.0;
        for (int j = 0; j < 3; ++j) ax += 0.5 * (A[i + 3 * j] + A[j + 3 * i]) * x[j];
        gradient[i] = b[i] + ax;
        f += b[i] * x[i] + 0.5 * x[i] * ax;
    }
    *value = f;
    std::memcpy(hessian, A, sizeof A);
    return 0;
}

struct Outcome {
    int status = -1000;
    double argument[3] = {0.0, 0.0, 0.0};
};

Outcome solve_once(trust_solve_c_fn solve, trust_result_free_fn release) {
    const trust_options_t opts = {0.5, 2.0, 0, nullptr, 20, 1e-12, 1e-12, 1, 1};
    const double x0[3] = {1.0, 1.0, 1.0};
    trust_result_t res;
    Outcome out;
    out.status = solve(3, x0, asymmetric_objective, nullptr, &opts, &res);
    if (res.argument != nullptr) std::memcpy(out.argument, res.argument, sizeof out.argument);
    release(&res);
    return out;
}

}  // namespace

// n_threads threads each run n_batches solves; returns the number of runs
// whose status or answer differs from one run on this thread.
extern "C" SEXP client_trust_asymmetric_threads(SEXP n_threads_, SEXP n_batches_) {
    const int n_threads = Rf_asInteger(n_threads_);
    const int n_batches = Rf_asInteger(n_batches_);
    const trust_solve_c_fn solve =
        reinterpret_cast<trust_solve_c_fn>(R_GetCCallable("Quorvel", "trust_solve_c"));
    const trust_result_free_fn release =
        reinterpret_cast<trust_result_free_fn>(R_GetCCallable("Quorvel", "trust_result_free"));
    const Outcome reference = solve_once(solve, release);

    std::vector<int> mismatches(static_cast<size_t>(n_threads), 0);
    bool started = true;
    {
        std::vector<std::thread> workers;
        try {
            for (int t = 0; t < n_threads; ++t) {
                workers.emplace_back([&, t] {
                    for (int k = 0; k < n_batches; ++k) {
                        const Outcome o = solve_once(solve, release);
                        if (o.status != reference.status ||
                            std::memcmp(o.argument, reference.argument, sizeof o.argument) != 0)
                            ++mismatches[static_cast<size_t>(t)];
                    }
                });
            }
        } catch (...) {
            started = false;
        }
        for (std::thread& w : workers) w.join();
    }
    if (!started) Rf_error("could not start the threads");
    int total = 0;
    for (int m : mismatches) total += m;
    const char* names[] = {"status", "mismatches", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(reference.status));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(total));
    UNPROTECT(1);
    return out;
}
