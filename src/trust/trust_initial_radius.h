// How a trust-region run's first radius is chosen: the caller's rinit as
// it is, or the length of the Cauchy step at the start point (see
// trust_detail::cauchy_radius; rinit then serves only where that length is
// undefined).  Apart from the engine's other types so that code without
// Armadillo can name it.
#ifndef QUORVEL_TRUST_INITIAL_RADIUS_H
#define QUORVEL_TRUST_INITIAL_RADIUS_H

enum class TrustInitialRadius { given, cauchy_step };

#endif
