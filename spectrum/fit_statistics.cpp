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
    // Branch-free terms in four interleaved sums: every pixel of a map pays this,
    // and one chain of dependent additions would bound the loop.
    struct Sums {
        double chi = 0.0, residual = 0.0, total = 0.0;
        int used = 0;
        void add(float measured, float f) {
            const bool counted = f > 0.0f;
            const double d = static_cast<double>(measured) - f;
            const double term = d * d / std::max(1.0, static_cast<double>(f));
            chi += counted ? term : 0.0;
            residual += counted ? std::abs(d) : 0.0;
            total += counted ? static_cast<double>(measured) : 0.0;
            used += counted ? 1 : 0;
        }
    } a, b, c, d;
    std::size_t i = first;
    for (; i + 4 <= end; i += 4) {
        a.add(counts[i], fitted[i]);
        b.add(counts[i + 1], fitted[i + 1]);
        c.add(counts[i + 2], fitted[i + 2]);
        d.add(counts[i + 3], fitted[i + 3]);
    }
    for (; i < end; ++i) a.add(counts[i], fitted[i]);
    q.chiSquare = (a.chi + b.chi) + (c.chi + d.chi);
    q.channels = a.used + b.used + c.used + d.used;
    const double residualSum = (a.residual + b.residual) + (c.residual + d.residual);
    const double totalSum = (a.total + b.total) + (c.total + d.total);
    const int freedom = q.channels - fittedParameters;
    q.reducedChiSquare = freedom > 0 ? q.chiSquare / freedom : 0.0;
    q.residualFraction = totalSum > 0.0 ? residualSum / totalSum : 0.0;
    return q;
}

}  // namespace assay
