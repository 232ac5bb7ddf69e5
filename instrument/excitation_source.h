#pragma once
// What excites the sample: the X-ray tube, a monochromatic beam (a synchrotron
// beamline or a monochromator), any primary spectrum given as a table, or a
// secondary target that the tube excites.

#include <vector>

#include "atomic/element.h"

namespace assay {

enum class SourceKind { tube = 0, monochromatic = 1, spectrum = 2, secondaryTarget = 3 };

struct ExcitationSource {
    SourceKind kind = SourceKind::tube;
    // monochromatic: the beam's energy, its FWHM (0: one line) and the share of
    // its photons in the third harmonic at 3 E (what a crystal passes with it).
    float energyEv = 0.0f;
    float bandwidthEv = 0.0f;
    float harmonicFraction = 0.0f;
    // spectrum: photons per keV (relative) at increasing energies.
    std::vector<float> spectrumEnergiesEv;
    std::vector<float> spectrumPhotons;
    // secondaryTarget: the thick target the tube excites at 45 degrees in and out.
    Element target;
    // Degree of linear polarisation, 0 to 1, and the detector's azimuth about
    // the beam: 90 degrees puts it in the polarisation plane, where scatter is least.
    float polarisation = 0.0f;
    float detectorAzimuthDeg = 90.0f;
};

}  // namespace assay
