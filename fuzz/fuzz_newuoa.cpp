// Fuzz target of newuoa_solve_c: size, options (or none), start point and
// the objective's misbehaviour come from the bytes; fuzz_dfo.h says what a
// finding is.
#include "fuzz_dfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    fuzz::DfoCase k;
    fuzz::read_dfo_case(in, k);
    const int n = k.n, size_n = k.size_n;
    fuzz::DfoContext& c = k.context;
    const dfo_options_t& o = k.options;
    const bool with_options = k.with_options;
    std::vector<double> x0(size_n);
    for (double& v : x0) v = in.pick(6) == 0 ? in.real() : in.moderate();
    const bool null_x0 = in.pick(32) == 0;

    dfo_result_t r;
    std::memset(&r, 0x5A, sizeof r);
    const int rc = newuoa_solve_c(n, null_x0 ? nullptr : x0.data(), fuzz::dfo_objective, &c,
                                  with_options ? &o : nullptr, &r);
    if (n < 0 || (null_x0 && n != 0)) FUZZ_REQUIRE(rc == -3, "bad arguments gave %d", rc);
    else fuzz::check_dfo(c, n, rc, r, false);
    dfo_result_free(&r);
    FUZZ_REQUIRE(fuzz::all_zero_bytes(&r, sizeof r), "record not zero after free");
    dfo_result_free(&r);
    return 0;
}
