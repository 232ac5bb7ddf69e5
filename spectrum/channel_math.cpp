#include "spectrum/channel_math.h"

namespace assay {

float clampedFloat(double v) {
    if (std::isnan(v)) return 0.0f;
    const double limit = std::numeric_limits<float>::max();
    if (v > limit) return std::numeric_limits<float>::max();
    if (v < -limit) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

int truncatedIndex(double value, int lo, int hi) {
    double t = std::isnan(value) ? static_cast<double>(lo) : std::trunc(value);
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    return static_cast<int>(t);
}

int peakSearchWidth(double fwhmEv, double gainEv) {
    const double channels = fwhmEv / gainEv + 1.0;
    if (std::isnan(channels)) return 0;
    return truncatedIndex(channels, 0, std::numeric_limits<int>::max());
}

int channelAtEnergy(double energyEv, double offsetEv, double gainEv, int lo, int hi) {
    return truncatedIndex((energyEv - offsetEv) / gainEv, lo, hi);
}

}  // namespace assay
