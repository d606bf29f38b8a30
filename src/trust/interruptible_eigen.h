// The eigen-decomposition of a symmetric matrix that a caller can stop
// waiting for.  At a thousand parameters one decomposition takes seconds,
// and LAPACK cannot be stopped midway: with a poll (run/interrupt.h) and a
// matrix of at least eigen_worker_limit rows, it runs on a worker thread of
// its own while the engine's thread polls every few milliseconds.  When the
// poll asks to stop, the engine's thread returns at once; the worker
// finishes on its own copy of the matrix and frees it.  Without a poll, or
// for a small matrix, it is the plain call.  Either way the result is the
// same routine on the same input, so the same bits.  The worker calls
// Armadillo and LAPACK only (which write nothing, trust_armadillo.h), never
// R and never the poll.
#ifndef QUORVEL_INTERRUPTIBLE_EIGEN_H
#define QUORVEL_INTERRUPTIBLE_EIGEN_H

#include "../run/interrupt.h"
#include "trust_armadillo.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// Below this many rows a decomposition takes a few milliseconds: not worth
// a thread.
const arma::uword eigen_worker_limit = 128;

enum class EigenOutcome { done, interrupted };

namespace eigen_detail {

// What the worker and the waiting thread share; the last owner frees it.
struct EigenJob {
    arma::Mat<double> matrix;
    arma::Col<double> values;
    arma::Mat<double> vectors;
    bool ok = false;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

inline void run_job(const std::shared_ptr<EigenJob>& job) {
    try {
        job->ok = arma::eig_sym(job->values, job->vectors, job->matrix);
    } catch (...) {
        job->failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(job->mutex);
    job->done = true;
    job->finished.notify_all();
}

}  // namespace eigen_detail

// arma::eig_sym(values, vectors, matrix), its success in *ok, unless the
// poll asks to stop first (then values, vectors and *ok are untouched).
// What eig_sym throws reaches the caller either way.
inline EigenOutcome eig_sym_interruptible(arma::Col<double>& values, arma::Mat<double>& vectors,
                                          const arma::Mat<double>& matrix,
                                          RunInterrupt* interrupt, bool* ok) {
    if (run_interrupt_requested(interrupt)) return EigenOutcome::interrupted;
    if (interrupt == nullptr || matrix.n_rows < eigen_worker_limit) {
        *ok = arma::eig_sym(values, vectors, matrix);
        return EigenOutcome::done;
    }
    using eigen_detail::EigenJob;
    std::shared_ptr<EigenJob> job = std::make_shared<EigenJob>();
    job->matrix = matrix;
    try {
        std::thread(eigen_detail::run_job, job).detach();
    } catch (const std::system_error&) {
        // No thread to be had: wait for the decomposition here.
        *ok = arma::eig_sym(values, vectors, matrix);
        return EigenOutcome::done;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    while (!job->finished.wait_for(lock, std::chrono::milliseconds(20),
                                   [&job] { return job->done; })) {
        lock.unlock();
        const bool stop = interrupt->requested();
        lock.lock();
        if (stop) return EigenOutcome::interrupted;
    }
    if (job->failure) std::rethrow_exception(job->failure);
    values = std::move(job->values);
    vectors = std::move(job->vectors);
    *ok = job->ok;
    return EigenOutcome::done;
}

#endif
