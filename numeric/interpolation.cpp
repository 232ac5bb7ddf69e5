#include "numeric/interpolation.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/text_error.h"

namespace assay {

namespace {

struct Bracket {
    int lo;
    int hi;
};

// Narrows [lo, hi] to two neighbouring entries around x; lo starts at the end
// holding the smaller abscissa, so tables of either order work.
Bracket bisect(const float* xa, int lo, int hi, float x) {
    while (std::abs(hi - lo) > 1) {
        const int mid = (hi + lo) / 2;
        if (xa[mid] <= x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return {lo, hi};
}

Bracket bisectEitherOrder(const float* xa, int n, float x) {
    int lo = 0;
    int hi = n - 1;
    if (xa[0] > xa[n - 1]) std::swap(lo, hi);
    return bisect(xa, lo, hi, x);
}

}  // namespace

float interp(float x, const float* xa, const float* ya, int n) {
    if (n < 1) throw TextError("interp: Bad xa input");
    const Bracket b = bisectEitherOrder(xa, n, x);
    const double d = static_cast<double>(xa[b.hi]) - xa[b.lo];
    if (d == 0.0) throw TextError("interp: Bad xa input");
    const double xd = x;
    return static_cast<float>((xd - xa[b.lo]) / d * ya[b.hi] + (xa[b.hi] - xd) / d * ya[b.lo]);
}

float Splint(std::span<const float> xa, std::span<const float> ya,
             std::span<const float> y2a, float x) {
    const int n = static_cast<int>(xa.size());
    if (n == 0) return 0.0f;
    if (n == 1) return ya[0];
    const Bracket b = bisect(xa.data(), 0, n - 1, x);
    const int klo = b.lo;
    const int khi = klo + 1;
    const double h = static_cast<double>(xa[khi]) - xa[klo];
    if (h == 0.0) throw TextError("Splint: Zero input interval");
    const double a = (xa[khi] - static_cast<double>(x)) / h;
    const double c = (static_cast<double>(x) - xa[klo]) / h;
    return static_cast<float>(a * ya[klo] + c * ya[khi] +
                              ((a * a * a - a) * y2a[klo] + (c * c * c - c) * y2a[khi]) * h * h /
                                  6.0);
}

int nearestIndex(std::span<const float> xa, float x) {
    const int n = static_cast<int>(xa.size());
    if (n == 0) return 0;
    const Bracket b = bisectEitherOrder(xa.data(), n, x);
    const double xd = x;
    return (xa[b.hi] - xd) < (xd - xa[b.lo]) ? b.hi : b.lo;
}

float logSplint(std::span<const float> lnEnergy, std::span<const float> lnValue,
                std::span<const float> secondDeriv, float energyEv) {
    if (energyEv <= 0.0f || lnEnergy.empty()) return 0.0f;
    const double u = std::log(static_cast<double>(energyEv));
    const float uRounded = static_cast<float>(u);
    const int i = nearestIndex(lnEnergy, uRounded);
    const int last = static_cast<int>(lnEnergy.size()) - 1;
    float v = uRounded;
    // The logarithm is compared as the float the table holds: energies are floats,
    // so an edge energy read back from its own knot must land on the knot.
    if (lnEnergy[i] == uRounded) {
        const bool edgeBelow = i >= 1 && lnEnergy[i - 1] == lnEnergy[i];
        const bool edgeAbove = i < last && lnEnergy[i + 1] == lnEnergy[i];
        if (edgeBelow || edgeAbove) {
            v = static_cast<float>(u - 1e-6);
            // Far up the energy scale 1e-6 is below one float step; stay under the knot.
            if (v >= lnEnergy[i]) v = std::nextafter(lnEnergy[i], -INFINITY);
        }
    }
    return static_cast<float>(
        std::exp(static_cast<double>(Splint(lnEnergy, lnValue, secondDeriv, v))));
}

}  // namespace assay
