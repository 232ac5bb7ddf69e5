#pragma once
// Noise-free test spectra built from Gaussian peaks on a constant base.

#include <cmath>
#include <vector>

namespace assay::test {

struct Gaussian {
    double centre;  // channel, may be fractional
    double sigma;   // channels
    double height;  // counts per channel at the centre
};

inline std::vector<float> peaksOnBase(int n, double base, const std::vector<Gaussian>& peaks) {
    std::vector<float> counts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double value = base;
        for (const Gaussian& g : peaks) {
            const double z = (i - g.centre) / g.sigma;
            value += g.height * std::exp(-0.5 * z * z);
        }
        counts[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }
    return counts;
}

}  // namespace assay::test
