#pragma once
// The primary spectrum of every kind of source, on the descending grid that the
// line models sum over, and the source's own lines, which the sample scatters.

#include <vector>

#include "atomic/line_group.h"
#include "atomic/xray_edge.h"
#include "instrument/measurement_conditions.h"

namespace assay {

// Photons leaving the source per unit of it, as energies (eV, descending) with
// weights such that sum(weight * g(E)) approximates the integral of the spectrum
// times g; edges get points either side where the source is a continuum. The
// tube's is buildExcitationSpectrum's.
void buildSourceSpectrum(const std::vector<XrayEdge>& edges,
                         const MeasurementConditions& conditions, std::vector<float>& energies,
                         std::vector<float>& weights);

// The lines the source emits, intensities in the grid's units (times each
// line's fraction): the anode's, the monochromatic beam and its harmonic, or
// the secondary target's K lines. A table spectrum has none.
std::vector<LineGroup> sourceLines(const MeasurementConditions& conditions);

// The highest photon energy of a beam (its band's top, or its harmonic) or of a
// table spectrum, in eV; 0 for the other kinds.
float highestSourceEnergyEv(const ExcitationSource& source);

// Whether z's lines come from the source itself (anode, secondary target):
// the sample scatters them, so a spectrum shows them whatever the sample holds.
bool emittedBySource(const MeasurementConditions& conditions, int z);

}  // namespace assay
