#pragma once
// Silicon drift / Si(Li) detector: peak width and detection efficiency.

#include <span>
#include <vector>

#include "atomic/element.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// What the crystal counts as detected. classic: every photon that interacts
// (total attenuation), the classic probe's model. photoabsorption: only the
// photoabsorbed ones; a scattered photon leaves with its energy or most of it,
// outside the peak.
enum class EfficiencyModel { classic, photoabsorption };

// How the peak width grows with energy.
enum class ResolutionLaw {
    classic,  // FWHM^2 = (E - 5984 eV) * 2.53 eV + fwhmRef^2, the classic probe's law
    fano,     // FWHM^2 = noise^2 + (2.3548)^2 * epsilon * F * E, silicon's charge statistics
};

class XrayDetector {
  public:
    // fwhmRefEv: peak FWHM at 5984 eV. Beryllium window and inactive silicon layer
    // in micrometres, active crystal in millimetres. Window and dead layer
    // attenuate with the total attenuation under either efficiency model.
    XrayDetector(float fwhmRefEv, float windowThicknessUm, float deadLayerUm,
                 float crystalThicknessMm, EfficiencyModel model = EfficiencyModel::classic);

    // A detector whose width follows silicon's Fano law, with the electronic noise
    // set so that the FWHM at Mn K-alpha (5895 eV) is fwhmAtMnKaEv. Throws
    // TextError when fwhmAtMnKaEv is below the Fano limit there (fanoLimitAtMnKaEv()).
    static XrayDetector withFanoResolution(float fwhmAtMnKaEv, float windowThicknessUm,
                                           float deadLayerUm, float crystalThicknessMm);
    // The FWHM of a noiseless silicon detector at Mn K-alpha, about 120 eV.
    static float fanoLimitAtMnKaEv();

    float fwhmAt(float energyEv) const;      // eV
    float efficiency(float energyEv) const;  // fraction of photons recorded, 0 for E <= 0

    // Turns on the silicon escape peaks: reads silicon's K lines, fluorescence
    // yield and K jump ratio from the atomic tables. Throws DataFileError.
    void enableEscapePeaks();
    // Number of silicon K lines that may escape (0 until enableEscapePeaks), at
    // most kMaxEscapeLines (silicon has a handful).
    static constexpr std::size_t kMaxEscapeLines = 16;
    int escapeLineCount() const { return static_cast<int>(escapeLineEnergies.size()); }
    // Fraction of the photons of energyEv absorbed in the crystal that leave
    // through its front face as silicon K line `line` (0..escapeLineCount()-1),
    // recording energyEv - escapeLineEnergies[line]; 0 at or below the silicon K
    // edge and for a line index out of range.
    float escapeFraction(float energyEv, int line) const;
    // escapeFraction for every line at once (out: escapeLineCount() values);
    // the crystal's absorption at energyEv is looked up once.
    void escapeFractions(float energyEv, std::span<float> out) const;

    float fwhmRef;
    Element windowElement;
    float windowMassThickness;
    XrayXsectTable windowTable;
    Element crystalElement;
    float deadLayerMassThickness;
    float crystalMassThickness;
    XrayXsectTable crystalTable;
    EfficiencyModel efficiencyModel = EfficiencyModel::classic;

    ResolutionLaw resolutionLaw = ResolutionLaw::classic;
    float noiseFwhmEv = 0.0f;  // electronic noise as a FWHM (fano law only)

    // Whether peak shapes carry silicon escape peaks; off for the classic probe.
    bool escapePeaks = false;
    float siliconKEdgeEv = 0.0f;
    std::vector<float> escapeLineEnergies;  // silicon K lines, eV
    // 1/2 * omega_K * (1 - 1/J_K) * the line's share of the K emission.
    std::vector<float> escapeLineWeights;
};

}  // namespace assay
