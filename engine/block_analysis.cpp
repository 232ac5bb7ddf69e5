#include "engine/block_analysis.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "spectrum/fit_statistics.h"

namespace assay {

namespace {

template <class T>
float countAt(const void* base, std::ptrdiff_t at) {
    return static_cast<float>(static_cast<const T*>(base)[at]);
}

// Pixel p's spectrum as float; false when a count is negative or not finite as
// a float (the fit takes float counts: a larger one is no count).
bool readPixel(const BlockView& b, std::size_t r, std::size_t c, std::vector<float>& into) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r) * b.rowStride +
                                 static_cast<std::ptrdiff_t>(c) * b.columnStride;
    bool good = true;
    for (std::size_t k = 0; k < b.channels; ++k) {
        const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(k) * b.channelStride;
        float v = 0.0f;
        switch (b.type) {
            case CountType::uint16:
                v = countAt<std::uint16_t>(b.counts, at);
                break;
            case CountType::uint32:
                v = countAt<std::uint32_t>(b.counts, at);
                break;
            case CountType::float32:
                v = countAt<float>(b.counts, at);
                break;
            case CountType::float64:
                v = countAt<double>(b.counts, at);
                break;
        }
        into[k] = v;
        good = good && std::isfinite(v) && v >= 0.0f;
    }
    return good;
}

EngineError refused(const std::string& message, const char* setting) {
    EngineError e = invalid(message);
    e.setting = setting;
    return e;
}

std::optional<EngineError> checkBlock(const BlockView& b, const BlockBackground& bg,
                                      std::size_t perPixel, const BlockOutputs& out) {
    const std::size_t pixels = b.rows * b.columns;
    if (b.counts == nullptr && pixels * b.channels > 0)
        return refused("the block's counts are null", "counts");
    if (b.channels == 0) return refused("the block has no channels", "channels");
    if (b.rows != 0 && pixels / b.rows != b.columns)
        return refused("the block's rows x columns overflow", "rows");
    if (b.type != CountType::uint16 && b.type != CountType::uint32 &&
        b.type != CountType::float32 && b.type != CountType::float64)
        return refused("count type " + std::to_string(static_cast<int>(b.type)) + " is unknown",
                       "count_type");
    if (!b.liveTimeS.empty() && b.liveTimeS.size() != pixels)
        return refused("live times: " + std::to_string(b.liveTimeS.size()) + " for " +
                           std::to_string(pixels) + " pixels",
                       "live_time_s");
    if (!b.i0.empty() && b.i0.size() != pixels)
        return refused(
            "i0: " + std::to_string(b.i0.size()) + " for " + std::to_string(pixels) + " pixels",
            "i0");
    if (!bg.counts.empty() && bg.counts.size() != b.channels)
        return refused("the background has " + std::to_string(bg.counts.size()) +
                           " channels, the block " + std::to_string(b.channels),
                       "background");
    for (std::size_t k : bg.channels)
        if (k >= b.channels)
            return refused("background channel " + std::to_string(k) + " is beyond the block's " +
                               std::to_string(b.channels),
                           "background_channels");
    if (!bg.channels.empty() && !(bg.reference > 0.0 && std::isfinite(bg.reference)))
        return refused("the background's reference counts are " + number(bg.reference) +
                           "; they must be above 0",
                       "background_reference");
    const auto sized = [&](auto span, std::size_t n) { return span.empty() || span.size() == n; };
    if (out.values.size() != pixels * perPixel || out.status.size() != pixels ||
        !sized(out.spreads, pixels * perPixel) || !sized(out.reducedChiSquare, pixels) ||
        !sized(out.residualFraction, pixels))
        return refused("an output array's size does not match the block's " +
                           std::to_string(b.rows) + " x " + std::to_string(b.columns) + " pixels",
                       "outputs");
    return std::nullopt;
}

