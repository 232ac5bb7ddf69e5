/*
 * Analyses one map tile pixel by pixel. fitBlock and quantifyBlock first validate the block, the
 * background and the output sizes with checkBlock, then hand a per-pixel lambda to forEachPixel.
 * forEachPixel reads each pixel through readPixel (any of four count types, by strides), marks
 * bad, empty or over-limit pixels, scales the map background by the pixel's counts in the mask
 * channels, multiplies in live time and i0, and calls the lambda. The lambda writes n values at
 * p*n and its optional statistics. Refused pixels are counted in out.failed, with the first error
 * kept. Out-of-memory, internal and data-unavailable errors stop the block, and pixels after that
 * point keep their old status.
 */
#include "engine/block_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "spectrum/fit_statistics.h"

namespace assay {

namespace {

// Pixel (r, c)'s spectrum as float, and its total; false when a count is
// negative or not finite as a float (the fit takes float counts: a larger one
// is no count). One loop per count type: the conversion is the inner loop.
template <class T>
bool readCounts(const T* first, std::ptrdiff_t stride, std::span<float> into, double& total) {
    // Four interleaved sums: one chain of dependent additions would bound the loop.
    bool good = true;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const auto read = [&](std::size_t k) {
        const float v = static_cast<float>(first[static_cast<std::ptrdiff_t>(k) * stride]);
        into[k] = v;
        // The &= lets one bad value mark the pixel while every channel is still read and copied.
        good &= std::isfinite(v) && v >= 0.0f;
        return static_cast<double>(v);
    };
    std::size_t k = 0;
    for (; k + 4 <= into.size(); k += 4) {
        s0 += read(k);
        s1 += read(k + 1);
        s2 += read(k + 2);
        s3 += read(k + 3);
    }
    // Picks up the leftover channels: with 1023 channels, 255 groups of four are summed, then the
    // last 3 go into s0.
    for (; k < into.size(); ++k) s0 += read(k);
    total = (s0 + s1) + (s2 + s3);
    return good;
}

bool readPixel(const BlockView& b, std::size_t r, std::size_t c, std::span<float> into,
               double& total) {
    // The offset is computed in signed values, so negative strides address memory before `counts`.
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * b.rowStride +
                              static_cast<std::ptrdiff_t>(c) * b.columnStride;
    switch (b.type) {
        case CountType::uint16:
            return readCounts(static_cast<const std::uint16_t*>(b.counts) + at, b.channelStride,
                              into, total);
        case CountType::uint32:
            return readCounts(static_cast<const std::uint32_t*>(b.counts) + at, b.channelStride,
                              into, total);
        case CountType::float32:
            return readCounts(static_cast<const float*>(b.counts) + at, b.channelStride, into,
                              total);
        case CountType::float64:
            return readCounts(static_cast<const double*>(b.counts) + at, b.channelStride, into,
                              total);
    }
    // Reached only for an unknown type, which checkBlock rejects first; false would mark the pixel
    // badCounts.
    return false;
}

// Tags the invalid-input error with the name of the setting at fault, so the caller can tell which
// argument to correct.
EngineError refused(const std::string& message, const char* setting) {
    EngineError e = invalid(message);
    e.setting = setting;
    return e;
}

std::optional<EngineError> checkBlock(const BlockView& b, const BlockBackground& bg,
                                      std::size_t perPixel, const BlockOutputs& out) {
    const std::size_t pixels = b.rows * b.columns;
    // Null counts are allowed only for a block with no values at all.
    if (b.counts == nullptr && pixels * b.channels > 0)
        return refused("the block's counts are null", "counts");
    if (b.channels == 0) return refused("the block has no channels", "channels");
    // If rows x columns wrapped around, dividing back by rows no longer gives columns.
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
    for (std::size_t k = 0; k < bg.counts.size(); ++k)
        if (!std::isfinite(bg.counts[k]))
            return refused("background channel " + std::to_string(k) + " is not finite",
                           "background");
    // A reference is needed only when mask channels are given, since it divides each pixel's mask
    // counts.
    if (!bg.channels.empty() && !(bg.reference > 0.0 && std::isfinite(bg.reference)))
        return refused("the background's reference counts are " + number(bg.reference) +
                           "; they must be above 0",
                       "background_reference");
    // Optional outputs pass when empty or when exactly the right size.
    const auto sized = [&](auto span, std::size_t n) { return span.empty() || span.size() == n; };
    // values and status must always match, while spreads and the two statistics may be empty.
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
    // One counts buffer and one scaled background are reused for every pixel of the tile.
    std::vector<float> counts(b.channels), scaled(bg.counts.size());
    float highest = 0.0f;  // a share that makes it infinite makes no background
    for (float v : bg.counts) highest = std::max(highest, std::abs(v));
    for (std::size_t r = 0; r < b.rows; ++r) {
        for (std::size_t c = 0; c < b.columns; ++c) {
            // Row-major pixel index: in a tile 4 columns wide, pixel (2, 1) is p = 9.
            const std::size_t p = r * b.columns + c;
            auto& status = out.status[p];
            double total = 0.0;
            if (!readPixel(b, r, c, counts, total)) {
                status = static_cast<std::uint8_t>(PixelStatus::badCounts);
                continue;
            }
            // A zero total has nothing to fit, so the pixel is marked rather than analysed.
            if (!(total > 0.0)) {
                status = static_cast<std::uint8_t>(PixelStatus::noCounts);
                continue;
            }
            // A totalLimit of 0 turns the check off.
            if (totalLimit > 0.0 && total > totalLimit) {
                status = static_cast<std::uint8_t>(PixelStatus::farAbove);
                continue;
            }
            std::span<const float> background = bg.counts;
            // Without mask channels the map background is used as given; an empty one is passed
            // empty and left to the engine's own estimate.
            if (!bg.counts.empty() && !bg.channels.empty()) {
                double inMask = 0.0;
                for (std::size_t k : bg.channels) inMask += counts[k];
                // Worked example: 500 counts in the mask against a reference of 250 give a share
                // of 2, so every background channel is doubled.
                const auto share = static_cast<Real>(inMask / bg.reference);
                // Checks only the largest product: if that still fits in a float, every scaled
                // channel does.
                if (!std::isfinite(static_cast<float>(static_cast<Real>(highest) * share))) {
                    status = static_cast<std::uint8_t>(PixelStatus::farAbove);
                    continue;
                }
                for (std::size_t k = 0; k < scaled.size(); ++k)
                    scaled[k] = static_cast<float>(static_cast<Real>(bg.counts[k]) * share);
                background = scaled;
            }
            double scale = b.intensityScale;
            // With live time 0.5 s and i0 2 the pixel's scale is intensityScale x 1.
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
            // The count only grows and is not reset here; the first failure is kept only when the
            // count was zero on entry.
            if (out.failed++ == 0) out.firstFailure = done.error();
        }
    }
    return {};
}

void put(std::span<float> into, std::size_t at, double value) {
    // Skips optional outputs the caller left empty.
    if (!into.empty()) into[at] = static_cast<float>(value);
}

}  // namespace

Outcome<void> fitBlock(Engine& engine, const BlockView& block, std::span<const int> elements,
                       const BlockBackground& background, double totalLimit, BlockOutputs& out) {
    if (auto bad = checkBlock(block, background, elements.size(), out)) return *bad;
    // Pixels over the map's background are checked here once and fitted with
    // the least work; each pixel estimating its own goes through fit.
    const bool given = !background.counts.empty();
    // With a map background, the fit is prepared once for the whole tile, and each pixel then uses
    // fitPrepared.
    if (given) {
        Outcome<void> ready =
            engine.prepareFit(elements, block.channels, block.offsetEv, block.gainEv);
        if (!ready) return ready;
    }
    // One result is reused for every pixel; only its first n amounts and uncertainties are copied
    // out.
    FitResult result;
    const std::size_t n = elements.size();
    return forEachPixel<float>(
        block, background, totalLimit, out,
        [&](std::size_t p, const SpectrumView& s, std::span<const float> bg) -> Outcome<void> {
            // The scale is checked per pixel because a zero, negative or non-finite live time or
            // i0 can spoil it.
            if (!(s.intensityScale > 0.0) || !std::isfinite(s.intensityScale))
                return invalid("intensity scale is " + number(s.intensityScale) +
                               "; it must be finite and above 0");
            Outcome<void> done =
                given ? engine.fitPrepared(s, bg, result)
                      : engine.fit(s, elements, FitBackground::estimated, bg, result);
            if (!done) return done;
            // Results are written in the order of elements: pixel 3 with 2 elements fills values 6
            // and 7.
            for (std::size_t i = 0; i < n; ++i) {
                out.values[p * n + i] = result.amounts[i];
                put(out.spreads, p * n + i, result.uncertainties[i]);
            }
            // fitBlock leaves residualFraction unwritten, even when the caller supplied it.
            put(out.reducedChiSquare, p, result.reducedChiSquare);
            return {};
        });
}

Outcome<void> quantifyBlock(Engine& engine, const BlockView& block,
                            std::span<const Analyte> analytes,
                            std::span<const CoefficientRecord> coefficients,
                            const BlockBackground& background, double totalLimit,
                            BlockOutputs& out, std::span<const float> start) {
    if (auto bad = checkBlock(block, background, analytes.size(), out)) return *bad;
    const std::size_t n = analytes.size();
    const MeasurementConditions& conditions = engine.conditions();
    // Every pixel starts from the same composition, so a pixel's result does
    // not depend on which tile or worker it fell to.
    QuantifyOptions options;
    // The same start span is given to every pixel's quantification.
    options.start = start;
    return forEachPixel<double>(
        block, background, totalLimit, out,
        [&](std::size_t p, const SpectrumView& s, std::span<const float> bg) -> Outcome<void> {
            Outcome<QuantifyResult> q = engine.quantify(s, analytes, coefficients, bg, options);
            if (!q) return q.error();
            for (std::size_t i = 0; i < n; ++i) {
                out.values[p * n + i] = q->analytes[i].fraction;
                put(out.spreads, p * n + i, q->analytes[i].totalUncertainty);
            }
            // The statistics compare the pixel's counts with the fitted model from the conditions'
            // minimum energy to analysedTopEv, and the analyte count is passed along with them.
            const FitStatistics f =
                fitStatistics(s.counts, q->fitted, s.offsetEv, s.gainEv, conditions.minEnergyEv,
                              analysedTopEv(conditions), static_cast<int>(n));
            put(out.reducedChiSquare, p, f.reducedChiSquare);
            put(out.residualFraction, p, f.residualFraction);
            return {};
        });
}

}  // namespace assay
