/*
 * Convenience look-ups of Quorvel's registered C-callables for packages
 * that declare `LinkingTo: Quorvel`.  Each function asks R once, the first
 * time it is used, and caches the pointer.  Call them on R's main thread
 * (R_GetCCallable is an R API call); the pointers they return may then be
 * used from any thread.  R_GetCCallable raises an R error when Quorvel is
 * not loaded, so load it first (for example with `Imports: Quorvel` and
 * `importFrom(Quorvel, trust_region)` or requireNamespace("Quorvel")).
 */
#ifndef QUORVEL_CALLABLE_H
#define QUORVEL_CALLABLE_H

#include <R_ext/Rdynload.h>
#include "Quorvel.h"

#define QUORVEL_CALLABLE(type, name)                                      \
    static inline type quorvel_##name(void) {                             \
        static type fn = NULL;                                            \
        if (fn == NULL) fn = (type) R_GetCCallable("Quorvel", #name);     \
        return fn;                                                        \
    }

QUORVEL_CALLABLE(trust_solve_c_fn, trust_solve_c)
QUORVEL_CALLABLE(trust_result_free_fn, trust_result_free)
QUORVEL_CALLABLE(bobyqa_solve_c_fn, bobyqa_solve_c)
QUORVEL_CALLABLE(newuoa_solve_c_fn, newuoa_solve_c)
QUORVEL_CALLABLE(dfo_result_free_fn, dfo_result_free)
QUORVEL_CALLABLE(steihaug_solve_c_fn, steihaug_solve_c)
QUORVEL_CALLABLE(steihaug_result_free_fn, steihaug_result_free)

#undef QUORVEL_CALLABLE

#endif /* QUORVEL_CALLABLE_H */
