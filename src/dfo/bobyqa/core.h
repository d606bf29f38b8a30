// BOBYQA (Powell, "The BOBYQA algorithm for bound constrained optimization
// without derivatives", DAMTP 2009/NA06): minimises F over lower <= x <= upper
// by quadratic models that interpolate F at npt points.
#ifndef QUORVEL_DFO_BOBYQA_CORE_H
#define QUORVEL_DFO_BOBYQA_CORE_H

#include "../dfo_common.h"

#include <cstdint>

namespace bobyqa {

// Doubles of workspace the core needs: (npt+5)(npt+n) + 3n(n+5)/2.
int64_t workspace_size(int64_t n, int64_t npt);

// Caller promises: x, lower and upper hold n doubles (bounds may be
// infinite), workspace holds workspace_size(n, opts.npt) zeros, rhobeg and
// rhoend are positive.  The core evaluates F only through calfun, never
// outside [lower, upper], leaves its answer in x and returns the raw exit
// code 0, 10, 20, 320, 390, 430 or 450 with the value at the answer.
// DfoAbort from calfun passes through.
DfoOutcome run_core(int n, const dfo_options_t& opts, double* x, const double* lower,
             const double* upper, double* workspace, DfoCalfun& calfun);

}  // namespace bobyqa

#endif
