#include "quant/unknown_quant.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "quant/composition_intensities.h"
#include "quant/shell_line_sum.h"
#include "spectrum/amount_fit.h"
#include "spectrum/channel_math.h"
#include "spectrum/line_ratio_fit.h"

namespace assay {

namespace {

constexpr int kOxygen = 8;
constexpr double kLegacyOxygenWeight = 16.0;
constexpr float kStartingFraction = 0.001f;
constexpr float kLeastFraction = 1e-6f;
constexpr float kConvergedChange = 0.00001f;
constexpr double kUncertaintyFloorSquared = 0.0001;

void bindOxygen(std::vector<float>& d, const std::vector<float>& ratio,
                const std::vector<int>& elementZ, std::size_t analytes, OxygenRule rule) {
    if (d.size() == analytes) return;
    double oxygen = 0.0;
    for (std::size_t i = 0; i < analytes; ++i) {
        const double a = Element(elementZ[i]).atomicWeight();
        // The legacy expression keeps its order of operations, so its results keep every bit.
        oxygen += rule == OxygenRule::legacy
                      ? static_cast<double>(ratio[i]) * d[i] * kLegacyOxygenWeight /
                            (a + kLegacyOxygenWeight)
                      : static_cast<double>(ratio[i]) * d[i] * kOxygenAtomicWeight / a;
    }
    d[analytes] = static_cast<float>(oxygen);
}

void normalise(std::vector<float>& d) {
    double total = 0.0;
    for (float v : d) total += v;
    for (float& v : d) v = static_cast<float>(v / total);
}

}  // namespace

Calibration calibrationOf(const std::vector<StandardRecord>& store,
                          const std::vector<int>& analyteZ, UncalibratedAnalytes rule) {
    const std::size_t n = analyteZ.size();
    Calibration cal{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    std::vector<int> matches(n, 0);
    double allSum = 0.0;
    long long allCount = 0;
    std::vector<float> found;
    for (std::size_t i = 0; i < n; ++i) {
        found.clear();
        double sum = 0.0;
        for (const StandardRecord& record : store) {
            for (std::size_t e = 0; e < record.elements.size(); ++e) {
                if (record.elements[e].z == analyteZ[i] && record.coefficients[e] > 0.0f) {
                    sum += record.coefficients[e];
                    found.push_back(record.coefficients[e]);
                }
            }
        }
        matches[i] = static_cast<int>(found.size());
        allSum += sum;
        allCount += matches[i];
        if (found.empty()) continue;
        const double mean = sum / static_cast<double>(found.size());
        double squares = 0.0;
        for (float c : found) squares += (c - mean) * (c - mean);
        cal.factor[i] = static_cast<float>(mean);
        cal.spread[i] =
            static_cast<float>(std::sqrt(squares / static_cast<double>(found.size())) / mean);
    }
    float fallback =
        allCount > 0 ? static_cast<float>(allSum / static_cast<double>(allCount)) : 1.0f;
    float fallbackSpread = 0.0f;
    if (rule == UncalibratedAnalytes::meanOfStore) {
        found.clear();
        for (const StandardRecord& record : store)
            for (float c : record.coefficients)
                if (c > 0.0f) found.push_back(c);
        if (!found.empty()) {
            double sum = 0.0, squares = 0.0;
            for (float c : found) sum += c;
            const double mean = sum / static_cast<double>(found.size());
            for (float c : found) squares += (c - mean) * (c - mean);
            fallback = static_cast<float>(mean);
            fallbackSpread =
                static_cast<float>(std::sqrt(squares / static_cast<double>(found.size())) / mean);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (matches[i] > 0) continue;
        cal.factor[i] = fallback;
        cal.spread[i] = fallbackSpread;
    }
    return cal;
}

std::int32_t quantifyUnknown(const MeasurementConditions& conditions, LineModelCache& lineModels,
                             const std::vector<StandardRecord>& standards, const UnknownInput& in,
                             const UnknownOutput& out, int* iterations, OxygenRule oxygen,
                             const QuantExtras& extras) {
    if (in.channelCount <= 0) return -301;
    if (!(in.energyGainEv > 0.0f) || std::isinf(in.energyGainEv)) return -305;
    if (!(in.intensityScale > 0.0f) || std::isinf(in.intensityScale)) return -306;
    if (!std::isfinite(in.energyOffsetEv)) return -307;
    const auto channels = static_cast<std::size_t>(in.channelCount);
    std::vector<float> net(channels);
    std::vector<float> background(channels);
    double sum = 0.0;
    for (std::size_t k = 0; k < channels; ++k) {
        const float count = finiteCountOrZero(in.counts[k]);
        background[k] = finiteCountOrZero(in.background[k]);
        net[k] = count - background[k];
        sum += count;
    }
    if (!(sum > 0.0)) return -302;

    const std::int32_t n = *in.analyteCount;
    if (n < 1) return -308;
    // More analytes than elements must repeat one; refused before any work is done.
    if (n > kMaxAtomicNumber) return -310;
    const auto analytes = static_cast<std::size_t>(n);
    std::vector<int> elements;
    for (std::size_t i = 0; i < analytes; ++i) {
        if (in.analyteZ[i] < 1 || in.analyteZ[i] > kMaxAtomicNumber) return -309;
        if (std::find(elements.begin(), elements.end(), in.analyteZ[i]) != elements.end())
            return -311;  // a repeated analyte makes the amount fit singular
        elements.push_back(in.analyteZ[i]);
    }
    for (std::size_t i = 0; i < analytes; ++i) {
        if (!(in.oxygenRatio[i] >= 0.0f) || std::isinf(in.oxygenRatio[i])) return -312;
        // Binding by atoms needs the element's atomic weight, which the data lack for Z 101-103.
        if (oxygen == OxygenRule::stoichiometric && in.oxygenRatio[i] > 0.0f &&
            !(Element(in.analyteZ[i]).atomicWeight() > 0.0f))
            return -313;
    }
    std::vector<float> d(analytes);
    std::vector<float> ratio(analytes);
    for (std::size_t i = 0; i < analytes; ++i) {
        d[i] = out.fractions[i] > 0.0f ? out.fractions[i] : kStartingFraction;
        ratio[i] = in.oxygenRatio[i];
    }
    if (std::any_of(ratio.begin(), ratio.end(), [](float r) { return r > 0.0f; })) {
        elements.push_back(kOxygen);
        ratio.push_back(0.0f);
        d.push_back(0.0f);
    }

    std::vector<LineGroup> groups;
    const LineModel& lineModel =
        lineModels.model(elements, conditions.minEnergyEv, conditions, groups);
    bindOxygen(d, ratio, elements, analytes, oxygen);
    normalise(d);
    const Calibration cal =
        calibrationOf(standards, std::vector<int>(elements.begin(), elements.begin() + n),
                      extras.uncalibrated);

    std::vector<float> fitted;
    std::vector<float> amounts(analytes, 0.0f);
    std::vector<float> variances(analytes, 0.0f);
    float chiSquare = 0.0f;
    std::vector<float> previous;
    std::vector<bool> freed(analytes, false);
    std::vector<float> betaRatios;
    std::optional<CompositionIntensities> reordered;
    if (extras.sums == IntensitySums::reordered) reordered.emplace(lineModel, extras.enhancement);
    int pass = 0;
    while (pass < kMaxQuantIterations) {
        ++pass;
        previous = d;
        if (reordered)
            reordered->compute(d, groups);
        else
            computeLineIntensities(lineModel, d, groups);
        scaleLineIntensities(groups, in.intensityScale);
        std::int32_t code = 0;
        if (extras.lineRatioBound > 0.0f) {
            for (std::size_t i = 0; i < analytes; ++i) freed[i] = d[i] >= kMajorFraction;
            code = fitAmountsWithFreeRatios(net, background, in.energyOffsetEv, in.energyGainEv,
                                            elements, groups, conditions.detector, freed,
                                            extras.lineRatioBound, fitted, amounts, variances,
                                            chiSquare, betaRatios);
        } else if (extras.cachedFit != nullptr) {
            code = extras.cachedFit->fit(net, background, in.energyOffsetEv, in.energyGainEv,
                                         elements, groups, conditions.detector, fitted, amounts,
                                         variances, chiSquare);
        } else {
            code = fitElementAmounts(net, background, in.energyOffsetEv, in.energyGainEv, elements,
                                     groups, conditions.detector, fitted, amounts, variances,
                                     chiSquare);
        }
        if (code < 0) return code;
        for (std::size_t i = 0; i < analytes; ++i) {
            d[i] = static_cast<float>(static_cast<double>(amounts[i]) / cal.factor[i] * d[i]);
            if (!(d[i] >= kLeastFraction)) d[i] = kLeastFraction;
        }
        bindOxygen(d, ratio, elements, analytes, oxygen);
        if (extras.normalise) normalise(d);
        bool converged = true;
        for (std::size_t j = 0; j < d.size(); ++j) {
            if (!(std::fabs(d[j] - previous[j]) <= kConvergedChange)) converged = false;
        }
        if (converged) break;
    }
    if (iterations != nullptr) *iterations = pass;
    // Degrees of freedom: the channels less the fitted amounts (and freed ratios,
    // which the count leaves out: they only tighten the fit).
    const double freedom =
        std::max(1.0, static_cast<double>(channels) - static_cast<double>(analytes));
    const double reduced = static_cast<double>(chiSquare) / freedom;
    const double varianceScale =
        extras.uncertainty.scaleByReducedChiSquare && reduced > 1.0 ? reduced : 1.0;
    if (out.reducedChiSquare != nullptr) *out.reducedChiSquare = static_cast<float>(reduced);

    for (std::size_t i = 0; i < analytes; ++i) {
        const auto a = static_cast<std::size_t>(
            std::find(elements.begin(), elements.end(), in.analyteZ[i]) - elements.begin());
        const double y = amounts[a];
        const float rsd =
            y > 0.0 ? static_cast<float>(
                          std::sqrt(static_cast<double>(variances[a]) * varianceScale) / y)
                    : 1.0f;
        const double spread = cal.spread[a];
        out.fractions[i] = d[a];
        out.amounts[i] = amounts[a];
        out.amountRsd[i] = rsd;
        out.amountRsdCopy[i] = rsd;
        const double model = extras.uncertainty.model;
        out.totalUncertainty[i] =
            static_cast<float>(std::sqrt(static_cast<double>(rsd) * rsd + spread * spread +
                                         model * model + kUncertaintyFloorSquared));
        if (out.calibrationSpread != nullptr) out.calibrationSpread[i] = static_cast<float>(spread);
        out.lineSums[i] = static_cast<float>(firstShellLineSum(groups, in.analyteZ[i]) * y);
    }
    for (std::size_t k = 0; k < channels; ++k) out.fittedSpectrum[k] = background[k] + fitted[k];
    return 0;
}

}  // namespace assay
