// Arbitrary bytes as a spectrum file, through format detection and the reader
// it picks. InputError is the expected refusal; a spectrum that is accepted
// must keep the promises readSpectrumFile and resolveCalibration make.

#include <cstdio>
#include <cstdlib>

#include "formats/spectrum_file.h"
#include "formats/spectrum_readers.h"
#include "formats/input_error.h"
#include "fuzz/temp_file.h"

namespace formats = assay::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static assay::fuzz::TempFile file(".spectrum");
    const std::string& path = file.write(data, size);
    formats::Spectrum s;
    try {
        s = formats::readSpectrumFile(path);
    } catch (const formats::InputError&) {
        return 0;
    }
    if (s.counts.empty() || s.counts.size() > formats::kMaxChannels) {
        std::fprintf(stderr, "accepted %zu channels\n", s.counts.size());
        std::abort();
    }
    try {
        const formats::EnergyCalibration c = formats::resolveCalibration(s, {});
        if (!formats::calibrationRangeProblem(c, s.counts.size()).empty()) {
            std::fprintf(stderr, "resolved a calibration out of range\n");
            std::abort();
        }
    } catch (const formats::InputError&) {
    }
    return 0;
}
