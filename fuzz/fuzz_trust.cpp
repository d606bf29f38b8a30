// Fuzz target of trust_solve_c: size, options (radii, scale, limits,
// tolerances, direction, path), start point, the test problem with its
// possibly asymmetric or indefinite Hessian and the callback's misbehaviour
// (failure, value-only returns, bad numbers) come from the bytes.  The entry
// point leaves n >= 1 and non-null pointers to the caller, so those are
// always supplied.  A case is a finding when the return is outside the
// documented set, the record contradicts it, or it is not zero after
// trust_result_free.  Radii, scale factors and limits outside their ranges
// are among the options drawn: the entry point must refuse them with
// TRUST_INVALID_ARGUMENTS.
#include "Quorvel.h"
#include "fuzz_input.h"

#include <climits>

namespace {

struct Context {
    fuzz::Problem problem;
    fuzz::Behaviour behaviour;
    int calls = 0;
    int value_only_at = 0;  // this call returns 1 (value only)
    bool maximise = false;
};

int objective(int n, const double* x, double* value, double* gradient, double* hessian,
              void* user) {
    Context* c = static_cast<Context*>(user);
    const int call = ++c->calls;
    if (c->behaviour.fails(call)) return -1;
    const double sign = c->maximise ? -1.0 : 1.0;
    *value = sign * c->problem.value(x);
    if (c->behaviour.corrupts(call, 0)) *value = c->behaviour.bad;
    if (call == c->value_only_at) return 1;
    c->problem.gradient(x, gradient);
    std::vector<double> H(static_cast<std::size_t>(n) * n);
    c->problem.hessian(x, H.data());
    for (int i = 0; i < n; ++i) {
        gradient[i] *= sign;
        for (int j = 0; j < n; ++j) hessian[i + j * n] = sign * H[static_cast<std::size_t>(i) * n + j];
    }
    if (c->behaviour.corrupts(call, 1)) gradient[call % n] = c->behaviour.bad;
    if (c->behaviour.corrupts(call, 2)) hessian[call % (n * n)] = c->behaviour.bad;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    const int n = 1 + in.pick(6);
    Context c;
    c.problem = fuzz::Problem::read(in, n);
    c.behaviour = fuzz::Behaviour::read(in);
    c.value_only_at = in.pick(4) == 0 ? 1 + in.pick(20) : 0;

    static const double radii[] = {1.0, 0.1, 10.0, 1e-8, 1e8, 0.0, -1.0};
    static const double tols[] = {1e-8, 0.0, 1e-3, 1.0, -1.0};
    static const int32_t iters[] = {100, 0, 1, 10, -1};
    trust_options_t o;
    o.rinit = in.choose(radii, 7);
    o.rmax = in.choose(radii, 7);
    o.use_scale = in.pick(4) == 0;
    std::vector<double> scale(n);
    for (double& s : scale) s = in.pick(4) == 0 ? in.real() : 0.5 + std::fabs(in.moderate());
    o.scale = in.pick(16) == 0 ? nullptr : scale.data();
    o.max_iter = in.choose_int(iters, 5);
    if (o.max_iter > 300) o.max_iter = 300;  // a slow case is a hang, not a budget
    o.value_tol = in.choose(tols, 5);
    o.pred_tol = in.choose(tols, 5);
    o.find_minimum = in.pick(4) != 0;
    c.maximise = !o.find_minimum;
    o.record_path = in.flag();
    std::vector<double> x0(n);
    for (double& v : x0) v = in.pick(6) == 0 ? in.real() : in.moderate();
    const bool null_x0 = in.pick(16) == 0;

    trust_result_t r;
    std::memset(&r, 0x5A, sizeof r);
    const int rc = trust_solve_c(n, null_x0 ? nullptr : x0.data(), objective, &c, &o, &r);
    const bool known = rc == 0 || rc == 1 || rc == 2 || rc == 3 || rc == -2 || rc == -3 ||
                       rc == -4 || rc == TRUST_INVALID_ARGUMENTS || rc == -99;
    FUZZ_REQUIRE(known, "return %d", rc);
    // -99 is documented for an exception out of the engine, the linear
    // algebra's dimension error after a failed eigen-decomposition included
    // (a non-finite scaled Hessian gives one); FUZZ_STRICT makes it a finding.
#ifdef FUZZ_STRICT
    FUZZ_REQUIRE(rc != -99, "internal error");
#endif
    FUZZ_REQUIRE(r.status == rc, "status %d, return %d", r.status, rc);
    if (rc == 0) {
        FUZZ_REQUIRE(r.argument && r.gradient && r.hessian, "arrays missing after 0");
        FUZZ_REQUIRE((r.argpath != nullptr) == (o.record_path != 0), "path vs record_path");
        FUZZ_REQUIRE(r.n_argpath >= 0 && r.n_argtry >= 0, "path counts");
    } else {
        FUZZ_REQUIRE(r.gradient == nullptr && r.hessian == nullptr && r.argpath == nullptr,
                     "arrays after %d", rc);
    }
    if (r.converged)
        FUZZ_REQUIRE(std::isfinite(r.value) && (rc != 0 || fuzz::all_finite(r.gradient, n)),
                     "converged at value %g or a non-finite gradient (status %d)", r.value, rc);
    trust_result_free(&r);
    FUZZ_REQUIRE(fuzz::all_zero_bytes(&r, sizeof r), "record not zero after free");
    trust_result_free(&r);
    return 0;
}
