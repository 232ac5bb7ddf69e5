#pragma once
// Table lookups used on every physical table of the library. None of them
// allocates; all arithmetic is done in double and returned as float.

#include <vector>

namespace assay {

// Linear interpolation in a table of n points with ascending or descending
// abscissae; extrapolates along the end interval. Throws "interp: Bad xa input"
// when the bracketing abscissae are equal (or n < 1).
float interp(float x, const float* xa, const float* ya, int n);

// Cubic spline with precomputed second derivatives y2a; ascending xa only.
// Empty table: 0. One point: that point's value. Equal bracketing knots throw
// "Splint: Zero input interval".
float Splint(const std::vector<float>& xa, const std::vector<float>& ya,
             const std::vector<float>& y2a, float x);

// Index of the entry closest to x (either order); a tie goes to the entry on the
// smaller-abscissa side. Empty table: 0.
int nearestIndex(const std::vector<float>& xa, float x);

// A quantity stored as a log-log spline (ln E in eV against ln value) at energy
// energyEv. 0 for energyEv <= 0. An edge is two knots with equal ln E; an energy
// whose logarithm falls on it takes the value from below the edge.
float logSplint(const std::vector<float>& lnEnergy, const std::vector<float>& lnValue,
                const std::vector<float>& secondDeriv, float energyEv);

}  // namespace assay
