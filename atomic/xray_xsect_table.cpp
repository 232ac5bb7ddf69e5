#include "atomic/xray_xsect_table.h"

#include <cmath>
#include <utility>

#include "numeric/interpolation.h"

namespace assay {

XrayXsectTable::XrayXsectTable(const Element& elementToLoad)
    : XrayXsectTable(elementToLoad, AtomicDatabase::shared()) {}

XrayXsectTable::XrayXsectTable(const Element& elementToLoad, const std::string& filePath)
    : XrayXsectTable(elementToLoad, std::make_shared<const AtomicDatabase>(filePath)) {}

XrayXsectTable::XrayXsectTable(const Element& elementToLoad,
                               std::shared_ptr<const AtomicDatabase> database) {
    const AtomicDatabase::ElementXsects& x = database->crossSections(elementToLoad);
    element = elementToLoad;
    scatterPointCount = static_cast<std::int32_t>(x.scatterLnEnergy.size());
    scatterLnEnergy = x.scatterLnEnergy;
    coherentLnXsect = x.coherentLnXsect;
    coherentSecondDeriv = x.coherentSecondDeriv;
    incoherentLnXsect = x.incoherentLnXsect;
    incoherentSecondDeriv = x.incoherentSecondDeriv;
    photoPointCount = static_cast<std::int32_t>(x.photoLnEnergy.size());
    photoLnEnergy = x.photoLnEnergy;
    photoLnXsect = x.photoLnXsect;
    photoSecondDeriv = x.photoSecondDeriv;
    database_ = std::move(database);
}

float XrayXsectTable::photoXsect(float energyEv) const {
    return logSplint(photoLnEnergy, photoLnXsect, photoSecondDeriv, energyEv);
}

namespace {

float edgeFreeXsect(std::span<const float> lnEnergy, std::span<const float> lnXsect,
                    std::span<const float> secondDeriv, float energyEv) {
    if (energyEv <= 0.0f || lnEnergy.empty()) return 0.0f;
    const float u = static_cast<float>(std::log(static_cast<double>(energyEv)));
    return static_cast<float>(
        std::exp(static_cast<double>(Splint(lnEnergy, lnXsect, secondDeriv, u))));
}

}  // namespace

float XrayXsectTable::scatterXsect1(float energyEv) const {
    return edgeFreeXsect(scatterLnEnergy, coherentLnXsect, coherentSecondDeriv, energyEv);
}

float XrayXsectTable::scatterXsect2(float energyEv) const {
    return edgeFreeXsect(scatterLnEnergy, incoherentLnXsect, incoherentSecondDeriv, energyEv);
}

float XrayXsectTable::totalAttenuation(float energyEv) const {
    if (energyEv <= 0.0f) return 0.0f;
    const double sum = static_cast<double>(photoXsect(energyEv)) + scatterXsect2(energyEv) +
                       scatterXsect1(energyEv);
    return static_cast<float>(sum);
}

}  // namespace assay