// Runs `analyse(pixel, counts, background, scale)` on every pixel that may be
// analysed, marking the others; background holds `Real`'s product of the map's
// background and the pixel's share, rounded to float (the quantification's
// exact product, the fit's float one, as the per-pixel maps compute them).
template <class Real, class Analyse>
Outcome<void> forEachPixel(const BlockView& b, const BlockBackground& bg, double totalLimit,
                           BlockOutputs& out, Analyse&& analyse) {
    std::vector<float> counts(b.channels), scaled(bg.counts.size());
    for (std::size_t r = 0; r < b.rows; ++r) {
        for (std::size_t c = 0; c < b.columns; ++c) {
            const std::size_t p = r * b.columns + c;
            auto& status = out.status[p];
            if (!readPixel(b, r, c, counts)) {
                status = static_cast<std::uint8_t>(PixelStatus::badCounts);
                continue;
            }
            double total = 0.0;
            for (float v : counts) total += v;
            if (!(total > 0.0)) {
                status = static_cast<std::uint8_t>(PixelStatus::noCounts);
                continue;
            }
            if (totalLimit > 0.0 && total > totalLimit) {
                status = static_cast<std::uint8_t>(PixelStatus::farAbove);
                continue;
            }
            std::span<const float> background = bg.counts;
            if (!bg.counts.empty() && !bg.channels.empty()) {
                double inMask = 0.0;
                for (std::size_t k : bg.channels) inMask += counts[k];
                const auto share = static_cast<Real>(inMask / bg.reference);
                for (std::size_t k = 0; k < scaled.size(); ++k)
                    scaled[k] = static_cast<float>(static_cast<Real>(bg.counts[k]) * share);
                background = scaled;
            }
            double scale = b.intensityScale;
            if (!b.liveTimeS.empty()) scale *= b.liveTimeS[p];
            if (!b.i0.empty()) scale *= b.i0[p];
            Outcome<void> done =
                analyse(p, SpectrumView{counts, b.offsetEv, b.gainEv, scale}, background);
            if (done) {
                status = static_cast<std::uint8_t>(PixelStatus::analysed);
                continue;
            }
            // Out of memory or a fault of ours ends the block; a refused pixel does not.
            if (done.error().status == ErrorKind::outOfMemory ||
                done.error().status == ErrorKind::internalError ||
                done.error().status == ErrorKind::dataUnavailable)
                return done.error();
            status = static_cast<std::uint8_t>(PixelStatus::failed);
            if (out.failed++ == 0) out.firstFailure = done.error();
        }
    }
    return {};
}

void put(std::span<float> into, std::size_t at, double value) {
    if (!into.empty()) into[at] = static_cast<float>(value);
}

}  // namespace

Outcome<void> fitBlock(Engine& engine, const BlockView& block, std::span<const int> elements,
                       const BlockBackground& background, double totalLimit, BlockOutputs& out) {
    if (auto bad = checkBlock(block, background, elements.size(), out)) return *bad;
    FitResult result;
    const std::size_t n = elements.size();
    return forEachPixel<float>(
        block, background, totalLimit, out,
        [&](std::size_t p, const SpectrumView& s, std::span<const float> bg) -> Outcome<void> {
            Outcome<void> done = engine.fit(
                s, elements, bg.empty() ? FitBackground::estimated : FitBackground::given, bg,
                result);
            if (!done) return done;
            for (std::size_t i = 0; i < n; ++i) {
                out.values[p * n + i] = result.amounts[i];
                put(out.spreads, p * n + i, result.uncertainties[i]);
            }
            put(out.reducedChiSquare, p, result.reducedChiSquare);
            return {};
        });
}

Outcome<void> quantifyBlock(Engine& engine, const BlockView& block,
                            std::span<const Analyte> analytes,
                            std::span<const CoefficientRecord> coefficients,
                            const BlockBackground& background, double totalLimit,
                            BlockOutputs& out) {
    if (auto bad = checkBlock(block, background, analytes.size(), out)) return *bad;
    const std::size_t n = analytes.size();
    const MeasurementConditions& conditions = engine.conditions();
    return forEachPixel<double>(
        block, background, totalLimit, out,
        [&](std::size_t p, const SpectrumView& s, std::span<const float> bg) -> Outcome<void> {
            Outcome<QuantifyResult> q = engine.quantify(s, analytes, coefficients, bg);
            if (!q) return q.error();
            for (std::size_t i = 0; i < n; ++i) {
                out.values[p * n + i] = q->analytes[i].fraction;
                put(out.spreads, p * n + i, q->analytes[i].totalUncertainty);
            }
            const FitStatistics f =
                fitStatistics(s.counts, q->fitted, s.offsetEv, s.gainEv, conditions.minEnergyEv,
                              conditions.tube.maxEnergyEv, static_cast<int>(n));
            put(out.reducedChiSquare, p, f.reducedChiSquare);
            put(out.residualFraction, p, f.residualFraction);
            return {};
        });
}

}  // namespace assay
