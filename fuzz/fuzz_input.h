// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// sizes, options, points and callback behaviour, the test problem the
// callbacks evaluate, and the check that ends a case as a finding.
//
// Contract of FuzzInput: every input, of any length, is a valid case; past
// the end of the bytes every read returns zero, so the decoded case only
// grows more ordinary as the input shrinks.
#ifndef QUORVEL_FUZZ_INPUT_H
#define QUORVEL_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

// A violated expectation: print it and abort, which every harness (libFuzzer
// or the seeded driver) reports as a crash with the input that caused it.
#define FUZZ_REQUIRE(cond, ...)                                              \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "fuzz finding: %s (%s:%d): ", #cond,        \
                         __FILE__, __LINE__);                                \
            std::fprintf(stderr, __VA_ARGS__);                               \
            std::fprintf(stderr, "\n");                                      \
            std::abort();                                                    \
        }                                                                    \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }

    // 0 .. count-1
    int pick(int count) { return count <= 1 ? 0 : static_cast<int>(byte() % count); }

    bool flag() { return (byte() & 1) != 0; }

    // Mostly ordinary magnitudes, often the values that break numerical
    // code: NaN, the infinities, zeros of both signs, the extremes of the
    // double range and a raw bit pattern.
    double real() {
        switch (pick(16)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 0.0;
        case 4: return -0.0;
        case 5: return std::numeric_limits<double>::max();
        case 6: return -std::numeric_limits<double>::max();
        case 7: return std::numeric_limits<double>::denorm_min();
        case 8: return 1e-300;
        case 9: return 1e300;
        case 10: {
            double d;
            uint64_t bits = (static_cast<uint64_t>(u32()) << 32) | u32();
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default: return moderate();
        }
    }

    // A finite value in about [-16, 16] with a few significant digits.
    double moderate() {
        const int32_t v = static_cast<int32_t>(u32() & 0xFFFF) - 0x8000;
        return v / 2048.0;
    }

    // One of `count` candidate values, or now and then a wild one.
    double choose(const double* values, int count) {
        return pick(8) == 0 ? real() : values[pick(count)];
    }
    int32_t choose_int(const int32_t* values, int count) {
        return pick(8) == 0 ? static_cast<int32_t>(u32()) : values[pick(count)];
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// How the callback misbehaves: fail on one call, or replace the outputs of
// one call (or of every call from then on) by a bad number.
struct Behaviour {
    int fail_at = 0;          // this call (1-based) returns -1; 0: never
    int corrupt_from = 0;     // outputs of this call are replaced; 0: never
    bool corrupt_after = false;  // ... and of every later call
    double bad = 0.0;         // the replacing value
    int which = 0;            // 0 value, 1 gradient/product, 2 Hessian, 3 all

    static Behaviour read(FuzzInput& in) {
        Behaviour b;
        if (in.pick(3) == 0) b.fail_at = 1 + in.pick(40);
        if (in.pick(2) == 0) {
            b.corrupt_from = 1 + in.pick(40);
            b.corrupt_after = in.flag();
            static const double bads[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(), 1e308,
                                          -1e308, 0.0};
            b.bad = bads[in.pick(6)];
            b.which = in.pick(4);
        }
        return b;
    }

    bool fails(int call) const { return call == fail_at; }
    bool corrupts(int call, int part) const {
        if (corrupt_from == 0 || (which != 3 && which != part)) return false;
        return corrupt_after ? call >= corrupt_from : call == corrupt_from;
    }
};

// f(x) = b'x + x'Sx/2 + q * sum x_i^4 with S the symmetric part of A; the
// Hessian handed to the solver is A itself, which may be asymmetric or
// indefinite on purpose.  kind 1 is the chained Rosenbrock function.
struct Problem {
    int n = 1;
    int kind = 0;
    std::vector<double> A, b;
    double q = 0.0;
    bool asymmetric_hessian = false;

    static Problem read(FuzzInput& in, int n) {
        Problem p;
        p.n = n;
        p.kind = in.pick(3) == 0 ? 1 : 0;
        p.A.assign(static_cast<std::size_t>(n) * n, 0.0);
        p.b.assign(n, 0.0);
        const int shape = in.pick(4);  // 0 identity-like, 1 random, 2 indefinite, 3 wild
        for (int i = 0; i < n; ++i) {
            p.b[i] = shape == 3 ? in.real() : in.moderate();
            for (int j = 0; j < n; ++j) {
                double v = 0.0;
                if (shape == 0) v = i == j ? 1.0 + std::fabs(in.moderate()) : 0.0;
                else if (shape == 1) v = in.moderate();
                else if (shape == 2) v = i == j ? (i % 2 ? -1.0 : 1.0) * (1 + i) : 0.1 * in.moderate();
                else v = in.real();
                p.A[static_cast<std::size_t>(i) * n + j] = v;
            }
        }
        p.asymmetric_hessian = in.flag();
        if (!p.asymmetric_hessian)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < i; ++j)
                    p.A[static_cast<std::size_t>(i) * n + j] = p.A[static_cast<std::size_t>(j) * n + i];
        p.q = in.pick(4) == 0 ? std::fabs(in.moderate()) : 0.0;
        return p;
    }

    double S(int i, int j) const {
        return 0.5 * (A[static_cast<std::size_t>(i) * n + j] + A[static_cast<std::size_t>(j) * n + i]);
    }

    double value(const double* x) const {
        if (kind == 1) {
            double f = 0.0;
            for (int i = 0; i + 1 < n; ++i) {
                const double d = x[i + 1] - x[i] * x[i], e = 1.0 - x[i];
                f += 100.0 * d * d + e * e;
            }
            return n == 1 ? (1.0 - x[0]) * (1.0 - x[0]) : f;
        }
        double f = 0.0;
        for (int i = 0; i < n; ++i) {
            double sx = 0.0;
            for (int j = 0; j < n; ++j) sx += S(i, j) * x[j];
            f += b[i] * x[i] + 0.5 * x[i] * sx + q * x[i] * x[i] * x[i] * x[i];
        }
        return f;
    }

    void gradient(const double* x, double* g) const {
        if (kind == 1) {
            for (int i = 0; i < n; ++i) g[i] = 0.0;
            if (n == 1) g[0] = -2.0 * (1.0 - x[0]);
            for (int i = 0; i + 1 < n; ++i) {
                const double d = x[i + 1] - x[i] * x[i], e = 1.0 - x[i];
                g[i] += -400.0 * x[i] * d - 2.0 * e;
                g[i + 1] += 200.0 * d;
            }
            return;
        }
        for (int i = 0; i < n; ++i) {
            double sx = 0.0;
            for (int j = 0; j < n; ++j) sx += S(i, j) * x[j];
            g[i] = b[i] + sx + 4.0 * q * x[i] * x[i] * x[i];
        }
    }

    // Row-major n*n.
    void hessian(const double* x, double* H) const {
        if (kind == 1) {
            for (int k = 0; k < n * n; ++k) H[k] = 0.0;
            if (n == 1) H[0] = 2.0;
            for (int i = 0; i + 1 < n; ++i) {
                H[i * n + i] += 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0;
                H[i * n + i + 1] += -400.0 * x[i];
                H[(i + 1) * n + i] += -400.0 * x[i];
                H[(i + 1) * n + i + 1] += 200.0;
            }
            return;
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                H[i * n + j] = A[static_cast<std::size_t>(i) * n + j] +
                               (i == j ? 12.0 * q * x[i] * x[i] : 0.0);
    }
};

inline bool all_finite(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

inline bool all_zero_bytes(const void* p, std::size_t size) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < size; ++i)
        if (c[i] != 0) return false;
    return true;
}

}  // namespace fuzz

#endif
