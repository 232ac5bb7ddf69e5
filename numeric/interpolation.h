#pragma once
// Table lookups used on every physical table of the library. None of them
// allocates; all arithmetic is done in double and returned as float. Tables come
// as spans so that vectors and views into shared read-only data both fit.

#include <span>

namespace assay {

// Linear interpolation in a table of n points with ascending or descending
// abscissae; extrapolates along the end interval. Throws "interp: Bad xa input"
// when the bracketing abscissae are equal (or n < 1).
float interp(float x, const float* xa, const float* ya, int n);

// Cubic spline with precomputed second derivatives y2a; ascending xa only.
// Empty table: 0. One point: that point's value. Equal bracketing knots throw
// "Splint: Zero input interval".
float Splint(std::span<const float> xa, std::span<const float> ya,
             std::span<const float> y2a, float x);

// Index of the entry closest to x (either order); a tie goes to the entry on the
// smaller-abscissa side. Empty table: 0.
int nearestIndex(std::span<const float> xa, float x);

// A quantity stored as a log-log spline (ln E in eV against ln value) at energy
// energyEv. 0 for energyEv <= 0. An edge is two knots with equal ln E; an energy
// whose logarithm falls on it takes the value from below the edge.
float logSplint(std::span<const float> lnEnergy, std::span<const float> lnValue,
                std::span<const float> secondDeriv, float energyEv);

}  // namespace assay
