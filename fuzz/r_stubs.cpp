// The trust-region sources include Rcpp (through RcppArmadillo), whose
// console streams refer to three functions of R.  The fuzz targets run
// without R, and code behind a C entry point must never write to R's
// console (it may run on a thread of its own), so reaching either printing
// function is a finding.  Flushing, which the streams also do when the
// program ends, is harmless and does nothing here.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" void Rprintf(const char* format, ...) {
    std::fprintf(stderr, "fuzz finding: Rprintf called behind a C entry point: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::abort();
}

extern "C" void REprintf(const char* format, ...) {
    std::fprintf(stderr, "fuzz finding: REprintf called behind a C entry point: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::abort();
}

extern "C" void R_FlushConsole(void) {}
