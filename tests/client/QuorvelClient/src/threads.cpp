// Runs each of Quorvel's solvers from two plain C++ threads at once, the way
// a package with its own worker threads would.  The C-callables are fetched
// on R's main thread first; the threads themselves touch no R API.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <R.h>
#include <Rinternals.h>

#include <Quorvel.h>

namespace {

// Entry points looked up once and then shared by each run: client_two_threads fills the table,
// run_pair hands it by const reference to two workers and to a third run on the calling thread,
// and solve picks the solver by name. Nothing writes to it after fetch_callables returns, so the
// threads read it without a lock. Each solve function is paired here with the free function that
// must release its result record; bobyqa and newuoa share dfo_free.
struct Callables {
    trust_solve_c_fn trust_solve;
    trust_result_free_fn trust_free;
    bobyqa_solve_c_fn bobyqa_solve;
    newuoa_solve_c_fn newuoa_solve;
    dfo_result_free_fn dfo_free;
    steihaug_solve_c_fn steihaug_solve;
    steihaug_result_free_fn steihaug_free;
};

// R_GetCCallable returns a generic function pointer, so the casts are what give each entry its
// signature. The compiler cannot check a name against its type, so the two must be kept in step by
// hand.
Callables fetch_callables() {
    Callables c;
    c.trust_solve = reinterpret_cast<trust_solve_c_fn>(R_GetCCallable("Quorvel", "trust_solve_c"));
    c.trust_free = reinterpret_cast<trust_result_free_fn>(R_GetCCallable("Quorvel", "trust_result_free"));
    c.bobyqa_solve = reinterpret_cast<bobyqa_solve_c_fn>(R_GetCCallable("Quorvel", "bobyqa_solve_c"));
    c.newuoa_solve = reinterpret_cast<newuoa_solve_c_fn>(R_GetCCallable("Quorvel", "newuoa_solve_c"));
    c.dfo_free = reinterpret_cast<dfo_result_free_fn>(R_GetCCallable("Quorvel", "dfo_result_free"));
    c.steihaug_solve =
        reinterpret_cast<steihaug_solve_c_fn>(R_GetCCallable("Quorvel", "steihaug_solve_c"));
    c.steihaug_free =
        reinterpret_cast<steihaug_result_free_fn>(R_GetCCallable("Quorvel", "steihaug_result_free"));
    return c;
}

// Extended Rosenbrock in its three callback shapes; each call also counts
// itself in the per-thread counter the user pointer designates.
double rosenbrock(int n, const double* x, double* g) {
    double f = 0.0;
    if (g != nullptr)
        for (int i = 0; i < n; ++i) g[i] = 0.0;
    // Each pair (i, i+1) adds to two gradient entries, which is why g is cleared first and then
    // accumulated. At x = (-1.2, 1), t = 1 - 1.44 = -0.44 and f = 19.36 + 4.84 = 24.2.
    for (int i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i] * x[i];
        f += 100.0 * t * t + (1.0 - x[i]) * (1.0 - x[i]);
        if (g != nullptr) {
            g[i] += -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
            g[i + 1] += 200.0 * t;
        }
    }
    return f;
}

// Multiplies by the Hessian without forming it, adding the 2 x 2 block of each pair (i, i+1). An
// inner diagonal entry gets 200 from the pair before it and hii from its own. At x = (1, 1) the
// block is 802, -400, -400, 200. Because out is cleared first and then added to, it must not alias
// v.
void rosenbrock_hessian_times(int n, const double* x, const double* v, double* out) {
    for (int i = 0; i < n; ++i) out[i] = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double hii = 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0, hij = -400.0 * x[i];
        out[i] += hii * v[i] + hij * v[i + 1];
        out[i + 1] += hij * v[i] + 200.0 * v[i + 1];
    }
}

int trust_objective(int n, const double* x, double* value, double* gradient, double* hessian,
                    void* user) {
    ++*static_cast<long*>(user);
    *value = rosenbrock(n, x, gradient);
    std::vector<double> e(n, 0.0);
    for (int j = 0; j < n; ++j) {  // column j of the Hessian is H e_j
        e[j] = 1.0;
        // The offset is widened to size_t before multiplying, so j * n is not computed in int.
        rosenbrock_hessian_times(n, x, e.data(), hessian + static_cast<size_t>(j) * n);
        e[j] = 0.0;
    }
    return 0;
}

int dfo_objective(int n, const double* x, double* f, void* user) {
    ++*static_cast<long*>(user);
    *f = rosenbrock(n, x, nullptr);
    return 0;
}

// A null output means it was not requested, so each one is tested on its own. A request for
// several outputs still counts as one call.
int32_t steihaug_objective(int32_t n, const double* x, double* f, double* g, double* H, void* user) {
    ++*static_cast<long*>(user);
    if (f != nullptr) *f = rosenbrock(n, x, nullptr);
    if (g != nullptr) rosenbrock(n, x, g);
    if (H != nullptr) {
        std::vector<double> e(n, 0.0);
        for (int j = 0; j < n; ++j) {  // symmetric, so rows equal columns
            e[j] = 1.0;
            rosenbrock_hessian_times(n, x, e.data(), H + static_cast<size_t>(j) * n);
            e[j] = 0.0;
        }
    }
    return 0;
}

// Adds to the same counter as steihaug_objective, so with this callback the reported calls are
// objective requests plus Hessian products.
int32_t steihaug_hessvec(int32_t n, const double* x, const double* v, double* Hv, void* user) {
    ++*static_cast<long*>(user);
    rosenbrock_hessian_times(n, x, v, Hv);
    return 0;
}

// The defaults hold until solve fills them in; par stays empty if the solver's record has no
// point.
struct Outcome {
    int status = -1000;
    std::vector<double> par;
    double value = NAN;
    long calls = 0;
};

