#pragma once
// The analysis engine: one instrument, its caches, and the analyses a host runs
// on spectra measured with it. Inputs are explicit, results are returned as
// data, nothing is printed and nothing is global. One engine serves one thread
// at a time; engines on different threads share only immutable atomic data.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/instrument_settings.h"
#include "engine/outcome.h"
#include "instrument/measurement_conditions.h"
#include "model/line_model.h"
#include "quant/standard_quant.h"
#include "simulation/spectrum_synthesis.h"
#include "spectrum/amount_fit.h"
#include "spectrum/identification.h"
#include "spectrum/peak_fit.h"
#include "spectrum/response_identification.h"

namespace assay {

// A measured spectrum: counts per channel, channel i at offsetEv + i * gainEv.
// Negative counts are analysed as 0.
struct SpectrumView {
    std::span<const float> counts;
    double offsetEv = 0.0;
    double gainEv = 0.0;
    double intensityScale = 0.0;  // modelled line intensity to counts of this spectrum
};

struct IdentifiedElement {
    int z = 0;
    float amount = 0.0f;          // times the pure element's modelled lines
    float significance = 0.0f;    // sigmas the fit worsens by without it
    float detectionLimit = 0.0f;  // amount at 3 sigma of what lies under its main line
    // Per family (K, L, M): fitted over modelled counts, 0 outside the fitted range.
    std::array<float, 3> familyRatio{};
};

struct IdentifyResult {
    std::vector<float> background;
    std::vector<float> fitted;  // background plus the fitted element and instrument lines
    std::vector<PeakRecord> peaks;
    std::vector<IdentifiedElement> elements;  // present
    std::vector<ElementVerdict> possible;     // fitted but failing a test, with the reason
    std::vector<InstrumentTerm> instrument;   // scatter, path gas, escape, pile-up, tails
    std::vector<int> peakElementZ;            // per peak: the element it is attributed to, or 0
    std::vector<int> peakTerm;                // per peak: the instrument term, or -1
    double reducedChiSquare = 0.0;

