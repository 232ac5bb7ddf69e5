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
        coefficients[static_cast<std::size_t>(k + m)] = static_cast<float>(9 * m * (m + 1) - 15 * k * k - 3);
    }
    const auto norm = static_cast<float>((2 * m + 3) * (2 * m - 1) * (2 * m + 1));

    // A private, sanitised copy of the range: lets input and output alias and
    // keeps the finiteness test out of the filter loop.
    std::vector<float> range(static_cast<std::size_t>(hi - lo + 1));
    for (std::ptrdiff_t i = lo; i <= hi; ++i) {
        range[static_cast<std::size_t>(i - lo)] = finiteCountOrZero(input[static_cast<std::size_t>(i)]);
    }
    const std::ptrdiff_t top = hi - lo;

    auto smoothAt = [&](std::ptrdiff_t i, bool clampIndex) {
        float sum = 0.0f;
        for (int k = -m; k <= m; ++k) {
            std::ptrdiff_t j = i + k;
            if (clampIndex) j = std::clamp<std::ptrdiff_t>(j, 0, top);
            sum += coefficients[static_cast<std::size_t>(k + m)] * range[static_cast<std::size_t>(j)];
        }
        output[static_cast<std::size_t>(i + lo)] = sum / norm;
    };
    // Only the channels within m of an end need the clamped index.
    for (std::ptrdiff_t i = 0; i <= top; ++i) {
        const bool interior = i >= m && i <= top - m;
        smoothAt(i, !interior);
    }
}

}  // namespace assay
