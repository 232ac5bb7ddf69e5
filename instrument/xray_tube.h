#pragma once
// Analytical thick-target model of the X-ray tube: continuum and characteristic
// lines of the anode, with self-absorption in the anode and a beryllium window.
// Both models follow H. Ebel, X-Ray Spectrom. 28 (1999) 255-266.

#include <vector>

#include "atomic/element.h"
#include "atomic/line_group.h"
#include "atomic/xray_edge.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// classic: the model the classic probe has always used (mean ionisation energy
// 1.35 eV per Z in the depth of generation, backscatter growing with the edge
// energy, line absorption at the line's own overvoltage). published: Ebel's
// constants as printed (13.5 eV per Z, backscatter growing with the tube
// voltage, line absorption at the depth where the shell is ionised).
enum class TubeModel { classic = 0, published = 1 };

class XrayTube {
  public:
    // Unconfigured tube: hydrogen anode, no voltage, 90 degree angles, no window.
    XrayTube();
    // A negative takeoffAngleDeg selects a transmission target (X-rays leave through
    // the back of an anode layer targetThicknessUm thick); its magnitude is the angle.
    XrayTube(const Element& anodeElement, float voltageKv, float electronAngleDeg,
             float takeoffAngleDeg, float windowThicknessMm, float targetThicknessUm,
             TubeModel tubeModel = TubeModel::classic);

    float meanGenerationDepth(float energyEv) const;  // g/cm2, for 0 < E < E0
    float absorptionFactor(float energyEv) const;
    // The same for photons generated at the mean depth of `depth` (g/cm2).
    float absorptionFactorAt(float energyEv, float depth) const;
    float continuumIntensity(float energyEv) const;  // 0 at and above E0
    // Appends the anode's edges up to E0 and returns the list's length.
    int anodeEdges(std::vector<XrayEdge>& edges) const;
    // Appends the anode's line groups with lineIntensities set and returns the list's length.
    int characteristicLines(std::vector<LineGroup>& groups) const;

    bool configured = false;
    TubeModel model = TubeModel::classic;
    Element anode;
    float maxEnergyEv = 0.0f;
    float sinElectronAngle = 1.0f;
    float sinTakeoffAngle = 1.0f;
    float windowMassThickness = 0.0f;
    float targetMassThickness = 0.0f;
    XrayXsectTable anodeTable;
    bool transmissionTarget = false;
    Element windowElement;
    XrayXsectTable windowTable;
};

// Degrees to radians as the tube has always converted them (a float constant).
inline constexpr double kDegreesToRadians = static_cast<double>(0.017453292f);

}  // namespace assay
