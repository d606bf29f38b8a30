// NEWUOA (Powell, "The NEWUOA software for unconstrained optimization without
// derivatives", DAMTP 2004/NA05): minimises F over R^n by quadratic models
// that interpolate F at npt points.
#ifndef QUORVEL_DFO_NEWUOA_CORE_H
#define QUORVEL_DFO_NEWUOA_CORE_H

#include "../dfo_common.h"

#include <cstdint>

namespace newuoa {

// Doubles of workspace the core needs: (npt+13)(npt+n) + 3n(n+3)/2.
int64_t workspace_size(int64_t n, int64_t npt);

// Caller promises: x holds n doubles, workspace holds
// workspace_size(n, opts.npt) zeros, rhobeg and rhoend are positive.  The
// core evaluates F only through calfun, leaves its answer in x and returns
// the raw exit code 0, 10, 390, 450 or 3701 with the value at the answer.
// DfoAbort from calfun passes through.
DfoOutcome run_core(int n, const dfo_options_t& opts, double* x, double* workspace, DfoCalfun& calfun);

}  // namespace newuoa

#endif
