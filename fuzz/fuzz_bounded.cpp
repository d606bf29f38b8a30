// Fuzz target of bounded_run, the bound-constrained trust-region Newton
// engine behind trust_region() and steihaug() with bounds.  The bytes choose
// the size, the box (free, one-sided, two-sided and fixed variables), a
// start inside it, the subspace solver (exact, or truncated CG with products
// from the objective or from differences of its gradient), settings
// within the ranges the R layer lets through, the test problem with its
// possibly asymmetric, indefinite or non-finite Hessian, how the objective
// misbehaves (bad numbers, or an exception on one call), and whether an
// interrupt poll asks the run to stop.  A case is a finding when the engine
// evaluates anything outside the box, evaluates after the poll asked to
// stop, lets out an exception the objective did not throw, returns an
// outcome or counts that contradict what happened, ends outside the box,
// or reports a tolerance met at a value that is not finite.  Hangs are
// caught by the harness's time limit, leaks and memory errors by the
// sanitizers.
#include "bounded/bounded_core.h"
#include "fuzz_input.h"

#include <climits>
#include <cstring>

namespace {

// What the objective throws for a failed call.
struct ObjectiveFailure {};

// Asks to stop on its `stop_at`-th call (0: never) and remembers having
// done so.
class FuzzPoll : public RunInterrupt {
public:
    explicit FuzzPoll(int stop_at) : stop_at_(stop_at) {}
    bool requested() override {
        FUZZ_REQUIRE(!stopped, "polled again after the poll asked to stop");
        stopped = ++calls_ == stop_at_;
        return stopped;
    }
    bool stopped = false;

private:
    int stop_at_;
    int calls_ = 0;
};

class FuzzObjective : public BoundedObjective {
public:
    FuzzObjective(const fuzz::Problem& problem, const fuzz::Behaviour& behaviour,
                  const arma::vec& lower, const arma::vec& upper, const FuzzPoll* poll)
        : problem_(problem), behaviour_(behaviour), lower_(lower), upper_(upper), poll_(poll) {}

    double value(const arma::vec& x) override {
        const int call = enter(x, "value");
        ++values;
        double f = problem_.value(x.memptr());
        if (behaviour_.corrupts(call, 0)) f = behaviour_.bad;
        return f;
    }
    void gradient(const arma::vec& x, arma::vec& g) override {
        const int call = enter(x, "gradient");
        ++gradients;
        g.set_size(x.n_elem);
        problem_.gradient(x.memptr(), g.memptr());
        if (behaviour_.corrupts(call, 1)) g[call % x.n_elem] = behaviour_.bad;
    }
    void hessian(const arma::vec& x, arma::mat& h) override {
        const int call = enter(x, "hessian");
        ++hessians;
        const arma::uword n = x.n_elem;
        std::vector<double> rows(n * n);
        problem_.hessian(x.memptr(), rows.data());
        h.set_size(n, n);
        for (arma::uword i = 0; i < n; ++i)
            for (arma::uword j = 0; j < n; ++j) h(i, j) = rows[i * n + j];
        if (behaviour_.corrupts(call, 2)) h[call % (n * n)] = behaviour_.bad;
    }
    void hessian_times(const arma::vec& x, const arma::vec& v, arma::vec& out) override {
        const int call = enter(x, "hessian_times");
        ++products;
        const arma::uword n = x.n_elem;
        std::vector<double> rows(n * n);
        problem_.hessian(x.memptr(), rows.data());
        out.zeros(n);
        for (arma::uword i = 0; i < n; ++i)
            for (arma::uword j = 0; j < n; ++j) out[i] += rows[i * n + j] * v[j];
        if (behaviour_.corrupts(call, 1)) out[call % n] = behaviour_.bad;
    }
    void nearby_gradient(const arma::vec& x, arma::vec& g) override {
        const int call = enter(x, "nearby_gradient");
        ++nearby;
        g.set_size(x.n_elem);
        problem_.gradient(x.memptr(), g.memptr());
        if (behaviour_.corrupts(call, 1)) g[call % x.n_elem] = behaviour_.bad;
    }

