// Identification and quantification through libassay's C interface on a
// simulated 2048-channel stainless steel with six elements, in steady state:
// the same analyser and conditions for every spectrum.
#include <benchmark/benchmark.h>

#include <vector>

#include "assay/assay.h"

namespace {

constexpr size_t kChannels = 2048;
const int32_t kSteelZ[6] = {24, 25, 26, 28, 42, 29};
const double kStandard[6] = {0.18, 0.016, 0.65, 0.12, 0.023, 0.002};
const double kUnknown[6] = {0.25, 0.012, 0.506, 0.20, 0.03, 0.002};

struct Fixture {
    double scale = 0.02;  // the bundled probe's intensity scale
    assay_instrument* instrument = nullptr;
    assay_analyser* analyser = nullptr;
    std::vector<float> standard = std::vector<float>(kChannels);
    std::vector<float> unknown = std::vector<float>(kChannels);
    std::vector<float> background = std::vector<float>(kChannels);
    std::vector<assay_coefficient> coefficients = std::vector<assay_coefficient>(6);

    // beam: a monochromatic 17 keV beam (a beamline) for the bundled tube.
    explicit Fixture(bool beam = false) {
        assay_instrument_create(&instrument);
        if (beam) {
            assay_instrument_set(instrument, ASSAY_SOURCE_KIND, ASSAY_SOURCE_MONOCHROMATIC);
            assay_instrument_set(instrument, ASSAY_SOURCE_ENERGY_KEV, 17.0);
            assay_instrument_set(instrument, ASSAY_SOURCE_POLARISATION, 0.95);
            assay_instrument_set(instrument, ASSAY_DETECTOR_FWHM_MNKA_EV, 140.0);
            scale = 2e9;
        }
        assay_analyser_create(instrument, &analyser);
        assay_simulation s{kChannels, 0.0, 20.0, scale, beam ? 200.0 : 2000.0, 11, 1};
        assay_simulate(analyser, kSteelZ, kStandard, 6, &s);
        assay_channels(analyser, ASSAY_SIMULATED_COUNTS, standard.data(), kChannels);
        s.seed = 12;
        assay_simulate(analyser, kSteelZ, kUnknown, 6, &s);
        assay_channels(analyser, ASSAY_SIMULATED_COUNTS, unknown.data(), kChannels);
        const assay_spectrum cal = spectrum(standard);
        assay_calibrate(analyser, &cal, kSteelZ, kStandard, nullptr, 6);
        assay_calibration_coefficients(analyser, coefficients.data(), 6);
        const assay_spectrum unk = spectrum(unknown);
        assay_identify(analyser, &unk);
        assay_channels(analyser, ASSAY_IDENTIFY_BACKGROUND, background.data(), kChannels);
    }
    ~Fixture() {
        assay_analyser_destroy(analyser);
        assay_instrument_destroy(instrument);
    }

