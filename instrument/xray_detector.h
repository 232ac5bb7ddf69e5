#pragma once
// Silicon drift / Si(Li) detector: peak width and detection efficiency.

#include "atomic/element.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

class XrayDetector {
  public:
    // fwhmRefEv: peak FWHM at 5984 eV. Beryllium window and inactive silicon layer
    // in micrometres, active crystal in millimetres.
    XrayDetector(float fwhmRefEv, float windowThicknessUm, float deadLayerUm,
                 float crystalThicknessMm);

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
};

}  // namespace assay
