// The derivative-free cores' numerical kernels run on arrays from R, so
// that tests can compare them with dense computations: the shared kernels
// one by one, and each method's replacement of an interpolation point in
// the factored inverse interpolation matrix.  Also a run of either method
// with an observer that records every event, so that tests can check what
// the drivers report.
#include <Rcpp.h>

#include "../r/dfo_r.h"
#include "../r/r_condition.h"

#include "../dfo/bobyqa/core.h"
#include "../dfo/bobyqa/state.h"
#include "../dfo/dfo_solve.h"
#include "../dfo/linalg.h"
#include "../dfo/newuoa/core.h"
#include "../dfo/newuoa/state.h"
#include "../r/routines.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<double> doubles(const Rcpp::List& args, const char* name) {
    return Rcpp::as<std::vector<double>>(args[name]);
}

int integer(const Rcpp::List& args, const char* name) { return Rcpp::as<int>(args[name]); }

double number(const Rcpp::List& args, const char* name) { return Rcpp::as<double>(args[name]); }

// The shapes the caller promised, checked before any kernel reads them.
void require(bool ok, const char* what) {
    if (!ok) Rcpp::stop("dfo_kernel_test: %s", what);
}

// What a replacement kernel reads: n, npt, xpt (row-major), bmat
// (row-major), zmat (column-major), kopt, d, knew (0-based).  Every size is
// formed in 64 bits, so that any int n and npt is refused, never wrapped.
struct ReplaceCase {
    int n = 0, npt = 0, kopt = 0, knew = 0;
    std::vector<double> xpt, bmat, zmat, d;
};

ReplaceCase read_replace_case(const Rcpp::List& args) {
    ReplaceCase c;
    c.n = integer(args, "n");
    c.npt = integer(args, "npt");
    require(c.n >= 1 && dfo_npt_in_range(c.n, c.npt), "n and npt out of range");
    c.xpt = doubles(args, "xpt");
    c.bmat = doubles(args, "bmat");
    c.zmat = doubles(args, "zmat");
    c.d = doubles(args, "d");
    c.kopt = integer(args, "kopt");
    c.knew = integer(args, "knew");
    const int64_t n = c.n, npt = c.npt;
    require(static_cast<int64_t>(c.xpt.size()) == npt * n &&
                static_cast<int64_t>(c.bmat.size()) == (npt + n) * n &&
                static_cast<int64_t>(c.zmat.size()) == npt * (npt - n - 1) &&
                static_cast<int64_t>(c.d.size()) == n,
            "array sizes");
    require(c.kopt >= 0 && c.kopt < c.npt && c.knew >= 0 && c.knew < c.npt, "point index");
    return c;
}

// Copies the case into a state of the method laid out in workspace, with
// xopt the point kopt.
template <typename State>
void load_replace_case(const ReplaceCase& c, State& st, std::vector<double>& workspace) {
    st.n = c.n;
    st.npt = c.npt;
    partition_workspace(st, workspace.data());
    std::copy(c.xpt.begin(), c.xpt.end(), st.xpt);
    std::copy(c.bmat.begin(), c.bmat.end(), st.bmat);
    std::copy(c.zmat.begin(), c.zmat.end(), st.zmat);
    std::copy(c.d.begin(), c.d.end(), st.d);
    st.kopt = c.kopt;
    dfo::take_best_point(st);
}

Rcpp::List replace_result(const dfo::CoreState& st, const Rcpp::NumericVector& vlag, double beta) {
    const size_t factor = static_cast<size_t>(st.ndim()) * st.n;
    const size_t second = static_cast<size_t>(st.npt) * st.nptm();
    return Rcpp::List::create(Rcpp::Named("vlag") = vlag, Rcpp::Named("beta") = beta,
                              Rcpp::Named("bmat") = Rcpp::NumericVector(st.bmat, st.bmat + factor),
                              Rcpp::Named("zmat") = Rcpp::NumericVector(st.zmat, st.zmat + second),
                              Rcpp::Named("nu") = st.nu);
}

// A point replaced in BOBYQA's factors: Lagrange values and beta of
// xopt + d, then the update that puts that point in place of point knew.
Rcpp::List bobyqa_replace(const Rcpp::List& args) {
    const ReplaceCase c = read_replace_case(args);
    std::vector<double> workspace(static_cast<size_t>(bobyqa::workspace_size(c.n, c.npt)), 0.0);
    bobyqa::State st;
    load_replace_case(c, st, workspace);
    const double beta = bobyqa::lagrange_values_and_beta(st);
    const Rcpp::NumericVector vlag(st.vlag, st.vlag + st.ndim());
    const double alpha = dfo::omega_diagonal(st.npt, st.nptm(), 0, st.zmat, c.knew);
    const double denom = st.vlag[c.knew] * st.vlag[c.knew] + alpha * beta;
    bobyqa::factor_update(st, c.knew, beta, denom);
    return replace_result(st, vlag, beta);
}

