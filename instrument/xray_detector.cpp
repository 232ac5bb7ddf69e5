#include "instrument/xray_detector.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "atomic/line_group.h"
#include "atomic/yields.h"
#include "base/physical_constants.h"
#include "base/text_error.h"

namespace assay {

namespace {
constexpr int kBeryllium = 4;
constexpr int kSilicon = 14;
constexpr int kKShell = 0;

// Statistical limit of a semiconductor detector: FWHM = 2 sqrt(2 ln 2) sqrt(F epsilon E)
// (Knoll, Radiation Detection and Measurement, 4th ed., 2010, ch. 11). For silicon the
// mean energy per electron-hole pair epsilon = 3.85 eV and the Fano factor F = 0.115
// (measured values lie close: F = 0.119, epsilon = 3.749 eV at 123 K, Rodrigues et al.,
// arXiv:2004.11499).
constexpr double kSiliconPairEnergyEv = 3.85;
constexpr double kSiliconFano = 0.115;
constexpr double kFanoSlopeEv = kFwhmPerSigma * kFwhmPerSigma * kSiliconPairEnergyEv * kSiliconFano;
constexpr double kClassicReferenceEv = 5984.0;

double fanoFwhm(double noiseFwhmEv, double energyEv) {
    return std::sqrt(noiseFwhmEv * noiseFwhmEv + kFanoSlopeEv * std::max(energyEv, 0.0));
}
}  // namespace

XrayDetector::XrayDetector(float fwhmRefEv, float windowThicknessUm, float deadLayerUm,
                           float crystalThicknessMm, EfficiencyModel model)
    : fwhmRef(fwhmRefEv),
      windowElement(kBeryllium),
      windowMassThickness(windowElement.density() * windowThicknessUm * 0.0001f),
      windowTable(windowElement),
      crystalElement(kSilicon),
      deadLayerMassThickness(crystalElement.density() * deadLayerUm * 0.0001f),
      crystalMassThickness(crystalElement.density() * crystalThicknessMm * 0.1f),
      crystalTable(crystalElement),
      efficiencyModel(model) {}

XrayDetector XrayDetector::withFanoResolution(float fwhmAtMnKaEv, float windowThicknessUm,
                                              float deadLayerUm, float crystalThicknessMm) {
    const double atMn = fwhmAtMnKaEv;
    const double noiseSquared = atMn * atMn - kFanoSlopeEv * kMnKaEv;
    if (!(noiseSquared >= 0.0) || !std::isfinite(noiseSquared)) {
        throw TextError("XrayDetector: FWHM " + std::to_string(fwhmAtMnKaEv) +
                        " eV at Mn K-alpha is below silicon's Fano limit of " +
                        std::to_string(fanoLimitAtMnKaEv()) + " eV");
    }
    const double noise = std::sqrt(noiseSquared);
    // fwhmRef keeps its meaning (the width at 5984 eV) for the peak search and the caches.
    XrayDetector d(static_cast<float>(fanoFwhm(noise, kClassicReferenceEv)), windowThicknessUm,
                   deadLayerUm, crystalThicknessMm);
    d.resolutionLaw = ResolutionLaw::fano;
    d.noiseFwhmEv = static_cast<float>(noise);
    return d;
}

float XrayDetector::fanoLimitAtMnKaEv() { return static_cast<float>(fanoFwhm(0.0, kMnKaEv)); }

float XrayDetector::fwhmAt(float energyEv) const {
    if (resolutionLaw == ResolutionLaw::fano)
        return static_cast<float>(fanoFwhm(noiseFwhmEv, static_cast<double>(energyEv)));
    const double variance = (static_cast<double>(energyEv) - 5984.0f) * static_cast<double>(2.53f) +
                            static_cast<double>(fwhmRef) * fwhmRef;
    return static_cast<float>(std::sqrt(variance));
}

float XrayDetector::efficiency(float energyEv) const {
    const double muWindow = windowTable.totalAttenuation(energyEv);
    const double muSilicon = crystalTable.totalAttenuation(energyEv);
    const double entrance =
        std::exp(-(muWindow * windowMassThickness + muSilicon * deadLayerMassThickness));
    const double muCounted = efficiencyModel == EfficiencyModel::photoabsorption
                                 ? static_cast<double>(crystalTable.photoXsect(energyEv))
                                 : muSilicon;
    return static_cast<float>(entrance * (1.0 - std::exp(-muCounted * crystalMassThickness)));
}

void XrayDetector::enableEscapePeaks() {
    const XrayEdge siliconK(crystalElement, kKShell);
    const LineGroup lines(siliconK);
    // Of the photons absorbed above the K edge, the share (1 - 1/J) ionises the K
    // shell; omega_K of those vacancies emit a K photon; half of those head towards
    // the front face.
    const double kShare = 1.0 - 1.0 / static_cast<double>(jumpRatio(kSilicon, kKShell));
    const double yield = fluorescenceYield(kSilicon, kKShell);
    escapeLineEnergies.clear();
    escapeLineWeights.clear();
    for (int l = 0; l < lines.lineCount; ++l) {
        const auto k = static_cast<std::size_t>(l);
        escapeLineEnergies.push_back(lines.lineEnergies[k]);
        escapeLineWeights.push_back(
            static_cast<float>(0.5 * yield * kShare * static_cast<double>(lines.lineFractions[k])));
    }
    if (escapeLineEnergies.size() > kMaxEscapeLines)
        throw DataFileError("silicon has " + std::to_string(escapeLineEnergies.size()) +
                            " K lines in the atomic tables; escape peaks take at most " +
                            std::to_string(kMaxEscapeLines));
    siliconKEdgeEv = siliconK.edgeEnergy();
    escapePeaks = true;
}

namespace {

// Thick crystal, normal incidence (Reed and Ware, J. Phys. E 5 (1972) 582): a photon
// absorbed at depth x (density mu_E exp(-mu_E x)) emits a line photon that leaves
// through the front face at angle theta with probability exp(-mu_l x / cos theta).
// Over depth and the backward half-sphere this gives
//   1 - (mu_l / mu_E) ln(1 + mu_E / mu_l),
// with mu the photoabsorption of silicon at E and at the line; 0 where either is not positive.
double frontLeaving(double muE, double muLine) {
    if (!(muE > 0.0) || !(muLine > 0.0)) return 0.0;
    const double ratio = muLine / muE;
    return 1.0 - ratio * std::log1p(1.0 / ratio);
}

}  // namespace

float XrayDetector::escapeFraction(float energyEv, int line) const {
    if (line < 0 || line >= escapeLineCount() || !(energyEv > siliconKEdgeEv)) return 0.0f;
    const auto k = static_cast<std::size_t>(line);
    const double leaving = frontLeaving(crystalTable.photoXsect(energyEv),
                                        crystalTable.photoXsect(escapeLineEnergies[k]));
    return static_cast<float>(static_cast<double>(escapeLineWeights[k]) * leaving);
}

void XrayDetector::escapeFractions(float energyEv, std::span<float> out) const {
    std::fill(out.begin(), out.end(), 0.0f);
    if (!(energyEv > siliconKEdgeEv)) return;
    const double muE = crystalTable.photoXsect(energyEv);
    for (std::size_t k = 0; k < out.size() && k < escapeLineEnergies.size(); ++k) {
        const double leaving = frontLeaving(muE, crystalTable.photoXsect(escapeLineEnergies[k]));
        out[k] = static_cast<float>(static_cast<double>(escapeLineWeights[k]) * leaving);
    }
}

}  // namespace assay
