/*
 * Copies a finished run into a plain C record: scalars first, then point and gradient, then on
 * request the trace, turned from one vector of entries into one malloc array per field. Each block
 * is stored in the record before the next is allocated, so a later failure leaves the earlier ones
 * reachable.
 */
#include "steihaug_result.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace steihaug {

namespace {

// A malloc block of `count` elements; an empty array still gets a block of
// one element's size.
template <typename T>
T* malloc_array(std::size_t count) {
    // malloc(0) may return null, which the test below would take for a failure.
    void* block = std::malloc((count == 0 ? 1 : count) * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
}

// One trace column: `field` of every entry.
template <typename T, typename Field>
T* trace_column(const std::vector<TraceEntry>& trace, Field field) {
    // Nothing after this allocation throws, so the block cannot be lost before the caller stores
    // it.
    T* column = malloc_array<T>(trace.size());
    for (std::size_t k = 0; k < trace.size(); ++k) column[k] = trace[k].*field;
    return column;
}

}  // namespace

void fill_result(const Run& run, int32_t n, bool tracing, steihaug_result_t* result) {
    const std::size_t size = static_cast<std::size_t>(n);
    result->n = n;
    result->status = run.status;
    result->converged = converged_status(run.status) ? 1 : 0;
    result->iterations = run.iterations;
    result->value = run.f;
    result->radius = run.radius;
    result->count_fn = run.counts.fn;
    result->count_gr = run.counts.gr;
    result->count_hess = run.counts.hess;
    result->count_hessvec = run.counts.hessvec;

    result->par = malloc_array<double>(size);
    // The length comes from n, so run.x must hold at least n values.
    std::memcpy(result->par, run.x.data(), size * sizeof(double));
    result->gradient = malloc_array<double>(size);
    // A gradient of the wrong size, such as the empty one after a failed first evaluation, gives n
    // NaNs instead of a read past its end.
    for (std::size_t i = 0; i < size; ++i)
        result->gradient[i] =
            run.g.size() == size ? run.g[i] : std::numeric_limits<double>::quiet_NaN();

    // Without tracing, the trace length and pointers stay zero and null as the record came in.
    if (!tracing) return;
    const std::vector<TraceEntry>& t = run.trace;
    result->trace_len = static_cast<int32_t>(t.size());
    result->trace_iter = trace_column<int32_t>(t, &TraceEntry::iter);
    result->trace_radius = trace_column<double>(t, &TraceEntry::radius);
    result->trace_value = trace_column<double>(t, &TraceEntry::value);
    result->trace_gradnorm = trace_column<double>(t, &TraceEntry::gradnorm);
    result->trace_trialValue = trace_column<double>(t, &TraceEntry::trialValue);
    result->trace_preddiff = trace_column<double>(t, &TraceEntry::preddiff);
    result->trace_rho = trace_column<double>(t, &TraceEntry::rho);
    result->trace_stepnorm = trace_column<double>(t, &TraceEntry::stepnorm);
    result->trace_accept = trace_column<int32_t>(t, &TraceEntry::accept);
    result->trace_hitBoundary = trace_column<int32_t>(t, &TraceEntry::hitBoundary);
    result->trace_cgIter = trace_column<int32_t>(t, &TraceEntry::cgIter);
}

}  // namespace steihaug
