// Arbitrary bytes as an instrument profile (TOML). InputError is the expected
// refusal; an accepted profile is then described and turned into an engine, as
// assay does, where the engine's refusals must come back as InputError too.

#include <cstdint>

#include "formats/input_error.h"
#include "cli/profile/instrument_profile.h"
#include "fuzz/temp_file.h"

namespace cli = assay::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static assay::fuzz::TempFile file(".toml");
    const std::string& path = file.write(data, size);
    try {
        const cli::InstrumentProfile profile = cli::loadInstrumentProfile(path);
        (void)cli::describeConditions(profile);
        for (std::size_t k = 0; k < cli::kDetectorKeyCount; ++k) {
            (void)cli::detectorText(k, profile.detector);
        }
        (void)cli::buildEngine(profile);
    } catch (const assay::formats::InputError&) {
    }
    return 0;
}
