// Thread accounting shared by the diagnostic routines that run solvers from
// an OpenMP parallel region.
#ifndef QUORVEL_THREAD_COUNT_H
#define QUORVEL_THREAD_COUNT_H

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>

// max(1, min(requested, the OpenMP maximum, the OpenMP thread limit)).
inline int diagnostic_thread_count(int requested) {
#ifdef _OPENMP
    const int allowed = std::min(omp_get_max_threads(), omp_get_thread_limit());
    return std::max(1, std::min(requested, allowed));
#else
    (void)requested;
    return 1;
#endif
}

inline int diagnostic_thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Whether this build runs parallel regions at all.
inline bool diagnostic_openmp_available() {
#ifdef _OPENMP
    return true;
#else
    return false;
#endif
}

#endif
