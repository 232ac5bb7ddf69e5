// A map tile in one call gives each pixel what the pixel alone gives, whatever
// the block's layout and count type, and marks the pixels it cannot analyse.
#include "engine/block_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace assay {
namespace {

BlockOutputs outputs(std::span<float> values, std::span<float> spreads, std::span<float> chi,
                     std::span<std::uint8_t> status) {
    BlockOutputs o;
    o.values = values;
    o.spreads = spreads;
    o.reducedChiSquare = chi;
    o.status = status;
    return o;
}

Engine probe() {
    Outcome<Engine> e = Engine::create(InstrumentSettings{});
    EXPECT_TRUE(e.ok()) << e.error().message;
    return std::move(e).value();
}

std::vector<float> steel(Engine& engine, std::uint32_t seed, float fe) {
    SynthesisSettings s;
    s.intensityScale = 0.02f;
    s.backgroundPeakCounts = 2000.0f;
    s.seed = seed;
    const std::vector<StandardComponent> c{{24, 0.9f - fe, 0.0f}, {26, fe, 0.0f}, {28, 0.1f, 0.0f}};
    Outcome<SynthesizedSpectrum> r = engine.simulate(c, s);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.value().counts;
}

// A 2 x 3 block stored channel-major (channels x columns x rows, as a
// transposed HDF5 tile), as uint16 counts: pixel (1, 2) has no counts and
// pixel (0, 1) one far too many.
TEST(BlockAnalysis, EachPixelAsAloneInAnyLayoutWithTheFaultyOnesMarked) {
    Engine engine = probe();
    constexpr std::size_t rows = 2, cols = 3, channels = 2048;
    std::vector<std::vector<float>> pixels;
    for (std::size_t p = 0; p < rows * cols; ++p)
        pixels.push_back(steel(engine, static_cast<std::uint32_t>(p + 1), 0.5f + 0.05f * p));
    pixels[5].assign(channels, 0.0f);
    pixels[1].assign(channels, 65000.0f);
    std::vector<std::uint16_t> stored(rows * cols * channels);
    const std::ptrdiff_t rowStride = 1, columnStride = rows, channelStride = rows * cols;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            for (std::size_t k = 0; k < channels; ++k)
                stored[r * rowStride + c * columnStride + k * channelStride] =
                    static_cast<std::uint16_t>(pixels[r * cols + c][k]);

    const BlockView block{stored.data(),
                          CountType::uint16,
                          rows,
                          cols,
                          channels,
                          rowStride,
                          columnStride,
                          channelStride,
                          0.0,
                          20.0,
                          0.02,
                          {},
                          {}};
    const std::vector<int> elements{24, 26, 28};
    std::vector<float> values(rows * cols * 3, -1.0f), spreads(values.size()), chi(rows * cols);
    std::vector<std::uint8_t> status(rows * cols, 9);
    BlockOutputs out = outputs(values, spreads, chi, status);
    double typical = 0.0;
    for (float v : pixels[0]) typical += v;
    ASSERT_TRUE(fitBlock(engine, block, elements, {}, 10.0 * typical, out).ok());

    FitResult alone;
    for (std::size_t p = 0; p < rows * cols; ++p) {
        SCOPED_TRACE(p);
        if (p == 5 || p == 1) {
            EXPECT_EQ(status[p], static_cast<std::uint8_t>(p == 5 ? PixelStatus::noCounts
                                                                  : PixelStatus::farAbove));
            EXPECT_EQ(values[p * 3], -1.0f);  // left as it was
            continue;
        }
        EXPECT_EQ(status[p], static_cast<std::uint8_t>(PixelStatus::analysed));
        std::vector<float> counts(channels);
        for (std::size_t k = 0; k < channels; ++k)
            counts[k] = static_cast<float>(static_cast<std::uint16_t>(pixels[p][k]));
        ASSERT_TRUE(
            engine.fit({counts, 0.0, 20.0, 0.02}, elements, FitBackground::estimated, {}, alone));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(values[p * 3 + i], alone.amounts[i]);
            EXPECT_EQ(spreads[p * 3 + i], alone.uncertainties[i]);
        }
        EXPECT_FLOAT_EQ(chi[p], static_cast<float>(alone.reducedChiSquare));
    }
}

