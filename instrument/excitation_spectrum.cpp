#include "instrument/excitation_spectrum.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "numeric/interpolation.h"

namespace assay {

namespace {

constexpr float kLowestGridEnergyEv = 100.0f;
constexpr double kCutFraction = 1e-6;
constexpr double kNarrowestRefinedIntervalEv = 1.1;
constexpr double kTrapezoidTolerance = 0.005;

// Continuum leaving the tube through its window.
double emitted(const XrayTube& tube, float energyEv) {
    if (!(energyEv > 0.0f)) return 0.0;
    return static_cast<double>(tube.continuumIntensity(energyEv)) *
           std::exp(-static_cast<double>(tube.windowTable.totalAttenuation(energyEv)) *
                    tube.windowMassThickness);
}

void addEdgePoints(const XrayEdge& edge, float lowEv, float highEv, std::vector<float>& grid) {
    const float e = edge.edgeEnergy();
    if (e >= lowEv && e <= highEv) {
        grid.push_back(e - 0.5f);
        grid.push_back(e + 0.5f);
    }
}

void buildContinuum(const std::vector<XrayEdge>& edges, const XrayTube& tube, float lowEv,
                    float stepFraction, std::vector<float>& energy, std::vector<float>& weight) {
    const float highEv = tube.maxEnergyEv;
    std::vector<XrayEdge> anodeEdgeList;
    tube.anodeEdges(anodeEdgeList);
    for (const XrayEdge& edge : anodeEdgeList) addEdgePoints(edge, lowEv, highEv, energy);
    for (const XrayEdge& edge : edges) addEdgePoints(edge, lowEv, highEv, energy);
    energy.push_back(lowEv);
    energy.push_back(highEv);
    std::sort(energy.begin(), energy.end(), std::greater<float>());

    std::vector<float> intensity(energy.size());
    for (std::size_t k = 0; k < energy.size(); ++k)
        intensity[k] = static_cast<float>(emitted(tube, energy[k]));

    // Drop what the window leaves of the low-energy end: points far below the
    // strongest point seen so far. The cut lies at the first dropped point after
    // a kept one.
    float cutEv = energy.back();
    {
        double peak = 0.0;
        bool previousKept = false;
        std::size_t kept = 1;
        for (std::size_t k = 1; k < energy.size(); ++k) {
            if (intensity[k] <= peak * kCutFraction) {
                if (previousKept) {
                    cutEv = energy[k];
                    previousKept = false;
                }
                continue;
            }
            peak = std::max(peak, static_cast<double>(intensity[k]));
            previousKept = true;
            energy[kept] = energy[k];
            intensity[kept] = intensity[k];
            ++kept;
        }
        energy.resize(kept);
        intensity.resize(kept);
    }
    energy.push_back(cutEv);
    intensity.push_back(0.0f);

    // Halve intervals until one trapezoid agrees with two. The lower half of a
    // split interval is examined again in the same pass, the upper in the next.
    // An interval that was left alone once gives the same verdict in every later
    // pass, so it is marked settled (at its lower point) and not evaluated again.
    std::vector<unsigned char> settled(energy.size(), 0);
    bool inserted = true;
    while (inserted) {
        inserted = false;
        for (std::size_t l = 1; l < energy.size(); ++l) {
            if (settled[l]) continue;
            const double d = std::fabs(static_cast<double>(energy[l - 1]) - energy[l]);
            if (d < kNarrowestRefinedIntervalEv) {
                settled[l] = 1;
                continue;
            }
            const float one = static_cast<float>(
                d * 0.001 * (static_cast<double>(intensity[l]) + intensity[l - 1]) * 0.5);
            const float mid =
                static_cast<float>((static_cast<double>(energy[l]) + energy[l - 1]) * 0.5);
            const float midIntensity = mid > 0.0f ? static_cast<float>(emitted(tube, mid)) : 0.0f;
            const double two =
                (std::fabs(static_cast<double>(mid) - energy[l - 1]) * 0.001 *
                     (static_cast<double>(midIntensity) + intensity[l - 1]) +
                 std::fabs(static_cast<double>(energy[l]) - mid) * 0.001 *
                     (static_cast<double>(midIntensity) + intensity[l])) *
                0.5;
            const double reference = two != 0.0 ? two : one;
            const bool tooWide = stepFraction > 0.0f && d > stepFraction * energy[l - 1];
            if (tooWide ||
                (reference != 0.0 && std::fabs((two - one) / reference) > kTrapezoidTolerance)) {
                const auto at = static_cast<std::ptrdiff_t>(l);
                energy.insert(energy.begin() + at, mid);
                intensity.insert(intensity.begin() + at, midIntensity);
                settled.insert(settled.begin() + at, 0);
                settled[l + 1] = 0;
                inserted = true;
            } else {
                settled[l] = 1;
            }
        }
    }

    // Each point stands for half the distance to its two neighbours (keV).
    const std::size_t n = energy.size();
    weight.resize(n);
    for (std::size_t l = 0; l < n; ++l) {
        const std::size_t below = l + 1 < n ? l + 1 : l;
        const std::size_t above = l > 0 ? l - 1 : l;
        weight[l] = static_cast<float>(
            std::fabs(static_cast<double>(energy[below]) - energy[above]) * intensity[l] * 0.0005);
    }
}

void insertLines(const XrayTube& tube, std::vector<float>& energy, std::vector<float>& weight) {
    std::vector<LineGroup> groups;
    tube.characteristicLines(groups);
    double strongest = 0.0;
    for (const LineGroup& group : groups) {
        for (int j = 0; j < group.lineCount; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const float lineEv = group.lineEnergies[uj];
            std::size_t position = static_cast<std::size_t>(nearestIndex(energy, lineEv));
            if (!energy.empty() && energy[position] > lineEv) ++position;
            const float lineWeight = group.lineIntensities[uj] * group.lineFractions[uj];
            if (!(lineWeight > strongest * kCutFraction)) continue;
            strongest = std::max(strongest, static_cast<double>(lineWeight));
            energy.insert(energy.begin() + static_cast<std::ptrdiff_t>(position), lineEv);
            weight.insert(weight.begin() + static_cast<std::ptrdiff_t>(position), lineWeight);
        }
    }
}

}  // namespace

void buildExcitationSpectrum(const std::vector<XrayEdge>& edges, const XrayTube& tube,
                             float minEnergyEv, std::vector<float>& energies,
                             std::vector<float>& weights, float stepFraction) {
    const float lowEv = minEnergyEv < kLowestGridEnergyEv ? kLowestGridEnergyEv : minEnergyEv;
    std::vector<float> energy;
    std::vector<float> weight;
    if (tube.configured) buildContinuum(edges, tube, lowEv, stepFraction, energy, weight);
    insertLines(tube, energy, weight);
    energies = std::move(energy);
    weights = std::move(weight);
}

}  // namespace assay
