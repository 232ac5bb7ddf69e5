#include "model/line_model.h"

#include <algorithm>
#include <cmath>

#include "atomic/subshell_photo.h"
#include "atomic/yields.h"
#include "model/excited_edges.h"
#include "model/line_kernels.h"
#include "model/source_spectrum.h"

namespace assay {

namespace {

constexpr float kSmallestSine = 1e-6f;
constexpr double kOneOverFourPi = 0.07957746933150284;

// The L (edges 1-3) or M (4-8) shell a subshell belongs to: its first and last edge.
struct Shell {
    int first = 0, last = -1;
};
Shell shellOf(int edgeIndex) {
    if (edgeIndex >= 1 && edgeIndex <= 3) return {1, 3};
    if (edgeIndex >= 4 && edgeIndex <= 8) return {4, 8};
    return {};
}

// The subshell's photoabsorption as the kernels take it (they keep (r - 1) / r
// of it): its shell's absorptions by jump ratios, as ever, shared between the
// shell's subshells by their own cross sections at E. A subshell outside L and
// M, or an energy where the cross sections give nothing, keeps the jump ratios.
float subshellTau(const LineGroup& group, float photo, float energyEv) {
    const int z = group.element.z;
    const int own = group.edgeIndex;
    const float jumpTau = photoBelowHigherEdges(z, own, photo, energyEv);
    const Shell shell = shellOf(own);
    if (shell.last < shell.first) return jumpTau;
    double shellTotal = 0.0, partialTotal = 0.0, ownPartial = 0.0;
    for (int s = shell.first; s <= shell.last; ++s) {
        const float edge = edgeEnergyEv(z, s);
        const double r = jumpRatio(z, s);
        if (!(edge > 0.0f && edge < energyEv && r > 1.0)) continue;
        shellTotal += photoBelowHigherEdges(z, s, photo, energyEv) * (r - 1.0) / r;
        const double partial = subshellPhotoXsect(z, s, energyEv);
        partialTotal += partial;
        if (s == own) ownPartial = partial;
    }
    const double r = jumpRatio(z, own);
    if (!(partialTotal > 0.0) || !(r > 1.0)) return jumpTau;
    return static_cast<float>(shellTotal * ownPartial / partialTotal * r / (r - 1.0));
}

float clampedSine(float angleDeg) {
    const float s = static_cast<float>(std::sin(angleDeg * kDegreesToRadians));
    return s < kSmallestSine ? kSmallestSine : s;
}

}  // namespace

void buildEmptyGroups(const std::vector<XrayEdge>& edges, std::vector<LineGroup>& groups) {
    groups.clear();
    for (const XrayEdge& edge : edges) {
        LineGroup group(edge);
        if (group.lineCount < 1) continue;
        std::fill(group.lineIntensities.begin(), group.lineIntensities.end(), 0.0f);
        groups.push_back(std::move(group));
    }
}

float detectedFraction(const LineModel& model, float lineEnergyEv) {
    float f = model.detector.efficiency(lineEnergyEv);
    if (model.medium.density > 0.0f) f *= model.medium.secondaryTransmission(lineEnergyEv);
    if (model.window.massThickness > 0.0f)
        f *= model.window.transmission(lineEnergyEv, 1.0f / model.sin2);
    return f;
}

void weighByDetection(const LineModel& model, std::vector<LineGroup>& groups) {
    // The model's own groups have their fractions ready.
    const bool known = model.detectedAtLines.size() == groups.size();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        LineGroup& group = groups[g];
        for (int k = 0; k < group.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            group.lineIntensities[uk] *= known && uk < model.detectedAtLines[g].size()
                                             ? model.detectedAtLines[g][uk]
                                             : detectedFraction(model, group.lineEnergies[uk]);
        }
    }
}

void scaleLineIntensities(std::vector<LineGroup>& groups, float factor) {
    for (LineGroup& group : groups) {
        for (float& intensity : group.lineIntensities) intensity *= factor;
    }
}