// Runs one solver and copies what is needed out of its C record before freeing it. The user
// pointer is the address of this run's own out.calls, so concurrent runs never share a counter. A
// name that matches no earlier test ends in the Steihaug branch, where only "steihaug_hessvec"
// passes a product callback.
Outcome solve(const Callables& c, const std::string& solver, const std::vector<double>& x0) {
    Outcome out;
    const int n = static_cast<int>(x0.size());
    if (solver == "trust") {
        trust_options_t o = {1.0, 5.0, 0, nullptr, 500, 1e-12, 1e-12, 1, 0};
        trust_result_t r;
        out.status = c.trust_solve(n, x0.data(), trust_objective, &out.calls, &o, &r);
        if (r.argument != nullptr) out.par.assign(r.argument, r.argument + n);
        out.value = r.value;
        c.trust_free(&r);
    } else if (solver == "bobyqa" || solver == "newuoa") {
        dfo_options_t o = {2 * n + 1, 0.2, 1e-8, 0, 20000, nullptr, nullptr};
        dfo_result_t r;
        if (solver == "bobyqa") {
            // The minimum, all ones, lies inside this box, so the bounds do not move the solution
            // that newuoa seeks without them.
            std::vector<double> lower(n, -5.0), upper(n, 5.0);
            out.status = c.bobyqa_solve(n, x0.data(), lower.data(), upper.data(), dfo_objective,
                                        &out.calls, &o, &r);
        } else {
            out.status = c.newuoa_solve(n, x0.data(), dfo_objective, &out.calls, &o, &r);
        }
        if (r.par != nullptr) out.par.assign(r.par, r.par + n);
        out.value = r.fval;
        c.dfo_free(&r);
    } else {
        steihaug_options_t o;
        // Fields not assigned below, such as trace and hasTargetCost, must be zero rather than
        // stack garbage.
        std::memset(&o, 0, sizeof o);
        o.rinit = 1.0;
        o.rmax = 100.0;
        o.eta = 0.1;
        o.maxInner = 10;
        o.kappa = 0.1;
        o.theta = 1.0;
        o.maxit = 1000;
        o.maxCostEvals = o.maxGradEvals = -1;
        o.gradTol = 1e-10;
        o.relGradTol = o.stepTol = o.relStepTol = o.costTol = o.relCostTol = -1.0;
        steihaug_result_t r;
        out.status = c.steihaug_solve(n, x0.data(), steihaug_objective,
                                      solver == "steihaug_hessvec" ? steihaug_hessvec : nullptr,
                                      &out.calls, &o, &r);
        if (r.par != nullptr) out.par.assign(r.par, r.par + n);
        out.value = r.value;
        c.steihaug_free(&r);
    }
    return out;
}

SEXP outcome_to_r(const Outcome& o) {
    const char* names[] = {"status", "par", "value", "calls", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(o.status));
    // par needs no PROTECT of its own, because it is stored in the protected list before anything
    // else allocates.
    SEXP par = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(o.par.size()));
    SET_VECTOR_ELT(out, 1, par);
    if (!o.par.empty()) std::memcpy(REAL(par), o.par.data(), o.par.size() * sizeof(double));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(o.value));
    // Sent as a double because a long may exceed R's 32-bit integer range.
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(o.calls)));
    UNPROTECT(1);
    return out;
}

// Both threads' runs and a third run on this thread; fills `failure` if a
// thread could not be started.
SEXP run_pair(const Callables& callables, const std::string& solver,
              const std::vector<double>& x0a, const std::vector<double>& x0b, char* failure,
              size_t failure_size) {
    // Declared outside the block because the workers write to them by reference; they must outlive
    // both threads and are read only after the joins.
    Outcome a, b;
    {
        std::vector<std::thread> workers;
        try {
            workers.emplace_back([&] { a = solve(callables, solver, x0a); });
            workers.emplace_back([&] { b = solve(callables, solver, x0b); });
        } catch (const std::exception& e) {
            std::snprintf(failure, failure_size, "could not start a thread: %s", e.what());
        }
        // Runs even when the second thread failed to start: destroying a std::thread that is still
        // joinable would call std::terminate.
        for (std::thread& t : workers) t.join();
    }
    // An empty string means success, so the caller must pass the buffer in empty. The message is
    // left there for client_two_threads to raise.
    if (failure[0] != '\0') return R_NilValue;
    // Repeats the first start point with no other run beside it, so R can compare "first" with
    // "first_alone".
    const Outcome alone = solve(callables, solver, x0a);
    const char* names[] = {"first", "second", "first_alone", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, outcome_to_r(a));
    SET_VECTOR_ELT(out, 1, outcome_to_r(b));
    SET_VECTOR_ELT(out, 2, outcome_to_r(alone));
    UNPROTECT(1);
    return out;
}

}  // namespace

// Solves from two start points at once on two std::threads, then once more
// on this thread, and returns the three outcomes.  R errors are raised only
// here, where no C++ object with a destructor is alive.
extern "C" SEXP client_two_threads(SEXP solver, SEXP x0a, SEXP x0b) {
    const Callables callables = fetch_callables();
    // A plain array, because Rf_error jumps out without running destructors.
    char failure[256] = "";
    // The string and vectors are temporaries of this one statement, so they are destroyed before
    // the error check below.
    SEXP out = run_pair(callables, CHAR(STRING_ELT(solver, 0)),
                        std::vector<double>(REAL(x0a), REAL(x0a) + XLENGTH(x0a)),
                        std::vector<double>(REAL(x0b), REAL(x0b) + XLENGTH(x0b)), failure,
                        sizeof failure);
    if (failure[0] != '\0') Rf_error("%s", failure);
    return out;
}
