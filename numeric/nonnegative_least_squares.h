#pragma once
// Linear least squares with every coefficient kept at or above zero, solved on
// the normal equations by the active-set method of Lawson & Hanson (1974),
// "Solving Least Squares Problems", ch. 23.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace assay {

// Work space reused between solves, so repeated fits allocate nothing once it
// has grown to the largest size met.
struct NonNegativeWorkspace {
    std::vector<double> gradient, trial, factor, rhs;
    std::vector<unsigned char> passive;
    std::vector<int> indices;
    std::vector<int> order;     // passive variables in the factor's row order
    std::size_t validRows = 0;  // factor rows still valid for `order`
};

// Minimises x'Gx - 2x'b over x >= 0, where G (m x m, row-major, symmetric
// positive semi-definite) is the normal matrix A'WA and b = A'Wy of a weighted
// fit. Only the variables with use[k] != 0 take part; the others are held at 0
// (use empty: all take part). A non-empty `start` (a nearby solution, such as
// the fit with one more variable) seeds the passive set, which saves most
// iterations. Writes x (resized to m) and returns the number of active-set
// iterations; throws Failure (internalError) when m and the spans disagree.
std::size_t solveNonNegative(std::span<const double> gram, std::span<const double> b,
                             std::span<const unsigned char> use, std::vector<double>& x,
                             NonNegativeWorkspace& work, std::span<const double> start = {});

// Trial removals from an optimum x of solveNonNegative: the inverse of G on
// x's passive set (its positive variables) is found once, after which dropping
// a few variables costs a rank update instead of a new solve (the
// downdate of the normal equations, Lawson & Hanson ch. 24).
struct RemovalProbe {
    std::vector<int> passive;     // indices of x's positive variables
    std::vector<int> slot;        // per variable: its row in passive, or -1
    std::vector<double> inverse;  // of G on passive, row-major
    std::vector<double> factor;
    std::vector<double> bordered;  // scratch: the inverse factor, then entering columns
    bool usable = false;
};

// Prepares `probe` for x; false (and probe unusable) when G on the passive set
// is singular to working precision.
bool prepareRemovals(std::span<const double> gram, std::span<const double> x, RemovalProbe& probe);

// The most variables one trial removal drops together.
inline constexpr std::size_t kMaxRemovals = 8;

// The optimum with the variables `drop` (at most kMaxRemovals, each positive in x) held
// at 0 as well (use as for solveNonNegative): writes it to trial and returns
// the chi-square rise over x's. Variables the removal pushes below 0 are held
// at 0 and variables at 0 that would rise enter, as in the solver, through
// the inverse on x's passive set bordered by the changes (up to 2
// kMaxRemovals of them); the answer is checked optimal. Declines (nullopt)
// where the changes grow beyond that or the system is singular; then only a
// full solve answers.
std::optional<double> removalRise(std::span<const double> gram, std::span<const double> b,
                   std::span<const unsigned char> use, std::span<const double> x,
                   std::span<const std::size_t> drop, RemovalProbe& probe,
                   std::vector<double>& trial);

// y'Wy - 2x'b + x'Gx: the weighted chi-square of x given the fit's normal equations.
double chiSquareOf(std::span<const double> gram, std::span<const double> b, double yWy,
                   std::span<const double> x);

}  // namespace assay
