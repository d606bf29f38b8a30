// Rescue of a degenerate interpolation set.
#include "state.h"
#include "../linalg.h"
#include "../dfo_initial_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bobyqa {

namespace {

// What fills a slot of the set being rebuilt: an interpolation point (of
// the set being rescued, or an evaluated provisional one), or provisional
// point m, numbered as the initial set numbers its points.
enum class Occupant : unsigned char { interpolation, provisional };

// Where an old point stands in the queue of points to bring back: waiting
// (nearest first), postponed after a tiny denominator until the next point
// is placed, or placed (the best point is placed from the start).
enum class Queue : unsigned char { waiting, postponed, placed };

struct Slot {
    Occupant occupant;
    Queue queue;
    int provisional;  // m, for a provisional occupant
};
static_assert(sizeof(Slot) <= sizeof(double), "a slot lives in one scratch double");

// The slots of the npt points, kept in npt scratch doubles (the core
// allocates nothing).
class Slots {
public:
    explicit Slots(double* scratch) : scratch_(scratch) {}
    Slot operator[](int k) const {
        Slot slot;
        std::memcpy(&slot, scratch_ + k, sizeof slot);
        return slot;
    }
    void set(int k, const Slot& slot) { std::memcpy(scratch_ + k, &slot, sizeof slot); }
    void set_occupant(int k, Occupant occupant, int provisional) {
        Slot slot = (*this)[k];
        slot.occupant = occupant;
        slot.provisional = provisional;
        set(k, slot);
    }
    void set_queue(int k, Queue queue) {
        Slot slot = (*this)[k];
        slot.queue = queue;
        set(k, slot);
    }
    bool provisional(int k) const { return (*this)[k].occupant == Occupant::provisional; }

private:
    double* scratch_;
};

// Provisional point m (Powell 2009, section 5, as the initial set of
// section 2): 0 is xopt itself; 1..n move coordinate m-1 by its first
// offset; n+1..2n move coordinate m-n-1 by its second offset; beyond, the
// pair of coordinates of dfo_initial_pair, each by its first offset.
struct Provisional {
    int n;
    const double* first;   // first offset of each coordinate
    const double* second;  // second offset of each coordinate

    // The (up to two) coordinates, -1 for none, and their offsets.
    void decode(int m, int& p, double& xp, int& q, double& xq) const {
        p = -1;
        q = -1;
        xp = 0.0;
        xq = 0.0;
        if (m >= 1 && m <= n) {
            p = m - 1;
            xp = first[p];
        } else if (m > n && m <= 2 * n) {
            q = m - n - 1;
            xq = second[q];
        } else if (m > 2 * n) {
            dfo_initial_pair(n, m, p, q);
            xp = first[p];
            xq = first[q];
        }
    }

    double dot(int m, const double* x) const {
        int p, q;
        double xp, xq;
        decode(m, p, xp, q, xq);
        return (p >= 0 ? xp * x[p] : 0.0) + (q >= 0 ? xq * x[q] : 0.0);
    }
};

// Adds t v v^T to the packed hq for a vector v with non-zeros only at p
// and q (either may be -1).
void add_sparse_outer(State& st, double t, int p, double xp, int q, double xq) {
    if (p >= 0) st.hq_at(p, p) += t * xp * xp;
    if (q >= 0) st.hq_at(q, q) += t * xq * xq;
    if (p >= 0 && q >= 0) st.hq_at(p, q) += t * xp * xq;
}

void swap_factor_rows(State& st, int a, int b) {
    if (a == b) return;
    double* ra = st.brow(a);
    double* rb = st.brow(b);
    for (int j = 0; j < st.n; ++j) std::swap(ra[j], rb[j]);
    for (int j = 0; j < st.nptm(); ++j) std::swap(st.z(a, j), st.z(b, j));
}

}  // namespace

