#include "quant/composition_intensities.h"

#include <iostream>

#include "model/line_kernels.h"

namespace assay {

namespace {
// Compared in double: a certified fraction of 0.0001 held as a float lies just
// below 0.0001 and must not be enhanced.
constexpr double kLeastEnhancedFraction = 0.0001;
constexpr double kLeastEnhancedRatio =
    100.0;  // enhanced element at least 1/100 of the exciting one
}  // namespace

float sampleAttenuation(const std::vector<XrayXsectTable>& tables,
                        const std::vector<float>& composition, float energyEv) {
    double total = 0.0;
    for (float c : composition) total += c;
    double mu = 0.0;
    for (std::size_t j = 0; j < tables.size() && j < composition.size(); ++j) {
        mu += static_cast<double>(tables[j].totalAttenuation(energyEv)) * composition[j] / total;
    }
    return static_cast<float>(mu);
}

void computeLineIntensities(const LineModel& model, const std::vector<float>& composition,
                            std::vector<LineGroup>& groups) {
    groups.clear();
    if (composition.size() != model.elementZ.size()) {
        std::cout << "Bad Element list   " << composition.size() << "  " << model.elementZ.size()
                  << '\n'
                  << std::flush;
        return;
    }
    buildEmptyGroups(model.edges, groups);
    const std::vector<float>& grid = model.gridEnergies;
    const std::vector<float>& excitation = model.gridIntensities;
    const std::size_t n = grid.size();

    // The matrix attenuation on the grid from the model's per-element values:
    // the same sum sampleAttenuation forms, without evaluating the splines again.
    double total = 0.0;
    for (float c : composition) total += c;
    std::vector<float> mu(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t e = 0; e < composition.size(); ++e) {
            sum += static_cast<double>(model.attenuationOnGrid[e][i]) * composition[e] / total;
        }
        mu[i] = static_cast<float>(sum);
    }
    // The matrix attenuation at every line energy, reused by all three excitations:
    // the sum sampleAttenuation forms, from the model's per-element values.
    std::vector<std::vector<float>> lineMu(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::vector<float>& perElement : model.attenuationAtLines[g]) {
            double sum = 0.0;
            for (std::size_t e = 0; e < perElement.size() && e < composition.size(); ++e)
                sum += static_cast<double>(perElement[e]) * composition[e] / total;
            lineMu[g].push_back(static_cast<float>(sum));
        }
    }
    auto elementOf = [&](std::size_t g) { return static_cast<std::size_t>(model.groupElement[g]); };

    std::vector<double> inLogs;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const std::size_t a = elementOf(j);
        const float ca = composition[a];
        if (!(ca > 0.0f)) continue;
        LineGroup& exciting = groups[j];
        const std::vector<float>& tau = model.tauOnGrid[j];
        for (int k = 0; k < exciting.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            const float lineEv = exciting.lineEnergies[uk];
            const float muK = lineMu[j][uk];
            exciting.lineIntensities[uk] +=
                primaryIntensity(exciting, tau, ca, grid, excitation, muK, mu, model.sin1,
                                 model.sin2, model.geometryFactor);
            inLogs.clear();
            bool logsReady = false;
            for (std::size_t l = j + 1; l < groups.size(); ++l) {
                LineGroup& enhanced = groups[l];
                if (enhanced.edge().edgeEnergy() > lineEv) continue;
                const std::size_t b = elementOf(l);
                const float cb = composition[b];
                const double cbWide = cb;
                if (!(cbWide >= kLeastEnhancedFraction && kLeastEnhancedRatio * cbWide >= ca))
                    continue;
                const float tauAtLine = model.enhancementTau[j][uk * groups.size() + l];
                if (!logsReady) {
                    secondaryInLogs(exciting, grid, muK, mu, model.sin1, inLogs);
                    logsReady = true;
                }
                for (int m = 0; m < enhanced.lineCount; ++m) {
                    const auto um = static_cast<std::size_t>(m);
                    enhanced.lineIntensities[um] += secondaryIntensityFromLogs(
                        enhanced, tauAtLine, cb, exciting, k, tau, ca, excitation, lineMu[l][um],
                        muK, mu, inLogs, model.sin1, model.sin2, model.geometryFactor);
                }
            }
        }
        const XrayEdge source = exciting.edge();
        for (std::size_t q = j + 1; q < groups.size(); ++q) {
            LineGroup& target = groups[q];
            if (!(source.vacancyTransfer(target.edge()) > 0.0f)) continue;
            for (int k = 0; k < target.lineCount; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                target.lineIntensities[uk] +=
                    cascadeIntensity(target, tau, source, ca, grid, excitation, lineMu[q][uk], mu,
                                     model.sin1, model.sin2, model.geometryFactor);
            }
        }
    }

    weighByDetection(model, groups);
}

}  // namespace assay
