#include "instrument/path_medium.h"

#include <cmath>
#include <span>

namespace assay {

namespace {

struct Component {
    int z;
    float massFraction;
};

constexpr float kCarbonDioxideMixLowDensity = 0.0002f;
constexpr float kStandardGasDensity = 0.00122f;
constexpr float kMolesPerCm3AtStp = 0.00004461498f;  // one mole per 22 414 cm3

}  // namespace

PathMedium::PathMedium(float primaryCm, float secondaryCm, int kind)
    : primaryPathCm(primaryCm), secondaryPathCm(secondaryCm) {
    if (kind == 0 || (primaryCm <= 0.0f && secondaryCm <= 0.0f)) return;
    static constexpr Component kHelium[] = {{2, 1.0f}};
    static constexpr Component kCarbonDioxideMix[] = {
        {6, 0.265f}, {7, 0.017f}, {8, 0.707f}, {18, 0.011f}};
    static constexpr Component kAir[] = {{7, 0.758f}, {8, 0.232f}, {18, 0.01f}};
    std::span<const Component> components;
    switch (kind) {
        case 1:
            components = kHelium;
            density = Element(2).atomicWeight() * kMolesPerCm3AtStp;
            break;
        case 2:
            components = kCarbonDioxideMix;
            density = kCarbonDioxideMixLowDensity;
            break;
        case 3:
            components = kCarbonDioxideMix;
            density = kStandardGasDensity;
            break;
        case 4:
            components = kAir;
            density = kStandardGasDensity;
            break;
        default:
            return;
    }
    for (const Component& c : components) {
        elements.emplace_back(c.z);
        massFractions.push_back(c.massFraction);
    }
    for (const Element& e : elements) tables.emplace_back(e);
}

float PathMedium::transmission(float energyEv, float pathCm) const {
    if (density <= 0.0f || elements.empty() || pathCm <= 0.0f) return 1.0f;
    float mu = 0.0f;
    for (std::size_t k = 0; k < tables.size(); ++k) {
        mu += massFractions[k] * tables[k].totalAttenuation(energyEv);
    }
    return static_cast<float>(std::exp(-static_cast<double>(mu) * pathCm * density));
}

float PathMedium::primaryTransmission(float energyEv) const {
    return transmission(energyEv, primaryPathCm);
}

float PathMedium::secondaryTransmission(float energyEv) const {
    return transmission(energyEv, secondaryPathCm);
}

}  // namespace assay
