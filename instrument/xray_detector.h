#pragma once
// Silicon drift / Si(Li) detector: peak width and detection efficiency.

#include "atomic/element.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// What the crystal counts as detected. classic: every photon that interacts
// (total attenuation), the classic probe's model. photoabsorption: only the
// photoabsorbed ones; a scattered photon leaves with its energy or most of it,
// outside the peak.
enum class EfficiencyModel { classic, photoabsorption };

class XrayDetector {
  public:
    // fwhmRefEv: peak FWHM at 5984 eV. Beryllium window and inactive silicon layer
    // in micrometres, active crystal in millimetres. Window and dead layer
    // attenuate with the total attenuation under either efficiency model.
    XrayDetector(float fwhmRefEv, float windowThicknessUm, float deadLayerUm,
                 float crystalThicknessMm, EfficiencyModel model = EfficiencyModel::classic);

    float fwhmAt(float energyEv) const;      // eV
    float efficiency(float energyEv) const;  // fraction of photons recorded, 0 for E <= 0

    float fwhmRef;
    Element windowElement;
    float windowMassThickness;
    XrayXsectTable windowTable;
    Element crystalElement;
    float deadLayerMassThickness;
    float crystalMassThickness;
    XrayXsectTable crystalTable;
    EfficiencyModel efficiencyModel = EfficiencyModel::classic;
};

}  // namespace assay
