// Records, step kinds, exceptions and the output check shared by the
// exact trust-region engine, its C entry point and its R binding.
#ifndef QUORVEL_TRUST_TYPES_H
#define QUORVEL_TRUST_TYPES_H

#include "trust_armadillo.h"
#include "trust_initial_radius.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One evaluation of the objective.  gradient and hessian may stay empty
// when the evaluator reports that only the value was filled.
struct TrustEvalOutput {
    double value = 0.0;
    arma::Col<double> gradient;
    arma::Mat<double> hessian;
};

// How the subproblem solver produced a step; the numbering is part of the
// C interface (trust_result_t::steptype).
enum trust_steptype_t : int32_t {
    TRUST_STEP_NEWTON = 0,
    TRUST_STEP_EASY_EASY = 1,
    TRUST_STEP_HARD_EASY = 2,
    TRUST_STEP_HARD_HARD = 3
};

// Names of the step kinds, indexed by trust_steptype_t.
extern const char* const trust_steptype_names[4];

// Raised when an evaluation fails trust_check_numeric_output.  Declared at
// global scope because R sees the type name as the condition class.
class TrustValidationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the start point's value is infinite in the forbidden direction.
class TrustInfeasibleStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Points of one dimension recorded one after another, each point's
// coordinates contiguous.  A path holds one entry per iteration; as a vector
// of Armadillo columns each entry would also carry its own header and local
// buffer, several times the size of the point itself.
class TrustPointSequence {
public:
    void reserve(size_t points, size_t dimension) { values_.reserve(points * dimension); }
    void push_back(const arma::Col<double>& x) {
        values_.insert(values_.end(), x.begin(), x.end());
        ++count_;
    }
    size_t size() const { return count_; }
    // The coordinates of all points, point after point.
    const double* data() const { return values_.data(); }

private:
    std::vector<double> values_;
    size_t count_ = 0;  // also right for points of dimension 0
};

// How a run that did not fail ended: the termination test at a point with
// a small gradient, the iteration limit, or no progress possible (the
// region collapsed while the gradient was not small, or the scaled model
// overflowed); the C record reports the last as converged = 0 with fewer
// iterations than max_iter.  A run whose poll asked it to stop (interrupt.h)
// ends interrupted, without a final evaluation; the C entry points pass no
// poll, so their runs never end so.
enum class TrustEnding { converged, iteration_limit, no_progress, interrupted };

// Everything one engine run produces.  The path sequences stay empty unless
// record_path is set; argpath, r and valpath get one entry per iteration
// begun, the other seven one per successfully evaluated trial point.
struct TrustRunResult {
    bool error = false;
    int error_stage = 0;  // 1 start point, 2 trial point, 3 final evaluation
    bool converged = false;
    TrustEnding ending = TrustEnding::iteration_limit;
    int iterations = 0;
    arma::Col<double> argument;
    double value = 0.0;
    arma::Col<double> gradient;
    arma::Mat<double> hessian;
    bool final_evaluated = false;
    arma::Col<double> error_argument;
    bool record_path = false;
    // Some Hessian differed from its transpose by more than rounding; the
    // engine used its symmetric part.  Callers on R's thread report it once.
    bool hessian_symmetrised = false;

    TrustPointSequence argpath;
    TrustPointSequence argtry;
    std::vector<trust_steptype_t> steptype;
    std::vector<int> accept;
    std::vector<double> r;
    std::vector<double> valpath;
    std::vector<double> rho;
    std::vector<double> valtry;
    std::vector<double> preddiff;  // internal (minimisation) sign
    std::vector<double> stepnorm;
    // 1 where the step came from the eigen-decomposition, 0 where from
    // Cholesky factorisations (the Newton step, or a boundary step of a
    // positive definite model); recorded with the other sequences.
    std::vector<int> eigen_step;

    // Room for `iterations` entries in every path sequence of a problem of
    // `dimension` parameters, so that a recorded run does not regrow them.
    void reserve_path(size_t iterations, size_t dimension) {
        argpath.reserve(iterations, dimension);
        argtry.reserve(iterations, dimension);
        steptype.reserve(iterations);
        accept.reserve(iterations);
        r.reserve(iterations);
        valpath.reserve(iterations);
        rho.reserve(iterations);
        valtry.reserve(iterations);
        preddiff.reserve(iterations);
        stepnorm.reserve(iterations);
        eigen_step.reserve(iterations);
    }
};

// Contract: gradient (n values) and hessian (n*n values) may be null, meaning
// absent; when given they must hold at least that many values.  Returns true
// when the evaluation is usable, otherwise stores the reason in message.
bool trust_check_numeric_output(double value, const double* gradient,
                                const double* hessian, int n,
                                bool find_minimum, std::string& message);

#endif
