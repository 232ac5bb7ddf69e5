#pragma once
// Decodes a fuzzer's byte string into the arguments of a call. Reading past the
// end yields zeros, so every input decodes to something and the fuzzer can
// shorten inputs freely.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace assay::fuzz {

// The most channels a harness hands to the library: enough for real spectra,
// small enough that a harness never allocates much.
inline constexpr std::size_t kMaxFuzzChannels = 4096;

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    template <class T>
    T take() {
        unsigned char raw[sizeof(T)] = {};
        const std::size_t n = std::min(sizeof(T), size_ - std::min(at_, size_));
        if (n > 0) std::memcpy(raw, data_ + at_, n);
        at_ += n;
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    std::uint8_t byte() { return take<std::uint8_t>(); }
    bool flag() { return (byte() & 1u) != 0; }

    // A value near `usual` most of the time (so the fuzzer reaches the analysis
    // behind the argument checks), else any bit pattern: NaN, infinities,
    // subnormals, huge and negative values.
    template <class Real>
    Real real(Real usual) {
        switch (byte() % 8) {
            case 0:
                return std::bit_cast<Real>(take<std::conditional_t<sizeof(Real) == 4, std::uint32_t,
                                                                     std::uint64_t>>());
            case 1:
                return static_cast<Real>(take<std::int16_t>());
            case 2:
                return special<Real>(byte());
            case 3:
                return usual * static_cast<Real>(byte()) / Real(64);
            default:
                return usual;
        }
    }

    // A channel count within kMaxFuzzChannels.
    std::size_t channelCount() { return take<std::uint16_t>() % (kMaxFuzzChannels + 1); }

    // Counts of a spectrum: raw floats, or small integers that look like one.
    std::vector<float> counts(std::size_t n) {
        std::vector<float> c(n);
        const std::uint8_t mode = byte() % 4;
        for (float& v : c) {
            if (empty()) break;
            if (mode == 0) {
                v = std::bit_cast<float>(take<std::uint32_t>());
            } else if (mode == 1) {
                v = static_cast<float>(byte());
            } else {
                v = static_cast<float>(take<std::uint16_t>());
            }
        }
        return c;
    }

    // An atomic number: mostly one of the elements, sometimes anything.
    std::int32_t atomicNumber() {
        const std::uint8_t b = byte();
        if (b < 200) return 1 + b % 100;
        return take<std::int32_t>();
    }

  private:
    template <class Real>
    static Real special(std::uint8_t which) {
        using L = std::numeric_limits<Real>;
        const Real values[] = {Real(0),       -Real(0),     L::quiet_NaN(), L::infinity(),
                               -L::infinity(), L::max(),    L::lowest(),    L::denorm_min(),
                               L::min(),       L::epsilon(), Real(-1),      Real(1e30)};
        return values[which % std::size(values)];
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace assay::fuzz
