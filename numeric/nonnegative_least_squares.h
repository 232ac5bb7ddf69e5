#pragma once
// Linear least squares with every coefficient kept at or above zero, solved on
// the normal equations by the active-set method of Lawson & Hanson (1974),
// "Solving Least Squares Problems", ch. 23.

#include <cstddef>
#include <span>
#include <vector>

namespace assay {

// Work space reused between solves, so repeated fits allocate nothing once it
// has grown to the largest size met.
struct NonNegativeWorkspace {
    std::vector<double> gradient, trial, factor, rhs;
    std::vector<unsigned char> passive;
    std::vector<int> indices;
};

// Minimises x'Gx - 2x'b over x >= 0, where G (m x m, row-major, symmetric
// positive semi-definite) is the normal matrix A'WA and b = A'Wy of a weighted
// fit. Only the variables with use[k] != 0 take part; the others are held at 0
// (use empty: all take part). A non-empty `start` (a nearby solution, such as
// the fit with one more variable) seeds the passive set, which saves most
// iterations. Writes x (resized to m) and returns the number of active-set
// iterations, or -1 when m and the spans disagree.
int solveNonNegative(std::span<const double> gram, std::span<const double> b,
                     std::span<const unsigned char> use, std::vector<double>& x,
                     NonNegativeWorkspace& work, std::span<const double> start = {});

// y'Wy - 2x'b + x'Gx: the weighted chi-square of x given the fit's normal equations.
double chiSquareOf(std::span<const double> gram, std::span<const double> b, double yWy,
                   std::span<const double> x);

}  // namespace assay
