// The only way the solver reaches the caller's objective: a small adapter
// around the two C callbacks.  Contract: before each call the requested
// outputs are zero-filled (the caller may rely on it, and a callback that
// writes nothing yields zeros, never stale data); every call is counted,
// failed ones included; a negative return is reported as `false` and the
// outputs must then be ignored.  Whatever a callback throws (a C++ callback
// could) passes through unchanged for the entry point to catch.  With an
// observer that asks for them, each successful call that gives a value is
// reported as an evaluation (observer.h).
#ifndef QUORVEL_STEIHAUG_OBJECTIVE_H
#define QUORVEL_STEIHAUG_OBJECTIVE_H

#include "Quorvel.h"
#include "../run/observer.h"

#include <cstdint>

namespace steihaug {

struct EvaluationCounts {
    int64_t fn = 0;
    int64_t gr = 0;
    int64_t hess = 0;
    int64_t hessvec = 0;
};

class Objective {
public:
    Objective(int32_t n, steihaug_fn_t fn, steihaug_hessvec_t hessvec, void* user,
              RunObserver* observer = nullptr)
        : n_(n), fn_(fn), hessvec_(hessvec), user_(user),
          observer_(observer != nullptr && observer->wants_evaluations() ? observer : nullptr) {}

    // Hessian-vector products are available; otherwise the dense Hessian
    // is requested from the objective callback.
    bool product_mode() const { return hessvec_ != nullptr; }

    bool value_and_gradient(const double* x, double* f, double* g);  // counts fn and gr
    bool value(const double* x, double* f);                          // counts fn
    bool gradient(const double* x, double* g);                       // counts gr
    bool hessian(const double* x, double* H);                        // counts hess, row-major n*n
    bool hessian_times(const double* x, const double* v, double* Hv);  // counts hessvec

    const EvaluationCounts& counts() const { return counts_; }

private:
    void report(const double* x, double f);

    int32_t n_;
    steihaug_fn_t fn_;
    steihaug_hessvec_t hessvec_;
    void* user_;
    RunObserver* observer_;  // null unless evaluations are wanted
    EvaluationCounts counts_;
};

}  // namespace steihaug

#endif
