// Which two coordinates a pair point of the initial interpolation set moves.
// BOBYQA and NEWUOA lay out their initial sets alike: point 0 is the base,
// points 1..n step along one coordinate each, points n+1..2n take a second
// step along one coordinate each, and every later point steps along two
// coordinates at once.  Both rescue and initial set code must agree on
// which pair a point carries, so the rule lives here once.
#ifndef QUORVEL_DFO_INITIAL_PAIRS_H
#define QUORVEL_DFO_INITIAL_PAIRS_H

// Powell's initial set orders the pairs diagonal by diagonal: (2,1), (3,2),
// ..., (n,n-1), (n,1), then (3,1), (4,2), ... (Powell 2004, DAMTP 2004/NA05,
// section 2; Powell 2009, DAMTP 2009/NA06, section 2).  The caller promises
// n >= 1 and 2n + 1 <= k; p and q receive the two 0-based coordinates.
inline void dfo_initial_pair(int n, int k, int& p, int& q) {
    const int diagonal = (k - n - 1) / n;
    int q1 = k - n - diagonal * n;  // 1-based, as in the reports
    int p1 = q1 + diagonal;
    if (p1 > n) {
        const int wrapped = p1;
        p1 = q1;
        q1 = wrapped - n;
    }
    p = p1 - 1;
    q = q1 - 1;
}

#endif
