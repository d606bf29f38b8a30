// Fuzz target of bobyqa_solve_c: size, options (or none), start point,
// bounds (absent, infinite, crossed, too close, NaN) and the objective's
// misbehaviour all come from the bytes; fuzz_dfo.h says what a finding is.
#include "fuzz_dfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    fuzz::DfoCase k;
    fuzz::read_dfo_case(in, k);
    const int size_n = k.size_n;
    std::vector<double> x0(size_n), lower(size_n), upper(size_n);
    for (int i = 0; i < size_n; ++i) {
        x0[i] = in.pick(6) == 0 ? in.real() : in.moderate();
        const double width = in.pick(5) == 0 ? in.real() : 1.0 + std::fabs(in.moderate());
        lower[i] = in.pick(6) == 0 ? in.real() : x0[i] - width;
        upper[i] = in.pick(6) == 0 ? in.real() : lower[i] + 2 * width;
    }
    const int bounds = in.pick(4);  // 0 both, 1 no lower, 2 no upper, 3 none
    const bool null_x0 = in.pick(32) == 0;

    dfo_result_t r;
    std::memset(&r, 0x5A, sizeof r);
    const int rc = bobyqa_solve_c(k.n, null_x0 ? nullptr : x0.data(),
                                  bounds == 1 || bounds == 3 ? nullptr : lower.data(),
                                  bounds == 2 || bounds == 3 ? nullptr : upper.data(),
                                  fuzz::dfo_objective, &k.context,
                                  k.with_options ? &k.options : nullptr, &r);
    fuzz::finish_dfo_case(k, null_x0, rc, r, true);
    return 0;
}
