// Calling an R objective for the trust-region engine and checking what it
// returns.  The messages are what an R user sees when the objective returns
// something unusable, so each names the component at fault.
#include "trust_evaluator_r.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void reject(const std::string& message) {
    throw TrustValidationError(message);
}

// The first elements named exactly "value", "gradient" and "hessian" (nullptr
// where absent), found in one pass over the names.  R NULL has no names,
// which is how a NULL result (an empty list) ends up without "value".
struct ObjfunParts {
    SEXP value = nullptr;
    SEXP gradient = nullptr;
    SEXP hessian = nullptr;
};

// Which part an element name designates, or nullptr.  Names are compared
// as cached strings first: R keeps one CHARSXP per ASCII string, so the
// usual names match by pointer, and only other names need strcmp.
SEXP* part_slot(ObjfunParts& parts, SEXP entry) {
    static SEXP const value = PRINTNAME(Rf_install("value"));
    static SEXP const gradient = PRINTNAME(Rf_install("gradient"));
    static SEXP const hessian = PRINTNAME(Rf_install("hessian"));
    if (entry == value) return &parts.value;
    if (entry == gradient) return &parts.gradient;
    if (entry == hessian) return &parts.hessian;
    if (entry == NA_STRING) return nullptr;
    const char* name = CHAR(entry);
    return std::strcmp(name, "value") == 0      ? &parts.value
           : std::strcmp(name, "gradient") == 0 ? &parts.gradient
           : std::strcmp(name, "hessian") == 0  ? &parts.hessian
                                                : nullptr;
}

// The attribute `tag` as stored on x, R NULL when absent: Rf_getAttrib's
// own lookup, without the special cases it first tests for every tag.
SEXP stored_attribute(SEXP x, SEXP tag) {
    for (SEXP node = ATTRIB(x); node != R_NilValue; node = CDR(node))
        if (TAG(node) == tag) return CAR(node);
    return R_NilValue;
}

ObjfunParts find_parts(SEXP list) {
    ObjfunParts parts;
    if (TYPEOF(list) != VECSXP) return parts;
    SEXP names = stored_attribute(list, R_NamesSymbol);
    // A one-dimensional array keeps its names as dimnames.
    if (names == R_NilValue) names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return parts;
    const R_xlen_t count = Rf_xlength(names);
    for (R_xlen_t k = 0; k < count; ++k) {
        SEXP* slot = part_slot(parts, STRING_ELT(names, k));
        if (slot != nullptr && *slot == nullptr) *slot = VECTOR_ELT(list, k);
    }
    return parts;
}

