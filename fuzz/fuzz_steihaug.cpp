// Fuzz target of steihaug_solve_c: the bytes choose the size, every option
// (valid, borderline or wild), the start point, the test problem with its
// Hessian, product or dense mode, and how the callbacks misbehave.  A case
// is a finding when the return is outside the documented set, the record
// contradicts it, the counters disagree with the callbacks' own log, a
// converged run reports a non-finite value or gradient, or the record is
// not zero after steihaug_result_free.  Hangs are caught by the harness's
// time limit, leaks and memory errors by the sanitizers.
#include "Quorvel.h"
#include "fuzz_input.h"

#include <climits>

namespace {

struct Context {
    fuzz::Problem problem;
    fuzz::Behaviour fn_behaviour, hv_behaviour;
    int fn_calls = 0, hv_calls = 0;
    int64_t with_f = 0, with_g = 0, with_H = 0;
    bool fn_failed = false, hv_failed = false;
};

int32_t objective(int32_t n, const double* x, double* f, double* g, double* H, void* user) {
    Context* c = static_cast<Context*>(user);
    const int call = ++c->fn_calls;
    if (f) ++c->with_f;
    if (g) ++c->with_g;
    if (H) ++c->with_H;
    if (c->fn_behaviour.fails(call)) {
        c->fn_failed = true;
        return -1;
    }
    if (f) *f = c->fn_behaviour.corrupts(call, 0) ? c->fn_behaviour.bad : c->problem.value(x);
    if (g) {
        c->problem.gradient(x, g);
        if (c->fn_behaviour.corrupts(call, 1)) g[call % n] = c->fn_behaviour.bad;
    }
    if (H) {
        c->problem.hessian(x, H);
        if (c->fn_behaviour.corrupts(call, 2)) H[call % (n * n)] = c->fn_behaviour.bad;
    }
    return 0;
}

int32_t hessvec(int32_t n, const double* x, const double* v, double* Hv, void* user) {
    Context* c = static_cast<Context*>(user);
    const int call = ++c->hv_calls;
    if (c->hv_behaviour.fails(call)) {
        c->hv_failed = true;
        return -1;
    }
    std::vector<double> H(static_cast<std::size_t>(n) * n);
    c->problem.hessian(x, H.data());
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += H[static_cast<std::size_t>(i) * n + j] * v[j];
        Hv[i] = s;
    }
    if (c->hv_behaviour.corrupts(call, 1) || c->hv_behaviour.corrupts(call, 0))
        Hv[call % n] = c->hv_behaviour.bad;
    return 0;
}

steihaug_options_t read_options(fuzz::FuzzInput& in, bool asymmetric) {
    static const double radii[] = {1.0, 0.1, 10.0, 1e-8, 1e8, 0.0, -1.0};
    static const double etas[] = {0.125, 0.0, 0.2499, 0.25, -0.1};
    static const double kappas[] = {0.1, 0.0, 0.5, 0.999, 1.0};
    static const double thetas[] = {1.0, 0.0, 0.5, 2.0, -1.0};
    static const double tols[] = {-1.0, 1e-8, 0.0, 1e-3, 1.0, -INFINITY};
    static const int32_t inner[] = {10, 1, 3, 0, -1};
    static const int32_t cg[] = {0, 1, 2, 50, INT_MAX, -1};
    static const int32_t iters[] = {100, 0, 1, 5, 300, -1};
    steihaug_options_t o;
    o.rinit = in.choose(radii, 7);
    o.rmax = in.choose(radii, 7);
    o.eta = in.choose(etas, 5);
    o.maxInner = in.choose_int(inner, 5);
    o.cgMaxit = in.choose_int(cg, 6);
    o.kappa = in.choose(kappas, 5);
    o.theta = in.choose(thetas, 5);
    o.maxit = in.choose_int(iters, 6);
    o.maxCostEvals = in.pick(3) == 0 ? in.pick(50) - 2 : -1;
    o.maxGradEvals = in.pick(3) == 0 ? in.pick(50) - 2 : -1;
    o.hasTargetCost = in.pick(4) == 0;
    o.targetCost = in.real();
    o.gradTol = in.choose(tols, 6);
    o.relGradTol = in.choose(tols, 6);
    o.stepTol = in.choose(tols, 6);
    o.relStepTol = in.choose(tols, 6);
    o.costTol = in.choose(tols, 6);
    o.relCostTol = in.choose(tols, 6);
    o.trace = in.flag();
    // Every call is bounded so that a slow case is a hang, not a big budget:
    // at most 300 iterations of at most 20 trials.  The CG cap stays free
    // (INT_MAX included): the CG must end on its own tests.
    if (o.maxit > 300) o.maxit = 300;
    if (o.maxInner > 20) o.maxInner = 20;
    // A CG on an asymmetric Hessian, or with a zero forcing tolerance, may
    // never meet its own tests and then runs to the cap it was given; a huge
    // cap is left only where those tests must end it.
    if (o.cgMaxit > 1000 && (asymmetric || !(o.kappa > 0.0))) o.cgMaxit = 1000;
    return o;
}

