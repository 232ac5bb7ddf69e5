#include "interface/cond_quant.h"

#include <type_traits>
#include <utility>

namespace assay {

namespace {

// Truncation toward zero without the undefined behaviour of converting a NaN or
// an out-of-range float: those become `outOfRange`.
int truncated(float value, int outOfRange) {
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return outOfRange;
    return static_cast<int>(value);
}

int gasKind(float mediumCode) {
    switch (truncated(mediumCode, 0)) {
        case 2:
            return 1;  // helium
        case 3:
            return 2;  // carbon-dioxide mixture, 0.0002 g/cm3
        case 4:
            return 3;  // the same, 0.00122 g/cm3
        case 5:
            return 4;  // air
        default:
            return 0;
    }
}

bool isAngleAbove0UpTo90(float deg) { return deg > 0.0f && deg <= 90.0f; }
bool isAngle0To90(float deg) { return deg >= 0.0f && deg <= 90.0f; }

constexpr float kTransmissionTargetUm = 0.1f;

static_assert(std::is_nothrow_move_assignable_v<MeasurementConditions>,
              "installing new conditions must not be able to fail half way");

}  // namespace

std::int32_t applyConditions(AnalysisState& state, const float* c) {
    const int anodeZ = truncated(c[kAnodeZ], 0);
    if (anodeZ < 1 || anodeZ > kMaxAtomicNumber) return -100;
    const Element anode(anodeZ);
    if (!(c[kTubeKv] > 0.0f)) return -101;
    if (!isAngleAbove0UpTo90(c[kElectronAngleDeg])) return -102;
    if (!isAngleAbove0UpTo90(c[kTakeoffAngleDeg])) return -103;
    if (!(c[kTubeWindowMm] >= 0.0f)) return -104;

    // Everything is built aside and installed only once it is all valid. The
    // take-off angle goes in negated: this probe's tube has a transmission target.
    XrayTube tube(anode, c[kTubeKv], c[kElectronAngleDeg], -c[kTakeoffAngleDeg], c[kTubeWindowMm],
                  kTransmissionTargetUm);

    if (!(c[kFilterZ] >= 0.0f && c[kFilterZ] <= static_cast<float>(kMaxAtomicNumber))) return -105;
    const int filterZ = truncated(c[kFilterZ], 0);
    if (!(c[kFilterThicknessUm] >= 0.0f)) return -106;
    const bool hasFilter = filterZ > 0;
    const Element filterElement = hasFilter ? Element(filterZ) : Element();
    const float filterThicknessUm = hasFilter ? c[kFilterThicknessUm] : 0.0f;

    if (!isAngle0To90(c[kIncidenceAngleDeg])) return -107;
    if (!isAngle0To90(c[kExitAngleDeg])) return -108;
    if (!(c[kSolidAngleSr] > 0.0f)) return -109;

    const int kind = gasKind(c[kMediumCode]);
    if (!(c[kPrimaryPathCm] >= 0.0f)) return -111;
    if (!(c[kSecondaryPathCm] >= 0.0f)) return -112;
    PathMedium medium(c[kPrimaryPathCm], c[kSecondaryPathCm], kind);

    const int windowKind = truncated(c[kWindowMaterialCode], 0) == 1 ? 0 : 1;
    if (!(c[kWindowThicknessUm] >= 0.0f)) return -114;
    ProbeWindow window(windowKind, c[kWindowThicknessUm]);

    // Installed whole by a move that cannot fail, so no failure leaves a mix.
    state.conditions = MeasurementConditions{std::move(tube),
                                             hasFilter,
                                             filterElement,
                                             filterThicknessUm,
                                             c[kIncidenceAngleDeg],
                                             c[kExitAngleDeg],
                                             c[kSolidAngleSr],
                                             std::move(medium),
                                             std::move(window),
                                             XrayDetector(250.0f, 12.5f, 0.1f, 0.5f),
                                             state.conditions.minEnergyEv,
                                             OpticTransmission{},
                                             0.0f,
                                             ExcitationSource{},
                                             false};

    state.lineModels.clear();  // built for the old conditions

    if (!(c[kMinEnergyEv] >= 0.0f)) return -115;
    state.conditions.minEnergyEv = c[kMinEnergyEv];
    return 0;
}

}  // namespace assay