    assay_spectrum spectrum(const std::vector<float>& counts) const {
        return {counts.data(), counts.size(), 0.0, 20.0, scale};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Fixture& beamFixture() {
    static Fixture f(true);
    return f;
}

void BM_CApiIdentify(benchmark::State& state) {
    Fixture& f = fixture();
    const assay_spectrum s = f.spectrum(f.unknown);
    for (auto _ : state) benchmark::DoNotOptimize(assay_identify(f.analyser, &s));
}
BENCHMARK(BM_CApiIdentify)->Unit(benchmark::kMillisecond);

void quantifyUnknown(benchmark::State& state, Fixture& f) {
    const assay_spectrum s = f.spectrum(f.unknown);
    for (auto _ : state) {
        benchmark::DoNotOptimize(assay_quantify(f.analyser, &s, kSteelZ, nullptr, 6,
                                                f.coefficients.data(), 6, f.background.data()));
    }
}

void BM_CApiQuantify(benchmark::State& state) { quantifyUnknown(state, fixture()); }
BENCHMARK(BM_CApiQuantify)->Unit(benchmark::kMillisecond);

// The same steel under a 17 keV beam: Mo shows only its L lines.
void BM_CApiQuantifyMonochromatic(benchmark::State& state) {
    quantifyUnknown(state, beamFixture());
}
BENCHMARK(BM_CApiQuantifyMonochromatic)->Unit(benchmark::kMillisecond);

// Identify, then quantify the same spectrum without a background: the
// quantification takes the identification instead of running it again.
void BM_CApiIdentifyThenQuantify(benchmark::State& state) {
    Fixture& f = fixture();
    const assay_spectrum s = f.spectrum(f.unknown);
    for (auto _ : state) {
        assay_identify(f.analyser, &s);
        benchmark::DoNotOptimize(
            assay_quantify(f.analyser, &s, kSteelZ, nullptr, 6, f.coefficients.data(), 6, nullptr));
    }
}
BENCHMARK(BM_CApiIdentifyThenQuantify)->Unit(benchmark::kMillisecond);

// The same two calls as they cost when quantify identifies for itself (another
// spectrum was identified last).
void BM_CApiIdentifyThenQuantifyAnother(benchmark::State& state) {
    Fixture& f = fixture();
    const assay_spectrum s = f.spectrum(f.unknown), other = f.spectrum(f.standard);
    for (auto _ : state) {
        assay_identify(f.analyser, &other);
        benchmark::DoNotOptimize(
            assay_quantify(f.analyser, &s, kSteelZ, nullptr, 6, f.coefficients.data(), 6, nullptr));
    }
}
BENCHMARK(BM_CApiIdentifyThenQuantifyAnother)->Unit(benchmark::kMillisecond);

// What users do: a stream of distinct spectra (Poisson resamples of the
// unknown steel and of the standard, alternating), each identified and then
// quantified; time per spectrum.
void BM_CApiStreamOfDistinctSpectra(benchmark::State& state) {
    Fixture& f = fixture();
    static const std::vector<std::vector<float>> stream = [&f] {
        std::vector<std::vector<float>> spectra;
        for (uint32_t seed = 100; seed < 132; ++seed) {
            const assay_simulation s{kChannels, 0.0, 20.0, 0.02, 2000.0, seed, 1};
            assay_simulate(f.analyser, kSteelZ, seed % 2 ? kUnknown : kStandard, 6, &s);
            std::vector<float> counts(kChannels);
            assay_channels(f.analyser, ASSAY_SIMULATED_COUNTS, counts.data(), kChannels);
            spectra.push_back(std::move(counts));
        }
        return spectra;
    }();
    std::size_t next = 0;
    for (auto _ : state) {
        const assay_spectrum s = f.spectrum(stream[next++ % stream.size()]);
        assay_identify(f.analyser, &s);
        benchmark::DoNotOptimize(assay_quantify(f.analyser, &s, kSteelZ, nullptr, 6,
                                                f.coefficients.data(), 6, nullptr));
    }
}
BENCHMARK(BM_CApiStreamOfDistinctSpectra)->Unit(benchmark::kMillisecond);

// A coating: Zn 8 um on iron, drawn with a 10 um Ni layer between them, solved
// for both thicknesses on 2048 channels over the identification's background
// (the solve alone), and with identification.
struct Coating {
    const int32_t zn[1] = {30}, ni[1] = {28}, fe[1] = {26};
    const double one[1] = {1.0};
    assay_layer truth[3] = {{zn, one, 1, 7.14, 8.0, nullptr},
                            {ni, one, 1, 8.908, 10.0, nullptr},
                            {fe, one, 1, 7.874, ASSAY_THICKNESS_INFINITE, nullptr}};
    assay_layer unknown[3] = {{zn, one, 1, 7.14, ASSAY_THICKNESS_UNKNOWN, nullptr},
                              {ni, one, 1, 8.908, ASSAY_THICKNESS_UNKNOWN, nullptr},
                              {fe, one, 1, 7.874, ASSAY_THICKNESS_INFINITE, nullptr}};
    std::vector<float> counts = std::vector<float>(kChannels);
    std::vector<float> background = std::vector<float>(kChannels);
    explicit Coating(Fixture& f) {
        const assay_simulation s{kChannels, 0.0, 20.0, f.scale, 2000.0, 5, 1};
        assay_simulate_layers(f.analyser, truth, 3, &s);
        assay_channels(f.analyser, ASSAY_SIMULATED_COUNTS, counts.data(), kChannels);
        const assay_spectrum sp = f.spectrum(counts);
        assay_identify(f.analyser, &sp);
        assay_channels(f.analyser, ASSAY_IDENTIFY_BACKGROUND, background.data(), kChannels);
    }
};

void BM_CApiQuantifyLayers(benchmark::State& state) {
    Fixture& f = fixture();
    static const Coating c(f);
    const assay_spectrum s = f.spectrum(c.counts);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            assay_quantify_layers(f.analyser, &s, c.unknown, 3, nullptr, 0, c.background.data()));
    }
}
BENCHMARK(BM_CApiQuantifyLayers)->Unit(benchmark::kMillisecond);

void BM_CApiIdentifyThenQuantifyLayers(benchmark::State& state) {
    Fixture& f = fixture();
    static const Coating c(f);
    const assay_spectrum s = f.spectrum(c.counts);
    for (auto _ : state) {
        assay_identify(f.analyser, &s);
        benchmark::DoNotOptimize(
            assay_quantify_layers(f.analyser, &s, c.unknown, 3, nullptr, 0, nullptr));
    }
}
BENCHMARK(BM_CApiIdentifyThenQuantifyLayers)->Unit(benchmark::kMillisecond);

// One map pixel: the fixed element set fitted over a given background, the
// responses cached from the previous pixel.
void BM_CApiFitPixel(benchmark::State& state) {
    Fixture& f = fixture();
    const assay_spectrum s = f.spectrum(f.unknown);
    double amounts[6];
    double chi = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            assay_fit(f.analyser, &s, kSteelZ, 6, ASSAY_BACKGROUND_GIVEN, f.background.data()));
        benchmark::DoNotOptimize(assay_fit_amounts(f.analyser, amounts, nullptr, 6, &chi));
    }
}
BENCHMARK(BM_CApiFitPixel)->Unit(benchmark::kMicrosecond);

