// The bound-constrained trust-region Newton iteration (see bounded_core.h
// for the contract and the papers).  Each step of the method is a function
// of its own; the iteration at the end strings them together.
#include "bounded_core.h"

#include "../trust/interruptible_eigen.h"
#include "../trust/trust_subproblem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

const char* const bounded_outcome_names[bounded_outcome_count] = {
    "ProjectedGradient", "ValueChange", "PredictedChange", "NoDecrease", "Step",
    "MaxIter", "MaxFnEvals", "MaxGrEvals", "NotFinite", "Rounding", "Interrupted",
    "RadiusCollapsed", "StepsVanished"};

namespace {

using arma::uvec;
using arma::vec;

// Leaves the iteration from any depth once the poll asks to stop;
// bounded_run turns it into its outcome.  Everything on the way is
// released as on any other exception.
struct StopRequested {};

void poll(RunInterrupt* interrupt) {
    if (run_interrupt_requested(interrupt)) throw StopRequested();
}

// The curvature at the current point: a dense matrix for the exact
// subproblem; for truncated CG, products from the objective or by
// differences of its gradient.
class Curvature {
public:
    Curvature(BoundedObjective& objective, BoundedRunResult& counts, const BoundedOptions& options,
              const vec& lower, const vec& upper, RunInterrupt* interrupt)
        : objective_(objective), counts_(counts),
          dense_(options.subspace == BoundedSubspace::exact),
          differences_(!dense_ && options.difference_products), lower_(lower), upper_(upper),
          interrupt_(interrupt) {}

    // The point (and its gradient, which the differences start from).
    void reset(const vec& x, const vec& g) {
        x_ = x;
        g_ = g;
        if (dense_) {
            objective_.hessian(x_, h_);
            ++counts_.count_hess;
            if (h_.n_rows != x.n_elem || h_.n_cols != x.n_elem)
                throw std::invalid_argument("the Hessian has the wrong size");
            h_ = 0.5 * (h_ + h_.t());
        }
    }
    // Truncated CG asks for one product per iteration: the poll goes first.
    vec times(const vec& v) {
        if (dense_) return h_ * v;
        poll(interrupt_);
        if (differences_) return difference_product(v);
        vec out;
        objective_.hessian_times(x_, v, out);
        ++counts_.count_hessvec;
        if (out.n_elem != v.n_elem)
            throw std::invalid_argument("the Hessian-vector product has the wrong length");
        return out;
    }
    const arma::mat& dense() const { return h_; }
    bool is_dense() const { return dense_; }
    RunInterrupt* interrupt() const { return interrupt_; }

private:
    // B v by a forward difference of the gradient along v, with the step
    // scaled to the sizes of x and v.  The part of v that would leave the
    // box at once (a variable on a bound, v pointing out) is differenced
    // backwards, and each step is cut to half the room before the far
    // bounds, so that the gradient is only asked for inside the box.
    vec difference_product(const vec& v) {
        const double size = arma::norm(v);
        if (!(size > 0)) return vec(v.n_elem, arma::fill::zeros);
        ++counts_.count_hessvec;
        vec forward = v, backward(v.n_elem, arma::fill::zeros);
        for (arma::uword i = 0; i < v.n_elem; ++i) {
            if ((v[i] > 0 && x_[i] >= upper_[i]) || (v[i] < 0 && x_[i] <= lower_[i])) {
                backward[i] = v[i];
                forward[i] = 0.0;
            }
        }
        const double t0 = std::sqrt(std::numeric_limits<double>::epsilon()) *
                          (1 + arma::norm(x_)) / size;
        return difference_along(forward, 1.0, t0) + difference_along(backward, -1.0, t0);
    }
    // (g(x + sign t d) - g(x)) / (sign t) for the largest t <= t0 that keeps
    // half the room to the bounds d moves towards; 0 when d is 0 or there is
    // no room.
    vec difference_along(const vec& d, double sign, double t0) {
        vec out(d.n_elem, arma::fill::zeros);
        double t = t0;
        bool moves = false;
        for (arma::uword i = 0; i < d.n_elem; ++i) {
            if (d[i] == 0) continue;
            moves = true;
            const double room = sign * d[i] > 0 ? upper_[i] - x_[i] : x_[i] - lower_[i];
            t = std::min(t, 0.5 * room / std::fabs(d[i]));
        }
        if (!moves || !(t > 0)) return out;
        vec gy;
        objective_.nearby_gradient(bounded_project(x_ + (sign * t) * d, lower_, upper_), gy);
        if (gy.n_elem != d.n_elem)
            throw std::invalid_argument("the gradient has the wrong length");
        return (gy - g_) / (sign * t);
    }

