#include "spectrum/background.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "spectrum/smoothing.h"

namespace assay {

namespace {

// Each of the last eight passes narrows the clipping window by about 1/sqrt(2).
constexpr double kShrinkFactor = 0.70711356;
constexpr int kShrinkingPasses = 8;

}  // namespace

void estimateBackground(const std::vector<float>& input, std::vector<float>& output, int first,
                        int last, int width, int passes) {
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    if (output.size() < input.size()) output.resize(input.size(), 0.0f);
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(last, n - 1);
    if (lo > hi) return;

    // lo and hi lie between first and last, so they fit in an int.
    smoothSavitzkyGolay(input, output, static_cast<int>(lo), static_cast<int>(hi), width);

    float* out = output.data();
    for (std::ptrdiff_t i = lo; i <= hi; ++i) out[i] = out[i] >= 0.0f ? std::sqrt(out[i]) : 0.0f;

    const auto span = static_cast<double>(hi - lo);
    double factor = 1.0;
    for (int p = 1; p <= passes; ++p) {
        if (passes - p < kShrinkingPasses) factor *= kShrinkFactor;
        // Clamped in floating point: a half-window beyond the range clips like one
        // that just spans it, and no huge double is converted to an integer.
        const double reach = std::clamp(std::trunc(width * factor + 0.5), 0.0, span);
        const auto g = static_cast<std::ptrdiff_t>(reach);
        if (g == 0) continue;  // each channel would be compared with itself
        // The values are square roots of floats, so neither the sum can overflow
        // nor the halving underflow: float arithmetic rounds exactly as the
        // mean taken in double and rounded to float would.
        auto clip = [out](std::ptrdiff_t k, std::ptrdiff_t left, std::ptrdiff_t right) {
            out[k] = std::min(out[k], (out[left] + out[right]) * 0.5f);
        };
        // Three stretches, so that only the channels near the ends pay for limiting
        // the neighbours to the range. Order stays ascending.
        const std::ptrdiff_t leftEnd = std::min(lo + g, hi + 1);  // below: left neighbour is lo
        const std::ptrdiff_t rightBegin =
            std::max(hi - g + 1, leftEnd);  // from here: right neighbour is hi
        for (std::ptrdiff_t k = lo; k < leftEnd; ++k) clip(k, lo, std::min(k + g, hi));
        for (std::ptrdiff_t k = leftEnd; k < rightBegin; ++k) clip(k, k - g, k + g);
        for (std::ptrdiff_t k = rightBegin; k <= hi; ++k) clip(k, std::max(k - g, lo), hi);
    }

    for (std::ptrdiff_t k = lo; k <= hi; ++k) out[k] = out[k] * out[k];
}

}  // namespace assay
