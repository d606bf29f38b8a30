// The control of the trust-region radius delta and of the resolution rho
// that BOBYQA and NEWUOA share.
#ifndef QUORVEL_DFO_SCHEDULE_H
#define QUORVEL_DFO_SCHEDULE_H

#include <algorithm>
#include <cmath>

namespace dfo {

// What a reduction of rho leaves: the new rho, the new delta, and the
// ratio rho_old / rhoend that the caller keeps as its step ratio, so that
// it stays positive until the next trust-region step computes a new one.
struct Resolution {
    double rho;
    double delta;
    double ratio;
};

// Powell (2004), DAMTP 2004/NA05, section 6, kept by Powell (2009), DAMTP
// 2009/NA06, section 1: the caller promises rho > rhoend > 0.  rho falls
// to rhoend when within a factor 16 of it, to sqrt(rho / rhoend) rhoend
// when within 250, else by a factor ten; delta becomes
// max(rho_old / 2, rho_new).
inline Resolution next_resolution(double rho, double rhoend) {
    Resolution next;
    next.delta = 0.5 * rho;
    next.ratio = rho / rhoend;
    if (next.ratio <= 16.0)
        next.rho = rhoend;
    else if (next.ratio <= 250.0)
        next.rho = std::sqrt(next.ratio) * rhoend;
    else
        next.rho = 0.1 * rho;
    next.delta = std::max(next.delta, next.rho);
    return next;
}

// How a poor step (ratio <= 0.1) shrinks the radius: BOBYQA never lets it
// grow, min(delta/2, |d|) (Powell 2009, section 1); NEWUOA takes |d|/2
// (Powell 2004, section 1).
enum class PoorStepRule { at_most_half_radius, half_step };

// The new radius after a trust-region step of length dnorm that achieved
// `ratio` of the predicted reduction (Powell 2004, section 1; Powell 2009,
// section 1): shrink on a poor step (rule above), max(delta/2, |d|) on a
// fair one (ratio <= 0.7), max(delta/2, 2|d|) on a good one; a radius
// within 1.5 rho of rho becomes rho.  A NaN ratio counts as good, as in
// both reports' tests.
inline double updated_radius(double ratio, double delta, double dnorm, double rho,
                             PoorStepRule rule) {
    double next;
    if (ratio <= 0.1)
        next = rule == PoorStepRule::at_most_half_radius ? std::min(0.5 * delta, dnorm) : 0.5 * dnorm;
    else if (ratio <= 0.7)
        next = std::max(0.5 * delta, dnorm);
    else
        next = std::max(0.5 * delta, dnorm + dnorm);
    if (next <= 1.5 * rho) next = rho;
    return next;
}

}  // namespace dfo

#endif
