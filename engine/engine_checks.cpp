/*
 * Validates what the engine's analyses are handed (the channel grid, a spectrum's counts and
 * intensity scale, atomic numbers and a given background) and also turns atomic numbers into
 * symbols and negative counts into 0. Each check returns an EngineError naming the first problem
 * it meets, or nullopt when the input passes. checkSpectrum runs checkGrid before it looks at the
 * counts.
 */
#include "engine/engine_checks.h"

#include <algorithm>
#include <cmath>

#include "atomic/element.h"
#include "engine/messages.h"

namespace assay {

std::string symbolOf(int z) {
    // An atomic number outside 1..kMaxAtomicNumber comes back as text instead of indexing the
    // table: 0 gives "Z 0".
    return z >= 1 && z <= kMaxAtomicNumber ? elementSymbols[static_cast<std::size_t>(z)]
                                           : "Z " + std::to_string(z);
}

std::optional<EngineError> checkGrid(std::size_t n, double offsetEv, double gainEv) {
    if (n == 0) return invalid("the spectrum has no channels");
    if (n > kMaxChannels)
        return invalid("the spectrum has " + std::to_string(n) + " channels; at most " +
                       std::to_string(kMaxChannels) + " are analysed");
    if (!std::isfinite(offsetEv) || std::fabs(offsetEv) > 1e9)
        return invalid("energy offset is " + number(offsetEv) +
                       " eV; it must be finite and within 1e9 eV");
    // The comparisons are negated so that a NaN gain fails them and is rejected along with 0 and
    // negative gains.
    if (!(gainEv > 0.0) || !(gainEv <= 1e6))
        return invalid("energy gain is " + number(gainEv) +
                       " eV per channel; it must be above 0 and at most 1e6");
    return std::nullopt;
}

std::optional<EngineError> checkSpectrum(const SpectrumView& s) {
    const std::size_t n = s.counts.size();
    if (auto bad = checkGrid(n, s.offsetEv, s.gainEv)) return bad;
    // A double scale above 0 can still round to 0 as a float (1e-50 does), so the float value is
    // tested as well.
    if (!(s.intensityScale > 0.0) || !std::isfinite(s.intensityScale) ||
        !(static_cast<float>(s.intensityScale) > 0.0f))
        return invalid("intensity scale is " + number(s.intensityScale) +
                       "; it must be finite and above 0");
    // A NaN or an infinity in one channel would pass every later test and turn
    // the fit's sums into nonsense with no error.
    // One branch-free pass first (map pixels pay it); the slow one names the channel.
    bool finite = true;
    // The loop has no early exit, so it runs without branching.
    for (float v : s.counts) finite &= std::isfinite(v);
    if (finite) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(s.counts[i]))
            return invalid("the count in channel " + std::to_string(i) + " is " +
                           (std::isnan(s.counts[i]) ? std::string("NaN") : number(s.counts[i])) +
                           "; counts must be finite");
    return std::nullopt;
}

std::optional<EngineError> checkZ(int z, const char* what) {
    if (z >= 1 && z <= kMaxAtomicNumber) return std::nullopt;
    return invalid(std::string(what) + " atomic number " + std::to_string(z) + " is outside 1.." +
                   std::to_string(kMaxAtomicNumber));
}

SpectrumView withoutNegativeCounts(const SpectrumView& s, std::vector<float>& storage) {
    // With no negative count, the input view is returned as it is and storage is left alone.
    // Otherwise the returned view points into storage, which must outlive it.
    if (std::none_of(s.counts.begin(), s.counts.end(), [](float c) { return c < 0.0f; })) return s;
    storage.assign(s.counts.begin(), s.counts.end());
    for (float& c : storage) c = std::max(c, 0.0f);
    SpectrumView clamped = s;
    clamped.counts = storage;
    return clamped;
}

std::int32_t channelCountOf(const SpectrumView& s) {
    return static_cast<std::int32_t>(s.counts.size());
}

std::optional<EngineError> checkBackground(std::span<const float> background,
                                           std::size_t channels) {
    // An empty background passes as none given; otherwise its length must equal the spectrum's, so
    // 2048 channels against 4096 fails.
    if (!background.empty() && background.size() != channels)
        return invalid("the background has " + std::to_string(background.size()) +
                       " channels, the spectrum " + std::to_string(channels));
    for (std::size_t k = 0; k < background.size(); ++k) {
        if (!std::isfinite(background[k]))
            return invalid("background channel " + std::to_string(k) + " is not finite");
    }
    return std::nullopt;
}

}  // namespace assay
