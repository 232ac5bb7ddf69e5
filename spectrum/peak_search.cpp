#include "spectrum/peak_search.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "spectrum/channel_math.h"

namespace assay {

void findPeakChannels(const std::vector<float>& spectrum, int w, float k,
                      std::vector<int>& channels) {
    channels.clear();
    // Channel numbers are reported as int, so longer spectra are searched in
    // their first INT_MAX channels only.
    const auto n = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(spectrum.size(), std::numeric_limits<int>::max()));
    if (n < 6) return;

    std::ptrdiff_t d = (static_cast<std::ptrdiff_t>(w) / 2) * 2 + 1;
    if (d > n / 2) d = (n / 4) * 2 + 1;
    if (d < 3) d = 3;
    const std::ptrdiff_t e = d / 2;
    if (d > n - d - 1) return;

    // Reported channels are at least three apart, so this capacity is never
    // exceeded and the scan below does not allocate.
    channels.reserve(static_cast<std::size_t>(n / 3 + 1));

    const float* s = spectrum.data();
    auto count = [s](std::ptrdiff_t i) { return static_cast<double>(finiteCountOrZero(s[i])); };

    // Sums in double: integer counts stay exact however many channels pass through.
    double narrow = 0.0;
    for (std::ptrdiff_t i = e; i <= 3 * e; ++i) narrow += count(i);
    double wide = 0.0;
    for (std::ptrdiff_t i = 0; i <= 4 * e + 1; ++i) wide += count(i);

    const double k2 = static_cast<double>(k) * k;
    double before = 0.0;                  // F(t - 1); the response before the first centre is 0
    double middle = 2.0 * narrow - wide;  // F(t)
    double middleWide = wide;             // W(t)
    std::ptrdiff_t lastReported = 0;
    for (std::ptrdiff_t next = 2 * e + 1; next <= n - 2 * e - 2; ++next) {
        narrow += count(next + e) - count(next - e - 1);
        wide += count(next + 2 * e + 1) - count(next - 2 * e - 1);
        const double after = 2.0 * narrow - wide;
        const std::ptrdiff_t t = next - 1;
        if (middle > 0.0 && middle * middle > k2 * middleWide && middle > before &&
            middle > after && before > 0.0 && after > 0.0 && t > lastReported + 2) {
            channels.push_back(static_cast<int>(t));
            lastReported = t;
        }
        before = middle;
        middle = after;
        middleWide = wide;
    }
}

}  // namespace assay