bool all_finite_doubles(SEXP x, R_xlen_t count) {
    if (TYPEOF(x) != REALSXP || Rf_xlength(x) != count) return false;
    const double* v = REAL(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// Whether the parts have the form every well-behaved objective returns:
// all three present, doubles of the right sizes, the Hessian an n x n
// matrix, everything finite.  Such a result needs no other check.
bool is_usual_form(const ObjfunParts& parts, int n) {
    const R_xlen_t size = n;
    if (parts.value == nullptr || parts.gradient == nullptr || parts.hessian == nullptr ||
        !all_finite_doubles(parts.value, 1) || !all_finite_doubles(parts.gradient, size) ||
        !all_finite_doubles(parts.hessian, size * size))
        return false;
    SEXP dim = stored_attribute(parts.hessian, R_DimSymbol);
    return TYPEOF(dim) == INTSXP && Rf_xlength(dim) == 2 && INTEGER(dim)[0] == n &&
           INTEGER(dim)[1] == n;
}

// Element k of a numeric vector (double, integer or logical) as a double;
// integer and logical NA become NaN.
inline double numeric_element(SEXP x, R_xlen_t k) {
    switch (TYPEOF(x)) {
    case REALSXP:
        return REAL(x)[k];
    case INTSXP: {
        const int v = INTEGER(x)[k];
        return v == NA_INTEGER ? NAN : static_cast<double>(v);
    }
    default: {  // LGLSXP, the only other type Rf_isNumeric admits
        const int v = LOGICAL(x)[k];
        return v == NA_LOGICAL ? NAN : static_cast<double>(v);
    }
    }
}

// Copies `count` elements into out, converting to double; false as soon as
// one is not finite.  Doubles, by far the usual case, take a loop of their
// own: a Hessian is copied at every evaluation.
bool copy_finite(SEXP x, R_xlen_t count, double* out) {
    if (TYPEOF(x) == REALSXP) {
        const double* in = REAL(x);
        for (R_xlen_t k = 0; k < count; ++k) {
            if (!std::isfinite(in[k])) return false;
            out[k] = in[k];
        }
        return true;
    }
    for (R_xlen_t k = 0; k < count; ++k) {
        const double v = numeric_element(x, k);
        if (!std::isfinite(v)) return false;
        out[k] = v;
    }
    return true;
}

// Whether any element of a numeric vector is NA, NaN or infinite.
bool any_non_finite(SEXP x) {
    const R_xlen_t count = Rf_xlength(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!std::isfinite(numeric_element(x, k))) return true;
    return false;
}

}  // namespace

namespace {

void read_objfun_parts(SEXP result, const ObjfunParts& parts, int n, bool find_minimum,
                       double* value, arma::Col<double>* gradient, arma::Mat<double>* hessian,
                       bool* value_finite) {
    if (TYPEOF(result) != VECSXP && result != R_NilValue)
        reject("objfun returned object that is not a list");

    SEXP value_sexp = parts.value;
    if (value_sexp == nullptr) reject("objfun returned list that does not have a component 'value'");
    if (!Rf_isNumeric(value_sexp)) reject("objfun returned value that is not numeric");
    if (Rf_xlength(value_sexp) != 1) reject("objfun returned value that is not scalar");
    const double v = numeric_element(value_sexp, 0);
    if (std::isnan(v)) reject("objfun returned value that is NA or NaN");
    if (find_minimum && v == -INFINITY) reject("objfun returned -Inf value in minimization");
    if (!find_minimum && v == INFINITY) reject("objfun returned +Inf value in maximization");
    *value = v;
    *value_finite = std::isfinite(v);
    // An infinity in the permitted direction declares the point infeasible.
    if (!*value_finite) return;

    SEXP gradient_sexp = parts.gradient;
    if (gradient_sexp == nullptr)
        reject("objfun returned list without component 'gradient' when value is finite");
    if (!Rf_isNumeric(gradient_sexp)) reject("objfun returned gradient that is not numeric");
    if (Rf_xlength(gradient_sexp) != n)
        reject("objfun returned gradient that is not vector of length " + std::to_string(n));
    gradient->set_size(static_cast<arma::uword>(n));
    if (!copy_finite(gradient_sexp, n, gradient->memptr()))
        reject("objfun returned gradient not having all elements finite");

    SEXP hessian_sexp = parts.hessian;
    if (hessian_sexp == nullptr)
        reject("objfun returned list without component 'hessian' when value is finite");
    if (!Rf_isNumeric(hessian_sexp)) reject("objfun returned hessian that is not numeric");
    if (!Rf_isMatrix(hessian_sexp)) reject("objfun returned hessian that is not matrix");
    const int* dim = INTEGER(Rf_getAttrib(hessian_sexp, R_DimSymbol));
    if (dim[0] != n || dim[1] != dim[0]) {
        const std::string size = std::to_string(n);
        reject("objfun returned hessian that is not " + size + " by " + size + " matrix");
    }
    hessian->set_size(static_cast<arma::uword>(n), static_cast<arma::uword>(n));
    if (!copy_finite(hessian_sexp, static_cast<R_xlen_t>(n) * n, hessian->memptr()))
        reject("objfun returned hessian not having all elements finite");
}

}  // namespace

void read_objfun_result(SEXP result, int n, bool find_minimum, double* value,
                        arma::Col<double>* gradient, arma::Mat<double>* hessian,
                        bool* value_finite) {
    read_objfun_parts(result, find_parts(result), n, find_minimum, value, gradient, hessian,
                      value_finite);
}

int RObjfunEvaluator::operator()(const arma::Col<double>& x, TrustEvalOutput& out) {
    // A fresh R vector: the R side never holds the engine's own storage.
    Rcpp::Shield<SEXP> xr(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(x.n_elem)));
    if (x.n_elem > 0) std::memcpy(REAL(xr), x.memptr(), x.n_elem * sizeof(double));
    Rcpp::Shield<SEXP> call(Rf_lang3(objfun_caller_, objfun_, xr));
    Rcpp::RObject result(r_callback_eval(call));

    if (Rf_inherits(result, "try-error")) {
        last_error_ = result;
        return 2;
    }
    double value = 0.0;
    bool finite = false;
    read_objfun_result(result, n_, find_minimum_, &value, &out.gradient, &out.hessian, &finite);
    out.value = value;
    return finite ? 0 : 1;
}

namespace {

SEXP fn_symbol() {
    static SEXP symbol = Rf_install("fn");
    return symbol;
}

SEXP x_symbol() {
    static SEXP symbol = Rf_install("x");
    return symbol;
}

}  // namespace

// Nothing but `fn` and `x` is looked up in the environment, so its parent
// is base, where no user variable can be found by accident.
RPolicyEvaluator::RPolicyEvaluator(Rcpp::Function objfun, SEXP start, int n, bool find_minimum,
                                   bool value_only, SEXP guard)
    : env_(R_NewEnv(R_BaseEnv, FALSE, 0)), start_(start), n_(n), find_minimum_(find_minimum),
      value_only_(value_only), watch_(guard) {
    Rf_defineVar(fn_symbol(), objfun, env_);
    call_ = Rf_lang2(fn_symbol(), x_symbol());
    continuation_ = R_MakeUnwindCont();
}

// The result is unprotected; the caller protects it at once.
SEXP RPolicyEvaluator::evaluate(const arma::Col<double>& x) {
    // A fresh vector each time: the objective may keep the one it was given.
    Rcpp::Shield<SEXP> xr(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(x.n_elem)));
    if (x.n_elem > 0) std::memcpy(REAL(xr), x.memptr(), x.n_elem * sizeof(double));
    Rf_defineVar(x_symbol(), xr, env_);
    return r_callback_eval_in(call_, env_, continuation_);
}

