#pragma once
// The instrument and geometry that condQuant sets and every analysis reads.

#include "atomic/element.h"
#include "instrument/excitation_source.h"
#include "instrument/optic_transmission.h"
#include "instrument/path_medium.h"
#include "instrument/probe_window.h"
#include "instrument/xray_detector.h"
#include "instrument/xray_tube.h"

namespace assay {

struct MeasurementConditions {
    XrayTube tube;  // unconfigured until the first condQuant
    bool hasFilter = false;
    Element filterElement;
    float filterThicknessUm = 0.0f;
    float incidenceAngleDeg = 0.0f;
    float exitAngleDeg = 0.0f;
    float solidAngleSr = 0.0f;
    PathMedium medium;
    ProbeWindow window;
    XrayDetector detector{280.0f, 25.0f, 1.0f, 0.1f};
    float minEnergyEv = 0.0f;
    OpticTransmission optic;  // in the primary beam after the filter; empty: none
    // The excitation grid's largest step as a fraction of its energy; 0: only
    // where the tube's spectrum asks for points (the classic probe's grid).
    float gridStepFraction = 0.0f;
    // Another source than the tube: the tube is then unconfigured but for its
    // maxEnergyEv, the highest energy reaching the sample (a secondary target
    // keeps its tube, which excites the target).
    ExcitationSource source;
    // A shell's photoabsorption (jump ratios) split between its L or M subshells
    // by their own cross sections at each energy (Kissel's, through xraylib's
    // CS_Photo_Partial): jump ratios hold only near the edges (Mo at 16 keV: L1
    // takes half the L shell's absorptions, not 15 %).
    bool subshellCrossSections = false;
};

// The top of the analysed energy range: the tube voltage, or above a beam (or a
// table's last energy) by five detector widths, so that its scatter peak lies
// whole inside.
inline float analysedTopEv(const MeasurementConditions& c) {
    if (c.source.kind == SourceKind::tube || c.source.kind == SourceKind::secondaryTarget)
        return c.tube.maxEnergyEv;
    return c.tube.maxEnergyEv + 5.0f * c.detector.fwhmAt(c.tube.maxEnergyEv);
}

}  // namespace assay
