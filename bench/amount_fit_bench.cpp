// Cost of the element amount fit on a 4096-channel spectrum (10 eV per channel),
// as a whole and split into drawing the responses and solving the normal equations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

#include "atomic/line_group.h"
#include "instrument/xray_detector.h"
#include "numeric/least_squares.h"
#include "spectrum/amount_fit.h"

namespace assay {
namespace {

constexpr std::size_t kChannels = 4096;
constexpr float kGainEv = 10.0f;
constexpr float kOffsetEv = 0.0f;
constexpr float kTubeEv = 50000.0f;
constexpr float kMinEdgeEv = 1000.0f;

// 20 elements: K lines from calcium to tin, L and M lines of tungsten and lead.
// Larger counts take every element from calcium on.
std::vector<int> benchElements(int count) {
    if (count == 20)
        return {20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 33, 34, 37, 38, 40, 42, 47, 50, 74, 82};
    std::vector<int> z;
    for (int i = 0; i < count; ++i) z.push_back(20 + i);
    return z;
}

struct Scene {
    std::vector<int> elementZ;
    std::vector<LineGroup> groups;
    std::vector<std::size_t> groupElement;  // row of each group
    std::vector<float> groupFwhm, groupThreshold;
    std::vector<float> background, net, sigma, response;
};

Scene makeScene(int elementCount, const XrayDetector& detector) {
    Scene s;
    s.elementZ = benchElements(elementCount);
    const std::size_t n = kChannels;
    s.background.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // A smooth bremsstrahlung-like continuum of a few hundred counts.
        const double e = (static_cast<double>(k) * kGainEv + kOffsetEv) / 1000.0;
        s.background[k] = static_cast<float>(20.0 + 400.0 * e / 10.0 * std::exp(-e / 10.0));
    }
    // Every excitable K, L and M group with lines, as a line model would list them;
    // K groups strongest, intensities in counts.
    for (std::size_t i = 0; i < s.elementZ.size(); ++i) {
        for (int edge = 0; edge <= 8; ++edge) {
            LineGroup g(XrayEdge(Element(s.elementZ[i]), edge));
            const float edgeEv = g.edge().edgeEnergy();
            if (g.lineCount < 1 || edgeEv > kTubeEv || edgeEv <= kMinEdgeEv) continue;
            const float intensity = edge == 0 ? 2e5f : edge <= 3 ? 6e4f : 1e4f;
            for (float& v : g.lineIntensities)
                v = intensity * (1.0f + 0.1f * static_cast<float>(i % 7));
            s.groups.push_back(g);
            s.groupElement.push_back(i);
            s.groupFwhm.push_back(detector.fwhmAt(g.lineEnergies[0]));
            const auto c1 = static_cast<std::size_t>((g.lineEnergies[0] - kOffsetEv) / kGainEv);
            s.groupThreshold.push_back(c1 < n ? 0.1f * std::sqrt(s.background[c1]) : 0.0f);
        }
    }
    // Responses drawn as the fit draws them, and a noiseless net spectrum.
    s.response.assign(s.elementZ.size() * n, 0.0f);
    std::vector<float> scratch(n);
    for (std::size_t g = 0; g < s.groups.size(); ++g) {
        scratch.assign(n, 0.0f);
        addLineGroupPeaks(s.groups[g], s.groupFwhm[g], s.groupThreshold[g], kGainEv, kOffsetEv,
                          scratch);
        float* row = s.response.data() + s.groupElement[g] * n;
        for (std::size_t k = 0; k < n; ++k) row[k] += scratch[k];
    }
    s.net.assign(n, 0.0f);
    for (std::size_t i = 0; i < s.elementZ.size(); ++i) {
        const float amount = 0.2f + 0.3f * static_cast<float>(i % 5);
        for (std::size_t k = 0; k < n; ++k) s.net[k] += amount * s.response[i * n + k];
    }
    s.sigma.resize(n);
    for (std::size_t k = 0; k < n; ++k) s.sigma[k] = std::sqrt(s.net[k] + s.background[k] + 1.0f);
    return s;
}

const XrayDetector& detector() {
    static const XrayDetector d(250.0f, 12.5f, 0.1f, 0.5f);
    return d;
}

const Scene& scene(int elementCount) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(elementCount);
    if (it == scenes.end())
        it = scenes.emplace(elementCount, makeScene(elementCount, detector())).first;
    return it->second;
}

void setCounters(benchmark::State& state, const Scene& s) {
    state.counters["elements"] = static_cast<double>(s.elementZ.size());
    state.counters["groups"] = static_cast<double>(s.groups.size());
}

void BM_FitElementAmounts(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    std::vector<float> fitted, amounts(s.elementZ.size()), variances;
    float chiSquare = 0.0f;
    for (auto _ : state) {
        const int result =
            fitElementAmounts(s.net, s.background, kOffsetEv, kGainEv, s.elementZ, s.groups,
                              detector(), fitted, amounts, variances, chiSquare);
        if (result != 0) state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(fitted.data());
    }
    setCounters(state, s);
}

// Drawing every group straight into its element's row of a cleared response
// matrix: the Gaussians (one exp per channel and line) without the fit's
// scratch-row bookkeeping.
void BM_DrawResponses(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    std::vector<std::vector<float>> rows(s.elementZ.size(), std::vector<float>(kChannels));
    for (auto _ : state) {
        for (std::vector<float>& row : rows) std::fill(row.begin(), row.end(), 0.0f);
        for (std::size_t g = 0; g < s.groups.size(); ++g) {
            addLineGroupPeaks(s.groups[g], s.groupFwhm[g], s.groupThreshold[g], kGainEv, kOffsetEv,
                              rows[s.groupElement[g]]);
        }
        benchmark::DoNotOptimize(rows.data());
    }
    setCounters(state, s);
}

// The weighted least-squares solve on the prepared response matrix.
void BM_NormalEquations(benchmark::State& state) {
    const Scene& s = scene(static_cast<int>(state.range(0)));
    std::vector<float> amounts(s.elementZ.size()), variances;
    float chiSquare = 0.0f;
    for (auto _ : state) {
        if (!linearFit(s.net, s.sigma, amounts, variances, chiSquare, s.response,
                       static_cast<int>(kChannels)))
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(amounts.data());
    }
    setCounters(state, s);
}

BENCHMARK(BM_FitElementAmounts)->Arg(20)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawResponses)->Arg(20)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalEquations)->Arg(20)->Arg(60)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace assay
