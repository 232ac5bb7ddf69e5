#include "spectrum/calibration_refinement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/physical_constants.h"
#include "numeric/least_squares.h"

namespace assay {

namespace {

// A strong peak fixes its position to this share of a channel by counting alone.
constexpr double kStrongPeakChannels = 0.2;
// Measured and modelled peaks differ beyond counting: on the measured pure
// metals K-beta sits 3 to 5 eV below its model where K-alpha agrees within 1 eV.
// This floor (eV) keeps the strongest peaks from owning the fit alone.
constexpr double kPositionFloorEv = 4.0;
// A measured peak this much wider or narrower than its model is a blend of
// terms, or not the modelled line.
constexpr double kWidthRatioBound = 1.3;
// A pair further than this from the fit, in its own sigmas and at least half a
// channel, was attributed to the wrong line and leaves the fit.
constexpr double kOutlierSigmas = 5.0;
constexpr int kIterations = 20;
constexpr double kGainLeverChannels = 1.0;

// Counts of a peak record: its intensity is half the Gaussian area (peak_fit.h).
double countsOf(const PeakRecord& p) { return 2.0 * static_cast<double>(p.intensity); }

// Statistical standard deviation of a Gaussian's centre and of its FWHM from N
// counts: sigma / sqrt(N) and FWHM / sqrt(2 N), the errors of a sample's mean
// and standard deviation (Bevington & Robinson 2003, Data Reduction and Error
// Analysis, ch. 4 and 5). The background beneath is left out: strong peaks only.
double positionSigmaEv(const PeakRecord& p) {
    return static_cast<double>(p.fwhm) / kFwhmPerSigma / std::sqrt(countsOf(p));
}
double widthSigmaEv(const PeakRecord& p) {
    return static_cast<double>(p.fwhm) / std::sqrt(2.0 * countsOf(p));
}

// Wide enough apart to count separately: the number of clusters of the used
// pairs' modelled positions.
int separatedCount(std::span<const PeakPair> pairs, std::span<const unsigned char> use,
                   const XrayDetector& detector) {
    std::vector<double> lines;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (use[i]) lines.push_back(pairs[i].model.energy);
    std::sort(lines.begin(), lines.end());
    int count = 0;
    double last = -INFINITY;
    for (double e : lines) {
        if (e - last >= kSeparationFwhms * detector.fwhmAt(static_cast<float>(std::max(e, 1.0)))) {
            ++count;
            last = e;
        }
    }
    return count;
}

}  // namespace

std::vector<PeakPair> calibrationPairs(const IdentificationRun& id, double gainEv) {
    std::vector<PeakPair> pairs;
    for (std::size_t p = 0; p < id.peaks.size() && p < id.peakModel.size(); ++p) {
        const PeakRecord& measured = id.peaks[p];
        const PeakRecord& model = id.peakModel[p];
        if (!atSharpLine(id, p) || !(model.intensity > 0.0f) || !(model.fwhm > 0.0f) ||
            !(measured.intensity > 0.0f) || !(measured.fwhm > 0.0f))
            continue;
        const double ratio = static_cast<double>(measured.fwhm) / model.fwhm;
        if (ratio > kWidthRatioBound || ratio < 1.0 / kWidthRatioBound) continue;
        if (!pinsItsPosition(measured, gainEv)) continue;
        pairs.push_back({measured, model});
    }
    return pairs;
}

bool atSharpLine(const IdentificationRun& id, std::size_t p) {
    if (p < id.peakElementZ.size() && id.peakElementZ[p] > 0) return true;
    if (p >= id.peakTerm.size() || id.peakTerm[p] < 0) return false;
    const auto t = static_cast<std::size_t>(id.peakTerm[p]);
    if (t >= id.instrument.size()) return false;
    const InstrumentTermKind kind = id.instrument[t].kind;
    return kind == InstrumentTermKind::rayleigh || kind == InstrumentTermKind::pathGas ||
           kind == InstrumentTermKind::escape;
}

bool pinsItsPosition(const PeakRecord& peak, double gainEv) {
    return peak.intensity > 0.0f && positionSigmaEv(peak) < kStrongPeakChannels * gainEv;
}

CalibrationRefinement refineCalibration(std::span<const PeakPair> pairs, double offsetEv,
                                        double gainEv, double heldGainEv, std::size_t channelCount,
                                        const XrayDetector& detector, bool refineResolution) {
    const double lastChannel = static_cast<double>(channelCount > 0 ? channelCount - 1 : 0);
    CalibrationRefinement r;
    r.offsetEv = offsetEv;
    r.gainEv = gainEv;
    r.peaksMatched = static_cast<int>(pairs.size());
    std::vector<unsigned char> use(pairs.size(), 1);
    r.separatedPeaks = separatedCount(pairs, use, detector);
    r.peaksUsed = r.peaksMatched;
    if (r.separatedPeaks < kLeastCalibrationPeaks || !(gainEv > 0.0)) return r;

    const std::size_t n = pairs.size();
    // Fractional channel and the weights, on the given calibration.
    std::vector<double> channel(n), sigma(n), widthChannels(n), widthSigma(n), modelFwhm2(n);
    for (std::size_t i = 0; i < n; ++i) {
        const PeakRecord& m = pairs[i].measured;
        channel[i] = (m.energy - offsetEv) / gainEv;
        sigma[i] = std::hypot(positionSigmaEv(m), kPositionFloorEv);
        widthChannels[i] = m.fwhm / gainEv;
        widthSigma[i] = std::hypot(widthSigmaEv(m), kPositionFloorEv);
        modelFwhm2[i] = static_cast<double>(pairs[i].model.fwhm) * pairs[i].model.fwhm;
    }
    double leastModel2 = INFINITY;
    for (double f2 : modelFwhm2) leastModel2 = std::min(leastModel2, f2);

    // Offset, gain, FWHM^2 shift; a parameter not free keeps its start.
    std::array<bool, 3> free{true, true, false};
    std::array<double, 3> p{offsetEv, gainEv, 0.0};
    auto fit = [&]() -> bool {
        p = {offsetEv, free[1] ? gainEv : heldGainEv, 0.0};
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            std::array<double, 9> normal{};
            std::array<double, 3> rhs{};
            // Residual: measured minus predicted; jacobian: of the prediction.
            auto add = [&](const std::array<double, 3>& jacobian, double residual) {
                for (std::size_t a = 0; a < 3; ++a) {
                    rhs[a] += jacobian[a] * residual;
                    for (std::size_t b = 0; b < 3; ++b)
                        normal[a * 3 + b] += jacobian[a] * jacobian[b];
                }
            };
            for (std::size_t i = 0; i < n; ++i) {
                if (!use[i]) continue;
                // Position: offset + gain * channel against the modelled peak.
                const double w = 1.0 / sigma[i];
                add({w, channel[i] * w, 0.0},
                    (static_cast<double>(pairs[i].model.energy) - (p[0] + p[1] * channel[i])) * w);
                if (free[2]) {
                    // Width: the measured FWHM in eV against the model's widened by the shift.
                    const double model = std::sqrt(modelFwhm2[i] + p[2]);
                    const double ww = 1.0 / widthSigma[i];
                    add({0.0, -widthChannels[i] * ww, 0.5 / model * ww},
                        (widthChannels[i] * p[1] - model) * ww);
                }
            }
            for (std::size_t a = 0; a < 3; ++a) {
                if (free[a]) continue;
                for (std::size_t b = 0; b < 3; ++b) normal[a * 3 + b] = normal[b * 3 + a] = 0.0;
                normal[a * 3 + a] = 1.0;
                rhs[a] = 0.0;
            }
            std::array<int, 3> permutation{};
            double parity = 0.0;
            if (!luDecompose(normal.data(), 3, permutation.data(), parity, 3)) return false;
            luSolve(normal.data(), 3, permutation.data(), rhs.data(), 3);
            for (std::size_t a = 0; a < 3; ++a) p[a] += rhs[a];
            // No model may narrow to nothing.
            p[2] = std::max(p[2], -0.9 * leastModel2);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !(p[1] > 0.0) ||
                !std::isfinite(p[2]))
                return false;
            const double change = (std::fabs(rhs[0]) + std::fabs(rhs[1]) * lastChannel) / gainEv;
            if (change < 1e-6 && std::fabs(rhs[2]) < 1e-3) break;
        }
        return true;
    };

    // A pair attributed to the wrong line can pull a fit of two parameters onto
    // itself, most of all at the end of the range: each pair is judged by its
    // distance from the fit of the others (a deleted residual), and the worst
    // beyond its bound leaves, while enough stay.
    for (;;) {
        std::size_t worst = n;
        double worstRatio = 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!use[i]) continue;
            use[i] = 0;
            const bool fitted = fit();
            use[i] = 1;
            if (!fitted) continue;
            const double residual = std::fabs(pairs[i].model.energy - (p[0] + p[1] * channel[i]));
            const double ratio = residual / std::max(kOutlierSigmas * sigma[i], 0.5 * gainEv);
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worst = i;
            }
        }
        if (worst == n) break;
        use[worst] = 0;
        --r.peaksUsed;
        r.separatedPeaks = separatedCount(pairs, use, detector);
        if (r.separatedPeaks < kLeastCalibrationPeaks) return r;
    }

    // Peaks close together fix the offset but not the gain far from them: the
    // gain stays as given when its standard error moves channel 0 or the last
    // channel by more than kGainLeverChannels.
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!use[i]) continue;
            const double w2 = 1.0 / (sigma[i] * sigma[i]);
            s0 += w2;
            s1 += w2 * channel[i];
            s2 += w2 * channel[i] * channel[i];
        }
        const double det = s0 * s2 - s1 * s1;
        // Variance of offset + gain * c from the inverse normal matrix.
        auto variance = [&](double c) { return (s2 - 2.0 * c * s1 + c * c * s0) / det; };
        const double worst = std::max(variance(0.0), variance(lastChannel));
        r.gainRefined = det > 0.0 && std::sqrt(worst) <= kGainLeverChannels * gainEv;
        free[1] = r.gainRefined;
    }
    free[2] = refineResolution;
    if (!fit()) {
        r.status = RefinementStatus::singular;
        return r;
    }
    r.status = RefinementStatus::refined;
    r.offsetEv = p[0];
    r.gainEv = p[1];
    r.fwhmSquaredShiftEv2 = refineResolution ? p[2] : 0.0;
    r.resolutionRefined = refineResolution;
    return r;
}

}  // namespace assay