// The same for NEWUOA, whose second factor carries the sign split: args
// also hold nu, the number of columns of zmat entering with a minus sign.
Rcpp::List newuoa_replace(const Rcpp::List& args) {
    const ReplaceCase c = read_replace_case(args);
    const int nu = integer(args, "nu");
    require(nu >= 0 && nu <= c.npt - c.n - 1, "nu");
    std::vector<double> workspace(static_cast<size_t>(newuoa::workspace_size(c.n, c.npt)), 0.0);
    newuoa::State st;
    load_replace_case(c, st, workspace);
    st.nu = nu;
    const double beta = newuoa::lagrange_values_and_beta(st);
    const Rcpp::NumericVector vlag(st.vlag, st.vlag + st.ndim());
    newuoa::factor_update(st, c.knew, beta);
    return replace_result(st, vlag, beta);
}

// The shared kernels on the arrays given: model products (packed hq,
// points row-major, weights, v), the implicit-to-explicit move, and
// Omega's column t and diagonal (zmat column-major with nu).
Rcpp::List shared_kernels(const Rcpp::List& args) {
    const int n = integer(args, "n"), npt = integer(args, "npt");
    require(n >= 1 && npt >= 1, "n and npt");
    const int nptm = integer(args, "nptm"), nu = integer(args, "nu"), t = integer(args, "t");
    const std::vector<double> hq = doubles(args, "hq"), points = doubles(args, "points"),
                              weights = doubles(args, "weights"), v = doubles(args, "v"),
                              zmat = doubles(args, "zmat");
    const double weight = number(args, "weight");
    const int64_t n64 = n, npt64 = npt;
    require(static_cast<int64_t>(hq.size()) == n64 * (n64 + 1) / 2 &&
                static_cast<int64_t>(points.size()) == npt64 * n64 &&
                static_cast<int64_t>(weights.size()) == npt64 &&
                static_cast<int64_t>(v.size()) == n64 &&
                static_cast<int64_t>(zmat.size()) == npt64 * nptm,
            "array sizes");
    require(t >= 0 && t < npt && nu >= 0 && nu <= nptm, "t or nu");

    std::vector<double> explicit_part(n, 0.0), implicit_skip(n, 0.0), implicit_all(n, 0.0);
    dfo::add_packed_times(n, hq.data(), v.data(), explicit_part.data());
    dfo::add_outer_times(n, npt, points.data(), weights.data(), v.data(), implicit_skip.data(),
                         dfo::ZeroWeights::skip);
    dfo::add_outer_times(n, npt, points.data(), weights.data(), v.data(), implicit_all.data(),
                         dfo::ZeroWeights::include);
    std::vector<double> moved = hq;
    dfo::move_implicit_to_explicit(n, moved.data(), weight, v.data());
    std::vector<double> column(npt), diagonals(npt), dots(npt);
    dfo::omega_column(npt, nptm, nu, zmat.data(), t, column.data());
    dfo::omega_diagonals(npt, nptm, nu, zmat.data(), diagonals.data());
    dfo::row_dots(npt, n, points.data(), v.data(), dots.data());
    return Rcpp::List::create(
        Rcpp::Named("explicit") = explicit_part, Rcpp::Named("implicit_skip") = implicit_skip,
        Rcpp::Named("implicit_all") = implicit_all, Rcpp::Named("moved") = moved,
        Rcpp::Named("omega_column") = column,
        Rcpp::Named("omega_diagonal") = dfo::omega_diagonal(npt, nptm, nu, zmat.data(), t),
        Rcpp::Named("omega_diagonals") = diagonals, Rcpp::Named("row_dots") = dots);
}

// Keeps every event of a run, the points copied.
class RecordingObserver : public RunObserver {
public:
    explicit RecordingObserver(int n) : n_(n) {}

    void on_iteration(const RunIterationEvent& e) override {
        iteration_.push_back(e.iteration);
        step_.push_back(run_step_kind_name(e.step));
        append_point(point_, e.point);
        value_.push_back(e.value);
        append_point(trial_, e.trial);
        trial_value_.push_back(e.trial_value);
        radius_.push_back(e.radius);
        resolution_.push_back(e.resolution);
        ratio_.push_back(e.ratio);
        predicted_.push_back(e.predicted_change);
        step_norm_.push_back(e.step_norm);
        accepted_.push_back(e.accepted);
        fn_.push_back(static_cast<double>(e.counts.fn));
    }

