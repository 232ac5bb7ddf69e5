#include "instrument/xray_detector.h"

#include <cmath>

namespace assay {

namespace {
constexpr int kBeryllium = 4;
constexpr int kSilicon = 14;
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

float XrayDetector::fwhmAt(float energyEv) const {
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

}  // namespace assay
