#pragma once
// Thicknesses and compositions of a stack of layers from one spectrum. The
// unknowns (a layer's mass thickness; an unknown layer's analyte amounts) are
// fitted by Levenberg-Marquardt so that each measured element's modelled
// intensity, times its calibration, meets the intensity the spectrum fit
// gives it; the spectrum is then fitted again with the new line shapes, until
// the unknowns settle.

#include <cstddef>
#include <span>
#include <vector>

#include "instrument/xray_detector.h"
#include "model/line_model.h"
#include "quant/layered_intensities.h"

namespace assay {

struct StackLayer {
    std::vector<double> fractions;      // known mass fraction per model element
    std::vector<std::size_t> analytes;  // model elements whose fractions are unknown
    // Per model element: oxygen mass bound per unit mass of the analyte (0: none),
    // and the model element of oxygen (when any is bound).
    std::vector<double> oxygenPerMass;
    std::size_t oxygen = 0;
    double massThicknessGCm2 = 0.0;     // given (unless unknown); infinite for a substrate
    bool thicknessUnknown = false;
};

struct LayeredMeasurement {
    std::span<const float> net;
    std::span<const float> background;
    double offsetEv = 0.0;
    double gainEv = 0.0;
    double intensityScale = 1.0;
    double lowestEv = 0.0;              // lines below are not counted as measured
    std::size_t measured = 0;           // model elements [0, measured) have lines in the spectrum
    std::vector<double> calibration;    // factor per measured element
    std::vector<double> calibrationSpread;  // relative, per measured element
    double modelRsd = 0.0;              // relative model uncertainty of every intensity
};

struct SolvedLayer {
    double massThicknessGCm2 = 0.0;
    double massThicknessSigma = 0.0;
    std::vector<double> fractions;       // per model element
    std::vector<double> fractionSigmas;  // per model element, 0 where known
    std::vector<double> arealSigmas;     // g/cm2, per model element, 0 where known
    struct Saturation {
        std::size_t element = 0;
        double depthGCm2 = 0.0;  // mass thickness that gives 99 % of the infinite layer's lines
    };
    std::vector<Saturation> saturated;
};

struct LayeredResult {
    std::vector<SolvedLayer> layers;
    std::vector<float> amounts;    // per measured element: fitted over modelled intensity
    std::vector<float> amountRsd;  // counting statistics
    std::vector<float> fitted;     // fitted lines (no background)
    double reducedChiSquare = 0.0;  // of the spectrum fit
    double misfit = 0.0;            // chi-square per degree of freedom of the intensity equations
    int iterations = 0;             // spectrum fits
    // Measured elements whose intensity the solution misses by over 3 sigma,
    // given less weight for it.
    std::vector<std::size_t> disagreeing;
};

// The spectrum fit of a stack known in full (a layered standard): per measured
// element its fitted over modelled intensity and that amount's variance, the
// fitted lines, and the stack's line groups (scaled). Throws Failure
// (analysisFailed) when the fit fails.
struct StackFit {
    std::vector<float> amounts, variances, fitted;
    std::vector<LineGroup> groups;
    float chiSquare = 0.0f;
};
StackFit fitKnownStack(const LineModel& model, const XrayDetector& detector,
                       const std::vector<SampleLayer>& stack, const LayeredMeasurement& in);

// Throws Failure (analysisFailed) when the spectrum fit fails or the unknowns
// cannot be determined.
LayeredResult solveLayers(const LineModel& model, const XrayDetector& detector,
                          const std::vector<StackLayer>& stack, const LayeredMeasurement& in);

}  // namespace assay