    // The energy calibration as the strong attributed peaks put it. Equal to the
    // file's when it could not be refined (calibrationNote says why). When it
    // moved by more than kReidentifyChannels, everything above comes from a
    // second identification on the refined calibration (reidentified), and the
    // peak energies are on that calibration.
    double fileOffsetEv = 0.0, fileGainEv = 0.0;
    double refinedOffsetEv = 0.0, refinedGainEv = 0.0;
    double refinedFwhmAtMnKaEv = 0.0;  // only when asked and refined, else 0
    double movedChannels = 0.0;        // largest move over the spectrum's channels
    bool calibrationRefined = false;
    bool reidentified = false;
    int calibrationPeaks = 0;        // peaks the refinement used
    std::string calibrationNote;     // why the file's calibration was kept, else empty
    std::string calibrationWarning;  // a calibration far off or wrong, else empty
};

struct IdentifyOptions {
    bool refineResolution = false;  // also refine the detector's width (reported, not used)
    // Where the lines sit beside the peaks, try a grid of calibrations around
    // the file's (34 further identifications, seconds on a 4096-channel
    // spectrum). Off by default: a host analysing many spectra, a map's pixels
    // or untrusted data should not pay that on every odd spectrum; the warning
    // that the calibration looks wrong comes either way.
    bool searchCalibration = false;
    // Atomic numbers the user knows to be in the sample (weighed as common
    // elements, always fitted) and to be absent (never fitted).
    std::vector<int> expect, exclude;
    // A measured blank on the same instrument (an empty holder, a plastic):
    // counts per channel, channel i at blankOffsetEv + i blankGainEv, and
    // blankScale, this spectrum's live time over the blank's. Its peaks are
    // reported as an instrument line, never as an element. Empty: none.
    std::vector<float> blankCounts;
    double blankOffsetEv = 0.0, blankGainEv = 0.0, blankScale = 1.0;
    // How far (a factor either way, above 1) an element's K, L and M families
    // may leave the modelled ratio to each other; unset: the measured default.
    std::optional<double> familyRatioBound;
    // The spectrum's live and real (clock) time in s, which bound the pile-up
    // by the count rate and the dead time; 0: unknown.
    double liveTimeS = 0.0;
    double realTimeS = 0.0;
};

// A refined calibration this many channels from the file's anywhere in the
// spectrum's range is re-identified on; beyond kFarCalibrationChannels it warns.
inline constexpr double kReidentifyChannels = 0.5;
inline constexpr double kFarCalibrationChannels = 2.0;

// One element of a standard as certified.
struct StandardComponent {
    int z = 0;
    float fraction = 0.0f;     // mass fraction, (0, 1]
    float uncertainty = 0.0f;  // relative uncertainty of the certified value
};

// A calibration coefficient as a host keeps it and hands it back.
struct CoefficientRecord {
    int z = 0;
    float fraction = 0.0f;     // certified mass fraction
    float coefficient = 0.0f;  // measured over modelled intensity; 0 when not identified
    float coefficientRsd = 1.0f;
    float uncertainty = 1.0f;  // combined relative uncertainty of the coefficient
    float lineSum = 0.0f;      // fitted intensity of the element's first shell
};

struct CalibrationResult {
    std::vector<CoefficientRecord> coefficients;  // in the order of the composition
    StandardReport report;
    std::vector<float> background;
    std::vector<float> fitted;
};

struct Analyte {
    int z = 0;
    float oxygenRatio = 0.0f;  // oxygen atoms bound per atom, 0 for none
};

// Relative model uncertainty of a standardless result: the root mean square of
// the standardless errors on alloys whose line intensities come from an
// independent code (fisx with PyMca's Ebel tube; scripts/cross-model-measurements.py,
// 16 elements in three alloys: 6.75 %), rounded up.
inline constexpr float kStandardlessModelUncertainty = 0.07f;

struct AnalyteResult {
    int z = 0;
    float fraction = 0.0f;
    // Relative; counting (amountRsd), calibration spread, model and a 1 % floor in quadrature.
    float totalUncertainty = 0.0f;
    float amount = 0.0f;
    float amountRsd = 0.0f;  // counting statistics, widened by the reduced chi-square above 1
    float lineSum = 0.0f;
    bool identified = false;      // whether identification found the element in the spectrum
    float calibrationRsd = 0.0f;  // spread of the coefficients the calibration averages
    float modelRsd = 0.0f;        // kStandardlessModelUncertainty when standardless, else 0
};

struct QuantifyOptions {
    // Kb/Ka (Lb/La) of analytes at 5 % and above may leave the modelled ratio by
    // this relative amount (0.1: within 10 %); 0 keeps every modelled pattern.
    float lineRatioBound = 0.0f;
    // Calibrated results scaled to a sum of 1 with their oxygen (the classic
    // behaviour); false leaves them absolute, for samples with unmeasured
    // components (light elements, water). Standardless results are always scaled.
    bool normalise = true;
    // What the identification quantify runs (when given no background) knows of
    // the sample and the instrument: expected and excluded elements, a blank.
    IdentifyOptions identification;
    // The caller's identification of this very spectrum: its background and
    // elements are taken instead of identifying again. Null: identify.
    const IdentifyResult* identified = nullptr;
    // Mass fractions to start the matrix iterations from, one per analyte (a
    // map's previous pixel); empty: the usual start. They stop at the same
    // tolerance (1e-5 of mass fraction), so the result agrees with the usual
    // start's within it, in fewer iterations when the start is near.
    std::span<const float> start;
};

struct QuantifyResult {
    std::vector<AnalyteResult> analytes;
    std::vector<float> background;
    std::vector<float> fitted;
    int iterations = 0;
    float reducedChiSquare = 0.0f;   // of the final amount fit
    bool analytesLookedFor = false;  // identification ran, so `identified` means something
};

// A layer of a sample, as the caller describes it; stacks list layers from the
// surface down.
struct LayerDescription {
    enum class Thickness { given, unknown, infinite };
    // Known mass fractions (summing to 1 within 2 %), or the elements whose
    // fractions are unknown; one of the two.
    std::vector<StandardComponent> composition;
    std::vector<int> analytes;
    // Oxygen atoms bound per analyte atom (SiO2: 2), one per analyte, or empty:
    // none. The bound oxygen counts in the layer's mass and matrix.
    std::vector<float> oxygenRatios;
    double densityGCm3 = 0.0;
    Thickness thickness = Thickness::given;
    double thicknessUm = 0.0;  // when given
};

struct LayerAnalyteResult {
    int z = 0;
    bool unknown = false;  // solved; else as given
    double fraction = 0.0;
    double fractionUncertainty = 0.0;  // one standard deviation, absolute
    double arealDensityUgCm2 = 0.0;    // 0 in an infinite layer
    double arealDensityUncertaintyUgCm2 = 0.0;
};

// A line the layer gives nearly as strongly (99 %) as an infinitely thick one:
// it tells little of the thickness beyond its information depth.
struct SaturatedLine {
    int z = 0;
    double informationDepthUm = 0.0;
};

struct LayerResult {
    bool infinite = false;
    bool thicknessSolved = false;
    double densityGCm3 = 0.0;
    double thicknessUm = 0.0;  // 0 when infinite
    double thicknessUncertaintyUm = 0.0;
    double arealDensityUgCm2 = 0.0;
    double arealDensityUncertaintyUgCm2 = 0.0;
    std::vector<LayerAnalyteResult> analytes;
    std::vector<SaturatedLine> saturated;
};

struct LayersResult {
    std::vector<LayerResult> layers;
    std::vector<int> measured;  // the stack's elements with lines in the spectrum
    std::vector<float> background;
    std::vector<float> fitted;
    float reducedChiSquare = 0.0f;  // of the spectrum fit
    // Chi-square per degree of freedom of the measured elements' intensities
    // against the stack's (0 with as many unknowns as elements).
    double misfit = 0.0;
    int iterations = 0;
    bool standardless = true;
    // Elements whose intensity the stack misses by over 3 sigma (a line the
    // model or the spectrum gets wrong); they were given less weight.
    std::vector<int> disagreeing;
};

// Where the fit of a fixed element set takes its background from.
enum class FitBackground {
    given,      // the caller's, channel by channel (a map's scaled mean background)
    estimated,  // the peak-clipping estimate identification makes of the spectrum
};

// Amounts of a fixed element set in one spectrum: no identification, no matrix
// iterations. Kept and refilled by the caller, so that pixel after pixel reuses
// its storage.
struct FitResult {
    std::vector<int> z;
    std::vector<float> amounts;        // times the pure element's modelled lines
    std::vector<float> uncertainties;  // one standard deviation of each amount, same unit
    // Sum of (measured - fitted)^2 / max(fitted, 1) over the channels from the
    // lowest energy to the tube voltage where the fit is above 0, over their
    // number less the element count (0 when that is not above 0).
    double reducedChiSquare = 0.0;
    std::vector<float> background;
    std::vector<float> fitted;  // background plus the fitted lines
};

// One characteristic line of an element as an instrument sees it.
struct ElementLine {
    std::string name;  // IUPAC, "K-L3"
    char family = 'K';  // K, L or M: the shell of the vacancy it fills
    double energyEv = 0.0;
    // Its modelled counts in the pure element's spectrum (excitation, fluorescence
    // yield, line fraction, detection) over those of the element's strongest line.
    double relative = 0.0;
};

class Engine {
  public:
    explicit Engine(MeasurementConditions conditions);
    static Outcome<Engine> create(const InstrumentSettings& settings);

