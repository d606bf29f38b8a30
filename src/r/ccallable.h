// The C entry points other packages fetch through R's C-callable registry
// (or as external pointers from trust_ptr), in their published order.
#ifndef QUORVEL_CCALLABLE_H
#define QUORVEL_CCALLABLE_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// Registers every entry of the C-callable list under the package name
// "Quorvel" (fixed, not taken from dll).  Called once from R_init_Quorvel.
void trust_register_ccallable(DllInfo* dll);

// A named list of external pointers, one per C-callable, in list order.
SEXP trust_ptr();

#endif
