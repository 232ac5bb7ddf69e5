#pragma once
// The tube's emitted spectrum as a list of photon energies with weights, such
// that sum(weight * g(E)) approximates the integral of the spectrum times g.

#include <vector>

#include "atomic/xray_edge.h"
#include "instrument/xray_tube.h"

namespace assay {

// Continuum on an adaptive grid (points 0.5 eV either side of every edge of the
// anode and of `edges` in [max(minEnergyEv, 100), E0], refined until the
// trapezoid rule settles; the part the tube window absorbs is cut), then each
// anode line as a point of its own. energies run from high to low (eV); a
// continuum weight is intensity times the keV the point stands for. An
// unconfigured tube gives no continuum.
// stepFraction above 0: no two neighbouring points further apart than that
// fraction of the higher one's energy (an accurate sum whatever the edges).
void buildExcitationSpectrum(const std::vector<XrayEdge>& edges, const XrayTube& tube,
                             float minEnergyEv, std::vector<float>& energies,
                             std::vector<float>& weights, float stepFraction = 0.0f);

}  // namespace assay
