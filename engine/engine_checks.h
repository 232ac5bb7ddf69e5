#pragma once
// The checks every engine call makes of what it is given, each naming the bad value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/messages.h"
#include "quant/standard_record.h"

namespace assay {

// Far beyond any detector's channel count; keeps every index and size in range.
inline constexpr std::size_t kMaxChannels = std::size_t{1} << 24;
// The coefficient records' version, as the classic registration checks it.
inline constexpr std::int32_t kRegistrationVersion = 9;

// The element's symbol, or "Z n" outside 1..103.
std::string symbolOf(int z);
std::optional<EngineError> checkGrid(std::size_t n, double offsetEv, double gainEv);
std::optional<EngineError> checkSpectrum(const SpectrumView& s);
std::optional<EngineError> checkZ(int z, const char* what);
// A negative count (files whose baseline was subtracted) is no number of photons:
// the engine analyses it as 0. Returns `s` itself when no count is negative, else
// the same spectrum over `storage`.
SpectrumView withoutNegativeCounts(const SpectrumView& s, std::vector<float>& storage);
std::int32_t channelCountOf(const SpectrumView& s);
// A caller's background (empty: none given): one finite count per channel.
std::optional<EngineError> checkBackground(std::span<const float> background, std::size_t channels);
// The caller's kept coefficients as standards, each passing the checks of its registration.
Outcome<std::vector<StandardRecord>> standardsFrom(std::span<const CoefficientRecord> coefficients);

template <class Item>
std::optional<EngineError> checkUnique(std::span<const Item> items, const char* what) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (items[i].z == items[j].z)
                return invalid(symbolOf(items[i].z) + " is listed twice in the " + what);
        }
    }
    return std::nullopt;
}

}  // namespace assay
