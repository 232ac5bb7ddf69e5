#include "instrument/probe_window.h"

#include <cmath>
#include <span>

namespace assay {

namespace {

struct Component {
    int z;
    float massFraction;
};

constexpr Component kBoronCarbide[] = {{5, 0.7826f}, {6, 0.2174f}};
constexpr Component kPolymer[] = {{1, 0.1f}, {6, 0.7f}, {8, 0.2f}};
constexpr float kBoronCarbideGPerCm2PerUm = 0.0003f;
constexpr float kPolymerGPerCm2PerUm = 0.00012f;

}  // namespace

ProbeWindow::ProbeWindow(int kind, float thicknessUm) {
    if (!(thicknessUm > 0.0f)) return;
    const bool boronCarbide = kind == 0;
    const std::span<const Component> components = boronCarbide
                                                      ? std::span<const Component>(kBoronCarbide)
                                                      : std::span<const Component>(kPolymer);
    for (const Component& c : components) {
        elements.emplace_back(c.z);
        massFractions.push_back(c.massFraction);
    }
    massThickness = thicknessUm * (boronCarbide ? kBoronCarbideGPerCm2PerUm : kPolymerGPerCm2PerUm);
    for (const Element& e : elements) tables.emplace_back(e);
}

float ProbeWindow::transmission(float energyEv, float pathFactor) const {
    if (massThickness <= 0.0f || elements.empty()) return 1.0f;
    float mu = 0.0f;
    for (std::size_t k = 0; k < tables.size(); ++k) {
        mu += massFractions[k] * tables[k].totalAttenuation(energyEv);
    }
    return static_cast<float>(std::exp(-static_cast<double>(mu) * pathFactor * massThickness));
}

void applyFilter(const std::vector<float>& energies, std::vector<float>& weights, bool hasFilter,
                 const Element& filterElement, float filterThicknessUm) {
    if (!hasFilter) return;
    const XrayXsectTable table(filterElement);
    const double massThickness = filterElement.density() * filterThicknessUm * 0.0001f;
    for (std::size_t i = 0; i < weights.size() && i < energies.size(); ++i) {
        weights[i] = static_cast<float>(
            weights[i] *
            std::exp(-static_cast<double>(table.totalAttenuation(energies[i])) * massThickness));
    }
}

}  // namespace assay
