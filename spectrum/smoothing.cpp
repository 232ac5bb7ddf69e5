#include "spectrum/smoothing.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "spectrum/channel_math.h"

namespace assay {

namespace {

constexpr int kMaxHalfWidth = 20;  // 41 points

}  // namespace

void smoothSavitzkyGolay(const std::vector<float>& input, std::vector<float>& output, int first,
                         int last, int width) {
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    if (output.size() < input.size()) output.resize(input.size(), 0.0f);
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(last, n - 1);
    if (lo > hi) return;

    const int m = std::clamp(std::min(width, 2 * kMaxHalfWidth + 1) / 2, 0, kMaxHalfWidth);
    std::array<float, 2 * kMaxHalfWidth + 1> coefficients{};
    for (int k = -m; k <= m; ++k) {
        coefficients[static_cast<std::size_t>(k + m)] =
            static_cast<float>(9 * m * (m + 1) - 15 * k * k - 3);
    }
    const auto norm = static_cast<float>((2 * m + 3) * (2 * m - 1) * (2 * m + 1));

    // A private, sanitised copy of the range: lets input and output alias and
    // keeps the finiteness test out of the filter loop.
    std::vector<float> range(static_cast<std::size_t>(hi - lo + 1));
    for (std::ptrdiff_t i = lo; i <= hi; ++i) {
        range[static_cast<std::size_t>(i - lo)] =
            finiteCountOrZero(input[static_cast<std::size_t>(i)]);
    }
    const std::ptrdiff_t top = hi - lo;

    // Channels within m of an end read the end channel in place of the ones beyond.
    auto smoothNearEnd = [&](std::ptrdiff_t i) {
        float sum = 0.0f;
        for (int k = -m; k <= m; ++k) {
            const std::ptrdiff_t j = std::clamp<std::ptrdiff_t>(i + k, 0, top);
            sum +=
                coefficients[static_cast<std::size_t>(k + m)] * range[static_cast<std::size_t>(j)];
        }
        output[static_cast<std::size_t>(i + lo)] = sum / norm;
    };
    const std::ptrdiff_t innerBegin = std::min<std::ptrdiff_t>(m, top + 1);
    const std::ptrdiff_t innerEnd = std::max(top - m + 1, innerBegin);  // exclusive
    for (std::ptrdiff_t i = 0; i < innerBegin; ++i) smoothNearEnd(i);
    for (std::ptrdiff_t i = innerEnd; i <= top; ++i) smoothNearEnd(i);

    // Inside, the loops are interchanged: each channel still sums its terms in
    // ascending k, but neighbouring channels are summed side by side, which
    // vectorises instead of waiting on one float addition chain per channel.
    float* out = output.data() + lo;
    const float* in = range.data();
    for (std::ptrdiff_t i = innerBegin; i < innerEnd; ++i) out[i] = 0.0f;
    for (int k = -m; k <= m; ++k) {
        const float c = coefficients[static_cast<std::size_t>(k + m)];
        for (std::ptrdiff_t i = innerBegin; i < innerEnd; ++i) out[i] += c * in[i + k];
    }
    for (std::ptrdiff_t i = innerBegin; i < innerEnd; ++i) out[i] /= norm;
}

}  // namespace assay
