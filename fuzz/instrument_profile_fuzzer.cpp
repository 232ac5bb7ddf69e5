// Arbitrary bytes as an instrument profile (TOML). InputError is the expected
// refusal; an accepted profile is then described and its conditions' codes
// explained, as assay does when condQuant refuses them.

#include <cstdint>

#include "cli/input_error.h"
#include "cli/profile/instrument_profile.h"
#include "fuzz/temp_file.h"

namespace cli = assay::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static assay::fuzz::TempFile file(".toml");
    const std::string& path = file.write(data, size);
    cli::InstrumentProfile profile;
    try {
        profile = cli::loadInstrumentProfile(path);
    } catch (const cli::InputError&) {
        return 0;
    }
    (void)cli::describeConditions(profile);
    for (std::int32_t code = -115; code <= -100; ++code) (void)cli::explainConditionCode(code, profile);
    return 0;
}