// The finishing evaluation, under the handler that keeps its failure (see
// final_call.h).  The result is unprotected; the caller protects it at once.
SEXP RPolicyEvaluator::evaluate_final(const arma::Col<double>& x) {
    Rcpp::Shield<SEXP> xr(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(x.n_elem)));
    if (x.n_elem > 0) std::memcpy(REAL(xr), x.memptr(), x.n_elem * sizeof(double));
    Rf_defineVar(x_symbol(), xr, env_);
    SEXP env = env_;
    SEXP call = call_;
    const FinalCallWatch& watch = watch_;
    bool& failed = final_failed_;
    return Rcpp::unwindProtect([env, call, &watch, &failed]() -> SEXP {
        SEXP wrapped = PROTECT(final_call_wrap(call));
        SEXP value = PROTECT(Rf_eval(wrapped, env));
        failed = watch.failed(value);
        UNPROTECT(2);
        return value;
    });
}

int RPolicyEvaluator::operator()(const arma::Col<double>& x, TrustEvalOutput& out) {
    watch_.begin(x.memptr(), n_);
    const bool final = final_next_;
    final_next_ = false;
    if (start_ != R_NilValue) {
        const Rcpp::RObject start = start_;
        start_ = R_NilValue;
        const int status = read(start, out);
        note_best(start, out);
        return status;
    }
    Rcpp::Shield<SEXP> result(final ? evaluate_final(x) : evaluate(x));
    if (final_failed_) return 2;
    if (value_only_) return read_value(result, out);
    const int status = read(result, out);
    if (status == 0) note_best(result, out);
    return status;
}

void RPolicyEvaluator::note_best(SEXP result, const TrustEvalOutput& out) {
    if (!watch_.active() || !std::isfinite(out.value)) return;
    const double v = find_minimum_ ? out.value : -out.value;
    if (best_ != R_NilValue && !(v < best_value_)) return;
    best_ = result;
    best_value_ = v;
    best_point_ = watch_.last_point();
}

bool RPolicyEvaluator::best_at(const arma::Col<double>& x, TrustEvalOutput* out) const {
    if (best_ == R_NilValue || point_hash(x.memptr(), n_) != best_point_) return false;
    return read(best_, *out) == 0;
}

int RPolicyEvaluator::read_value(SEXP result, TrustEvalOutput& out) const {
    if (!Rf_isNumeric(result) || Rf_xlength(result) != 1 || Rf_isObject(result))
        throw TrustValidationError("objfun returned value that is not a single number");
    const double v = numeric_element(result, 0);
    const double infeasible = find_minimum_ ? INFINITY : -INFINITY;
    out.value = (std::isfinite(v) || v == infeasible) ? v : infeasible;
    return 1;
}

bool RPolicyEvaluator::evaluate_start(const arma::Col<double>& x0, Rcpp::RObject* unusual) {
    Rcpp::RObject result(evaluate(x0));
    const bool usual = is_usual_form(find_parts(result), n_);
    if (usual) start_ = result;
    else *unusual = result;
    return usual;
}

// The usual result is copied at once; only another form needs the
// policy's decision (infeasible or malformed) and the strict reader's
// conversions.
int RPolicyEvaluator::read(SEXP result, TrustEvalOutput& out) const {
    const ObjfunParts parts = find_parts(result);
    if (is_usual_form(parts, n_)) {
        const arma::uword n = static_cast<arma::uword>(n_);
        out.value = REAL(parts.value)[0];
        out.gradient.set_size(n);
        out.hessian.set_size(n, n);
        if (n > 0) {
            std::memcpy(out.gradient.memptr(), REAL(parts.gradient), n * sizeof(double));
            std::memcpy(out.hessian.memptr(), REAL(parts.hessian), n * n * sizeof(double));
        }
        return 0;
    }
    SEXP value_sexp = parts.value;
    if (value_sexp != nullptr && Rf_isNumeric(value_sexp) && Rf_xlength(value_sexp) == 1) {
        const double infeasible = find_minimum_ ? INFINITY : -INFINITY;
        const double v = numeric_element(value_sexp, 0);
        bool mark_infeasible = !std::isfinite(v) && v != infeasible;
        if (std::isfinite(v)) {
            SEXP g = parts.gradient;
            SEXP h = parts.hessian;
            mark_infeasible = g != nullptr && h != nullptr && Rf_isNumeric(g) &&
                              Rf_isNumeric(h) && (any_non_finite(g) || any_non_finite(h));
        }
        if (mark_infeasible) {
            out.value = infeasible;
            return 1;
        }
    }
    double value = 0.0;
    bool finite = false;
    read_objfun_parts(result, parts, n_, find_minimum_, &value, &out.gradient, &out.hessian,
                      &finite);
    out.value = value;
    return finite ? 0 : 1;
}
