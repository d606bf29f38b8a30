// Copying a finished run into the caller-owned C result record.
#ifndef QUORVEL_STEIHAUG_RESULT_H
#define QUORVEL_STEIHAUG_RESULT_H

#include "Quorvel.h"
#include "steihaug_core.h"

namespace steihaug {

// Fills every field of a zeroed record from `run`; par and gradient always,
// the eleven trace arrays when `tracing` (then even with no entries, so a
// caller can tell "traced, nothing happened" from "not traced").  Throws
// std::bad_alloc when a malloc fails; blocks already stored in the record
// stay owned by it, for steihaug_result_free to release.
void fill_result(const Run& run, int32_t n, bool tracing, steihaug_result_t* result);

}  // namespace steihaug

#endif
