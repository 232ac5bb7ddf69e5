#pragma once
// A map tile analysed in one call: every pixel's spectrum of a rows x columns x
// channels block is checked, given its share of the map's background, fitted
// (or quantified) and written into the caller's arrays, with a status per
// pixel. One pixel's failure never ends the block.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/engine.h"

namespace assay {

enum class CountType { uint16, uint32, float32, float64 };

// Pixel (r, c)'s channel k lies at counts + r rowStride + c columnStride +
// k channelStride (strides in values, not bytes).
struct BlockView {
    const void* counts = nullptr;
    CountType type = CountType::float32;
    std::size_t rows = 0, columns = 0, channels = 0;
    std::ptrdiff_t rowStride = 0, columnStride = 0, channelStride = 1;
    double offsetEv = 0.0, gainEv = 0.0;
    // Modelled intensity to counts: for every pixel as given, or per second of
    // live time and per unit of incident flux where liveTimeS and i0 (one
    // value per pixel, row-major) are given.
    double intensityScale = 0.0;
    std::span<const double> liveTimeS, i0;
};

// The map's background: `counts` per channel (empty: each pixel's own
// estimate), scaled for each pixel by its counts in `channels` over
// `reference`, the mean pixel's counts there (no channels: as given).
struct BlockBackground {
    std::span<const float> counts;
    std::span<const std::size_t> channels;
    double reference = 0.0;
};

// A pixel's outcome; the values of pixels not analysed are left as they were.
enum class PixelStatus : std::uint8_t {
    analysed = 0,
    failed = 1,     // the engine refused the pixel
    badCounts = 2,  // a negative, NaN or infinite count (or one beyond float32)
    noCounts = 3,
    farAbove = 4,  // a total above totalLimit: a fault, not a sample
};

// The caller's arrays, row-major: values and spreads rows x columns x
// elements, the rest rows x columns; any but values and status may be empty.
struct BlockOutputs {
    std::span<float> values, spreads, reducedChiSquare, residualFraction;
    std::span<std::uint8_t> status;
    std::size_t failed = 0;  // pixels the engine refused
    EngineError firstFailure;
};

// Amounts (and their standard deviations) of the elements in every pixel, as
// Engine::fit gives them; totalLimit 0: none.
Outcome<void> fitBlock(Engine& engine, const BlockView& block, std::span<const int> elements,
                       const BlockBackground& background, double totalLimit, BlockOutputs& out);

// Mass fractions (and relative total uncertainties) of the analytes in every
// pixel, as Engine::quantify gives them over the pixel's scaled background
// (none: identification's, pixel by pixel); reduced chi-square and residual
// fraction over the analysed energies. `start`: the composition every pixel's
// matrix iterations start from (the map's mean; see QuantifyOptions::start).
Outcome<void> quantifyBlock(Engine& engine, const BlockView& block,
                            std::span<const Analyte> analytes,
                            std::span<const CoefficientRecord> coefficients,
                            const BlockBackground& background, double totalLimit,
                            BlockOutputs& out, std::span<const float> start = {});

}  // namespace assay
