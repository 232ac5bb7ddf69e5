#include "spectrum/identification.h"

#include <algorithm>
#include <cmath>

#include "model/line_model.h"
#include "model/source_spectrum.h"
#include "spectrum/amount_fit.h"
#include "spectrum/background.h"
#include "spectrum/candidate_lines.h"
#include "spectrum/channel_math.h"
#include "spectrum/peak_search.h"

namespace assay {

namespace {

// The Ag and Pd K lines of common tube anodes and their scatter fall here.
constexpr float kExcludedLowEv = 19000.0f;
constexpr float kExcludedHighEv = 22700.0f;
constexpr float kLeastAmount = 1e-6f;
constexpr float kLargestRelativeError = 0.3f;

bool isReportable(const MeasurementConditions& c, float lineEv, int z,
                  const std::vector<int>& found) {
    return z >= kLightestReported && c.window.transmission(lineEv, 1.0f) >= kLeastTransmission &&
           c.medium.secondaryTransmission(lineEv) >= kLeastTransmission && !emittedBySource(c, z) &&
           !(lineEv > kExcludedLowEv && lineEv < kExcludedHighEv) && z != 36 && z != 43 &&
           z <= kHeaviestReported && std::find(found.begin(), found.end(), z) == found.end();
}

// The share of a peak a silicon escape of another peak must account for to
// explain it. Below one half, as the widths and so the intensities the peak fit
// gives small peaks on a sloping background come out up to about twice too large.
constexpr float kEscapeExplainedShare = 0.3f;

// Whether the silicon escapes of some other peak of `peaks` that lie within the
// match window of `peak` (K-L3 and K-L2 land together) account for at least
// kEscapeExplainedShare of it.
bool isEscapeOfAnotherPeak(const XrayDetector& detector, const PeakRecord& peak,
                           const std::vector<PeakRecord>& peaks) {
    for (const PeakRecord& parent : peaks) {
        if (&parent == &peak || !(parent.intensity > peak.intensity)) continue;
        double escaped = 0.0;
        for (int s = 0; s < detector.escapeLineCount(); ++s) {
            const float escapeEv =
                parent.energy - detector.escapeLineEnergies[static_cast<std::size_t>(s)];
            if (std::fabs(escapeEv - peak.energy) < kMatchWindowEv)
                escaped += static_cast<double>(detector.escapeFraction(parent.energy, s)) *
                           parent.intensity;
        }
        if (escaped > 0.0 && escaped >= kEscapeExplainedShare * peak.intensity) return true;
    }
    return false;
}

template <class Keep>
void prune(std::vector<int>& elementZ, std::vector<float>& amounts, std::vector<float>& variances,
           Keep keep) {
    for (std::size_t l = elementZ.size(); l-- > 0;) {
        if (keep(amounts[l], variances[l])) continue;
        elementZ.erase(elementZ.begin() + static_cast<std::ptrdiff_t>(l));
        amounts.erase(amounts.begin() + static_cast<std::ptrdiff_t>(l));
        variances.erase(variances.begin() + static_cast<std::ptrdiff_t>(l));
    }
}

}  // namespace

void refreshCandidates(const MeasurementConditions& c, CandidateCache& cache) {
    const float fwhmRef = c.detector.fwhmRef;
    // In double, then stored: 0.001f would put 62 of the integer voltages 1 ulp high.
    const auto tubeKv = static_cast<float>(static_cast<double>(c.tube.maxEnergyEv) * 0.001);
    if (cache.fwhmRefKey <= 0.0f || cache.fwhmRefKey != fwhmRef ||
        cache.minEnergyKeyEv != c.minEnergyEv || cache.tubeKvKey != tubeKv) {
        buildCandidateLines(fwhmRef, c.minEnergyEv,
                            static_cast<float>(static_cast<double>(tubeKv) * 1000.0),
                            cache.candidateEnergies, cache.candidateZ);
        cache.fwhmRefKey = fwhmRef;
        cache.minEnergyKeyEv = c.minEnergyEv;
        cache.tubeKvKey = tubeKv;
    }
}

void identificationBackground(const MeasurementConditions& conditions,
                              const std::vector<float>& spectrum, float energyOffsetEv,
                              float energyGainEv, std::vector<float>& background) {
    const auto n = spectrum.size();
    background.assign(n, 0.0f);
    if (n == 0) return;
    const int w = peakSearchWidth(conditions.detector.fwhmRef, energyGainEv);
    const int last = static_cast<int>(n) - 1;
    const auto firstCounted =
        std::find_if(spectrum.begin(), spectrum.end(), [](float v) { return v > 0.0f; });
    const int start = std::min(static_cast<int>(firstCounted - spectrum.begin()) + 2, last);
    // The voltage rounded as refreshCandidates keys it, so identification's background is this one.
    const auto tubeKv =
        static_cast<float>(static_cast<double>(conditions.tube.maxEnergyEv) * 0.001);
    const int end = channelAtEnergy(static_cast<double>(tubeKv) * 1000.0, energyOffsetEv,
                                    energyGainEv, 1, last);
    estimateBackground(spectrum, background, start, end, w, kBackgroundPasses);
}

std::int32_t identifyElements(const MeasurementConditions& conditions, CandidateCache& candidates,
                              LineModelCache& lineModels, std::int32_t channelCount,
                              const float* counts, float energyOffsetEv, float energyGainEv,
                              float intensityScale, ClassicIdentification& result,
                              const IdentificationGuards& guards) {
    refreshCandidates(conditions, candidates);
    if (channelCount < 1) return -201;
    // Infinite or NaN calibrations and scales would analyse nothing and report success.
    if (!(energyGainEv > 0.0f) || std::isinf(energyGainEv)) return -205;
    if (!(intensityScale > 0.0f) || std::isinf(intensityScale)) return -206;
    if (!std::isfinite(energyOffsetEv)) return -207;

    const auto n = static_cast<std::size_t>(channelCount);
    std::vector<float> spectrum(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        spectrum[i] = finiteCountOrZero(counts[i]);
        sum += spectrum[i];
    }
    if (!(sum > 0.0)) return -502;

    const int w = peakSearchWidth(conditions.detector.fwhmRef, energyGainEv);
    std::vector<int> peakChannels;
    findPeakChannels(spectrum, w, kPeakSignificance, peakChannels);

    std::vector<float> background;
    identificationBackground(conditions, spectrum, energyOffsetEv, energyGainEv, background);
    std::vector<float> net(n);
    for (std::size_t i = 0; i < n; ++i)
        net[i] = spectrum[i] > background[i] ? spectrum[i] - background[i] : 0.0f;

    std::vector<PeakRecord> peaks;
    fitPeaks(net, energyGainEv, energyOffsetEv, peakChannels, w, peaks);

    std::vector<int> found;
    const CandidateCache& cache = candidates;
    for (const PeakRecord& peak : peaks) {
        if (guards.onlyPeaksAboveMinEnergy && !(peak.energy >= conditions.minEnergyEv)) continue;
        if (guards.escapePeaksExplained && conditions.detector.escapePeaks &&
            isEscapeOfAnotherPeak(conditions.detector, peak, peaks))
            continue;
        for (std::size_t j = 0; j < cache.candidateEnergies.size(); ++j) {
            const float lineEv = cache.candidateEnergies[j];
            const int z = cache.candidateZ[j];
            if (std::fabs(lineEv - peak.energy) < kMatchWindowEv &&
                isReportable(conditions, lineEv, z, found)) {
                found.push_back(z);
            }
        }
    }

    std::vector<LineGroup> groups;
    lineModels.model(found, conditions.minEnergyEv, conditions, groups);
    scaleLineIntensities(groups, intensityScale);

    std::vector<float> fitted(n, 0.0f);
    std::vector<float> amounts(found.size(), 0.0f);
    std::vector<float> variances(found.size(), 0.0f);
    float chiSquare = 0.0f;
    auto fit = [&] {
        return fitElementAmounts(net, background, energyOffsetEv, energyGainEv, found, groups,
                                 conditions.detector, fitted, amounts, variances, chiSquare);
    };
    if (const std::int32_t code = fit(); code < 0) return code;
    prune(found, amounts, variances, [](float amount, float) { return !(amount < 0.0f); });
    if (const std::int32_t code = fit(); code < 0) return code;
    prune(found, amounts, variances, [](float amount, float variance) {
        const float relativeError = amount > 0.0f ? std::sqrt(variance) / std::fabs(amount) : 1.0f;
        return !(amount <= kLeastAmount || relativeError > kLargestRelativeError);
    });
    if (const std::int32_t code = fit(); code < 0) return code;

    result.background = std::move(background);
    result.fittedSpectrum.resize(n);
    for (std::size_t i = 0; i < n; ++i) result.fittedSpectrum[i] = fitted[i] + result.background[i];
    result.peaks = std::move(peaks);
    result.elementZ = std::move(found);
    result.amounts = std::move(amounts);
    return 0;
}

}  // namespace assay
