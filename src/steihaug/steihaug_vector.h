// Vector arithmetic of the Steihaug-Toint solver on plain contiguous double
// arrays.  Every sum runs sequentially from -0.0 so that results do not
// depend on vectorisation or thread count and an all-zero input keeps its
// sign; norms are the square root of such a sum of squares.
#ifndef QUORVEL_STEIHAUG_VECTOR_H
#define QUORVEL_STEIHAUG_VECTOR_H

#include <cmath>
#include <cstddef>

namespace steihaug {

inline double dot(const double* a, const double* b, std::size_t n) {
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

inline double squared_norm(const double* a, std::size_t n) {
    return dot(a, a, n);
}

inline double norm(const double* a, std::size_t n) {
    return std::sqrt(squared_norm(a, n));
}

// ||a - b||
inline double distance(const double* a, const double* b, std::size_t n) {
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// ||scale * a||, used when ||a|| itself overflows.
inline double scaled_norm(double scale, const double* a, std::size_t n) {
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = scale * a[i];
        sum += v * v;
    }
    return std::sqrt(sum);
}

// Row-major dense product: out[i] = sum_j H[i*n + j] * v[j].
inline void dense_product(const double* H, const double* v, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = dot(H + i * n, v, n);
}

}  // namespace steihaug

#endif