// Over the map's background scaled per pixel (the map's usual path), each
// pixel gets what fit gives it over that scaled background; a background a
// pixel's share makes infinite marks the pixel instead of fitting nonsense.
TEST(BlockAnalysis, OverTheMapBackgroundEachPixelAsFitGivesIt) {
    Engine engine = probe();
    constexpr std::size_t pixels = 3, channels = 2048;
    std::vector<float> stored;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::vector<float> c = steel(engine, static_cast<std::uint32_t>(p + 7), 0.6f);
        stored.insert(stored.end(), c.begin(), c.end());
    }
    FitResult first;
    const std::vector<int> elements{24, 26, 28};
    ASSERT_TRUE(engine.fit({std::span<const float>(stored).first(channels), 0.0, 20.0, 0.02},
                           elements, FitBackground::estimated, {}, first));
    const std::vector<float> mapBackground = first.background;
    const std::vector<std::size_t> mask{100, 101, 102, 103};
    double reference = 0.0;
    for (std::size_t k : mask) reference += stored[k];
    const BlockView block{stored.data(), CountType::float32, 1, pixels, channels, 0,
                          channels, 1, 0.0, 20.0, 0.02, {}, {}};
    std::vector<float> values(pixels * 3), spreads(values.size()), chi(pixels);
    std::vector<std::uint8_t> status(pixels);
    BlockOutputs out = outputs(values, spreads, chi, status);
    ASSERT_TRUE(fitBlock(engine, block, elements, {mapBackground, mask, reference}, 0.0, out).ok());
    FitResult alone;
    for (std::size_t p = 0; p < pixels; ++p) {
        SCOPED_TRACE(p);
        const std::span<const float> counts(stored.data() + p * channels, channels);
        double inMask = 0.0;
        for (std::size_t k : mask) inMask += counts[k];
        const auto share = static_cast<float>(inMask / reference);
        std::vector<float> scaled(channels);
        for (std::size_t k = 0; k < channels; ++k) scaled[k] = mapBackground[k] * share;
        ASSERT_TRUE(engine.fit({counts, 0.0, 20.0, 0.02}, elements, FitBackground::given, scaled,
                               alone));
        ASSERT_EQ(status[p], static_cast<std::uint8_t>(PixelStatus::analysed));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(values[p * 3 + i], alone.amounts[i]);
            EXPECT_EQ(spreads[p * 3 + i], alone.uncertainties[i]);
        }
        EXPECT_FLOAT_EQ(chi[p], static_cast<float>(alone.reducedChiSquare));
    }
    ASSERT_TRUE(fitBlock(engine, block, elements, {mapBackground, mask, 1e-300}, 0.0, out).ok());
    for (std::size_t p = 0; p < pixels; ++p)
        EXPECT_EQ(status[p], static_cast<std::uint8_t>(PixelStatus::farAbove));
}

// Quantified pixels started from a given composition (a map's mean) stop at
// the same tolerance: each agrees with the pixel quantified alone (the usual
// start) within it.
TEST(BlockAnalysis, QuantifiedPixelsAgreeWithEachAloneWithinTheTolerance) {
    Engine engine = probe();
    constexpr std::size_t pixels = 4, channels = 2048;
    std::vector<float> stored;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::vector<float> c =
            steel(engine, static_cast<std::uint32_t>(p + 20), 0.5f + 0.1f * static_cast<float>(p));
        stored.insert(stored.end(), c.begin(), c.end());
    }
    FitResult first;
    const std::vector<Analyte> analytes{{24, 0.0f}, {26, 0.0f}, {28, 0.0f}};
    ASSERT_TRUE(engine.fit({std::span<const float>(stored).first(channels), 0.0, 20.0, 0.02},
                           std::vector<int>{24, 26, 28}, FitBackground::estimated, {}, first));
    const BlockView block{stored.data(), CountType::float32, 1, pixels, channels, 0,
                          channels, 1, 0.0, 20.0, 0.02, {}, {}};
    std::vector<float> values(pixels * 3), spreads(values.size()), chi(pixels);
    std::vector<std::uint8_t> status(pixels);
    BlockOutputs out = outputs(values, spreads, chi, status);
    const std::vector<float> mean{0.3f, 0.6f, 0.1f};
    ASSERT_TRUE(
        quantifyBlock(engine, block, analytes, {}, {first.background, {}, 0.0}, 0.0, out, mean)
            .ok());
    for (std::size_t p = 0; p < pixels; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(status[p], static_cast<std::uint8_t>(PixelStatus::analysed));
        const Outcome<QuantifyResult> alone = engine.quantify(
            {std::span<const float>(stored).subspan(p * channels, channels), 0.0, 20.0, 0.02},
            analytes, {}, first.background);
        ASSERT_TRUE(alone.ok());
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(values[p * 3 + i], alone->analytes[i].fraction, 3e-5);
    }
}

TEST(BlockAnalysis, RefusesABlockThatDisagreesWithItsArrays) {
    Engine engine = probe();
    std::vector<float> counts(2 * 2 * 16, 1.0f), values(4 * 1), chi(4);
    std::vector<std::uint8_t> status(3);  // one short
    const BlockView block{
        counts.data(), CountType::float32, 2, 2, 16, 32, 16, 1, 0.0, 20.0, 0.02, {}, {}};
    BlockOutputs out = outputs(values, {}, chi, status);
    Outcome<void> r = fitBlock(engine, block, std::vector<int>{26}, {}, 0.0, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().setting, "outputs");
    const std::vector<std::size_t> beyond{16};
    std::vector<std::uint8_t> fourStatus(4);
    BlockOutputs right = outputs(values, {}, chi, fourStatus);
    const std::vector<float> bg(16, 1.0f);
    r = fitBlock(engine, block, std::vector<int>{26}, {bg, beyond, 10.0}, 0.0, right);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().setting, "background_channels");
}

}  // namespace
}  // namespace assay
