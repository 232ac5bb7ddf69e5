// Identification of a measured 4096-channel spectrum (the pure Cu block of
// tests/data/spectra, Rh tube, SDD) through the engine, steady state: the same
// engine and conditions for every call. Beside it the classic chain the engine
// ran before it fitted the whole detector response, on the same spectrum.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/commands/command_support.h"
#include "engine/engine.h"
#include "spectrum/identification.h"

namespace {

using namespace assay;

struct Measured {
    cli::PreparedInstrument instrument;
    cli::LoadedSpectrum loaded;

    Measured()
        : instrument(
              cli::prepareInstrument(std::string(ASSAY_TEST_DATA) + "/profiles/rh-30kv-sdd.toml")),
          loaded(cli::loadSpectrum(std::string(ASSAY_TEST_DATA) + "/spectra/pure-cu.msa",
                                   cli::CommonOptions{}, instrument.profile)) {}

    SpectrumView view() const {
        return {loaded.spectrum.counts, loaded.calibration.offsetEv, loaded.calibration.gainEv,
                loaded.intensityScale};
    }
};

Measured& measured() {
    static Measured m;
    return m;
}

void BM_EngineIdentifyMeasured4096(benchmark::State& state) {
    Measured& m = measured();
    const SpectrumView v = m.view();
    for (auto _ : state) benchmark::DoNotOptimize(m.instrument.engine.identify(v));
}
BENCHMARK(BM_EngineIdentifyMeasured4096)->Unit(benchmark::kMillisecond);

void BM_ClassicIdentifyMeasured4096(benchmark::State& state) {
    Measured& m = measured();
    const SpectrumView v = m.view();
    MeasurementConditions conditions = m.instrument.engine.conditions();
    CandidateCache candidates;
    LineModelCache lineModels;
    const IdentificationGuards guards{conditions.detector.escapePeaks, true};
    ClassicIdentification id;
    for (auto _ : state) {
        benchmark::DoNotOptimize(identifyElements(
            conditions, candidates, lineModels, static_cast<std::int32_t>(v.counts.size()),
            v.counts.data(), static_cast<float>(v.offsetEv), static_cast<float>(v.gainEv),
            static_cast<float>(v.intensityScale), id, guards));
    }
}
BENCHMARK(BM_ClassicIdentifyMeasured4096)->Unit(benchmark::kMillisecond);

}  // namespace