void buildLineModel(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                    const MeasurementConditions& conditions, std::vector<LineGroup>& groups,
                    LineModel& model) {
    groups.clear();
    model.elementZ = elementZ;
    model.tube = conditions.tube;
    model.medium = conditions.medium;
    model.window = conditions.window;
    model.detector = conditions.detector;

    excitedEdges(model.elementZ, model.tube, minEdgeEnergyEv, model.edges);
    // Stable, so edges of one element with equal energy keep subshell order before the reversal.
    std::stable_sort(model.edges.begin(), model.edges.end());
    std::reverse(model.edges.begin(), model.edges.end());
    buildEmptyGroups(model.edges, groups);

    model.groupElement.assign(groups.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t a = 0; a < model.elementZ.size(); ++a) {
            if (model.elementZ[a] == groups[g].element.z)
                model.groupElement[g] = static_cast<int>(a);
        }
    }

    model.sin1 = clampedSine(conditions.incidenceAngleDeg);
    model.sin2 = clampedSine(conditions.exitAngleDeg);
    model.geometryFactor = static_cast<float>(static_cast<double>(model.sin1) / model.sin2 *
                                              conditions.solidAngleSr * kOneOverFourPi);

    buildSourceSpectrum(model.edges, conditions, model.gridEnergies, model.gridIntensities);
    applyFilter(model.gridEnergies, model.gridIntensities, conditions.hasFilter,
                conditions.filterElement, conditions.filterThicknessUm);
    const std::size_t n = model.gridEnergies.size();
    if (!conditions.optic.empty()) {
        for (std::size_t i = 0; i < n; ++i)
            model.gridIntensities[i] *= conditions.optic.at(model.gridEnergies[i]);
    }
    if (model.medium.density > 0.0f) {
        for (std::size_t i = 0; i < n; ++i)
            model.gridIntensities[i] *= model.medium.primaryTransmission(model.gridEnergies[i]);
    }
    if (model.window.massThickness > 0.0f) {
        const float pathFactor = 1.0f / model.sin1;
        for (std::size_t i = 0; i < n; ++i)
            model.gridIntensities[i] *=
                model.window.transmission(model.gridEnergies[i], pathFactor);
    }

    model.tables.clear();
    model.photoOnGrid.clear();
    model.attenuationOnGrid.clear();
    for (int z : model.elementZ) {
        const XrayXsectTable& table = model.tables.emplace_back(Element(z));
        std::vector<float>& photo = model.photoOnGrid.emplace_back(n);
        std::vector<float>& total = model.attenuationOnGrid.emplace_back(n);
        for (std::size_t i = 0; i < n; ++i) {
            photo[i] = table.photoXsect(model.gridEnergies[i]);
            total[i] = table.totalAttenuation(model.gridEnergies[i]);
        }
    }

    model.tauOnGrid.assign(groups.size(), {});
    model.attenuationAtLines.assign(groups.size(), {});
    model.detectedAtLines.assign(groups.size(), {});
    model.enhancementTau.assign(groups.size(), {});
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const LineGroup& exciting = groups[j];
        std::vector<float>& tauAt = model.enhancementTau[j];
        tauAt.assign(exciting.lineEnergies.size() * groups.size(), 0.0f);
        for (std::size_t k = 0; k < exciting.lineEnergies.size(); ++k) {
            const float lineEv = exciting.lineEnergies[k];
            model.detectedAtLines[j].push_back(detectedFraction(model, lineEv));
            for (std::size_t l = j + 1; l < groups.size(); ++l) {
                if (groups[l].edge().edgeEnergy() > lineEv) continue;
                const auto b = static_cast<std::size_t>(model.groupElement[l]);
                tauAt[k * groups.size() + l] =
                    conditions.subshellCrossSections
                        ? subshellTau(groups[l], model.tables[b].photoXsect(lineEv), lineEv)
                        : edgePhotoAbsorptionAt(groups[l], model.tables[b], lineEv);
            }
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        LineGroup& group = groups[g];
        const auto a = static_cast<std::size_t>(model.groupElement[g]);
        const XrayXsectTable& table = model.tables[a];
        std::vector<float>& tau = model.tauOnGrid[g];
        edgePhotoAbsorptionFrom(group, model.photoOnGrid[a], model.gridEnergies, tau);
        if (conditions.subshellCrossSections && shellOf(group.edgeIndex).last >= 0) {
            for (std::size_t i = 0; i < tau.size(); ++i)
                tau[i] = model.gridEnergies[i] < group.edge().edgeEnergy()
                             ? tau[i]
                             : subshellTau(group, model.photoOnGrid[a][i], model.gridEnergies[i]);
        }
        for (float lineEv : group.lineEnergies) {
            std::vector<float>& att = model.attenuationAtLines[g].emplace_back();
            for (const XrayXsectTable& t : model.tables) att.push_back(t.totalAttenuation(lineEv));
        }
        const std::vector<float>& mu = model.attenuationOnGrid[a];
        for (int k = 0; k < group.lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            group.lineIntensities[uk] +=
                primaryIntensity(group, tau, 1.0f, model.gridEnergies, model.gridIntensities,
                                 table.totalAttenuation(group.lineEnergies[uk]), mu, model.sin1,
                                 model.sin2, model.geometryFactor);
        }
        const XrayEdge source = group.edge();
        for (std::size_t j = g + 1; j < groups.size(); ++j) {
            LineGroup& target = groups[j];
            if (!(source.vacancyTransfer(target.edge()) > 0.0f) || target.lineCount < 1) continue;
            for (int k = 0; k < target.lineCount; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                target.lineIntensities[uk] += cascadeIntensity(
                    target, tau, source, 1.0f, model.gridEnergies, model.gridIntensities,
                    table.totalAttenuation(target.lineEnergies[uk]), mu, model.sin1, model.sin2,
                    model.geometryFactor);
            }
        }
    }

    weighByDetection(model, groups);
}

}  // namespace assay
