// Fuzz target of newuoa_solve_c: size, options (or none), start point and
// the objective's misbehaviour come from the bytes; fuzz_dfo.h says what a
// finding is.
#include "fuzz_dfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    fuzz::DfoCase k;
    fuzz::read_dfo_case(in, k);
    std::vector<double> x0(k.size_n);
    for (double& v : x0) v = in.pick(6) == 0 ? in.real() : in.moderate();
    const bool null_x0 = in.pick(32) == 0;

    dfo_result_t r;
    std::memset(&r, 0x5A, sizeof r);
    const int rc = newuoa_solve_c(k.n, null_x0 ? nullptr : x0.data(), fuzz::dfo_objective,
                                  &k.context, k.with_options ? &k.options : nullptr, &r);
    fuzz::finish_dfo_case(k, null_x0, rc, r, false);
    return 0;
}