    BoundedObjective& objective_;
    BoundedRunResult& counts_;
    bool dense_, differences_;
    const vec& lower_;
    const vec& upper_;
    RunInterrupt* interrupt_;
    vec x_, g_;
    arma::mat h_;
};

// The quadratic model's change g's + s'Bs/2 for the step s.
double model_change(const vec& g, Curvature& curvature, const vec& s) {
    return arma::dot(g, s) + 0.5 * arma::dot(s, curvature.times(s));
}

// Variables strictly inside their bounds at z (a fixed variable never is).
uvec free_variables(const vec& z, const vec& lower, const vec& upper) {
    return arma::find((z > lower) % (z < upper));
}

// A candidate step: the trial point (inside the box, on a bound exactly
// where the step stopped at one) and how it was found.
struct Candidate {
    vec point;
    std::string kind;
    double change = 0.0;  // model change of point - x
    vec bs;               // B (point - x), when known (the Cauchy point's)
    // The Cauchy point's t when its step is -t pg (the path did not bend
    // before it), else 0.
    double straight_t = 0.0;
};

// Generalised Cauchy point: a projected search along the path
// P[x - t g], t > 0, for a t whose step s(t) stays within the radius and
// gives the sufficient decrease q(s) <= mu0 g's.  The first trial is
// t = radius / |projected gradient|; t is doubled while both conditions
// hold (when `extrapolate`: each trial costs a product, which the truncated
// CG that follows makes up for), or halved until they do.  Where the path
// is straight between the origin and the last trial, a halved trial's
// product is the last one halved and costs no call (products that cost
// calls only: a dense matrix's are left exact).  Conn, Gould & Toint
// (1988), section 2 (the generalised Cauchy point); Lin & Moré (1999),
// section 3.
Candidate generalised_cauchy_point(const vec& x, const vec& g, const vec& lower,
                                   const vec& upper, double radius, double pg_norm,
                                   bool extrapolate, Curvature& curvature) {
    const double mu0 = 0.01;
    auto point_at = [&](double t) { return bounded_project(x - t * g, lower, upper); };
    auto acceptable = [&](const vec& s, double q) {
        return arma::norm(s) <= radius * (1 + 1e-12) && q <= mu0 * arma::dot(g, s);
    };
    // The candidate at t with its model change and product B s; `scaled`
    // is a trial whose step the new one may be a multiple of.
    auto candidate_at = [&](double t, const Candidate* scaled, double t_scaled) {
        Candidate c{point_at(t), "Cauchy", 0.0, vec()};
        const vec s = c.point - x;
        if (scaled && !curvature.is_dense()) {
            const double ratio = t / t_scaled;
            if (arma::norm(s - ratio * (scaled->point - x)) <= 1e-12 * arma::norm(s))
                c.bs = ratio * scaled->bs;
        }
        if (c.bs.is_empty()) c.bs = curvature.times(s);
        c.change = arma::dot(g, s) + 0.5 * arma::dot(s, c.bs);
        return c;
    };
    const vec pg = bounded_projected_gradient(x, g, lower, upper);
    auto finished = [&](Candidate c, double t) {
        const vec s = c.point - x;
        if (arma::norm(s + t * pg) <= 1e-12 * arma::norm(s)) c.straight_t = t;
        return c;
    };
    double t = radius / pg_norm;
    Candidate best = candidate_at(t, nullptr, 0.0);
    if (acceptable(best.point - x, best.change)) {
        for (int k = 0; extrapolate && k < 20; ++k) {
            if (arma::approx_equal(point_at(2 * t), best.point, "absdiff", 0.0)) break;
            Candidate next = candidate_at(2 * t, nullptr, 0.0);
            if (!acceptable(next.point - x, next.change)) break;
            t *= 2;
            best = next;
        }
        return finished(best, t);
    }
    for (int k = 0; k < 60; ++k) {
        Candidate next = candidate_at(0.5 * t, &best, t);
        t *= 0.5;
        if (acceptable(next.point - x, next.change)) return finished(next, t);
        best = next;
    }
    // No acceptable point found (the model is not finite): no step.
    return Candidate{x, "Cauchy", 0.0, vec(x.n_elem, arma::fill::zeros)};
}

// The linear term of the model over the free variables F with the others
// held at the Cauchy step sc: (g + B sc_A)_F, where sc_A is sc with its
// free entries zeroed.  Lin & Moré (1999), section 4 (subspace step).
vec reduced_gradient(const vec& g, const vec& sc, const uvec& free, Curvature& curvature) {
    vec held = sc;
    held.elem(free).zeros();
    vec full = g + curvature.times(held);
    return full.elem(free);
}

// Projected search back into the box: from the Cauchy point zc along the
// subspace step w, the points P[zc + beta w] for beta = 1, 1/2, ... until
// the model is no worse than at the Cauchy point.  Lin & Moré (1999),
// section 4 (projected searches).
Candidate projected_search(const vec& x, const vec& g, const vec& lower, const vec& upper,
                           const Candidate& cauchy, const vec& w, const std::string& kind,
                           Curvature& curvature) {
    double beta = 1.0;
    for (int k = 0; k < 10; ++k, beta *= 0.5) {
        vec z = bounded_project(cauchy.point + beta * w, lower, upper);
        double q = model_change(g, curvature, z - x);
        if (std::isfinite(q) && q <= cauchy.change) return Candidate{z, kind, q};
    }
    return cauchy;
}

// Subspace step by the exact trust-region subproblem restricted to the free
// variables: minimise gF'v + v'B_FF v/2 subject to |v|^2 <= r^2 - |sc_A|^2,
// where v is the step in the free variables from x; then a projected search
// into the box.  Moré & Sorensen (1983) for the subproblem; Lin & Moré
// (1999), section 4, for the subspace.
Candidate exact_subspace_step(const vec& x, const vec& g, const vec& lower, const vec& upper,
                              double radius, const Candidate& cauchy, Curvature& curvature) {
    const vec sc = cauchy.point - x;
    const uvec free = free_variables(cauchy.point, lower, upper);
    if (free.n_elem == 0) return cauchy;
    vec held = sc;
    held.elem(free).zeros();
    const double free_radius2 = radius * radius - arma::dot(held, held);
    if (!(free_radius2 > 0)) return cauchy;
    const vec gf = reduced_gradient(g, sc, free, curvature);
    const arma::mat bff = curvature.dense().submat(free, free);
    vec lambda;
    arma::mat v;
    bool decomposed = false;
    if (eig_sym_interruptible(lambda, v, bff, curvature.interrupt(), &decomposed) ==
        EigenOutcome::interrupted)
        throw StopRequested();
    if (!decomposed || !lambda.is_finite()) return cauchy;
    TrustSubproblemResult sub = trust_solve_subproblem(lambda, v, v.t() * gf,
                                                       std::sqrt(free_radius2));
    if (!sub.ptry.is_finite()) return cauchy;
    vec w(x.n_elem, arma::fill::zeros);
    w.elem(free) = sub.ptry - sc.elem(free);
    return projected_search(x, g, lower, upper, cauchy, w, trust_steptype_names[sub.steptype],
                            curvature);
}

// Largest t >= 0 with a + t p inside the ball of radius r (|a| <= r).
double to_edge(const vec& a, const vec& p, double r) {
    const double pp = arma::dot(p, p), ap = arma::dot(a, p), aa = arma::dot(a, a);
    return (std::sqrt(std::max(0.0, ap * ap - (aa - r * r) * pp)) - ap) / pp;
}

// Largest t >= 0 with z + t p inside the box, and the index that limits it
// (-1 when no bound does).
double to_bound(const vec& z, const vec& p, const vec& lower, const vec& upper, int* which) {
    double t = std::numeric_limits<double>::infinity();
    *which = -1;
    for (arma::uword i = 0; i < z.n_elem; ++i) {
        double ti = p[i] > 0 ? (upper[i] - z[i]) / p[i]
                  : p[i] < 0 ? (lower[i] - z[i]) / p[i]
                  : std::numeric_limits<double>::infinity();
        if (ti < t) {
            t = std::max(0.0, ti);
            *which = static_cast<int>(i);
        }
    }
    return t;
}

// What one run of CG over a face ended with.
enum class CgEnd { converged, edge, negative_curvature, bound, budget };

// Truncated conjugate gradients over the variables `free` from the point
// z (step s = z - x from the iterate), for the model whose gradient over
// them at z is r: stops once the residual is at most tau, at the trust
// region's edge, at negative curvature (going on to the edge or to the
// nearer bound), at a bound, whose variable then sits on it exactly, or
// after `budget` iterations.  On return z and r are those of the point
// reached, and `change` has the model's change along the way added
// (t r'p + t^2 p'Bp/2 per step, so that it costs no further product).  Steihaug
// (1983), with the bounds of Lin & Moré (1999), section 4.  `first_product`,
// when given, is B p for the first direction p = -r, known already.
CgEnd cg_on_face(const uvec& free, const vec& lower, const vec& upper, double radius,
                 double tau, vec& z, const vec& s, vec& r, double& change, int budget,
                 Curvature& curvature, const vec* first_product = nullptr) {
    vec held = s;
    held.elem(free).zeros();
    const double free_radius2 = radius * radius - arma::dot(held, held);
    if (!(free_radius2 > 0)) return CgEnd::edge;
    const double free_radius = std::sqrt(free_radius2);
    const vec zf = z.elem(free), lf = lower.elem(free), uf = upper.elem(free), sf = s.elem(free);
    auto product = [&](const vec& p) {
        vec full(z.n_elem, arma::fill::zeros);
        full.elem(free) = p;
        return vec(curvature.times(full).elem(free));
    };
    vec w(free.n_elem, arma::fill::zeros);
    vec p = -r;
    double rho = arma::dot(r, r);
    int bound_index = -1;
    CgEnd end = CgEnd::budget;
    while (budget > 0) {
        --budget;
        const vec bp = first_product ? *first_product : product(p);
        first_product = nullptr;
        const double c = arma::dot(p, bp);
        const double t_edge = to_edge(sf + w, p, free_radius);
        int which;
        const double t_box = to_bound(zf + w, p, lf, uf, &which);
        const double alpha = c > 0 ? rho / c : std::numeric_limits<double>::infinity();
        if (alpha >= std::min(t_edge, t_box)) {
            const double t = std::min(t_edge, t_box);
            change += t * arma::dot(r, p) + 0.5 * t * t * c;
            r += t * bp;
            if (t_box < t_edge) {
                w += t_box * p;
                bound_index = which;
                end = CgEnd::bound;
            } else {
                w += t_edge * p;
                end = c > 0 ? CgEnd::edge : CgEnd::negative_curvature;
            }
            break;
        }
        change += alpha * arma::dot(r, p) + 0.5 * alpha * alpha * c;
        w += alpha * p;
        r += alpha * bp;
        const double rho_next = arma::dot(r, r);
        if (std::sqrt(rho_next) <= tau) {
            end = CgEnd::converged;
            break;
        }
        p = -r + (rho_next / rho) * p;
        rho = rho_next;
    }
    vec zfree = zf + w;
    if (bound_index >= 0) zfree[bound_index] = p[bound_index] > 0 ? uf[bound_index] : lf[bound_index];
    z.elem(free) = zfree;
    z = bounded_project(z, lower, upper);
    return end;
}

// Subspace step by truncated conjugate gradients over the variables the
// Cauchy point leaves free.  A CG run that stops at a bound fixes that
// variable and CG starts again on the smaller face from there, until a run
// converges (residual at most min(kappa, |pg|^theta) |pg|), reaches the
// region's edge, uses up the iterations allowed on its face (cg_maxit, or
// the number of variables free there), or no variable is left free; each
// new face fixes one more variable, so there are at most as many runs as
// variables free at the Cauchy point.  Lin & Moré (1999), section 4 (the subspace step's minor iterations,
// each over the face the previous one ended on); Steihaug (1983) for CG in
// a trust region.
//
// The CG starts from the Cauchy point; when that point lies on the straight
// start of the path (step -t pg), it starts from x instead: its first
// direction is then -pg, whose product is the Cauchy search's (one product
// fewer), and its first step, the model's minimiser along that direction
// within the region and the box, does at least as well as the Cauchy point.
Candidate cg_subspace_step(const vec& x, const vec& g, const vec& lower, const vec& upper,
                           double radius, double pg_norm, const Candidate& cauchy,
                           const BoundedOptions& options, Curvature& curvature) {
    uvec free = free_variables(cauchy.point, lower, upper);
    if (free.n_elem == 0) return cauchy;
    const double tau = std::min(options.kappa, std::pow(pg_norm, options.theta)) * pg_norm;
    const bool from_x = cauchy.straight_t > 0;
    vec z = from_x ? x : cauchy.point;
    vec s = z - x;
    // The model's gradient at the start (at the Cauchy point: g plus the
    // Cauchy search's product), then along the way over the free variables.
    vec r = from_x ? vec(g.elem(free)) : vec(vec(g + cauchy.bs).elem(free));
    double change = from_x ? 0.0 : cauchy.change;
    vec known;
    if (from_x) known = vec(cauchy.bs.elem(free)) / cauchy.straight_t;
    std::string kind = "Cauchy";
    while (std::sqrt(arma::dot(r, r)) > tau) {
        const int budget = options.cg_maxit > 0 ? options.cg_maxit : static_cast<int>(free.n_elem);
        const CgEnd end = cg_on_face(free, lower, upper, radius, tau, z, s, r, change, budget,
                                     curvature, known.is_empty() ? nullptr : &known);
        known.reset();
        s = z - x;
        kind = end == CgEnd::bound ? "bound"
             : end == CgEnd::edge ? "edge"
             : end == CgEnd::negative_curvature ? "negative curvature"
             : "interior";
        if (end != CgEnd::bound) break;
        const uvec next = free_variables(z, lower, upper);
        vec r_full(x.n_elem, arma::fill::zeros);
        r_full.elem(free) = r;
        r = r_full.elem(next);
        free = next;
        if (free.n_elem == 0) break;
    }
    if (kind == "Cauchy") return cauchy;
    if (!(change <= cauchy.change)) return cauchy;
    return Candidate{z, kind, change, vec()};
}

// Radius after a trial: shrink after a poor ratio (or a non-finite value),
// double (up to rmax) after a very good one that reached the edge; the
// unconstrained methods' rule.
double next_radius(double radius, double rho, double step_norm, const BoundedOptions& options) {
    if (!(rho >= 0.25)) return 0.25 * (options.shrink_to_step ? step_norm : radius);
    if (rho > 0.75 && step_norm >= 0.99 * radius) return std::min(2 * radius, options.rmax);
    return radius;
}

bool limit_reached(long count, long limit) { return limit >= 0 && count >= limit; }

// The tests on the changes (value_tol, pred_tol) end a run as converged
// only at a point whose projected gradient is small for its value: norm at
// most 1e-4 max(1, |f|), as the unconstrained trust-region method requires;
// far from such a point tiny changes mean a slow stretch, not a minimum.
bool gradient_small(double pg_norm, double f) {
    return pg_norm <= 1e-4 * std::max(1.0, std::fabs(f));
}

// The region has shrunk below the rounding of the point: no step it allows
// can change x.
bool radius_collapsed(double radius, const vec& x) {
    return !(radius >= std::numeric_limits<double>::epsilon() * std::max(1.0, arma::norm(x)));
}

}  // namespace

