/*
 * Runs the objective for a derivative-free core and turns the end of the run into a result record.
 * During the run, operator() counts, checks, calls, reports and traces in that order, and a
 * DfoAbort thrown there ends the core's work. Afterwards one of the two finishing functions stores
 * codes, count and a copy of the answer through record_answer, then sets fval. They differ in
 * whether the objective is called once more for that value.
 */
#include "dfo_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// printf-style append; trace lines are assembled whole and emitted once.
void append(std::string& line, const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    line += buffer;
}

// The overload must match the conversion in the format: an int goes with %d, a double with %g, and
// a mismatch is undefined behaviour.
void append(std::string& line, const char* format, int value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    line += buffer;
}

}  // namespace

double DfoCalfun::operator()(const double* x) {
    // Counted before the checks, so a call that aborts still shows in feval.
    ++nfeval;
    const double largest = std::numeric_limits<double>::max();
    // The negated comparison also catches NaN, for which every ordering test is false.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(x[i]) <= largest)) throw DfoAbort{DFO_NONFINITE_X};
    double f = 0.0;
    if (calfun(n, x, &f, user) < 0) throw DfoAbort{DFO_CALFUN_FAILED};
    if (report_evaluations_) {
        RunEvaluationEvent event;
        event.count = nfeval;
        event.point = x;
        event.value = f;
        observer->on_evaluation(event);
    }
    // With iprint 5, evaluations 5, 10, 15 and so on are traced; with 3, every one is.
    if (print_fn != nullptr && (iprint == 3 || (iprint > 3 && nfeval % iprint == 0))) {
        std::string line;
        append(line, "%3d:", nfeval);
        append(line, "%#14.8g:", f);
        for (int i = 0; i < n; ++i) append(line, " %#8g", x[i]);
        line += "\n";
        emit(line.c_str());
    }
    return f;
}

void DfoCalfun::trace_iteration(double rho, int nf, double fbest, const double* base,
                                const double* offset) const {
    // emit calls print_fn without a null test, so this guard must come first.
    if (print_fn == nullptr || iprint < 2) return;
    std::string line;
    append(line, "rho: %#8.2g", rho);
    append(line, " eval: %3d", nf);
    append(line, " fn: %#12g par:", fbest);
    for (int i = 0; i < n; ++i) append(line, "%#8g ", base[i] + offset[i]);
    line += "\n";
    emit(line.c_str());
}

void DfoCalfun::trace_return(double f, int nf, const double* x) const {
    if (print_fn == nullptr || iprint < 1) return;
    emit("At return\n");
    std::string line;
    append(line, "eval: %3d", nf);
    append(line, " fn: %#14.8g par:", f);
    for (int i = 0; i < n; ++i) append(line, " %#8g", x[i]);
    line += "\n";
    emit(line.c_str());
}

// Codes 430 and 3701 share a status; ierr keeps the raw code, so they can still be told apart.
int dfo_status_of(int code) {
    switch (code) {
    case 10: return DFO_BAD_NPT;
    case 20: return DFO_BOUNDS_TOO_CLOSE;
    case 320: return DFO_DENOMINATOR;
    case 390: return DFO_MAXFUN;
    case 430: return DFO_NO_MODEL_REDUCTION;
    case 3701: return DFO_NO_MODEL_REDUCTION;
    case kDfoNonFiniteCode: return DFO_NONFINITE_VALUES;
    default: return code;
    }
}

namespace {

// Steps shared by both finishing paths: codes, count and the copy of x.
void record_answer(int n, double const* x, int code, const DfoCalfun& calfun,
                   dfo_result_t* result) {
    result->ierr = code;
    result->status = dfo_status_of(code);
    result->feval = calfun.nfeval;
    // For n = 0 one double is still requested, so a null return can only mean that allocation
    // failed.
    const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
    result->par = static_cast<double*>(std::malloc(count * sizeof(double)));
    if (result->par == nullptr) throw std::bad_alloc();
    if (n > 0) std::memcpy(result->par, x, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

int dfo_finish_without_call(int n, double const* x, int code, double value,
                            const DfoCalfun& calfun, dfo_result_t* result) {
    record_answer(n, x, code, calfun, result);
    result->fval = value;
    return result->status;
}

int dfo_finish(int n, double const* x, int code, DfoCalfun& calfun, dfo_result_t* result) {
    record_answer(n, x, code, calfun, result);
    // The reported value comes from the caller's own function at the
    // returned point, bypassing the wrapper: not counted, traced or cleaned.
    double f = 0.0;
    // On failure the status set by record_answer is overwritten, while ierr, feval and par stay
    // filled and fval is left untouched.
    if (calfun.calfun(n, result->par, &f, calfun.user) < 0) {
        result->status = DFO_CALFUN_FAILED;
        return result->status;
    }
    result->fval = f;
    return result->status;
}

// A null record is accepted and ignored, so that a caller may free
// unconditionally on its error paths.
extern "C" void dfo_result_zero(dfo_result_t* result) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof(*result));
}

extern "C" void dfo_result_free(dfo_result_t* result) {
    if (result == nullptr) return;
    std::free(result->par);
    // Zeroing clears par, so a second call on the same record frees a null pointer, which does
    // nothing.
    dfo_result_zero(result);
}
