// The six exports of libassaycore with arbitrary arguments: up to four calls per
// input, each chosen by a selector byte. Every call must return 0 or a negative
// code, and must not write past the arrays a caller sizes as assay does.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assaycore.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/bundled_probe.h"
#include "interface/analysis_state.h"

using assay::fuzz::FuzzInput;

namespace {

// The bundled profile's conditions (cli/profiles/default.toml).
constexpr std::array<float, 16> kUsualConditions = ASSAY_BUNDLED_CONDITIONS;
bool conditionsChanged = true;

void check(std::int32_t code) {
    if (code > 0) {
        std::fprintf(stderr, "export returned a positive code %d\n", code);
        std::abort();
    }
}

struct SpectrumArgs {
    std::int32_t channelCount = 0;  // as passed; the arrays hold `channels`
    std::size_t channels = 0;
    std::vector<float> counts;
    float offset = 0.0f;
    float gain = 0.0f;
    float scale = 0.0f;
};

SpectrumArgs spectrumArgs(FuzzInput& in) {
    SpectrumArgs s;
    s.channels = in.channelCount();
    s.channelCount = static_cast<std::int32_t>(s.channels);
    // Counts of 0 and below must be refused before any array is read.
    if (in.byte() == 0xff) s.channelCount = -static_cast<std::int32_t>(in.byte());
    s.offset = in.real(0.0f);
    s.gain = in.real(10.0f);
    s.scale = in.real(0.02f);
    s.counts = in.counts(s.channels);
    return s;
}

// An element list whose declared count is `declared`; the arrays hold `size`.
struct ElementList {
    std::int32_t declared = 0;
    std::size_t size = 0;
    std::vector<std::int32_t> z;
    std::vector<float> fractions;
    std::vector<float> more;  // oxygen ratios, coefficients or uncertainties
    std::vector<float> extra;
};

ElementList elementList(FuzzInput& in) {
    ElementList e;
    const std::uint8_t b = in.byte();
    e.size = b & 0x0f;
    e.declared = (b & 0x80) != 0 ? -static_cast<std::int32_t>(b & 0x0f) : static_cast<std::int32_t>(e.size);
    for (std::size_t i = 0; i < e.size; ++i) {
        e.z.push_back(in.atomicNumber());
        e.fractions.push_back(in.real(1.0f / static_cast<float>(e.size)));
        e.more.push_back(in.real(0.0f));
        e.extra.push_back(in.real(0.05f));
    }
    return e;
}

void callCondQuant(FuzzInput& in) {
    std::array<float, 16> c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = in.real(kUsualConditions[i]);
    conditionsChanged = true;
    check(condQuant(c.data()));
}

void callSpecId(FuzzInput& in) {
    SpectrumArgs s = spectrumArgs(in);
    const std::size_t n = s.channels;
    // assay's sizes: peaks at least three channels apart, at most 71 elements.
    std::vector<float> background(n), fitted(n), peakE(n / 3 + 1), peakI(n / 3 + 1), peakW(n / 3 + 1);
    std::vector<std::int32_t> z(71);
    std::vector<float> amounts(71);
    std::int32_t peakCount = -1, elementCount = -1;
    const std::int32_t code = specID(s.channelCount, s.counts.data(), 0, s.offset, s.gain, s.scale,
                                     background.data(), &peakCount, peakE.data(), peakI.data(),
                                     peakW.data(), &elementCount, z.data(), amounts.data(),
                                     fitted.data());
    check(code);
    if (code == 0 && (peakCount < 0 || static_cast<std::size_t>(peakCount) > peakE.size() ||
                      elementCount < 0 || elementCount > 71)) {
        std::fprintf(stderr, "specID reported %d peaks, %d elements\n", peakCount, elementCount);
        std::abort();
    }
}

void callUnkQuant(FuzzInput& in) {
    SpectrumArgs s = spectrumArgs(in);
    ElementList e = elementList(in);
    std::vector<float> background = in.flag() ? in.counts(s.channels) : std::vector<float>(s.channels);
    const std::size_t m = e.size;
    std::vector<float> fractions(m), total(m), lineSums(m), rsdCopy(m), amounts(m), rsd(m);
    std::vector<float> fitted(s.channels);
    check(unkQuant(s.channelCount, s.counts.data(), 0, s.offset, s.gain, s.scale, background.data(),
                   &e.declared, e.z.data(), e.more.data(), fractions.data(), total.data(),
                   lineSums.data(), rsdCopy.data(), amounts.data(), rsd.data(), fitted.data()));
}

void callLoadStdQuant(FuzzInput& in) {
    ElementList e = elementList(in);
    const std::int32_t version = in.flag() ? in.take<std::int32_t>() : ASSAYCORE_INTERFACE_VERSION;
    check(loadStdQuant(e.declared, e.z.data(), e.fractions.data(), e.more.data(), e.extra.data(),
                       version));
}

void callStdQuant(FuzzInput& in) {
    SpectrumArgs s = spectrumArgs(in);
    ElementList e = elementList(in);
    const std::size_t m = e.size;
    std::vector<float> background(s.channels), fitted(s.channels);
    std::vector<float> lineSums(m), rsd(m), coefficients(m), uncertainty(m);
    check(stdQuant(s.channelCount, s.counts.data(), 0, s.offset, s.gain, s.scale,
                   background.data(), &e.declared, e.z.data(), nullptr, e.fractions.data(),
                   e.extra.data(), lineSums.data(), rsd.data(), coefficients.data(),
                   uncertainty.data(), fitted.data()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // stdQuant prints its report on standard output; the fuzzer's log is stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input starts from the same state, so that a finding reproduces alone:
    // the usual conditions and no standards (which also keeps memory bounded,
    // since the store only ever grows).
    if (conditionsChanged) {
        if (condQuant(kUsualConditions.data()) != 0) std::abort();
        conditionsChanged = false;
    }
    assay::analysisState().standards.clear();

    FuzzInput in(data, size);
    for (int call = 0; call < 4 && !in.empty(); ++call) {
        switch (in.byte() % 6) {
            case 0: {
                std::int32_t version = 0;
                check(verQuant(&version));
                break;
            }
            case 1:
                callCondQuant(in);
                break;
            case 2:
                callSpecId(in);
                break;
            case 3:
                callUnkQuant(in);
                break;
            case 4:
                callLoadStdQuant(in);
                break;
            case 5:
                callStdQuant(in);
                break;
        }
    }
    return 0;
}
