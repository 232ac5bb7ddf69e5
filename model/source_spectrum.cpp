#include "model/source_spectrum.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "atomic/xray_xsect_table.h"
#include "base/physical_constants.h"
#include "instrument/excitation_spectrum.h"
#include "model/line_kernels.h"
#include "numeric/interpolation.h"

namespace assay {

namespace {

constexpr float kLowestGridEnergyEv = 100.0f;
// A beam of finite bandwidth: Gaussian points from -2 to +2 sigma, half a sigma apart.
constexpr int kBandPoints = 9;
// A secondary target sits at 45 degrees to the tube's beam and to the sample.
constexpr float kTargetSine = 0.70710678f;
constexpr double kOneOverFourPi = 0.25 / std::numbers::pi;

void monochromatic(const ExcitationSource& s, std::vector<float>& energy,
                   std::vector<float>& weight) {
    if (s.harmonicFraction > 0.0f) {
        energy.push_back(3.0f * s.energyEv);
        weight.push_back(s.harmonicFraction);
    }
    const double fundamental = 1.0 - static_cast<double>(s.harmonicFraction);
    if (!(s.bandwidthEv > 0.0f)) {
        energy.push_back(s.energyEv);
        weight.push_back(static_cast<float>(fundamental));
        return;
    }
    const double sigma = s.bandwidthEv / kFwhmPerSigma;
    double sum = 0.0;
    for (int k = 0; k < kBandPoints; ++k) sum += std::exp(-0.125 * (k - 4) * (k - 4));
    for (int k = kBandPoints; k-- > 0;) {
        const double x = 0.5 * (k - 4);
        energy.push_back(static_cast<float>(s.energyEv + x * sigma));
        weight.push_back(static_cast<float>(fundamental * std::exp(-0.5 * x * x) / sum));
    }
}

// The table's photons per keV, linear between its points and 0 outside them.
double tableAt(const ExcitationSource& s, float energyEv) {
    const std::vector<float>& e = s.spectrumEnergiesEv;
    if (e.empty() || energyEv < e.front() || energyEv > e.back()) return 0.0;
    const auto hi = static_cast<std::size_t>(std::lower_bound(e.begin(), e.end(), energyEv) - e.begin());
    if (hi == 0) return s.spectrumPhotons.front();
    const std::size_t lo = hi - 1;
    const double t = (static_cast<double>(energyEv) - e[lo]) / (static_cast<double>(e[hi]) - e[lo]);
    return (1.0 - t) * s.spectrumPhotons[lo] + t * static_cast<double>(s.spectrumPhotons[hi]);
}

void tableSpectrum(const std::vector<XrayEdge>& edges, const ExcitationSource& s, float lowEv,
                   float stepFraction, std::vector<float>& energy, std::vector<float>& weight) {
    for (float e : s.spectrumEnergiesEv)
        if (e >= lowEv) energy.push_back(e);
    const float highEv = s.spectrumEnergiesEv.back();
    for (const XrayEdge& edge : edges) {
        const float e = edge.edgeEnergy();
        if (e - 0.5f > lowEv && e + 0.5f < highEv) {
            energy.push_back(e - 0.5f);
            energy.push_back(e + 0.5f);
        }
    }
    if (energy.empty()) return;
    std::sort(energy.begin(), energy.end(), std::greater<float>());
    energy.erase(std::unique(energy.begin(), energy.end()), energy.end());
    if (stepFraction > 0.0f) {
        for (std::size_t l = 1; l < energy.size(); ++l) {
            while (energy[l - 1] - energy[l] > stepFraction * energy[l - 1])
                energy.insert(energy.begin() + static_cast<std::ptrdiff_t>(l),
                              0.5f * (energy[l - 1] + energy[l]));
        }
    }
    // Each point stands for half the distance to its two neighbours (keV).
    const std::size_t n = energy.size();
    weight.resize(n);
    for (std::size_t l = 0; l < n; ++l) {
        const std::size_t below = l + 1 < n ? l + 1 : l;
        const std::size_t above = l > 0 ? l - 1 : l;
        weight[l] = static_cast<float>(std::fabs(static_cast<double>(energy[below]) - energy[above]) *
                                       tableAt(s, energy[l]) * 0.0005);
    }
}

// The target's K lines as the tube excites them in a thick target, per
// steradian toward the sample (Sherman's primary fluorescence, as for a sample).
LineGroup targetLines(const Element& target, const std::vector<float>& energy,
                      const std::vector<float>& weight) {
    LineGroup g{XrayEdge(target, 0)};
    const XrayXsectTable table(target);
    std::vector<float> tau;
    edgePhotoAbsorption(g, table, energy, tau);
    std::vector<float> mu(energy.size());
    for (std::size_t i = 0; i < energy.size(); ++i) mu[i] = table.totalAttenuation(energy[i]);
    for (int k = 0; k < g.lineCount; ++k) {
        const auto u = static_cast<std::size_t>(k);
        g.lineIntensities[u] =
            primaryIntensity(g, tau, 1.0f, energy, weight, table.totalAttenuation(g.lineEnergies[u]),
                             mu, kTargetSine, kTargetSine, static_cast<float>(kOneOverFourPi));
    }
    return g;
}

// The tube's spectrum as the thick target scatters it toward the sample, taken
// isotropic, once: sigma_scatter / (4 pi (mu(E) / sin45 + mu(E) / sin45)) per
// sin45 of incidence, as the primary-fluorescence depth integral gives it.
void scatterInTarget(const Element& target, std::vector<float>& energy, std::vector<float>& weight) {
    const XrayXsectTable table(target);
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const float e = energy[i];
        const double mu = 2.0 * table.totalAttenuation(e);
        const double scatter = static_cast<double>(table.scatterXsect1(e)) + table.scatterXsect2(e);
        weight[i] = mu > 0.0 ? static_cast<float>(weight[i] * scatter * kOneOverFourPi / mu) : 0.0f;
    }
}

void insertLines(const LineGroup& g, std::vector<float>& energy, std::vector<float>& weight) {
    for (int k = 0; k < g.lineCount; ++k) {
        const auto u = static_cast<std::size_t>(k);
        const float e = g.lineEnergies[u];
        const auto at = std::find_if(energy.begin(), energy.end(), [e](float x) { return x < e; });
        const auto p = at - energy.begin();
        energy.insert(at, e);
        weight.insert(weight.begin() + p, g.lineIntensities[u] * g.lineFractions[u]);
    }
}

void secondaryTarget(const std::vector<XrayEdge>& edges, const MeasurementConditions& c,
                     float lowEv, std::vector<float>& energy, std::vector<float>& weight) {
    std::vector<XrayEdge> all = edges;
    all.emplace_back(c.source.target, 0);
    std::vector<float> tubeEnergy, tubeWeight;
    buildExcitationSpectrum(all, c.tube, lowEv, tubeEnergy, tubeWeight, c.gridStepFraction);
    const LineGroup lines = targetLines(c.source.target, tubeEnergy, tubeWeight);
    energy = tubeEnergy;
    weight = tubeWeight;
    scatterInTarget(c.source.target, energy, weight);
    insertLines(lines, energy, weight);
}

}  // namespace

