// The angle search shared by the model step and the denominator step: the
// function is sampled at i 2 pi / 50 (i = 0 being the current point), the
// sample of largest modulus is refined by the parabola through it and its
// two neighbours (round the circle), and the refinement is kept only if it
// is no worse than the sample.
#ifndef QUORVEL_DFO_NEWUOA_CIRCLE_SEARCH_H
#define QUORVEL_DFO_NEWUOA_CIRCLE_SEARCH_H

#include <cmath>

namespace newuoa {

struct CircleMaximum {
    double angle;
    double value;  // the function (not its modulus) at angle
};

template <typename F>
CircleMaximum maximise_modulus_on_circle(const F& f) {
    const int count = 50;
    const double step = 6.283185307179586476925286766559 / count;
    double values[count];
    int best = 0;
    for (int i = 0; i < count; ++i) {
        values[i] = f(step * i);
        if (std::fabs(values[i]) > std::fabs(values[best])) best = i;
    }
    CircleMaximum result{step * best, values[best]};
    const double before = std::fabs(values[(best + count - 1) % count]);
    const double after = std::fabs(values[(best + 1) % count]);
    const double middle = std::fabs(values[best]);
    if (before != after) {
        const double shift = 0.5 * (before - after) / (before + after - 2.0 * middle);
        const double angle = step * (best + shift);
        const double value = f(angle);
        if (std::fabs(value) > middle) result = CircleMaximum{angle, value};
    }
    return result;
}

}  // namespace newuoa

#endif
