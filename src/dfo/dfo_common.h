// What the two derivative-free cores share: the evaluation wrapper through
// which they reach the objective and write their trace, the abort exception,
// and the finishing step that fills the caller's result record.
#ifndef QUORVEL_DFO_COMMON_H
#define QUORVEL_DFO_COMMON_H

#include "../run/observer.h"
#include "Quorvel.h"


// Thrown by DfoCalfun to abandon a run; carries the status to report (-1 the
// callback failed, -2 a requested point had a non-finite coordinate).  Only
// the solve functions catch it.
struct DfoAbort {
    int status;
};

// Per-run evaluation wrapper.  The cores call operator() for every
// evaluation they make, the two trace functions at the points the
// published methods print, and report_iteration() once per iteration for
// the run's observer (observer.h; null for the C entry points); nothing
// here is shared between runs.
class DfoCalfun {
public:
    dfo_calfun_t calfun;
    void* user;
    int n;
    int iprint;
    dfo_print_t print_fn;
    void* print_data;
    int nfeval = 0;
    RunObserver* observer;

    DfoCalfun(dfo_calfun_t calfun_, void* user_, int n_, int iprint_, dfo_print_t print_fn_,
              void* print_data_, RunObserver* observer_ = nullptr)
        : calfun(calfun_), user(user_), n(n_), iprint(iprint_), print_fn(print_fn_),
          print_data(print_data_), observer(observer_),
          report_evaluations_(observer_ != nullptr && observer_->wants_evaluations()) {}

    // Counts the request, refuses non-finite points (DfoAbort -2), calls the
    // objective (DfoAbort -1 on failure), reports the evaluation to an
    // observer that asks, writes its trace line and returns the value as
    // the objective gave it: what a NaN or an infinity means is the cores'
    // decision (evaluator.h).
    double operator()(const double* x);

    // Passes an iteration event to the observer, if there is one; the
    // evaluations so far are filled in here.
    void report_iteration(RunIterationEvent& event) const {
        if (observer == nullptr) return;
        event.counts.fn = nfeval;
        observer->on_iteration(event);
    }

    // Line written at each reduction of rho (iprint >= 2); the best point is
    // base[i] + offset[i].
    void trace_iteration(double rho, int nf, double fbest, const double* base,
                         const double* offset) const;

    // "At return" and the final line (iprint >= 1).
    void trace_return(double f, int nf, const double* x) const;

private:
    void emit(const char* text) const { print_fn(text, print_data); }

    bool report_evaluations_;
};

// Fills result from the core's answer x and raw exit code: status, ierr,
// feval, a malloc'd copy of x, and fval from one more evaluation that is
// neither counted nor traced.  Returns the status (-1 if that evaluation
// failed).  Throws std::bad_alloc if par cannot be allocated.
int dfo_finish(int n, double const* x, int code, DfoCalfun& calfun, dfo_result_t* result);

// What a core's run ends with: the raw exit code and the value of the
// answer it left in x (NaN when it returned before evaluating anything).
struct DfoOutcome {
    int code;
    double value;
};

// The answer of a run that is not evaluated again: fills result as
// dfo_finish does but calls nothing and sets fval to value (a start
// refused outside the box: NaN; a run stopped by non-finite values: the
// least finite value found).  Throws std::bad_alloc if par cannot be
// allocated.
int dfo_finish_without_call(int n, double const* x, int code, double value,
                            const DfoCalfun& calfun, dfo_result_t* result);

// Whether n + 2 <= npt <= (n+1)(n+2)/2, the range both methods accept;
// formed in 64 bits so that no int overflows.
inline bool dfo_npt_in_range(int n, int npt) {
    const long long n64 = n, npt64 = npt;
    return npt64 >= n64 + 2 && npt64 <= (n64 + 1) * (n64 + 2) / 2;
}

// The raw exit code of a run that non-finite values of F stopped: its
// start value was not finite, or a trial failed at the final resolution
// after the latest improvement (evaluator.h).
const int kDfoNonFiniteCode = 450;

// The status a raw exit code maps to (10->2, 20->4, 320->5, 390->1,
// 430->3, 3701->3, 450->6, others unchanged).
int dfo_status_of(int code);

#endif
