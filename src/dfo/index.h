// The signed index type of the derivative-free cores' arrays: offsets into
// the workspace such as k * n are formed in it, so that no int overflows.
#ifndef QUORVEL_DFO_INDEX_H
#define QUORVEL_DFO_INDEX_H

#include <cstddef>

namespace dfo {

using Index = std::ptrdiff_t;

}  // namespace dfo

#endif
