#include "spectrum/fit_statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace assay {

namespace {

// The channels whose energies lie in [lowEv, highEv], compared as the channel
// energies themselves are (offset + gain i in double).
std::pair<std::size_t, std::size_t> channelsWithin(std::size_t n, double offsetEv, double gainEv,
                                                   double lowEv, double highEv) {
    const auto energy = [&](std::size_t i) { return offsetEv + gainEv * static_cast<double>(i); };
    if (!(gainEv > 0.0) || n == 0) return {0, 0};
    const double guess = std::clamp(std::ceil((lowEv - offsetEv) / gainEv), 0.0,
                                    static_cast<double>(n));
    std::size_t first = std::isfinite(guess) ? static_cast<std::size_t>(guess) : 0;
    while (first > 0 && energy(first - 1) >= lowEv) --first;
    while (first < n && !(energy(first) >= lowEv)) ++first;
    std::size_t end = first;
    const double top = std::clamp(std::floor((highEv - offsetEv) / gainEv) + 1.0,
                                  static_cast<double>(first), static_cast<double>(n));
    if (std::isfinite(top)) end = static_cast<std::size_t>(top);
    while (end > first && !(energy(end - 1) <= highEv)) --end;
    while (end < n && energy(end) <= highEv) ++end;
    return {first, end};
}

}  // namespace

FitStatistics fitStatistics(std::span<const float> counts, std::span<const float> fitted,
                            double offsetEv, double gainEv, double lowEv, double highEv,
                            int fittedParameters) {
    FitStatistics q;
    const std::size_t n = std::min(counts.size(), fitted.size());
    const auto [first, end] = channelsWithin(n, offsetEv, gainEv, lowEv, highEv);
    // Every map pixel pays this loop: the channels go in lanes of eight float
    // sums, which the compiler forms several at a time (divisions included);
    // float keeps about six digits over a lane's few hundred terms, beyond what
    // a reduced chi-square is read to. Used channels: a fit above 0.
    constexpr std::size_t kLanes = 8;
    float chi[kLanes] = {}, away[kLanes] = {}, counted[kLanes] = {}, on[kLanes] = {};
    const float* c = counts.data();
    const float* fit = fitted.data();
    std::size_t i = first;
    for (; i + kLanes <= end; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float f = fit[i + k];
            const float d = c[i + k] - f;
            const float use = f > 0.0f ? 1.0f : 0.0f;
            const float below = f > 1.0f ? f : 1.0f;
            chi[k] += use * (d * d / below);
            away[k] += use * (d < 0.0f ? -d : d);
            counted[k] += use * c[i + k];
            on[k] += use;
        }
    }
    for (; i < end; ++i) {
        const float f = fit[i];
        if (!(f > 0.0f)) continue;
        const float d = c[i] - f;
        chi[0] += d * d / (f > 1.0f ? f : 1.0f);
        away[0] += d < 0.0f ? -d : d;
        counted[0] += c[i];
        on[0] += 1.0f;
    }
    double residualSum = 0.0, totalSum = 0.0, used = 0.0;
    for (std::size_t k = 0; k < kLanes; ++k) {
        q.chiSquare += chi[k];
        residualSum += away[k];
        totalSum += counted[k];
        used += on[k];
    }
    q.channels = static_cast<int>(used);
    const int freedom = q.channels - fittedParameters;
    q.reducedChiSquare = freedom > 0 ? q.chiSquare / freedom : 0.0;
    q.residualFraction = totalSum > 0.0 ? residualSum / totalSum : 0.0;
    return q;
}

}  // namespace assay
