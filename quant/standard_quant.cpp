#include "quant/standard_quant.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quant/composition_intensities.h"
#include "quant/shell_line_sum.h"
#include "quant/standards_store.h"
#include "spectrum/amount_fit.h"
#include "spectrum/channel_math.h"
#include "spectrum/identification.h"

namespace assay {

namespace {

constexpr std::int32_t kInterfaceVersion = 9;

bool contains(const std::vector<int>& list, int z) {
    return std::find(list.begin(), list.end(), z) != list.end();
}

}  // namespace

std::int32_t measureStandard(const MeasurementConditions& conditions, CandidateCache& candidates,
                             LineModelCache& lineModels, std::vector<StandardRecord>& store,
                             const StandardInput& in, const StandardOutput& out,
                             StandardReport& report, Enhancement enhancement) {
    if (in.channelCount <= 0) return -501;
    if (!(in.energyGainEv > 0.0f) || std::isinf(in.energyGainEv)) return -505;
    if (!(in.intensityScale > 0.0f) || std::isinf(in.intensityScale)) return -506;
    if (!std::isfinite(in.energyOffsetEv)) return -507;
    const auto channels = static_cast<std::size_t>(in.channelCount);
    double sum = 0.0;
    for (std::size_t k = 0; k < channels; ++k) sum += finiteCountOrZero(in.counts[k]);
    if (!(sum > 0.0)) return -502;

    const std::int32_t n = *in.standardCount;
    if (n < 1) return -508;
    std::vector<int> elements;
    std::vector<float> fractions;
    for (std::int32_t i = 0; i < n; ++i) {
        if (in.standardZ[i] < 1 || in.standardZ[i] > kMaxAtomicNumber) return -509;
        if (!(in.standardFractions[i] > 0.0f && in.standardFractions[i] <= 1.0f)) return -510;
        elements.push_back(in.standardZ[i]);
        fractions.push_back(in.standardFractions[i]);
    }

    ClassicIdentification id;
    if (const std::int32_t code =
            identifyElements(conditions, candidates, lineModels, in.channelCount, in.counts,
                             in.energyOffsetEv, in.energyGainEv, in.intensityScale, id);
        code < 0) {
        return code;
    }
    std::copy(id.background.begin(), id.background.end(), out.background);
    std::copy(id.fittedSpectrum.begin(), id.fittedSpectrum.end(), out.fittedSpectrum);
    const std::vector<float>& background = id.background;
    std::vector<float> net(channels);
    for (std::size_t k = 0; k < channels; ++k)
        net[k] = finiteCountOrZero(in.counts[k]) - background[k];

    // Fitted elements: the standard's elements that were identified, in the host's order.
    for (std::size_t l = elements.size(); l-- > 0;) {
        if (contains(id.elementZ, elements[l])) continue;
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(l));
        fractions.erase(fractions.begin() + static_cast<std::ptrdiff_t>(l));
    }
    if (elements.empty()) return -530;
    const std::size_t fittedCount = elements.size();
    // The rest of the certified composition follows as the matrix. An element
    // listed twice is modelled once, with the fraction listed last, whether it
    // was fitted or not.
    std::vector<float> composition(fittedCount, 0.0f);
    for (std::int32_t l = 0; l < n; ++l) {
        const int z = in.standardZ[l];
        if (contains(elements, z)) {
            for (std::size_t a = 0; a < elements.size(); ++a) {
                if (elements[a] == z) composition[a] = in.standardFractions[l];
            }
        } else {
            elements.push_back(z);
            composition.push_back(in.standardFractions[l]);
        }
    }

    std::vector<LineGroup> groups;
    const LineModel& lineModel =
        lineModels.model(elements, conditions.minEnergyEv, conditions, groups);
    if (enhancement == Enhancement::classicThresholds)
        computeLineIntensities(lineModel, composition, groups);
    else
        CompositionIntensities(lineModel, enhancement).compute(composition, groups);
    scaleLineIntensities(groups, in.intensityScale);

    std::vector<float> fittedModel;
    std::vector<float> coefficients(fittedCount, 0.0f);
    std::vector<float> variances(fittedCount, 0.0f);
    float chiSquare = 0.0f;
    if (const std::int32_t code =
            fitElementAmounts(net, background, in.energyOffsetEv, in.energyGainEv, elements, groups,
                              conditions.detector, fittedModel, coefficients, variances, chiSquare);
        code < 0) {
        return code;
    }
    report = StandardReport{elements, composition, fittedCount, coefficients, variances};

    for (std::int32_t i = 0; i < n; ++i) {
        const auto position = static_cast<std::size_t>(
            std::find(elements.begin(), elements.end(), in.standardZ[i]) - elements.begin());
        if (position < fittedCount) {
            const double v = coefficients[position];
            const double x = variances[position];
            const double u = in.uncertaintyIn[i];
            out.coefficients[i] = coefficients[position];
            out.coefficientUncertainty[i] =
                v > 0.0 ? static_cast<float>(std::sqrt(u * u + x) / v) : 1.0f;
            out.coefficientRsd[i] = static_cast<float>(std::sqrt(x) / v);
            out.lineSums[i] = static_cast<float>(firstShellLineSum(groups, in.standardZ[i]) * v);
        } else {
            out.lineSums[i] = 0.0f;
            out.coefficientRsd[i] = 1.0f;
            out.coefficients[i] = 0.0f;
            out.coefficientUncertainty[i] = 1.0f;
        }
    }
    for (std::size_t k = 0; k < channels; ++k)
        out.fittedSpectrum[k] = background[k] + fittedModel[k];

    // A rejected registration (say a negative coefficient) does not fail the calibration.
    registerStandard(store, n, in.standardZ, in.standardFractions, out.coefficients,
                     out.coefficientUncertainty, kInterfaceVersion);
    return 0;
}

}  // namespace assay
