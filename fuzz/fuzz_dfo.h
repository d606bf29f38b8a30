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
    // The workspace is sized by npt before the core checks its range, so a
    // wild npt of some thousands, or of minus some thousands, costs a
    // multi-gigabyte calloc: out-of-range values stay near the range.
    if (o.npt > hi + 100) o.npt = hi + 1 + o.npt % 100;
    if (o.npt < lo - 100) o.npt = lo - 1 - static_cast<int>(static_cast<unsigned>(-(o.npt + 1)) % 100);
    o.print_fn = in.flag() ? dfo_sink : nullptr;
    o.print_data = printed;
    return true;
}

inline void check_dfo(const DfoContext& c, int n, int rc, const dfo_result_t& r, bool bobyqa) {
    const bool known = rc == -99 || (rc >= -4 && rc <= -1) || (rc >= 0 && rc <= 5);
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
        static const int codes[] = {0, 390, 10, -1, 20, 320};
        const int expected = rc == 3 ? (bobyqa ? 430 : 3701) : codes[rc];
        FUZZ_REQUIRE(r.ierr == expected, "ierr %d with status %d", r.ierr, rc);
        FUZZ_REQUIRE(r.feval <= c.calls, "feval %d, calls %d", r.feval, c.calls);
    }
}

}  // namespace fuzz

#endif
