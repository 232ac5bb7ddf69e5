#include "spectrum/peak_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numeric/least_squares.h"
#include "spectrum/channel_math.h"

namespace assay {

namespace {

// 2 sqrt(2 ln 2) rounded as the classic chain's peak fit has it: the stored
// record of the classic exports' numbers rests on it.
constexpr double kClassicFwhmPerSigma = 2.35482;
constexpr double kIntensityPerHeightWidth = 0.5322335;
constexpr double kMaxLogHeight = 69.0;  // e^69 ~ 1e30: larger heights are not physical counts

}  // namespace

void fitPeaks(const std::vector<float>& net, float gain, float offset,
              const std::vector<int>& channels, int w, std::vector<PeakRecord>& records) {
    records.assign(channels.size(), PeakRecord{});
    if (!(std::isfinite(gain) && gain > 0.0f && std::isfinite(offset))) return;

    const auto n = static_cast<std::ptrdiff_t>(net.size());
    const std::ptrdiff_t width = std::max(w, 0);
    const auto capacity = static_cast<std::size_t>(std::min(width, n));
    const double gainEv = gain;
    const double fallbackFwhm = static_cast<double>(width) * gainEv;

    // Working arrays for the largest window; each fit resizes them within this
    // capacity, so the loop over peaks does not allocate.
    std::vector<float> y(capacity), sigma(capacity, 1.0f), basis(3 * capacity);
    std::vector<float> a(3), var(3);
    float chi2 = 0.0f;

    for (std::size_t m = 0; m < channels.size(); ++m) {
        const std::ptrdiff_t ch = channels[m];
        const double centreEv = static_cast<double>(ch) * gainEv + offset;
        const PeakRecord fallback{clampedFloat(centreEv), clampedFloat(fallbackFwhm), 0.0f};
        records[m] = fallback;

        const std::ptrdiff_t begin = std::max<std::ptrdiff_t>(ch - width / 2, 0);
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(ch - width / 2 + width, n);
        if (end - begin < 3) continue;

        const auto points = static_cast<std::size_t>(end - begin);
        y.resize(points);
        sigma.resize(points, 1.0f);
        basis.resize(3 * points);
        bool anyCounts = false;
        for (std::size_t j = 0; j < points; ++j) {
            const auto i = begin + static_cast<std::ptrdiff_t>(j);
            const double x = (static_cast<double>(i) * gainEv + offset) - centreEv;
            const float counts = finiteCountOrZero(net[static_cast<std::size_t>(i)]);
            anyCounts = anyCounts || counts > 0.0f;
            y[j] = counts > 0.0f ? static_cast<float>(std::log(static_cast<double>(counts))) : 0.0f;
            basis[j] = 1.0f;
            basis[points + j] = clampedFloat(x);
            basis[2 * points + j] = clampedFloat(x * x);
        }
        if (!anyCounts) continue;

        std::fill(a.begin(), a.end(), 0.0f);
        if (!linearFit(y, sigma, a, var, chi2, basis, static_cast<int>(points))) continue;
        const double a0 = a[0], a1 = a[1], a2 = a[2];
        if (a2 == 0.0) continue;

        const double energy = centreEv - a1 / (2.0 * a2);
        const bool opensDown = 2.0 * a2 < 0.0;
        const double fwhm = opensDown ? kClassicFwhmPerSigma * std::sqrt(-1.0 / (2.0 * a2)) : fallbackFwhm;
        const double logHeight = a0 - a1 * a1 / (4.0 * a2);
        const double height = logHeight < kMaxLogHeight ? std::exp(logHeight) : 0.0;
        const double intensity =
            opensDown ? height * fwhm * kIntensityPerHeightWidth / gainEv : 0.0;
        if (!fitsFloat(energy) || !fitsFloat(fwhm) || !fitsFloat(intensity)) continue;
        records[m] = PeakRecord{static_cast<float>(energy), static_cast<float>(fwhm),
                                static_cast<float>(intensity)};
    }
}

}  // namespace assay
