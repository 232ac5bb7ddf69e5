// Each spectrum reader on arbitrary text, without format detection in front, so
// every reader sees inputs meant for the others too. The first byte picks the
// reader. InputError is the expected refusal.

#include <cstdint>
#include <string>

#include "formats/spectrum_readers.h"
#include "formats/input_error.h"

namespace formats = assay::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
            case 0:
                (void)formats::readEmsa(text, "fuzz.msa");
                break;
            case 1:
                (void)formats::readAmptekMca(text, "fuzz.mca");
                break;
            case 2:
                (void)formats::readSpe(text, "fuzz.spe");
                break;
            case 3:
                (void)formats::readCsv(text, "fuzz.csv");
                break;
            case 4:
                (void)formats::readGseMca(text, "fuzz.mca");
                break;
        }
    } catch (const formats::InputError&) {
    }
    return 0;
}