    const MeasurementConditions& conditions() const { return conditions_; }

    Outcome<IdentifyResult> identify(const SpectrumView& spectrum,
                                     const IdentifyOptions& options = {});

    // Measures one coefficient per identified element of the standard; elements
    // not identified count as matrix and get coefficient 0.
    Outcome<CalibrationResult> calibrate(const SpectrumView& spectrum,
                                         std::span<const StandardComponent> composition);

    // Mass fractions of the analytes, calibrated with `coefficients` (kept from
    // calibrations; empty: standardless). Without a background, identification
    // supplies it (and tells which analytes were found). Oxygen ratios bind
    // oxygen by atoms: H * w * 15.999 / A per analyte.
    Outcome<QuantifyResult> quantify(const SpectrumView& spectrum,
                                     std::span<const Analyte> analytes,
                                     std::span<const CoefficientRecord> coefficients,
                                     std::span<const float> background = {},
                                     const QuantifyOptions& options = {});

    // Thicknesses and unknown compositions of a stack of layers (from the surface
    // down), calibrated with `coefficients` as quantify is (empty: the instrument's
    // intensity scale alone). Each element with lines in the spectrum gives one
    // equation; there must be at least as many as unknowns.
    Outcome<LayersResult> quantifyLayers(const SpectrumView& spectrum,
                                         std::span<const LayerDescription> stack,
                                         std::span<const CoefficientRecord> coefficients,
                                         std::span<const float> background = {},
                                         const QuantifyOptions& options = {});

    // Measures one coefficient per element of a layered standard, every layer's
    // composition and thickness given: its fitted over its modelled intensity
    // (0 for an element with no line in the spectrum). `uncertainty` is the
    // relative uncertainty of the certified stack, for every element.
    Outcome<CalibrationResult> calibrateLayers(const SpectrumView& spectrum,
                                               std::span<const LayerDescription> stack,
                                               float uncertainty = 0.0f,
                                               const QuantifyOptions& options = {});

    // Fits the elements' pure-element line responses to the spectrum over the
    // background `method` gives (`background` holds the counts per channel for
    // FitBackground::given and is empty otherwise). The responses stay cached
    // while the elements and the channel grid stay, so a map's pixels are fitted
    // without redrawing a line. Fills `result` (unspecified on error).
    Outcome<void> fit(const SpectrumView& spectrum, std::span<const int> elements,
                      FitBackground method, std::span<const float> background, FitResult& result);

    // fit for a map's pixels, the same numbers with the least work per pixel:
    // prepareFit checks the element set and draws its responses on
    // the grid once; fitPrepared then takes counts on that grid that are finite
    // and not negative, not all 0, and a finite given background (the caller
    // checked them) and fills amounts, uncertainties and reducedChiSquare only.
    Outcome<void> prepareFit(std::span<const int> elements, std::size_t channels,
                             double offsetEv, double gainEv);
    Outcome<void> fitPrepared(const SpectrumView& spectrum, std::span<const float> background,
                              FitResult& result);

    // Element z's lines this instrument excites, strongest first (for markers,
    // candidate lines at an energy, and displays); empty when none is excited.
    Outcome<std::vector<ElementLine>> elementLines(int z);

    // The spectrum of a flat, thick sample of the composition under this instrument.
    Outcome<SynthesizedSpectrum> simulate(std::span<const StandardComponent> composition,
                                          const SynthesisSettings& settings);
    // The spectrum of a stack of layers, every composition and thickness given
    // (settings.layers is set from the stack).
    Outcome<SynthesizedSpectrum> simulate(std::span<const LayerDescription> stack,
                                          const SynthesisSettings& settings);

  private:
    MeasurementConditions conditions_;
    CandidateCache candidates_;
    LineModelCache lineModels_;
    ResponseWorkspace responseWork_;
    // The last element set's responses and the fit's scratch (one map at a time).
    struct FitCache {
        bool valid = false;
        LineShapes shapes;
        ElementResponses responses;
        ResponseFitWorkspace work;
        std::vector<float> counts;  // the spectrum with negative and non-finite counts as 0
        std::vector<float> lines;
        std::vector<float> fitted;  // a pixel's, when the caller keeps none
        std::vector<float> variances;
    };
    FitCache fitCache_;
    // Line shapes kept from pixel to pixel by quantify.
    CachedAmountFit quantFit_;

    std::optional<EngineError> backgroundFor(const SpectrumView& s,
                                             std::span<const float> background,
                                             const QuantifyOptions& options,
                                             std::vector<float>& out, std::vector<int>& identified,
                                             bool& lookedFor);
    Outcome<void> refreshFitResponses(std::span<const int> elements, std::size_t channels,
                                      double offsetEv, double gainEv);
    Outcome<void> fitResponsesTo(const SpectrumView& s, std::span<const float> counts,
                                 std::span<const float> background, std::span<float> fitted,
                                 FitResult& result);
};

// A standard's coefficients all measure the same instrument factor where the
// model is right. One further than this (relative) from the median of the
// identified coefficients, and by more than three of its own rsd, points at a
// line overlap, a wrong certified value or a gap in the model. Needs three
// identified coefficients; returns one flag per coefficient.
inline constexpr double kPeerDeviation = 0.25;
std::vector<bool> farFromPeers(std::span<const CoefficientRecord> coefficients);

// The message of a classic return code (-201, -1000 - Z, ...) as an EngineError.
EngineError errorFromCode(int code);

}  // namespace assay
