#include "instrument/optic_transmission.h"

#include <algorithm>

namespace assay {

float OpticTransmission::at(float energyEv) const {
    if (energiesEv.empty()) return 1.0f;
    if (!(energyEv > energiesEv.front())) return transmission.front();
    if (!(energyEv < energiesEv.back())) return transmission.back();
    const auto above = std::upper_bound(energiesEv.begin(), energiesEv.end(), energyEv);
    const auto k = static_cast<std::size_t>(above - energiesEv.begin());
    const double e0 = energiesEv[k - 1], e1 = energiesEv[k];
    const double t0 = transmission[k - 1], t1 = transmission[k];
    return static_cast<float>(t0 + (t1 - t0) * (static_cast<double>(energyEv) - e0) / (e1 - e0));
}

}  // namespace assay
