// specID, stdQuant and unkQuant through the C entry points on a simulated
// 2048-channel stainless steel.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "assaycore.h"
#include "engine/instrument_schema.h"
#include "interface/cond_quant.h"
#include "quant/unknown_quant.h"
#include "simulation/spectrum_synthesis.h"

namespace {

constexpr int kChannels = 2048;
constexpr float kGainEv = 20.0f;
constexpr float kScale = 2e-2f;
const std::vector<int32_t> kSteelZ{24, 25, 26, 28, 42, 29};
const std::vector<float> kStandard{0.18f, 0.016f, 0.65f, 0.12f, 0.023f, 0.002f};
const std::vector<float> kUnknown{0.25f, 0.012f, 0.506f, 0.20f, 0.03f, 0.002f};

std::array<float, 16> conditionsArray() {
    return assay::classicConditions(assay::InstrumentSettings{});
}

std::vector<float> steel(const std::vector<float>& fractions, std::uint32_t seed) {
    auto values = conditionsArray();
    assay::AnalysisState state;
    assay::applyConditions(state, values.data());
    assay::SynthesisSettings s;
    s.channelCount = kChannels;
    s.energyGainEv = kGainEv;
    s.intensityScale = kScale;
    s.backgroundPeakCounts = 2000.0f;
    s.seed = seed;
    return assay::synthesizeSpectrum(state.conditions,
                                     std::vector<int>(kSteelZ.begin(), kSteelZ.end()), fractions, s)
        .counts;
}

struct Fixture {
    std::vector<float> standard = steel(kStandard, 11);
    std::vector<float> unknown = steel(kUnknown, 12);
    std::vector<float> background = std::vector<float>(kChannels);
    std::vector<float> fitted = std::vector<float>(kChannels);
    std::vector<float> peaks = std::vector<float>(kChannels / 3 + 1);
    std::vector<int32_t> z = std::vector<int32_t>(71);
    std::vector<float> amounts = std::vector<float>(71);
    int32_t peakCount = 0, elementCount = 0;

    Fixture() {
        auto values = conditionsArray();
        condQuant(values.data());
    }

    int32_t identify(const std::vector<float>& counts) {
        return specID(kChannels, counts.data(), 0, 0.0f, kGainEv, kScale, background.data(),
                      &peakCount, peaks.data(), peaks.data(), peaks.data(), &elementCount, z.data(),
                      amounts.data(), fitted.data());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SpecId(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.identify(f.standard));
    state.counters["elements"] = f.elementCount;
}
BENCHMARK(BM_SpecId)->Unit(benchmark::kMillisecond);

void BM_StdQuant(benchmark::State& state) {
    Fixture& f = fixture();
    const int32_t n = static_cast<int32_t>(kSteelZ.size());
    std::vector<float> out(4 * kSteelZ.size());
    const std::vector<float> uncertaintyIn(kSteelZ.size(), 0.01f);
    std::ostringstream discard;
    std::streambuf* saved = std::cout.rdbuf(discard.rdbuf());  // the report is not what is measured
    for (auto _ : state) {
        benchmark::DoNotOptimize(stdQuant(
            kChannels, f.standard.data(), 0, 0.0f, kGainEv, kScale, f.background.data(), &n,
            kSteelZ.data(), nullptr, kStandard.data(), uncertaintyIn.data(), out.data(),
            out.data() + n, out.data() + 2 * n, out.data() + 3 * n, f.fitted.data()));
        discard.str("");
    }
    std::cout.rdbuf(saved);
}
BENCHMARK(BM_StdQuant)->Unit(benchmark::kMillisecond);

void BM_UnkQuant(benchmark::State& state) {
    Fixture& f = fixture();
    f.identify(f.unknown);
    const std::vector<float> background = f.background;
    const int32_t n = static_cast<int32_t>(kSteelZ.size());
    const std::vector<float> oxygen(kSteelZ.size(), 0.0f);
    std::vector<float> fractions(kSteelZ.size()), out(5 * kSteelZ.size());
    for (auto _ : state) {
        std::fill(fractions.begin(), fractions.end(), 0.0f);
        benchmark::DoNotOptimize(
            unkQuant(kChannels, f.unknown.data(), 0, 0.0f, kGainEv, kScale, background.data(), &n,
                     kSteelZ.data(), oxygen.data(), fractions.data(), out.data(), out.data() + n,
                     out.data() + 2 * n, out.data() + 3 * n, out.data() + 4 * n, f.fitted.data()));
    }
    // The same calculation inside the library reports its iteration count.
    assay::AnalysisState inner;
    auto values = conditionsArray();
    assay::applyConditions(inner, values.data());
    std::fill(fractions.begin(), fractions.end(), 0.0f);
    int iterations = 0;
    const assay::UnknownInput in{kChannels, f.unknown.data(), 0.0f,
                                 kGainEv,   kScale,           background.data(),
                                 &n,        kSteelZ.data(),   oxygen.data()};
    const assay::UnknownOutput o{fractions.data(),   out.data(),         out.data() + n,
                                 out.data() + 2 * n, out.data() + 3 * n, out.data() + 4 * n,
                                 f.fitted.data()};
    assay::quantifyUnknown(inner.conditions, inner.lineModels, inner.standards, in, o, &iterations);
    state.counters["iterations"] = iterations;
}
BENCHMARK(BM_UnkQuant)->Unit(benchmark::kMillisecond);

}  // namespace