// Powell (2009), DAMTP 2009/NA06, section 5 (RESCUE).  When the
// denominators of the updating formula have become useless, the factors
// are rebuilt without evaluating F where possible: the base moves to xopt,
// the factors are written down in closed form for a provisional set around
// it (like the initial set, with offsets of at most delta inside the
// bounds), and the points of the current set are brought back one at a
// time, nearest first, each replacing the provisional point with the
// largest denominator.  A point whose best denominator is tiny is put back
// in the queue behind the others.  The provisional points that remain are
// evaluated and the model is updated to interpolate them; one where F is
// not finite gets the evaluator's barrier value, as in the initial set.
bool rescue(State& st) {
    const int n = st.n, npt = st.npt, nptm = st.nptm(), ndim = st.ndim();
    double* wvec = st.scratch.slice(0, ndim);  // the update's scratch, also w(x)
    double* first = st.scratch.slice(ndim, n);
    double* second = st.scratch.slice(ndim + n, n);
    Slots slots(st.scratch.slice(ndim + 2 * n, npt));          // what fills each slot
    double* dist = st.scratch.slice(ndim + 2 * n + npt, npt);  // queue keys of the old points
    const Provisional prov{n, first, second};

    // Base point to xopt, keeping the model Hessian's value (the factors
    // are rebuilt below, so they are not revised); st.d is free until the
    // next step is computed.
    double sumpq = 0.0;
    for (int k = 0; k < npt; ++k) sumpq += st.pq[k];
    move_base_to_best(st, sumpq, st.d);
    double winc = 0.0;
    for (int k = 0; k < npt; ++k) {
        dist[k] = dfo::dot(n, st.point(k), st.point(k));
        winc = std::max(winc, dist[k]);
    }
    for (long e = 0; e < static_cast<long>(ndim) * n; ++e) st.bmat[e] = 0.0;
    for (long e = 0; e < static_cast<long>(npt) * nptm; ++e) st.zmat[e] = 0.0;

    // Offsets of the provisional points along each coordinate: within delta
    // and the bounds, the longer first, the second not too short.
    for (int j = 0; j < n; ++j) {
        double a = std::min(st.delta, st.su[j]);
        double b = std::max(-st.delta, st.sl[j]);
        if (a + b < 0.0) std::swap(a, b);
        if (std::fabs(b) < 0.5 * std::fabs(a)) b = 0.5 * a;
        first[j] = a;
        second[j] = b;
    }

    // Factors of the provisional set: the origin, first offsets, second
    // offsets, then pairs of first offsets.
    // Provisional point m starts in slot m.
    for (int k = 0; k < npt; ++k) slots.set(k, Slot{Occupant::provisional, Queue::waiting, k});
    for (int j = 0; j < n; ++j) {
        const int k1 = 1 + j, k2 = 1 + n + j;
        const double a = first[j];
        if (k2 < npt) {
            const double b = second[j];
            const double temp = 1.0 / (a - b);
            st.brow(k1)[j] = -temp + 1.0 / a;
            st.brow(k2)[j] = temp + 1.0 / b;
            st.brow(0)[j] = -st.brow(k1)[j] - st.brow(k2)[j];
            st.z(0, j) = std::sqrt(2.0) / std::fabs(a * b);
            st.z(k1, j) = st.z(0, j) * b * temp;
            st.z(k2, j) = -st.z(0, j) * a * temp;
        } else {
            st.brow(0)[j] = -1.0 / a;
            st.brow(k1)[j] = 1.0 / a;
            st.brow(npt + j)[j] = -0.5 * a * a;
        }
    }
    for (int k = 2 * n + 1; k < npt; ++k) {
        int p, q;
        dfo_initial_pair(n, k, p, q);
        const double t = 1.0 / (first[p] * first[q]);
        const int col = k - n - 1;
        st.z(0, col) = t;
        st.z(1 + p, col) = -t;
        st.z(1 + q, col) = -t;
        st.z(k, col) = t;
    }

    // The best point is the provisional origin: move the origin's rows to
    // kopt, where the best point stays.
    const int kopt0 = st.kopt;
    swap_factor_rows(st, 0, kopt0);
    slots.set_occupant(0, Occupant::provisional, slots[kopt0].provisional);
    slots.set_occupant(kopt0, Occupant::interpolation, 0);
    dist[kopt0] = 0.0;
    // Only points away from xopt wait to be brought back.
    for (int k = 0; k < npt; ++k) slots.set_queue(k, dist[k] > 0.0 ? Queue::waiting : Queue::placed);
    int nrem = npt - 1;

    // Bring the old points back, nearest first.  A point postponed after a
    // tiny denominator waits again, its key larger by winc, once another
    // point has been placed.
    while (nrem > 0) {
        int knew = -1;
        double dsqmin = 0.0;
        for (int k = 0; k < npt; ++k) {
            if (slots[k].queue == Queue::waiting && (knew < 0 || dist[k] < dsqmin)) {
                knew = k;
                dsqmin = dist[k];
            }
        }
        if (knew < 0) break;

        // Lagrange values and beta of the old point knew with respect to
        // the current mixed set (the base is at xopt, so w(xopt) is the
        // coordinate vector of kopt).
        const double* x = st.point(knew);
        for (int k = 0; k < npt; ++k) {
            double sum = 0.0;
            if (k == kopt0) {
                sum = 0.0;
            } else if (!slots.provisional(k)) {
                const double* xk = st.point(k);
                for (int j = 0; j < n; ++j) sum += xk[j] * x[j];
            } else {
                sum = prov.dot(slots[k].provisional, x);
            }
            wvec[k] = 0.5 * sum * sum;
        }
        const WHw whw = hhat_times(st, wvec, x, st.vlag);
        double distsq = 0.0;
        for (int j = 0; j < n; ++j) distsq += x[j] * x[j];
        const double beta = 0.5 * distsq * distsq - whw.zsq - whw.bsum;
        st.vlag[kopt0] += 1.0;

        // The provisional point it replaces: the largest denominator.
        double denom = 0.0, vlmxsq = 0.0;
        int kold = -1;
        for (int k = 0; k < npt; ++k) {
            if (slots.provisional(k)) {
                const double hdiag = dfo::omega_diagonal(npt, nptm, 0, st.zmat, k);
                const double den = beta * hdiag + st.vlag[k] * st.vlag[k];
                if (den > denom) {
                    kold = k;
                    denom = den;
                }
            }
            vlmxsq = std::max(vlmxsq, st.vlag[k] * st.vlag[k]);
        }
        if (kold < 0 || !(denom > 0.01 * vlmxsq)) {
            dist[knew] += winc;
            slots.set_queue(knew, Queue::postponed);
            continue;
        }

        // Replace the provisional point at kold by the old point, then move
        // the old point's rows to its own index knew.
        factor_update(st, kold, beta, denom);
        swap_factor_rows(st, kold, knew);
        slots.set_occupant(kold, Occupant::provisional, slots[knew].provisional);
        slots.set_occupant(knew, Occupant::interpolation, 0);
        slots.set_queue(knew, Queue::placed);
        --nrem;
        for (int k = 0; k < npt; ++k)
            if (slots[k].queue == Queue::postponed) slots.set_queue(k, Queue::waiting);
    }

    // Evaluate the provisional points that are left, updating the model
    // (gradient at the base, which is the old best point) by each new
    // value's interpolation error times its Lagrange function.
    bool within_budget = true;
    const double fbase = st.fval[kopt0];
    for (int kpt = 0; kpt < npt && nrem > 0; ++kpt) {
        if (!slots.provisional(kpt)) continue;
        if (!st.eval->budget_left()) {
            within_budget = false;
            break;
        }
        // The old point at kpt leaves the set; its implicit second
        // derivatives become explicit.
        double* xk = st.point(kpt);
        const double pqold = st.pq[kpt];
        if (pqold != 0.0) {
            long idx = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i, ++idx) st.hq[idx] += pqold * xk[i] * xk[j];
        }
        st.pq[kpt] = 0.0;
        int p, q;
        double xp, xq;
        prov.decode(slots[kpt].provisional, p, xp, q, xq);
        for (int j = 0; j < n; ++j) xk[j] = 0.0;
        if (p >= 0) xk[p] = xp;
        if (q >= 0) xk[q] = xq;

        double vquad = fbase;
        if (p >= 0) vquad += xp * (st.gopt[p] + 0.5 * xp * st.hq_at(p, p));
        if (q >= 0) vquad += xq * (st.gopt[q] + 0.5 * xq * st.hq_at(q, q));
        if (p >= 0 && q >= 0) vquad += xp * xq * st.hq_at(p, q);
        for (int k = 0; k < npt; ++k) {
            const double* xj = st.point(k);
            double t = 0.0;
            if (p >= 0) t += xp * xj[p];
            if (q >= 0) t += xq * xj[q];
            vquad += 0.5 * st.pq[k] * t * t;
        }

        const double f = st.eval->value_for_set(evaluate(st, xk));
        st.fval[kpt] = f;
        if (f < st.fval[st.kopt]) st.kopt = kpt;
        const double diff = f - vquad;

        const double* bk = st.brow(kpt);
        for (int i = 0; i < n; ++i) st.gopt[i] += diff * bk[i];
        // Column kpt of zmat zmat^T, in wvec, free once the points are placed.
        double* omega = wvec;
        dfo::omega_column(npt, nptm, 0, st.zmat, kpt, omega);
        for (int k = 0; k < npt; ++k) {
            const double t = diff * omega[k];
            if (!slots.provisional(k)) {
                st.pq[k] += t;
            } else {
                int pk, qk;
                double xpk, xqk;
                prov.decode(slots[k].provisional, pk, xpk, qk, xqk);
                add_sparse_outer(st, t, pk, xpk, qk, xqk);
            }
        }
        slots.set_occupant(kpt, Occupant::interpolation, 0);
    }

    const double* best = st.point(st.kopt);
    st.xoptsq = 0.0;
    for (int i = 0; i < n; ++i) {
        st.xopt[i] = best[i];
        st.xoptsq += best[i] * best[i];
    }
    st.gradient_at_base = st.kopt != kopt0;
    return within_budget;
}

}  // namespace bobyqa