void check(const Context& c, int32_t n, const steihaug_options_t& o, int32_t rc,
           const steihaug_result_t& r) {
    const bool known = rc == -99 || rc == -4 || rc == -3 || rc == -2 || rc == -1 ||
                       (rc >= 0 && rc <= 11);
    FUZZ_REQUIRE(known, "return %d", rc);
    FUZZ_REQUIRE(rc != -99, "internal error with callbacks that never throw");
    FUZZ_REQUIRE(r.status == rc, "status %d, return %d", r.status, rc);
    FUZZ_REQUIRE(r.n == n, "n %d, passed %d", r.n, n);
    if (rc == -3 || rc == -4) {
        FUZZ_REQUIRE(r.par == nullptr && r.gradient == nullptr && r.trace_iter == nullptr,
                     "arrays after %d", rc);
        return;
    }
    FUZZ_REQUIRE(rc != -1 || c.fn_failed, "-1 without a failed objective call");
    FUZZ_REQUIRE(rc != -2 || c.hv_failed, "-2 without a failed product");
    FUZZ_REQUIRE(r.par != nullptr && r.gradient != nullptr, "no par/gradient after %d", rc);
    FUZZ_REQUIRE(r.converged == (rc >= 3 && rc <= 10 ? 1 : 0), "converged %d with %d",
                 r.converged, rc);
    if (r.converged)
        FUZZ_REQUIRE(std::isfinite(r.value) && fuzz::all_finite(r.gradient, n),
                     "converged (%d) at value %g or a non-finite gradient", rc, r.value);
    FUZZ_REQUIRE((r.trace_iter != nullptr) == (o.trace != 0), "trace arrays vs trace flag");
    FUZZ_REQUIRE(r.trace_len >= 0, "trace_len %d", r.trace_len);
    FUZZ_REQUIRE(r.count_fn == c.with_f && r.count_gr == c.with_g && r.count_hess == c.with_H &&
                     r.count_hessvec == c.hv_calls,
                 "counts %lld/%lld/%lld/%lld, callbacks saw %lld/%lld/%lld/%d",
                 (long long) r.count_fn, (long long) r.count_gr, (long long) r.count_hess,
                 (long long) r.count_hessvec, (long long) c.with_f, (long long) c.with_g,
                 (long long) c.with_H, c.hv_calls);
    FUZZ_REQUIRE(r.iterations >= 0 && r.iterations <= (o.maxit > 0 ? o.maxit : 0),
                 "iterations %d", r.iterations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    const int32_t n = in.pick(12) == 0 ? static_cast<int32_t>(in.pick(3)) - 1 : 1 + in.pick(8);
    const int32_t size_n = n > 0 ? n : 1;
    Context c;
    c.problem = fuzz::Problem::read(in, size_n);
    c.fn_behaviour = fuzz::Behaviour::read(in);
    c.hv_behaviour = fuzz::Behaviour::read(in);
    const bool product = in.flag();
    const steihaug_options_t o = read_options(in, c.problem.asymmetric_hessian);
    std::vector<double> x0(size_n);
    for (double& v : x0) v = in.pick(6) == 0 ? in.real() : in.moderate();
    const bool null_fn = in.pick(32) == 0, null_x0 = in.pick(32) == 0;

#ifdef FUZZ_VERBOSE  // describes the case, for reproducing a finding
    std::fprintf(stderr,
                 "n %d kind %d product %d rinit %g rmax %g eta %g maxInner %d cgMaxit %d kappa %g "
                 "theta %g maxit %d gradTol %g relGradTol %g stepTol %g relStepTol %g costTol %g "
                 "relCostTol %g fn fail %d corrupt %d/%d %g hv fail %d corrupt %d/%d %g\n",
                 n, c.problem.kind, product, o.rinit, o.rmax, o.eta, o.maxInner, o.cgMaxit,
                 o.kappa, o.theta, o.maxit, o.gradTol, o.relGradTol, o.stepTol, o.relStepTol,
                 o.costTol, o.relCostTol, c.fn_behaviour.fail_at, c.fn_behaviour.corrupt_from,
                 c.fn_behaviour.which, c.fn_behaviour.bad, c.hv_behaviour.fail_at,
                 c.hv_behaviour.corrupt_from, c.hv_behaviour.which, c.hv_behaviour.bad);
    for (int i = 0; i < size_n; ++i) std::fprintf(stderr, "x0[%d] = %.17g\n", i, x0[i]);
    for (double a : c.problem.A) std::fprintf(stderr, "A %.17g\n", a);
    for (double b : c.problem.b) std::fprintf(stderr, "b %.17g\n", b);
#endif
    steihaug_result_t r;
    std::memset(&r, 0x5A, sizeof r);  // the solver must zero the record itself
    const int32_t rc = steihaug_solve_c(n, null_x0 ? nullptr : x0.data(),
                                        null_fn ? nullptr : objective,
                                        product ? hessvec : nullptr, &c, &o, &r);
#ifdef FUZZ_VERBOSE
    std::fprintf(stderr, "return %d, iterations %d, value %g, calls fn %d hessvec %d\n", rc,
                 r.iterations, r.value, c.fn_calls, c.hv_calls);
#endif
    if (n <= 0 || null_fn || null_x0) FUZZ_REQUIRE(rc == -3, "bad arguments gave %d", rc);
    else check(c, n, o, rc, r);
    steihaug_result_free(&r);
    FUZZ_REQUIRE(fuzz::all_zero_bytes(&r, sizeof r), "record not zero after free");
    steihaug_result_free(&r);
    return 0;
}
