#pragma once
// An instrument described by named values with their units: tube, primary
// filter, geometry, beam path, window in front of the sample, detector and the
// lowest energy analysed. The engine builds its measurement conditions from it.

#include <optional>
#include <vector>

#include "base/physical_constants.h"
#include "engine/outcome.h"
#include "instrument/measurement_conditions.h"

namespace assay {

enum class PathGas { vacuum = 0, helium = 2, co2Light = 3, co2Dense = 4, air = 5 };
enum class WindowMaterial { boronCarbide = 1, polymer = 2 };

struct TubeSettings {
    int anodeZ = 47;
    float voltageKv = 30.0f;
    float electronAngleDeg = 70.0f;  // electron beam to anode surface
    float takeoffAngleDeg = 20.0f;   // emitted beam to anode surface
    float beWindowMm = 0.125f;
};

// How the tube's spectrum is computed. classic: the classic probe's tube, a
// transmission target 0.1 um thick unless targetThicknessUm says otherwise.
// published: Ebel's model as printed, a reflection (side-window) target unless
// targetThicknessUm is given.
struct TubeModelSettings {
    TubeModel model = TubeModel::classic;
    std::optional<float> targetThicknessUm;  // transmission target: anode layer, um
};

struct FilterSettings {
    int elementZ = 0;  // 0: no filter
    float thicknessUm = 0.0f;
};

struct GeometrySettings {
    float incidenceAngleDeg = 45.0f;  // primary beam to sample surface
    float exitAngleDeg = 45.0f;       // sample surface to detector
    float solidAngleSr = 0.01f;
    // The detector's azimuth about a polarised beam: 90 puts it in the
    // polarisation plane, where scatter is least.
    float detectorAzimuthDeg = 90.0f;
};

// What excites the sample (see ExcitationSource). The tube's values describe
// the tube of a tube or secondary-target source and are unused otherwise.
struct SourceSettings {
    SourceKind kind = SourceKind::tube;
    float energyKev = 0.0f;         // monochromatic: the beam's energy; 0: not given
    float bandwidthEv = 0.0f;       // its FWHM; 0: one line
    float harmonicFraction = 0.0f;  // photons at 3 E per photon of the beam
    int targetZ = 0;                // secondary target; 0: none given
    float polarisation = 0.0f;      // degree of linear polarisation, 0 to 1
    // spectrum: photons per keV (relative) at increasing energies in eV.
    std::vector<float> spectrumEnergiesEv;
    std::vector<float> spectrumPhotons;
};

struct PathSettings {
    PathGas gas = PathGas::air;
    float tubeToSampleCm = 1.0f;
    float sampleToDetectorCm = 1.0f;
};

struct WindowSettings {
    WindowMaterial material = WindowMaterial::polymer;
    float thicknessUm = 4.0f;  // 0: no window
};

// The silicon detector. Without a resolution it is the classic probe's
// detector: 250 eV FWHM at 5984 eV, widening by the classic law, no escape
// peaks. With one, the width follows silicon's Fano law through that value and
// the peak shapes carry silicon escape peaks unless escapePeaks says otherwise.
struct DetectorSettings {
    std::optional<float> fwhmAtMnKaEv;  // FWHM at Mn K-alpha (5895 eV), eV
    float beWindowUm = 12.5f;
    float deadLayerUm = 0.1f;
    float thicknessMm = 0.5f;
    EfficiencyModel efficiency = EfficiencyModel::classic;
    std::optional<bool> escapePeaks;  // unset: on exactly when fwhmAtMnKaEv is given
};

// An optic in the primary beam: its transmission (0 to 1) at increasing
// energies in eV, at least 2 points; linear between them, the end values
// beyond them. Empty: no optic.
struct OpticSettings {
    std::vector<float> energiesEv;
    std::vector<float> transmission;
};

struct InstrumentSettings {
    SourceSettings source;
    TubeSettings tube;
    TubeModelSettings tubeModel;
    FilterSettings filter;
    GeometrySettings geometry;
    PathSettings path;
    WindowSettings window;
    DetectorSettings detector;
    OpticSettings optic;
    float minEnergyEv = 1000.0f;  // lines below this energy are not analysed
};

// The resolution the classic probe's detector is built with, and the energy it is given at.
inline constexpr float kClassicFwhmRefEv = 250.0f;

// Checks every value (range, finiteness, physically possible) and builds the
// conditions. The error names the value and its unit.
Outcome<MeasurementConditions> buildConditions(const InstrumentSettings& settings);

}  // namespace assay
