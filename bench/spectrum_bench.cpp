// Speed of the spectrum chain on a realistic 4096-channel spectrum:
// 10 eV per channel from 0 eV (0-41 keV), detector FWHM 250 eV, so the
// peak-search width is w = trunc(250 / 10 + 1) = 26 channels; twelve Gaussian
// peaks of that FWHM on a smooth continuum, with Poisson counting noise from a
// fixed seed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "spectrum/background.h"
#include "spectrum/channel_math.h"
#include "spectrum/peak_fit.h"
#include "spectrum/peak_search.h"

namespace {

constexpr int kChannels = 4096;
constexpr float kGainEv = 10.0f;
constexpr float kOffsetEv = 0.0f;
constexpr double kFwhmEv = 250.0;
constexpr int kPasses = 24;
constexpr float kThreshold = 3.0f;

struct Line {
    double energyEv;
    double heightCounts;
};

// Twelve peaks from 1.7 to 32 keV, heights over two decades.
const std::vector<Line> kLines{
    {1740, 900},  {3690, 2500}, {4510, 600},  {5900, 12000}, {6400, 20000}, {7060, 3000},
    {8040, 8000}, {9570, 1500}, {12610, 700}, {17480, 4000}, {23170, 400},  {32190, 250},
};

std::vector<float> syntheticSpectrum() {
    std::mt19937 rng(20240501);
    const double sigmaEv = kFwhmEv / 2.35482;
    std::vector<float> counts(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        const double e = kOffsetEv + i * static_cast<double>(kGainEv);
        // Continuum: a broad hump over a low floor.
        double mean = 20.0 + 600.0 * std::exp(-0.5 * std::pow((e - 16000.0) / 7000.0, 2));
        for (const Line& line : kLines)
            mean += line.heightCounts * std::exp(-0.5 * std::pow((e - line.energyEv) / sigmaEv, 2));
        std::poisson_distribution<int> noise(mean);
        counts[static_cast<std::size_t>(i)] = static_cast<float>(noise(rng));
    }
    return counts;
}

int searchWidth() { return assay::peakSearchWidth(kFwhmEv, kGainEv); }

void BM_EstimateBackground(benchmark::State& state) {
    const std::vector<float> counts = syntheticSpectrum();
    std::vector<float> background(counts.size(), 0.0f);
    const int w = searchWidth();
    for (auto _ : state) {
        assay::estimateBackground(counts, background, 2, kChannels - 1, w, kPasses);
        benchmark::DoNotOptimize(background.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
    state.counters["w"] = w;
}
BENCHMARK(BM_EstimateBackground);

void BM_FindPeakChannels(benchmark::State& state) {
    const std::vector<float> counts = syntheticSpectrum();
    std::vector<int> channels;
    const int w = searchWidth();
    for (auto _ : state) {
        assay::findPeakChannels(counts, w, kThreshold, channels);
        benchmark::DoNotOptimize(channels.data());
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
    state.counters["peaks"] = static_cast<double>(channels.size());
}
BENCHMARK(BM_FindPeakChannels);

// The search on the raw counts and the fit on the net counts, as the
// identification runs them.
void BM_FindAndFitPeaks(benchmark::State& state) {
    const std::vector<float> counts = syntheticSpectrum();
    const int w = searchWidth();
    std::vector<float> background(counts.size(), 0.0f), net(counts.size());
    assay::estimateBackground(counts, background, 2, kChannels - 1, w, kPasses);
    for (std::size_t i = 0; i < counts.size(); ++i)
        net[i] = counts[i] > background[i] ? counts[i] - background[i] : 0.0f;
    std::vector<int> channels;
    std::vector<assay::PeakRecord> records;
    for (auto _ : state) {
        assay::findPeakChannels(counts, w, kThreshold, channels);
        assay::fitPeaks(net, kGainEv, kOffsetEv, channels, w, records);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
    state.counters["peaks"] = static_cast<double>(records.size());
}
BENCHMARK(BM_FindAndFitPeaks);

}  // namespace
