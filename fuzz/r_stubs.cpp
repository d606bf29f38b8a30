// The trust-region sources include Rcpp (through RcppArmadillo), whose
// console streams refer to three functions of R.  The fuzz targets run
// without R, and code behind a C entry point must never write to R's
// console (it may run on a thread of its own), so reaching either printing
// function is a finding.  With FUZZ_R_PRINT=count in the environment the
// calls are only counted (and the count printed at exit), so that fuzzing
// can go on past this finding to others.  Flushing, which the streams also
// do when the program ends, is harmless and does nothing here.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long printed = 0;

void report_count() {
    if (printed > 0) std::fprintf(stderr, "fuzz: R's console was written %ld times\n", printed);
}

void reached(const char* name, const char* format, va_list args) {
    const char* mode = std::getenv("FUZZ_R_PRINT");
    if (mode != nullptr && std::strcmp(mode, "count") == 0) {
        if (printed++ == 0) std::atexit(report_count);
        return;
    }
    std::fprintf(stderr, "fuzz finding: %s called behind a C entry point: ", name);
    std::vfprintf(stderr, format, args);
    std::abort();
}

}  // namespace

extern "C" void Rprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    reached("Rprintf", format, args);
    va_end(args);
}

extern "C" void REprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    reached("REprintf", format, args);
    va_end(args);
}

extern "C" void R_FlushConsole(void) {}
