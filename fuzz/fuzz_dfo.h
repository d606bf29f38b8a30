// The part of the BOBYQA and NEWUOA fuzz targets they share: the objective
// callback with its injected misbehaviour, the options read from the bytes,
// and the check of the returned record.  A case is a finding when the
// return is outside the documented set or the record contradicts it: a
// status that needs a failed callback without one, a finished run without
// its point, an internal error with a callback that never throws, or a
// record that is not zero after dfo_result_free.
#ifndef QUORVEL_FUZZ_DFO_H
#define QUORVEL_FUZZ_DFO_H

#include "Quorvel.h"
#include "fuzz_input.h"

#include <climits>

namespace fuzz {

struct DfoContext {
    Problem problem;
    Behaviour behaviour;
    int calls = 0;
    bool failed = false;
    bool saw_nonfinite_x = false;
};

inline int dfo_objective(int n, const double* x, double* f, void* user) {
    DfoContext* c = static_cast<DfoContext*>(user);
    const int call = ++c->calls;
    if (!all_finite(x, n)) c->saw_nonfinite_x = true;
    if (c->behaviour.fails(call)) {
        c->failed = true;
        return -1;
    }
    *f = c->behaviour.corrupts(call, 0) || c->behaviour.corrupts(call, 1)
             ? c->behaviour.bad
             : c->problem.value(x);
    return 0;
}

// Lines of the trace go nowhere; the sink only proves it is called with
// a terminated string.
inline void dfo_sink(const char* text, void* data) {
    *static_cast<std::size_t*>(data) += std::strlen(text);
}

// Options, or null for the defaults.  maxfun stays at most 600 so that a
// slow case is a hang, not a large budget.
inline bool read_dfo_options(FuzzInput& in, int n, dfo_options_t& o, std::size_t* printed) {
    if (in.pick(8) == 0) return false;
    static const double rhobegs[] = {0.5, 0.1, 1.0, 1e-3, 1e6, 0.0, -1.0};
    static const double rhoends[] = {1e-6, 1e-3, 1e-12, 0.5, 2.0, 0.0};
    static const int32_t iprints[] = {0, 0, 0, 1, 2, 3, 7};
    const int lo = n + 2, hi = (n + 1) * (n + 2) / 2;
    const int32_t npts[] = {lo, 2 * n + 1, hi, lo - 1, hi + 1, 0, -5};
    static const int32_t maxfuns[] = {200, 600, 1, 0, -3, 20};
    o.npt = in.choose_int(npts, 7);
    o.rhobeg = in.choose(rhobegs, 7);
    o.rhoend = in.choose(rhoends, 6);
    o.iprint = in.choose_int(iprints, 7);
    o.maxfun = in.choose_int(maxfuns, 6);
    if (o.maxfun > 600) o.maxfun = 600;
    o.print_fn = in.flag() ? dfo_sink : nullptr;
    o.print_data = printed;
    return true;
}

// What both targets draw first: the size (sometimes 0 or negative, which
// the entry points must refuse), the problem, the callback's behaviour and
// the options.  `size_n` is the size of the arrays the case passes.
struct DfoCase {
    int n = 0;
    int size_n = 1;
    DfoContext context;
    dfo_options_t options{};
    bool with_options = false;
    std::size_t printed = 0;
};

inline void read_dfo_case(FuzzInput& in, DfoCase& k) {
    k.n = in.pick(16) == 0 ? in.pick(2) - 1 : 1 + in.pick(6);
    k.size_n = k.n > 0 ? k.n : 1;
    k.context.problem = Problem::read(in, k.size_n);
    k.context.behaviour = Behaviour::read(in);
    k.with_options = read_dfo_options(in, k.size_n, k.options, &k.printed);
}

inline void check_dfo(const DfoContext& c, int n, int rc, const dfo_result_t& r, bool bobyqa) {
    const bool known = rc == -99 || (rc >= -4 && rc <= -1) || (rc >= 0 && rc <= 6);
    FUZZ_REQUIRE(known, "return %d", rc);
    FUZZ_REQUIRE(rc != -99, "internal error with a callback that never throws");
    FUZZ_REQUIRE(r.status == rc, "status %d, return %d", r.status, rc);
    FUZZ_REQUIRE(r.n == n, "n %d, passed %d", r.n, n);
    FUZZ_REQUIRE(bobyqa || (rc != 4 && rc != 5), "NEWUOA returned %d", rc);
    FUZZ_REQUIRE(rc != -1 || c.failed, "-1 without a failed call");
    FUZZ_REQUIRE(r.feval >= 0, "feval %d", r.feval);
    if (rc == -3 || rc == -4) {
        FUZZ_REQUIRE(r.par == nullptr && r.feval == 0, "record after %d", rc);
        return;
    }
    if (rc >= 0) {
        FUZZ_REQUIRE(r.par != nullptr, "no par after status %d", rc);
        static const int codes[] = {0, 390, 10, -1, 20, 320, 450};
        const int expected = rc == 3 ? (bobyqa ? 430 : 3701) : codes[rc];
        FUZZ_REQUIRE(r.ierr == expected, "ierr %d with status %d", r.ierr, rc);
        FUZZ_REQUIRE(r.feval <= c.calls, "feval %d, calls %d", r.feval, c.calls);
        // Stopped by non-finite values: no call after the run, and a
        // finite value unless the start itself had none.
        if (rc == 6) {
            FUZZ_REQUIRE(c.calls == r.feval, "status 6 with %d calls, feval %d", c.calls, r.feval);
            FUZZ_REQUIRE(std::isfinite(r.fval) || r.feval == 1, "status 6, fval not finite");
        }
    }
}

// The end of every case: arguments the entry point must refuse are refused,
// any other result is checked, and freeing the record zeroes it and may be
// repeated.
inline void finish_dfo_case(DfoCase& k, bool null_x0, int rc, dfo_result_t& r, bool bobyqa) {
    if (k.n < 0 || (null_x0 && k.n != 0)) FUZZ_REQUIRE(rc == -3, "bad arguments gave %d", rc);
    else check_dfo(k.context, k.n, rc, r, bobyqa);
    dfo_result_free(&r);
    FUZZ_REQUIRE(all_zero_bytes(&r, sizeof r), "record not zero after free");
    dfo_result_free(&r);
}

}  // namespace fuzz

#endif
