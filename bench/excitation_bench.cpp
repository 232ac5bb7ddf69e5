// The excitation spectrum of a 50 kV tube with the edges of six elements.
#include <benchmark/benchmark.h>

#include <vector>

#include "instrument/excitation_spectrum.h"
#include "model/excited_edges.h"
#include "spectrum/candidate_lines.h"

namespace {

void BM_BuildExcitationSpectrum(benchmark::State& state) {
    const assay::XrayTube tube(assay::Element(47), 50.0f, 70.0f, -20.0f, 0.125f, 0.1f);
    std::vector<assay::XrayEdge> edges;
    assay::excitedEdges({24, 25, 26, 28, 29, 42}, tube, 1000.0f, edges);
    std::vector<float> energies, weights;
    for (auto _ : state) {
        assay::buildExcitationSpectrum(edges, tube, 1000.0f, energies, weights);
        benchmark::DoNotOptimize(weights.data());
    }
    state.counters["grid_points"] = static_cast<double>(energies.size());
    state.counters["edges"] = static_cast<double>(edges.size());
}
BENCHMARK(BM_BuildExcitationSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace
