#pragma once
// An optic in the primary beam (polycapillary lens, monochromating or
// collimating optic): the fraction of the tube's photons it passes to the
// sample, as a table against energy.

#include <vector>

namespace assay {

// Transmission (0..1) at increasing energies in eV: linear between the points,
// the nearest end value outside them. Empty: no optic, everything passes.
struct OpticTransmission {
    std::vector<float> energiesEv;
    std::vector<float> transmission;

    bool empty() const { return energiesEv.empty(); }
    float at(float energyEv) const;
};

}  // namespace assay