    bool wants_evaluations() const override { return true; }
    void on_evaluation(const RunEvaluationEvent& e) override {
        count_.push_back(static_cast<double>(e.count));
        append_point(evaluated_, e.point);
        evaluated_value_.push_back(e.value);
    }

    // Iterations and evaluations as two lists of columns; points are
    // matrices with one row per event (NA where an event has no trial).
    Rcpp::List result() const {
        using Rcpp::Named;
        const Rcpp::List iterations = Rcpp::List::create(
            Named("iteration") = iteration_, Named("step") = step_, Named("point") = rows(point_),
            Named("value") = value_, Named("trial") = rows(trial_), Named("trial_value") = trial_value_,
            Named("radius") = radius_, Named("resolution") = resolution_, Named("ratio") = ratio_,
            Named("predicted_change") = predicted_, Named("step_norm") = step_norm_,
            Named("accepted") = accepted_, Named("fn") = fn_);
        const Rcpp::List evaluations = Rcpp::List::create(
            Named("count") = count_, Named("point") = rows(evaluated_),
            Named("value") = evaluated_value_);
        return Rcpp::List::create(Named("iterations") = iterations, Named("evaluations") = evaluations);
    }

private:
    void append_point(std::vector<double>& to, const double* x) const {
        for (int i = 0; i < n_; ++i) to.push_back(x != nullptr ? x[i] : NA_REAL);
    }

    Rcpp::NumericMatrix rows(const std::vector<double>& values) const {
        const int count = n_ > 0 ? static_cast<int>(values.size() / n_) : 0;
        Rcpp::NumericMatrix m(count, n_);
        for (int k = 0; k < count; ++k)
            for (int i = 0; i < n_; ++i) m(k, i) = values[static_cast<size_t>(k) * n_ + i];
        return m;
    }

    int n_;
    std::vector<int> iteration_;
    std::vector<std::string> step_;
    std::vector<double> point_, value_, trial_, trial_value_, radius_, resolution_, ratio_,
        predicted_, step_norm_, fn_, count_, evaluated_, evaluated_value_;
    std::vector<bool> accepted_;
};

// A run of BOBYQA or NEWUOA with the recording observer.  args: method
// ("bobyqa" or "newuoa"), par, lower and upper (BOBYQA), fn, npt, rhobeg,
// rhoend, maxfun.  Returns the routine's usual list with the events added.
Rcpp::List observed_run(const Rcpp::List& args) {
    const std::string method = Rcpp::as<std::string>(args["method"]);
    require(method == "bobyqa" || method == "newuoa", "method");
    const std::vector<double> par = doubles(args, "par");
    const int n = static_cast<int>(par.size());
    dfo_options_t opts{integer(args, "npt"), number(args, "rhobeg"), number(args, "rhoend"), 0,
                       integer(args, "maxfun"), nullptr, nullptr};
    DfoCallbackContext context{args["fn"], RCallbackError()};
    RecordingObserver observer(n);
    dfo_result_t result;
    if (method == "bobyqa") {
        const std::vector<double> lower = doubles(args, "lower"), upper = doubles(args, "upper");
        require(lower.size() == par.size() && upper.size() == par.size(), "array sizes");
        bobyqa::solve(n, par.data(), lower.data(), upper.data(), dfo_r_calfun, &context, &opts,
                      &result, &observer);
    } else {
        newuoa::solve(n, par.data(), dfo_r_calfun, &context, &opts, &result, &observer);
    }
    Rcpp::List out = dfo_r_finish(context, result, n, method.c_str());
    out["events"] = observer.result();
    return out;
}

}  // namespace

// Contract: `kernel` names one of "shared", "bobyqa_replace",
// "newuoa_replace", "observed_run"; `args` holds what that kernel reads,
// whose sizes are checked (an R error otherwise).  Returns the kernel's
// outputs; no state outlives the call.
Rcpp::List dfo_kernel_test(std::string kernel, Rcpp::List args) {
    if (kernel == "shared") return shared_kernels(args);
    if (kernel == "bobyqa_replace") return bobyqa_replace(args);
    if (kernel == "newuoa_replace") return newuoa_replace(args);
    if (kernel == "observed_run") return observed_run(args);
    Rcpp::stop("dfo_kernel_test: unknown kernel '%s'", kernel);
}

extern "C" SEXP _Quorvel_dfo_kernel_test(SEXP kernelSEXP, SEXP argsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(
        dfo_kernel_test(Rcpp::as<std::string>(kernelSEXP), Rcpp::as<Rcpp::List>(argsSEXP)));
    return rcpp_result_gen;
    QUORVEL_END_RCPP
}