    long values = 0, gradients = 0, hessians = 0, products = 0, nearby = 0;
    bool failed = false;

private:
    // Every call: inside the box, not after a stop, maybe the failing one.
    int enter(const arma::vec& x, const char* what) {
        FUZZ_REQUIRE(x.n_elem == lower_.n_elem, "%s at a point of %u values", what,
                     static_cast<unsigned>(x.n_elem));
        FUZZ_REQUIRE(poll_ == nullptr || !poll_->stopped, "%s after the poll asked to stop", what);
        for (arma::uword i = 0; i < x.n_elem; ++i)
            FUZZ_REQUIRE(x[i] >= lower_[i] && x[i] <= upper_[i],
                         "%s at x[%u] = %.17g outside [%.17g, %.17g]", what,
                         static_cast<unsigned>(i), x[i], lower_[i], upper_[i]);
        const int call = ++calls_;
        if (behaviour_.fails(call)) {
            failed = true;
            throw ObjectiveFailure();
        }
        return call;
    }

    const fuzz::Problem& problem_;
    fuzz::Behaviour behaviour_;
    const arma::vec& lower_;
    const arma::vec& upper_;
    const FuzzPoll* poll_;
    int calls_ = 0;
};

// A box of every kind of variable, and a start inside it.
void read_box(fuzz::FuzzInput& in, int n, arma::vec& lower, arma::vec& upper, arma::vec& x0) {
    const double inf = std::numeric_limits<double>::infinity();
    lower.set_size(n);
    upper.set_size(n);
    x0.set_size(n);
    for (int i = 0; i < n; ++i) {
        const double a = in.moderate(), b = in.moderate();
        const double lo = std::min(a, b), hi = std::max(a, b);
        switch (in.pick(5)) {
        case 0: lower[i] = -inf; upper[i] = inf; break;
        case 1: lower[i] = lo; upper[i] = inf; break;
        case 2: lower[i] = -inf; upper[i] = hi; break;
        case 3: lower[i] = lo; upper[i] = hi; break;
        default: lower[i] = upper[i] = a; break;
        }
        // On a bound, or anywhere inside.
        switch (in.pick(4)) {
        case 0: x0[i] = std::isfinite(lower[i]) ? lower[i] : upper[i]; break;
        case 1: x0[i] = std::isfinite(upper[i]) ? upper[i] : lower[i]; break;
        default: x0[i] = in.moderate(); break;
        }
        if (!std::isfinite(x0[i])) x0[i] = in.moderate();
        x0[i] = std::min(std::max(x0[i], lower[i]), upper[i]);
    }
}

// Settings as the R layer passes them: every value within its range.
BoundedOptions read_options(fuzz::FuzzInput& in) {
    static const double radii[] = {1.0, 0.1, 10.0, 1e-8, 1e8};
    static const double etas[] = {0.25, 0.0, 0.1, 0.2499};
    static const double tols[] = {-1.0, 0.0, 1e-12, 1e-8, 1e-3, 1.0};
    static const double kappas[] = {0.1, 0.5, 0.999, 1e-6};
    static const double thetas[] = {1.0, 0.5, 2.0, 0.0};
    static const int iters[] = {100, 0, 1, 5, 300};
    static const int caps[] = {0, 1, 2, 50};
    BoundedOptions o;
    o.subspace = in.flag() ? BoundedSubspace::exact : BoundedSubspace::truncated_cg;
    o.rinit = radii[in.pick(5)];
    o.rmax = std::max(o.rinit, radii[in.pick(5)]);
    o.eta = etas[in.pick(4)];
    o.shrink_to_step = in.flag();
    o.max_iter = iters[in.pick(5)];
    o.grad_tol = tols[in.pick(6)];
    o.rel_grad_tol = tols[in.pick(6)];
    o.value_tol = tols[in.pick(6)];
    o.pred_tol = tols[in.pick(6)];
    o.step_tol = tols[in.pick(6)];
    o.max_fn_evals = in.pick(3) == 0 ? in.pick(50) - 1 : -1;
    o.max_gr_evals = in.pick(3) == 0 ? in.pick(50) - 1 : -1;
    o.cg_maxit = caps[in.pick(4)];
    o.difference_products = in.flag();
    o.kappa = kappas[in.pick(4)];
    o.theta = thetas[in.pick(4)];
    o.record_path = in.flag();
    return o;
}

bool inside(const arma::vec& x, const arma::vec& lower, const arma::vec& upper) {
    for (arma::uword i = 0; i < x.n_elem; ++i)
        if (!(x[i] >= lower[i] && x[i] <= upper[i])) return false;
    return true;
}

void check(const FuzzObjective& f, const FuzzPoll* poll, const BoundedOptions& o,
           const arma::vec& lower, const arma::vec& upper, const BoundedRunResult& r) {
    const int outcome = static_cast<int>(r.outcome);
    FUZZ_REQUIRE(outcome >= 0 && outcome < bounded_outcome_count,
                 "outcome %d", outcome);
    FUZZ_REQUIRE((r.outcome == BoundedOutcome::interrupted) == (poll != nullptr && poll->stopped),
                 "outcome %s, poll asked to stop: %d", bounded_outcome_names[outcome],
                 poll != nullptr && poll->stopped);
    FUZZ_REQUIRE(r.count_fn == f.values && r.count_gr == f.gradients && r.count_hess == f.hessians,
                 "counts %ld/%ld/%ld, objective saw %ld/%ld/%ld", r.count_fn, r.count_gr,
                 r.count_hess, f.values, f.gradients, f.hessians);
    // A difference product asks for at most two nearby gradients.
    FUZZ_REQUIRE(f.products == 0 || f.nearby == 0, "products and differences in one run");
    FUZZ_REQUIRE(f.nearby > 0 ? f.nearby <= 2 * r.count_hessvec : r.count_hessvec >= f.products,
                 "%ld products counted, objective saw %ld products, %ld nearby gradients",
                 r.count_hessvec, f.products, f.nearby);
    if (f.nearby == 0 && !o.difference_products)
        FUZZ_REQUIRE(r.count_hessvec == f.products, "%ld products counted, objective saw %ld",
                     r.count_hessvec, f.products);
    if (r.outcome == BoundedOutcome::interrupted) return;  // the other fields are partial
    FUZZ_REQUIRE(r.iterations >= 0 && r.iterations <= std::max(o.max_iter, 0), "iterations %d",
                 r.iterations);
    FUZZ_REQUIRE(r.x.n_elem == lower.n_elem && inside(r.x, lower, upper), "answer outside the box");
    const bool met = r.outcome == BoundedOutcome::gradient ||
                     r.outcome == BoundedOutcome::value_change ||
                     r.outcome == BoundedOutcome::predicted ||
                     r.outcome == BoundedOutcome::no_decrease || r.outcome == BoundedOutcome::step ||
                     r.outcome == BoundedOutcome::rounding;
    if (met)
        FUZZ_REQUIRE(std::isfinite(r.value) && r.gradient.is_finite(), "%s at value %g",
                     bounded_outcome_names[outcome], r.value);
    if (o.record_path) {
        FUZZ_REQUIRE(r.trials.size() == static_cast<std::size_t>(r.iterations) &&
                         r.points.size() == r.trials.size() &&
                         r.trial_points.size() == r.trials.size(),
                     "record of %zu trials, %zu points, %zu trial points for %d iterations",
                     r.trials.size(), r.points.size(), r.trial_points.size(), r.iterations);
        for (const arma::vec& z : r.trial_points)
            FUZZ_REQUIRE(inside(z, lower, upper), "recorded trial point outside the box");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    const int n = 1 + in.pick(8);
    arma::vec lower, upper, x0;
    read_box(in, n, lower, upper, x0);
    const fuzz::Problem problem = fuzz::Problem::read(in, n);
    const fuzz::Behaviour behaviour = fuzz::Behaviour::read(in);
    const BoundedOptions o = read_options(in);
    const int stop_at = in.pick(3) == 0 ? 1 + in.pick(60) : 0;
    FuzzPoll poll(stop_at);
    FuzzPoll* used = in.flag() ? &poll : nullptr;
    FuzzObjective f(problem, behaviour, lower, upper, used);

    BoundedRunResult r;
    try {
        r = bounded_run(f, x0, lower, upper, o, used);
    } catch (const ObjectiveFailure&) {
        FUZZ_REQUIRE(f.failed, "the objective's exception without a failed call");
        return 0;
    } catch (const std::exception& e) {
        FUZZ_REQUIRE(false, "exception not from the objective: %s", e.what());
    }
    FUZZ_REQUIRE(!f.failed, "the objective failed but the run returned");
    check(f, used, o, lower, upper, r);
    return 0;
}
