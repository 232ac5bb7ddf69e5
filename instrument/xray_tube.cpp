#include "instrument/xray_tube.h"

#include <cmath>
#include <string>

namespace assay {

XrayTube::XrayTube()
    : anode(std::string("H")),
      sinElectronAngle(static_cast<float>(std::sin(1.5707963146269321))),
      sinTakeoffAngle(static_cast<float>(std::sin(1.5707963146269321))),
      anodeTable(anode),
      windowElement(std::string("Be")),
      windowTable(windowElement) {}

XrayTube::XrayTube(const Element& anodeElement, float voltageKv, float electronAngleDeg,
                   float takeoffAngleDeg, float windowThicknessMm, float targetThicknessUm,
                   TubeModel tubeModel)
    : configured(true),
      model(tubeModel),
      anode(anodeElement),
      maxEnergyEv(voltageKv * 1000.0f),
      sinElectronAngle(static_cast<float>(std::sin(electronAngleDeg * kDegreesToRadians))),
      anodeTable(anode),
      transmissionTarget(takeoffAngleDeg < 0.0f),
      windowElement(std::string("Be")),
      windowTable(windowElement) {
    sinTakeoffAngle = static_cast<float>(std::sin(std::fabs(takeoffAngleDeg) * kDegreesToRadians));
    windowMassThickness =
        static_cast<float>(static_cast<double>(windowElement.density()) * windowThicknessMm * 0.1);
    targetMassThickness =
        static_cast<float>(static_cast<double>(anode.density()) * targetThicknessUm * 0.0001);
}

float XrayTube::meanGenerationDepth(float energyEv) const {
    const double z = static_cast<float>(anode.z);
    const double e0Kev = static_cast<double>(maxEnergyEv) * 0.001;
    const float overvoltage = static_cast<float>(maxEnergyEv / static_cast<double>(energyEv));
    const double lnZ = std::log(z);
    const double m = 0.1382 - 0.9211 / std::sqrt(z);
    const double eta = std::pow(e0Kev, m) *
                       (0.1904 - 0.2236 * lnZ + 0.1292 * lnZ * lnZ - 0.0149 * lnZ * lnZ * lnZ);
    // Mean depth of generation after Ebel (1999): backscatter coefficient eta,
    // maximum depth (A/Z)(7.87e-6 J^0.5 E0^1.5 + 7.35e-7 E0^2) g/cm2 and the depth
    // at overvoltage U. The mean ionisation energy J is printed as 0.0135 Z keV;
    // the classic model has always used a tenth of it.
    const double ionisationKev = (model == TubeModel::published ? 0.0135 : 0.00135) * z;
    const double lnU = std::log(static_cast<double>(overvoltage));
    const double depth = (anode.atomicWeight() / z) *
                         (7.87e-6 * std::sqrt(ionisationKev) * std::pow(e0Kev, 1.5) +
                          static_cast<double>(7.35e-7f) * e0Kev * e0Kev) *
                         (0.49269 - 1.0987 * eta + 0.78557 * eta * eta) * lnU /
                         (0.70256 - 1.09865 * eta + 1.0046 * eta * eta + lnU);
    return static_cast<float>(depth);
}

float XrayTube::absorptionFactor(float energyEv) const {
    return absorptionFactorAt(energyEv, meanGenerationDepth(energyEv));
}

// Generation spread evenly from the surface to twice the mean depth (Ebel
// 1999); a transmission target is seen through its back, targetMassThickness deep.
float XrayTube::absorptionFactorAt(float energyEv, float depth) const {
    const double mu = anodeTable.photoXsect(energyEv);
    const double tau = 2.0 * mu * depth * sinElectronAngle / sinTakeoffAngle;
    const double a = mu * targetMassThickness / sinTakeoffAngle;
    // At tau = 0 (no depth or no absorption) take the limit instead of 0/0.
    if (tau == 0.0) return transmissionTarget ? static_cast<float>(std::exp(-a)) : 1.0f;
    if (!transmissionTarget) return static_cast<float>((1.0 - std::exp(-tau)) / tau);
    if (a <= tau) return static_cast<float>((1.0 - std::exp(-a)) / tau);
    return static_cast<float>((std::exp(tau) - 1.0) * std::exp(-a) / tau);
}

float XrayTube::continuumIntensity(float energyEv) const {
    if (energyEv >= maxEnergyEv || !(energyEv > 0.0f)) return 0.0f;
    const double z = static_cast<float>(anode.z);
    const double e0Kev = static_cast<double>(maxEnergyEv) * 0.001;
    // Continuum after Ebel (1999): 1.35e9 Z (E0/E - 1)^x photons / (s sr mA keV),
    // x = 1.109 - 0.00435 Z + 0.00175 E0 (keV).
    const double exponent = 1.109 - 0.00435 * z + 0.00175 * e0Kev;
    const float shape = static_cast<float>(
        z * std::pow(static_cast<double>(maxEnergyEv) / energyEv - 1.0, exponent));
    return static_cast<float>(1.35e9 * shape * absorptionFactor(energyEv));
}

int XrayTube::anodeEdges(std::vector<XrayEdge>& edges) const {
    std::vector<int> indices;
    availableEdges(indices, anode, maxEnergyEv);
    for (int index : indices) edges.emplace_back(anode, index);
    return static_cast<int>(edges.size());
}

int XrayTube::characteristicLines(std::vector<LineGroup>& groups) const {
    std::vector<XrayEdge> edges;
    anodeEdges(edges);
    const double z = static_cast<float>(anode.z);
    // Lines after Ebel (1999): 6e13 photons / (s sr mA) times the inverse stopping
    // power (z b / Z, b 0.35 for K and 0.25 for L shells; the 0.2 for M shells is
    // the classic model's), backscatter factor, fluorescence yield and absorption.
    // J = 13.5 Z eV here in both models.
    const double ionisationEv = 13.5 * z;
    // Backscatter factor R after Ebel (1999): the published fit (1 - 0.0081517 Z ...)
    // grows with the tube voltage in keV; the classic model rounds its first term and
    // grows it with the edge energy.
    const bool published = model == TubeModel::published;
    const double backscatterBase = 1.0 - (published ? 0.0081517 : 0.008151) * z + 3.613e-5 * z * z;
    for (const XrayEdge& edge : edges) {
        const double edgeEv = edge.edgeEnergy();
        const double u = maxEnergyEv / edgeEv;
        const double lnU = std::log(u);
        const double m = u * lnU + 1.0 - u;
        double weight = 0.0;
        // An edge at or above the electron energy cannot be ionised; its limit is 0.
        if (m > 0.0) {
            const int shell = edge.shell();
            const double b = shell == 0 ? 0.35 : (shell == 1 ? 0.25 : 0.2);
            const double sqrtU = std::sqrt(u);
            const double inverseStopping = (1.0 + 16.05 * std::sqrt(ionisationEv / edgeEv) *
                                                      (sqrtU * lnU + 2.0 * (1.0 - sqrtU)) / m) *
                                           (b * m * edge.capacity() / z);
            const double backscatter =
                backscatterBase + 0.009583 * z * std::exp(-u) +
                (published ? 0.001141 * static_cast<double>(maxEnergyEv) * 0.001
                           : 1.141e-6 * edgeEv);
            weight = edge.fluorescenceYield() * backscatter * inverseStopping *
                     static_cast<double>(6e13f);
        }
        LineGroup group(edge);
        if (group.lineCount == 0) continue;
        // Published: lines come from where the shell is ionised, the depth at the
        // edge's overvoltage (Ebel 1999); classic: at the line's own.
        const float edgeDepth = published ? meanGenerationDepth(edge.edgeEnergy()) : 0.0f;
        for (int j = 0; j < group.lineCount; ++j) {
            const float lineEv = group.lineEnergies[static_cast<std::size_t>(j)];
            const double windowLoss = std::exp(
                -static_cast<double>(windowTable.totalAttenuation(lineEv)) * windowMassThickness);
            const float absorption =
                published ? absorptionFactorAt(lineEv, edgeDepth) : absorptionFactor(lineEv);
            group.lineIntensities[static_cast<std::size_t>(j)] =
                static_cast<float>(absorption * weight * windowLoss);
        }
        groups.push_back(std::move(group));
    }
    return static_cast<int>(groups.size());
}

}  // namespace assay
