/*
 * Evaluates the chained Rosenbrock sum with its gradient and dense Hessian, and adapts them to the
 * solvers' callback signatures. The objective callbacks hand their arguments to the same few
 * helpers, so the forms with and without derivatives agree on the function. The countdown forms
 * first draw on a caller-owned int and return -1 once it is used up, which lets a caller make a
 * solve fail at a chosen evaluation.
 */
#include "rosenbrock_callbacks.h"

#include <cstddef>
#include <vector>

namespace {

// Dense Hessian, element (r, c) at r*n + c.
void rosenbrock_hessian(int n, const double* x, double* H) {
    for (long k = 0; k < static_cast<long>(n) * n; ++k) H[k] = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        // Terms are added rather than assigned because an inner variable belongs to two links of
        // the chain. For n = 2 at (1, 1) the matrix is 802, -400, -400, 200.
        H[i * n + i] += 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0;
        H[i * n + i + 1] += -400.0 * x[i];
        H[(i + 1) * n + i] += -400.0 * x[i];
        H[(i + 1) * n + i + 1] += 200.0;
    }
}

void rosenbrock_gradient(int n, const double* x, double* g) {
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) g[i] = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i] * x[i];
        g[i] += -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
        g[i + 1] += 200.0 * t;
    }
}

// Tests the value from before the decrement, and refused calls decrement too. Starting from 2, two
// calls succeed, and the third is refused and leaves -1.
bool spend_budget(void* data) {
    int* budget = static_cast<int*>(data);
    const int b = *budget;
    *budget = b - 1;
    return b > 0;
}

}  // namespace

double chained_rosenbrock(int n, const double* x) {
    double f = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i] * x[i];
        f += 100.0 * t * t + (1.0 - x[i]) * (1.0 - x[i]);
    }
    return f;
}

int rosenbrock_calfun(int n, const double* x, double* f, void* /* data */) {
    *f = chained_rosenbrock(n, x);
    return 0;
}

int rosenbrock_calfun_countdown(int n, const double* x, double* f, void* data) {
    if (!spend_budget(data)) return -1;
    *f = chained_rosenbrock(n, x);
    return 0;
}

int32_t rosenbrock_fn(int32_t n, const double* x, double* f, double* g, double* H, void* /* user */) {
    if (f != nullptr) *f = chained_rosenbrock(n, x);
    if (g != nullptr) rosenbrock_gradient(n, x, g);
    if (H != nullptr) rosenbrock_hessian(n, x, H);
    return 0;
}

int32_t rosenbrock_fn_countdown(int32_t n, const double* x, double* f, double* g, double* H,
                                void* user) {
    // One unit is spent per call, however many of f, g and H are requested.
    if (!spend_budget(user)) return -1;
    return rosenbrock_fn(n, x, f, g, H, nullptr);
}

int32_t rosenbrock_hessvec(int32_t n, const double* x, const double* v, double* Hv,
                           void* /* user */) {
    // The full matrix is rebuilt for each product, in local storage that concurrent calls do not
    // share.
    std::vector<double> H(static_cast<std::size_t>(n) * n);
    rosenbrock_hessian(n, x, H.data());
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += H[static_cast<std::size_t>(i) * n + j] * v[j];
        Hv[i] = sum;
    }
    return 0;
}

int32_t failing_hessvec(int32_t, const double*, const double*, double*, void*) {
    return -1;
}

steihaug_options_t standard_steihaug_options() {
    steihaug_options_t o;
    o.rinit = 1.0;
    o.rmax = 100.0;
    o.eta = 0.125;
    o.maxInner = 10;
    o.cgMaxit = 0;
    o.kappa = 0.5;
    o.theta = 0.5;
    o.maxit = 100;
    o.maxCostEvals = -1;
    o.maxGradEvals = -1;
    o.hasTargetCost = 0;
    o.targetCost = 0.0;
    o.gradTol = 1e-8;
    o.relGradTol = -1.0;
    o.stepTol = -1.0;
    o.relStepTol = -1.0;
    o.costTol = -1.0;
    o.relCostTol = -1.0;
    o.trace = 0;
    return o;
}