void buildSourceSpectrum(const std::vector<XrayEdge>& edges, const MeasurementConditions& c,
                         std::vector<float>& energies, std::vector<float>& weights) {
    const float lowEv = std::max(c.minEnergyEv, kLowestGridEnergyEv);
    energies.clear();
    weights.clear();
    switch (c.source.kind) {
        case SourceKind::tube:
            buildExcitationSpectrum(edges, c.tube, c.minEnergyEv, energies, weights,
                                    c.gridStepFraction);
            return;
        case SourceKind::monochromatic:
            monochromatic(c.source, energies, weights);
            return;
        case SourceKind::spectrum:
            tableSpectrum(edges, c.source, lowEv, c.gridStepFraction, energies, weights);
            return;
        case SourceKind::secondaryTarget:
            secondaryTarget(edges, c, lowEv, energies, weights);
            return;
    }
}

std::vector<LineGroup> sourceLines(const MeasurementConditions& c) {
    std::vector<LineGroup> groups;
    switch (c.source.kind) {
        case SourceKind::tube:
            if (c.tube.configured) c.tube.characteristicLines(groups);
            break;
        case SourceKind::monochromatic: {
            std::vector<float> energy, weight;
            monochromatic(c.source, energy, weight);
            // The beam as one line, the harmonic as another: each scatters as a peak.
            for (const bool harmonic : {false, true}) {
                LineGroup g;
                g.element = c.tube.anode;
                for (std::size_t i = 0; i < energy.size(); ++i) {
                    if ((energy[i] > 2.0f * c.source.energyEv) != harmonic || !(weight[i] > 0.0f))
                        continue;
                    g.lineNames.emplace_back(harmonic ? "3E" : "E");
                    g.outerLevels.emplace_back();
                    g.lineEnergies.push_back(energy[i]);
                    g.lineFractions.push_back(1.0f);
                    g.lineIntensities.push_back(weight[i]);
                    ++g.lineCount;
                }
                if (g.lineCount > 0) groups.push_back(std::move(g));
            }
            break;
        }
        case SourceKind::spectrum:
            break;
        case SourceKind::secondaryTarget: {
            std::vector<XrayEdge> edges{XrayEdge(c.source.target, 0)};
            std::vector<float> energy, weight;
            buildExcitationSpectrum(edges, c.tube, std::max(c.minEnergyEv, kLowestGridEnergyEv),
                                    energy, weight, c.gridStepFraction);
            groups.push_back(targetLines(c.source.target, energy, weight));
            break;
        }
    }
    return groups;
}

float highestSourceEnergyEv(const ExcitationSource& s) {
    if (s.kind == SourceKind::spectrum)
        return s.spectrumEnergiesEv.empty() ? 0.0f : s.spectrumEnergiesEv.back();
    if (s.kind != SourceKind::monochromatic) return 0.0f;
    std::vector<float> energy, weight;
    monochromatic(s, energy, weight);
    return energy.front();  // descending
}

bool emittedBySource(const MeasurementConditions& c, int z) {
    if (c.tube.configured && z == c.tube.anode.z) return true;
    return c.source.kind == SourceKind::secondaryTarget && z == c.source.target.z;
}

}  // namespace assay