vec bounded_project(const vec& x, const vec& lower, const vec& upper) {
    return arma::min(arma::max(x, lower), upper);
}

// Entries of g that can move x inside the box: zero where x sits on a bound
// and g pushes it out, and for fixed variables.
vec bounded_projected_gradient(const vec& x, const vec& g, const vec& lower, const vec& upper) {
    vec pg = g;
    for (arma::uword i = 0; i < x.n_elem; ++i) {
        if ((x[i] <= lower[i] && g[i] > 0) || (x[i] >= upper[i] && g[i] < 0) ||
            lower[i] == upper[i])
            pg[i] = 0.0;
    }
    return pg;
}

int bounded_active_count(const vec& x, const vec& lower, const vec& upper) {
    return static_cast<int>(arma::accu((x <= lower) + (x >= upper) > 0));
}

namespace {

// The iteration itself; bounded_run adds the handling of a stop request.
void bounded_iterate(BoundedObjective& objective, const vec& x0, const vec& lower,
                     const vec& upper, const BoundedOptions& options, RunInterrupt* interrupt,
                     BoundedRunResult& res) {
    vec x = bounded_project(x0, lower, upper);
    double f = objective.value(x);
    ++res.count_fn;
    vec g;
    res.x = x;
    res.value = f;
    res.radius = options.rinit;
    if (!std::isfinite(f)) {
        res.outcome = BoundedOutcome::not_finite;
        return;
    }
    objective.gradient(x, g);
    ++res.count_gr;
    if (g.n_elem != x.n_elem || !g.is_finite()) {
        res.gradient = g;
        res.outcome = BoundedOutcome::not_finite;
        return;
    }
    Curvature curvature(objective, res, options, lower, upper, interrupt);
    curvature.reset(x, g);
    double radius = options.rinit;
    double pg0 = -1.0;
    int iter = 0;
    for (;;) {
        poll(interrupt);
        const vec pg = bounded_projected_gradient(x, g, lower, upper);
        const double pg_norm = arma::norm(pg);
        if (pg0 < 0) pg0 = pg_norm;
        if (pg_norm == 0 || (options.grad_tol >= 0 && pg_norm <= options.grad_tol) ||
            (options.rel_grad_tol >= 0 && pg_norm <= options.rel_grad_tol * pg0)) {
            res.outcome = BoundedOutcome::gradient;
            break;
        }
        if (iter >= options.max_iter) {
            res.outcome = BoundedOutcome::max_iter;
            break;
        }
        if (limit_reached(res.count_fn, options.max_fn_evals)) {
            res.outcome = BoundedOutcome::max_fn_evals;
            break;
        }
        if (limit_reached(res.count_gr, options.max_gr_evals)) {
            res.outcome = BoundedOutcome::max_gr_evals;
            break;
        }
        const Candidate cauchy =
            generalised_cauchy_point(x, g, lower, upper, radius, pg_norm,
                                     options.subspace == BoundedSubspace::exact, curvature);
        const Candidate step =
            options.subspace == BoundedSubspace::exact
                ? exact_subspace_step(x, g, lower, upper, radius, cauchy, curvature)
                : cg_subspace_step(x, g, lower, upper, radius, pg_norm, cauchy, options,
                                   curvature);
        poll(interrupt);
        const double pred = -step.change;
        if (!std::isfinite(pred)) {
            res.outcome = BoundedOutcome::not_finite;
            break;
        }
        if (pred <= 0) {
            res.outcome = BoundedOutcome::no_decrease;
            break;
        }
        if (options.pred_tol >= 0 && pred < options.pred_tol && gradient_small(pg_norm, f)) {
            res.outcome = BoundedOutcome::predicted;
            break;
        }
        const vec& z = step.point;
        const double step_norm = arma::norm(z - x);
        // A decrease below the value's rounding cannot be confirmed by
        // evaluating: trials would fail and only shrink the radius.  Only
        // for a step inside the region (one cut by a radius that failed
        // trials made small says nothing about the point), and where the
        // projected gradient is small, as for the other tests on changes.
        if (pred <= 10 * std::numeric_limits<double>::epsilon() * std::fabs(f) &&
            step_norm < 0.99 * radius && gradient_small(pg_norm, f)) {
            res.outcome = BoundedOutcome::rounding;
            break;
        }
        const double fz = objective.value(z);
        ++res.count_fn;
        const double actual = f - fz;
        double rho = std::isfinite(fz) ? actual / pred : -std::numeric_limits<double>::infinity();
        const bool small_change =
            std::isfinite(fz) && options.value_tol >= 0 && std::fabs(actual) < options.value_tol;
        bool accepted = std::isfinite(fz) && (rho > options.eta || (small_change && fz < f));
        vec gz;
        if (accepted) {
            objective.gradient(z, gz);
            ++res.count_gr;
            if (gz.n_elem != x.n_elem || !gz.is_finite()) {
                accepted = false;
                rho = -std::numeric_limits<double>::infinity();
            }
        }
        if (options.record_path) {
            res.trials.push_back(BoundedTrial{iter + 1, radius, f, pg_norm, fz, pred, rho,
                                              step_norm, accepted,
                                              bounded_active_count(x, lower, upper), step.kind});
            res.points.push_back(x);
            res.trial_points.push_back(z);
        }
        radius = next_radius(radius, rho, step_norm, options);
        ++iter;
        if (accepted) {
            x = z;
            f = fz;
            g = gz;
            curvature.reset(x, g);
        }
        if (small_change &&
            gradient_small(arma::norm(bounded_projected_gradient(x, g, lower, upper)), f)) {
            res.outcome = BoundedOutcome::value_change;
            break;
        }
        if (radius_collapsed(radius, x)) {
            res.outcome = BoundedOutcome::collapsed;
            break;
        }
        if (options.step_tol >= 0 &&
            ((accepted && step_norm <= options.step_tol) || radius <= options.step_tol)) {
            // Steps that vanish while the projected gradient is far from
            // small meet a wall (fn not finite beyond) or a wrong gradient,
            // not a minimum.
            const bool small =
                gradient_small(arma::norm(bounded_projected_gradient(x, g, lower, upper)), f);
            res.outcome = small ? BoundedOutcome::step : BoundedOutcome::vanished;
            break;
        }
    }
    res.x = x;
    res.value = f;
    res.gradient = g;
    res.radius = radius;
    res.iterations = iter;
}

}  // namespace

BoundedRunResult bounded_run(BoundedObjective& objective, const vec& x0, const vec& lower,
                             const vec& upper, const BoundedOptions& options,
                             RunInterrupt* interrupt) {
    BoundedRunResult res;
    try {
        bounded_iterate(objective, x0, lower, upper, options, interrupt, res);
    } catch (const StopRequested&) {
        res.outcome = BoundedOutcome::interrupted;
    }
    return res;
}