void BM_CApiFitEstimatedBackground(benchmark::State& state) {
    Fixture& f = fixture();
    const assay_spectrum s = f.spectrum(f.unknown);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            assay_fit(f.analyser, &s, kSteelZ, 6, ASSAY_BACKGROUND_ESTIMATED, nullptr));
    }
}
BENCHMARK(BM_CApiFitEstimatedBackground)->Unit(benchmark::kMicrosecond);


// A map tile of 16 x 16 pixels (Poisson resamples of the steels), Fe Cr Ni
// fitted over the map's background scaled per pixel, in one call; time per
// pixel is the reported time / 256.
void BM_CApiFitBlock(benchmark::State& state) {
    Fixture& f = fixture();
    constexpr size_t kSide = 16, kPixels = kSide * kSide;
    static const std::vector<float> tile = [&f] {
        std::vector<float> counts(kPixels * kChannels);
        for (uint32_t p = 0; p < kPixels; ++p) {
            const assay_simulation s{kChannels, 0.0, 20.0, 0.02, 200.0, 500 + p, 1};
            assay_simulate(f.analyser, kSteelZ, p % 2 ? kUnknown : kStandard, 6, &s);
            assay_channels(f.analyser, ASSAY_SIMULATED_COUNTS, counts.data() + p * kChannels,
                           kChannels);
        }
        return counts;
    }();
    const int32_t z[3] = {26, 24, 28};
    std::vector<size_t> mask;
    double reference = 0.0;
    for (size_t k = 50; k < 250; ++k) {
        mask.push_back(k);
        reference += f.background[k] / 10.0;
    }
    const assay_block block{tile.data(), ASSAY_COUNTS_FLOAT32, kSide, kSide, kChannels,
                            static_cast<ptrdiff_t>(kSide * kChannels), kChannels, 1, 0.0, 20.0,
                            1.0, nullptr, nullptr};
    const assay_block_background bg{f.background.data(), mask.data(), mask.size(), reference};
    std::vector<float> values(kPixels * 3), spreads(kPixels * 3);
    std::vector<uint8_t> status(kPixels);
    assay_block_results out{values.data(), spreads.data(), nullptr, nullptr, status.data(), 0, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(assay_fit_block(f.analyser, &block, z, 3, &bg, 0.0, &out));
    state.counters["px_per_s"] =
        benchmark::Counter(static_cast<double>(kPixels), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CApiFitBlock)->Unit(benchmark::kMillisecond);

// A tile of the unknown steel quantified (six analytes calibrated on the
// standard), each pixel over its share of the map's background; argument 1:
// every pixel's iterations start from the map's mean composition (the unknown
// quantified), 0: from the usual start.
void BM_CApiQuantifyBlock(benchmark::State& state) {
    Fixture& f = fixture();
    constexpr size_t kSide = 8, kPixels = kSide * kSide;
    static const std::vector<float> tile = [&f] {
        std::vector<float> counts(kPixels * kChannels);
        for (uint32_t p = 0; p < kPixels; ++p) {
            const assay_simulation s{kChannels, 0.0, 20.0, 0.02, 200.0, 900 + p, 1};
            assay_simulate(f.analyser, kSteelZ, kUnknown, 6, &s);
            assay_channels(f.analyser, ASSAY_SIMULATED_COUNTS, counts.data() + p * kChannels,
                           kChannels);
        }
        return counts;
    }();
    std::vector<size_t> mask;
    double reference = 0.0;
    for (size_t k = 50; k < 250; ++k) {
        mask.push_back(k);
        reference += f.background[k] / 10.0;
    }
    const assay_block block{tile.data(), ASSAY_COUNTS_FLOAT32, kSide, kSide, kChannels,
                            static_cast<ptrdiff_t>(kSide * kChannels), kChannels, 1, 0.0, 20.0,
                            0.02, nullptr, nullptr};
    const assay_block_background bg{f.background.data(), mask.data(), mask.size(), reference};
    // The map's mean composition, as maps take it: the tile's mean spectrum
    // quantified as a block of one pixel.
    std::vector<float> meanCounts(kChannels, 0.0f);
    for (size_t p = 0; p < kPixels; ++p)
        for (size_t k = 0; k < kChannels; ++k) meanCounts[k] += tile[p * kChannels + k] / kPixels;
    const assay_block one{meanCounts.data(), ASSAY_COUNTS_FLOAT32, 1, 1, kChannels, 0, 0, 1, 0.0,
                          20.0, 0.02, nullptr, nullptr};
    float meanValues[6];
    uint8_t meanStatus = 0;
    assay_block_results meanOut{meanValues, nullptr, nullptr, nullptr, &meanStatus, 0, {}};
    assay_quantify_block(f.analyser, &one, kSteelZ, nullptr, 6, f.coefficients.data(), 6, &bg, 0.0,
                         &meanOut);
    double mean[6];
    for (int i = 0; i < 6; ++i) mean[i] = meanValues[i];
    std::vector<float> values(kPixels * 6), spreads(kPixels * 6);
    std::vector<uint8_t> status(kPixels);
    assay_block_results out{values.data(), spreads.data(), nullptr, nullptr, status.data(), 0, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(assay_quantify_block_from(f.analyser, &block, kSteelZ, nullptr,
                                                           6, f.coefficients.data(), 6, &bg,
                                                           state.range(0) ? mean : nullptr,
                                                           0.0, &out));
    state.counters["px_per_s"] =
        benchmark::Counter(static_cast<double>(kPixels), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CApiQuantifyBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
