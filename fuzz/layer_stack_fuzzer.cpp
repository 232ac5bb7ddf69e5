// Arbitrary bytes as a layered sample's stack file (TOML). InputError is the
// expected refusal; an accepted stack is drawn and solved on a short spectrum,
// where the engine's refusals come back as errors, never as crashes.

#include <cstdint>
#include <vector>

#include "cli/analysis/layer_stack.h"
#include "engine/engine.h"
#include "formats/input_error.h"
#include "fuzz/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static assay::fuzz::TempFile file(".toml");
    static assay::Engine engine = assay::Engine::create(assay::InstrumentSettings{}).value();
    const std::string& path = file.write(data, size);
    try {
        std::vector<assay::LayerDescription> stack = assay::cli::loadLayerStack(path);
        assay::SynthesisSettings drawing;
        drawing.channelCount = 256;
        drawing.energyGainEv = 100.0f;
        const auto drawn = engine.simulate(std::span<const assay::LayerDescription>(stack), drawing);
        if (!drawn) return 0;
        for (assay::LayerDescription& layer : stack)
            if (layer.thickness == assay::LayerDescription::Thickness::given)
                layer.thickness = assay::LayerDescription::Thickness::unknown;
        const assay::SpectrumView view{drawn.value().counts, 0.0, 100.0, 1e-3};
        (void)engine.quantifyLayers(view, stack, {});
    } catch (const assay::formats::InputError&) {
    }
    return 0;
}
