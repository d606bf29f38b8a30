// The plain C face of the trust-region engine: a C callback adapter, the
// caller-owned result record and the ready-made Rosenbrock callback.
#include "Quorvel.h"
#include "trust_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Engine evaluator around a trust_objfun_t.  Holds nothing but the callback,
// the caller's pointer and n; buffers are fresh and zero-filled per call so
// that a failing callback leaves the engine's output untouched.
class CObjfunEvaluator {
public:
    CObjfunEvaluator(trust_objfun_t fn, void* user, int n) : fn_(fn), user_(user), n_(n) {}

    int operator()(const arma::Col<double>& x, TrustEvalOutput& out) {
        std::vector<double> gradient(static_cast<size_t>(n_), 0.0);
        std::vector<double> hessian(static_cast<size_t>(n_) * n_, 0.0);
        double value = 0.0;
        const int rc = fn_(n_, x.memptr(), &value, gradient.data(), hessian.data(), user_);
        if (rc < 0) return 2;
        out.value = value;
        if (rc == 1) {
            out.gradient.reset();
            out.hessian.reset();
            return 1;
        }
        if (n_ == 0) {
            // Nothing to copy, and empty buffers may have no address.
            out.gradient.reset();
            out.hessian.reset();
            return 0;
        }
        out.gradient = arma::Col<double>(gradient.data(), n_);
        out.hessian = arma::Mat<double>(hessian.data(), n_, n_);
        return 0;
    }

private:
    trust_objfun_t fn_;
    void* user_;
    int n_;
};

// malloc-backed copies for the result record; empty arrays still get a block
// so that callers can tell "recorded, but nothing" from "not recorded".
template <typename T>
T* malloc_array(size_t count) {
    const size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
}

template <typename T>
T* malloc_copy(const T* source, size_t count) {
    T* block = malloc_array<T>(count);
    if (count > 0) std::memcpy(block, source, count * sizeof(T));
    return block;
}

// n values from an engine vector; positions the evaluator did not fill (a
// final evaluation that reported only an infinite value) read as NaN.
double* malloc_copy_padded(const double* source, size_t available, size_t count) {
    double* block = malloc_array<double>(count);
    for (size_t k = 0; k < count; ++k)
        block[k] = k < available ? source[k] : std::numeric_limits<double>::quiet_NaN();
    return block;
}

// A normal positive finite double: subnormal radii have lost their
// precision and describe a region below the rounding of any point.
bool positive_normal(double v) {
    return v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max();
}

// The model divides the Hessian by products of two scale factors; beyond
// 1e150 either way those products overflow or vanish.
bool usable_scale_factor(double v) { return v >= 1e-150 && v <= 1e150; }

// Arguments the engine cannot run with: a negative size, a missing callback
// or options record, a radius or cap that is not a normal positive finite
// number, or scaling without n factors between 1e-150 and 1e150.  A size
// of 0 is a valid (empty) problem.
bool arguments_valid(int n, trust_objfun_t fn, const trust_options_t* options) {
    if (n < 0 || fn == nullptr || options == nullptr) return false;
    if (!positive_normal(options->rinit)) return false;
    if (!positive_normal(options->rmax)) return false;
    if (options->use_scale != 0) {
        if (options->scale == nullptr && n > 0) return false;
        for (int k = 0; k < n; ++k)
            if (!usable_scale_factor(options->scale[k])) return false;
    }
    return true;
}

void copy_path(const TrustRunResult& run, int n, bool find_minimum, trust_result_t* result) {
    result->n_argpath = static_cast<int32_t>(run.argpath.size());
    result->n_argtry = static_cast<int32_t>(run.argtry.size());
    const size_t dimension = static_cast<size_t>(n);
    result->argpath = malloc_copy(run.argpath.data(), run.argpath.size() * dimension);
    result->argtry = malloc_copy(run.argtry.data(), run.argtry.size() * dimension);
    const size_t ntry = run.argtry.size();
    result->steptype = malloc_array<int32_t>(ntry);
    for (size_t k = 0; k < ntry; ++k) result->steptype[k] = run.steptype[k];
    result->accept = malloc_array<int32_t>(ntry);
    for (size_t k = 0; k < ntry; ++k) result->accept[k] = run.accept[k];
    result->r = malloc_copy(run.r.data(), run.r.size());
    result->rho = malloc_copy(run.rho.data(), run.rho.size());
    result->valpath = malloc_copy(run.valpath.data(), run.valpath.size());
    result->valtry = malloc_copy(run.valtry.data(), run.valtry.size());
    result->preddiff = malloc_copy(run.preddiff.data(), run.preddiff.size());
    // The engine records predicted changes in its minimisation sign; C
    // callers get them in their own.
    if (!find_minimum)
        for (size_t k = 0; k < run.preddiff.size(); ++k) result->preddiff[k] = -result->preddiff[k];
    result->stepnorm = malloc_copy(run.stepnorm.data(), run.stepnorm.size());
}

}  // namespace

extern "C" void trust_result_zero(trust_result_t* result) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof(*result));
}

extern "C" void trust_result_free(trust_result_t* result) {
    if (result == nullptr) return;
    std::free(result->gradient);
    std::free(result->hessian);
    std::free(result->argument);
    std::free(result->argpath);
    std::free(result->argtry);
    std::free(result->steptype);
    std::free(result->accept);
    std::free(result->r);
    std::free(result->rho);
    std::free(result->valpath);
    std::free(result->valtry);
    std::free(result->preddiff);
    std::free(result->stepnorm);
    trust_result_zero(result);
}

extern "C" int trust_solve_c(int n, const double* x0, trust_objfun_t fn, void* user,
                             const trust_options_t* options, trust_result_t* result) {
    if (result == nullptr) return TRUST_INVALID_ARGUMENTS;
    trust_result_zero(result);
    result->n = n;
    if (!arguments_valid(n, fn, options)) {
        result->status = TRUST_INVALID_ARGUMENTS;
        return TRUST_INVALID_ARGUMENTS;
    }
    try {
        const size_t bytes = static_cast<size_t>(n) * sizeof(double);
        arma::Col<double> start(static_cast<arma::uword>(n), arma::fill::zeros);
        if (x0 != nullptr && n > 0) std::memcpy(start.memptr(), x0, bytes);

        arma::Col<double> scale;
        const bool use_scale = options->use_scale != 0;
        if (use_scale) {
            scale.set_size(static_cast<arma::uword>(n));
            if (n > 0) std::memcpy(scale.memptr(), options->scale, bytes);
        }

        CObjfunEvaluator evaluator(fn, user, n);
        const bool find_minimum = options->find_minimum != 0;
        const TrustRunResult run = trust_core_run(
            evaluator, start, options->rinit, options->rmax, use_scale ? &scale : nullptr,
            options->max_iter, options->value_tol, options->pred_tol, find_minimum,
            options->record_path != 0);

        result->iterations = run.iterations;
        if (run.error) {
            result->status = run.error_stage;
            result->converged = 0;
            if (run.error_stage == 2) {
                result->argument = malloc_copy(run.error_argument.memptr(), run.error_argument.n_elem);
            } else if (run.error_stage == 3) {
                result->argument = malloc_copy(run.argument.memptr(), run.argument.n_elem);
                result->converged = run.converged ? 1 : 0;
            }
            return result->status;
        }

        result->converged = run.converged ? 1 : 0;
        result->argument = malloc_copy(run.argument.memptr(), run.argument.n_elem);
        result->value = run.value;
        result->gradient = malloc_copy_padded(run.gradient.memptr(), run.gradient.n_elem,
                                              static_cast<size_t>(n));
        result->hessian = malloc_copy_padded(run.hessian.memptr(), run.hessian.n_elem,
                                             static_cast<size_t>(n) * n);
        if (options->record_path != 0) copy_path(run, n, find_minimum, result);
        result->status = TRUST_OK;
        return TRUST_OK;
    } catch (const TrustValidationError&) {
        result->status = TRUST_INVALID_OUTPUT;
    } catch (const TrustInfeasibleStartError&) {
        result->status = TRUST_INFEASIBLE_START;
    } catch (const std::bad_alloc&) {
        trust_result_free(result);
        result->status = TRUST_OUT_OF_MEMORY;
    } catch (...) {
        result->status = TRUST_INTERNAL_ERROR;
    }
    return result->status;
}

extern "C" int trust_test_rosenbrock(int n, const double* x, double* value, double* gradient,
                                     double* hessian, void* /* user */) {
    if (n != 2) return -1;
    const double a = x[0];
    const double b = x[1];
    const double d = b - a * a;
    *value = 100.0 * d * d + (1.0 - a) * (1.0 - a);
    gradient[0] = -400.0 * a * d - 2.0 * (1.0 - a);
    gradient[1] = 200.0 * d;
    hessian[0] = 1200.0 * a * a - 400.0 * b + 2.0;
    hessian[1] = -400.0 * a;
    hessian[2] = -400.0 * a;
    hessian[3] = 200.0;
    return 0;
}
