// Validation of a caller-filled options record.  The record has no
// defaults, so every field is checked; NaN fails every rule.
#ifndef QUORVEL_STEIHAUG_OPTIONS_H
#define QUORVEL_STEIHAUG_OPTIONS_H

#include "Quorvel.h"

namespace steihaug {

// The name of the first field (in record order) that breaks its rule, or
// nullptr when the record is valid.  maxCostEvals, maxGradEvals and trace
// accept any value.
const char* first_invalid_option(const steihaug_options_t& opts);

}  // namespace steihaug

#endif
