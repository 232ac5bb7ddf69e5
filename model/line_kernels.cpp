#include "model/line_kernels.h"

#include <array>
#include <cmath>

#include "atomic/yields.h"

namespace assay {

double excitationFactor(int z, int edgeIndex) {
    const double r = jumpRatio(z, edgeIndex);
    return static_cast<double>(fluorescenceYield(z, edgeIndex)) * (r - 1.0) / r;
}

double cascadeFactor(const XrayEdge& source, const XrayEdge& target) {
    const double r = jumpRatio(source.element.z, source.edgeIndex);
    return static_cast<double>(target.fluorescenceYield()) * (r - 1.0) / r *
           source.vacancyTransfer(target);
}

double logTerm(double x) { return x == 0.0 ? 1.0 : std::log1p(x) / x; }

void edgePhotoAbsorption(const LineGroup& group, const XrayXsectTable& table,
                         const std::vector<float>& gridEnergies, std::vector<float>& out) {
    out.resize(gridEnergies.size());
    for (std::size_t i = 0; i < gridEnergies.size(); ++i)
        out[i] = table.photoXsect(gridEnergies[i]);
    edgePhotoAbsorptionFrom(group, out, gridEnergies, out);
}

void edgePhotoAbsorptionFrom(const LineGroup& group, const std::vector<float>& photoOnGrid,
                             const std::vector<float>& gridEnergies, std::vector<float>& out) {
    const std::size_t n = gridEnergies.size();
    if (&out != &photoOnGrid)
        out.assign(photoOnGrid.begin(), photoOnGrid.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) return;

    const int z = group.element.z;
    const float ownEdgeEv = edgeEnergyEv(z, group.edgeIndex);
    const float highestEv = gridEnergies[0];
    std::array<float, kSubshellCount> higherEdgeEv{};
    std::array<float, kSubshellCount> higherJump{};
    int higherCount = 0;
    for (int j = 0; j < kSubshellCount; ++j) {
        const float e = edgeEnergyEv(z, j);
        if (e > 0.0f && e <= highestEv && e > ownEdgeEv) {
            higherEdgeEv[static_cast<std::size_t>(higherCount)] = e;
            higherJump[static_cast<std::size_t>(higherCount)] = jumpRatio(z, j);
            ++higherCount;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (int j = 0; j < higherCount; ++j) {
            if (higherEdgeEv[static_cast<std::size_t>(j)] < gridEnergies[i]) {
                out[i] /= higherJump[static_cast<std::size_t>(j)];
            }
        }
    }
}

float photoBelowHigherEdges(int z, int edgeIndex, float photo, float energyEv) {
    const float ownEdgeEv = edgeEnergyEv(z, edgeIndex);
    for (int j = 0; j < kSubshellCount; ++j) {
        const float e = edgeEnergyEv(z, j);
        if (e > 0.0f && e <= energyEv && e > ownEdgeEv && e < energyEv) photo /= jumpRatio(z, j);
    }
    return photo;
}

float edgePhotoAbsorptionAt(const LineGroup& group, const XrayXsectTable& table, float energyEv) {
    return photoBelowHigherEdges(group.element.z, group.edgeIndex, table.photoXsect(energyEv),
                                 energyEv);
}

float primaryIntensity(const LineGroup& group, const std::vector<float>& tau, float c,
                       const std::vector<float>& gridEnergies,
                       const std::vector<float>& gridIntensities, float muLine,
                       const std::vector<float>& muVector, float sin1, float sin2,
                       float geometryFactor) {
    const float a = static_cast<float>(excitationFactor(group.element.z, group.edgeIndex));
    const float k = static_cast<float>(static_cast<double>(sin1) / sin2 * muLine);
    const float edgeEv = edgeEnergyEv(group.element.z, group.edgeIndex);
    double sum = 0.0;
    for (std::size_t i = 0; i < gridEnergies.size() && gridEnergies[i] >= edgeEv; ++i) {
        sum += static_cast<double>(tau[i]) * gridIntensities[i] /
               (static_cast<double>(k) + muVector[i]);
    }
    return static_cast<float>(sum * a * c * geometryFactor);
}

float cascadeIntensity(const LineGroup& target, const std::vector<float>& tauSource,
                       const XrayEdge& sourceEdge, float c, const std::vector<float>& gridEnergies,
                       const std::vector<float>& gridIntensities, float muLine,
                       const std::vector<float>& muVector, float sin1, float sin2,
                       float geometryFactor) {
    const double a = cascadeFactor(sourceEdge, target.edge());
    const float k = static_cast<float>(static_cast<double>(sin1) / sin2 * muLine);
    const float sourceEv = sourceEdge.edgeEnergy();
    double sum = 0.0;
    for (std::size_t i = 0; i < gridEnergies.size() && gridEnergies[i] >= sourceEv; ++i) {
        sum += static_cast<double>(tauSource[i]) * gridIntensities[i] /
               (static_cast<double>(k) + muVector[i]);
    }
    return static_cast<float>(sum * a * c * geometryFactor);
}

float secondaryIntensity(const LineGroup& enhanced, float tauEnhancedAtLine, float cEnhanced,
                         const LineGroup& exciting, int k, const std::vector<float>& tauExciting,
                         float cExciting, const std::vector<float>& gridEnergies,
                         const std::vector<float>& gridIntensities, float muOwnLine,
                         float muExcitingLine, const std::vector<float>& muVector, float sin1,
                         float sin2, float geometryFactor) {
    std::vector<double> inLogs;
    secondaryInLogs(exciting, gridEnergies, muExcitingLine, muVector, sin1, inLogs);
    return secondaryIntensityFromLogs(enhanced, tauEnhancedAtLine, cEnhanced, exciting, k,
                                      tauExciting, cExciting, gridIntensities, muOwnLine,
                                      muExcitingLine, muVector, inLogs, sin1, sin2, geometryFactor);
}

void secondaryInLogs(const LineGroup& exciting, const std::vector<float>& gridEnergies,
                     float muExcitingLine, const std::vector<float>& muVector, float sin1,
                     std::vector<double>& out) {
    out.clear();
    if (!(muExcitingLine > 0.0f)) return;
    const float excitingEdgeEv = edgeEnergyEv(exciting.element.z, exciting.edgeIndex);
    const double muK = muExcitingLine;
    for (std::size_t i = 0; i < gridEnergies.size() && gridEnergies[i] >= excitingEdgeEv; ++i) {
        const double pIn = muVector[i] / static_cast<double>(sin1) / muK;
        out.push_back(logTerm(pIn));
    }
}

float secondaryIntensityFromLogs(const LineGroup& enhanced, float tauEnhancedAtLine,
                                 float cEnhanced, const LineGroup& exciting, int k,
                                 const std::vector<float>& tauExciting, float cExciting,
                                 const std::vector<float>& gridIntensities, float muOwnLine,
                                 float muExcitingLine, const std::vector<float>& muVector,
                                 const std::vector<double>& inLogs, float sin1, float sin2,
                                 float geometryFactor) {
    if (!(muExcitingLine > 0.0f)) return 0.0f;
    const double enhancedFactor = excitationFactor(enhanced.element.z, enhanced.edgeIndex);
    const double excitingFactor =
        static_cast<double>(exciting.lineFractions[static_cast<std::size_t>(k)]) *
        excitationFactor(exciting.element.z, exciting.edgeIndex);
    const double muK = muExcitingLine;
    const double q = static_cast<double>(sin1) / sin2 * muOwnLine;
    const double lOut = logTerm(static_cast<double>(muOwnLine) / sin2 / muK);
    double sum = 0.0;
    for (std::size_t i = 0; i < inLogs.size(); ++i)
        sum += (inLogs[i] + lOut) * tauExciting[i] * gridIntensities[i] / (q + muVector[i]);
    return static_cast<float>(sum * excitingFactor * enhancedFactor * tauEnhancedAtLine *
                              cEnhanced * cExciting * geometryFactor * 0.5 / muK);
}

}  // namespace assay
