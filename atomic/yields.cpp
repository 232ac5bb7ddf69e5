#include "atomic/yields.h"

#include <array>

#include "atomic/atomic_tables.h"
#include "numeric/interpolation.h"

namespace assay {

namespace t = tables;

namespace {

constexpr int kK = 0, kL1 = 1, kL2 = 2, kL3 = 3, kM1 = 4, kM2 = 5, kM3 = 6, kM4 = 7, kM5 = 8,
              kN1 = 9, kN2 = 10, kN3 = 11, kN4 = 12, kN5 = 13, kN6 = 14, kN7 = 15, kO1 = 16,
              kO2 = 17, kO3 = 18, kO4 = 19, kO5 = 20;

struct NodeList {
    const float* grid;
    const float* values;
    int size;
};

float onGrid(const NodeList& list, int z) {
    return interp(static_cast<float>(z), list.grid, list.values, list.size);
}

float perZ(const float* table, int size, int z) { return (z >= 0 && z < size) ? table[z] : 0.0f; }

float kShellYield(int z) {
    static constexpr std::array<float, 11> kLightElements = {
        0.0f, 0.0f, 0.0f, 0.00009f, 0.000033f, 0.0007f, 0.0014f, 0.0031f, 0.0058f, 0.0092f, 0.016f};
    if (z < 11) return z >= 0 ? kLightElements[static_cast<std::size_t>(z)] : 0.0f;
    const double zf = static_cast<float>(z);
    if (z <= 19) return static_cast<float>(0.1434 - 0.025606 * zf + 0.0013163 * zf * zf);
    return static_cast<float>(0.05407 * zf - 0.76388 - 0.00040544 * zf * zf -
                              1.4348e-6 * zf * zf * zf + 1.8252e-8 * zf * zf * zf * zf);
}

}  // namespace

float fluorescenceYield(int z, int edgeIndex) {
    switch (edgeIndex) {
        case kK:
            return kShellYield(z);
        case kL1:
            return perZ(t::yieldL1, t::kLTableSize, z);
        case kL2:
            return perZ(t::yieldL2, t::kLTableSize, z);
        case kL3:
            return perZ(t::yieldL3, t::kLTableSize, z);
        case kM1:
            return onGrid({t::gridM, t::yieldM1, t::kGridMSize}, z);
        case kM2:
            return onGrid({t::gridM, t::yieldM2, t::kGridMSize}, z);
        case kM3:
            return onGrid({t::gridM, t::yieldM3, t::kGridMSize}, z);
        case kM4:
            return onGrid({t::gridM45, t::yieldM4, t::kGridM45Size}, z);
        case kM5:
            return onGrid({t::gridM45, t::yieldM5, t::kGridM45Size}, z);
        case kN1:
            return onGrid({t::gridN, t::yieldN1, t::kGridNSize}, z);
        case kN2:
            return onGrid({t::gridN, t::yieldN2, t::kGridNSize}, z);
        case kN3:
            return onGrid({t::gridN, t::yieldN3, t::kGridNSize}, z);
        case kN4:
            return onGrid({t::gridN47, t::yieldN4, t::kGridN47Size}, z);
        case kN5:
            return onGrid({t::gridN47, t::yieldN5, t::kGridN47Size}, z);
        case kN6:
        case kN7:
            return onGrid({t::gridN47, t::yieldN67, t::kGridN47Size}, z);
        default:
            return 0.0f;
    }
}

float jumpRatio(int z, int edgeIndex) {
    const double zf = static_cast<float>(z);
    auto table = [z](const float* values, int from, int to) {
        return (z < from || z > to) ? 1.0f : values[z];
    };
    switch (edgeIndex) {
        case kK:
            return table(t::jumpRatioK, 4, 98);
        case kL1:
            return z < 13 ? 1.0f : static_cast<float>(1.1688 - 1.0373 / zf);
        case kL2:
            return z < 16 ? 1.0f : 1.4f;
        case kL3:
            return table(t::jumpRatioL3, 15, 98);
        case kM1:
            return z < 27 ? 1.0f : 1.04f;
        case kM2:
            return z < 31 ? 1.0f : 1.058f;
        case kM3:
            return z < 31 ? 1.0f : static_cast<float>(1.1882 - 2.405 / zf);
        case kM4:
            return table(t::jumpRatioM4, 37, 98);
        case kM5:
            return table(t::jumpRatioM5, 37, 98);
        case kN1:
            if (z < 48) return 1.0f;
            return z <= 85 ? static_cast<float>(24.69 / zf + 0.7313) : 1.017f;
        case kN2:
            return z < 52 ? 1.0f : 1.005f;
        case kN3:
            if (z < 52) return 1.0f;
            return z <= 76 ? t::jumpRatioN3[z] : 1.06f;
        case kN4:
            if (z < 58) return 1.0f;
            return z <= 71 ? t::jumpRatioN4[z] : 1.02f;
        case kN5:
            return table(t::jumpRatioN5, 58, 98);
        case kN6:
            return table(t::jumpRatioN6, 84, 98);
        case kN7:
            return table(t::jumpRatioN7, 81, 98);
        case kO1:
            return table(t::jumpRatioO1, 78, 98);
        case kO2:
            return z < 82 ? 1.0f : 1.16f;
        case kO3:
            return z < 84 ? 1.0f : 1.5f;
        case kO4:
            return z < 92 ? 1.0f : 1.05f;
        case kO5:
            return z < 93 ? 1.0f : 1.1f;
        default:
            return 1.0f;
    }
}

float costerKronig(int z, int fromIndex, int toIndex) {
    const NodeList m{t::gridM, nullptr, t::kGridMSize};
    const NodeList n{t::gridN, nullptr, t::kGridNSize};
    auto on = [z](NodeList grid, const float* values) {
        grid.values = values;
        return onGrid(grid, z);
    };
    const bool toN67 = toIndex == kN6 || toIndex == kN7;
    switch (fromIndex) {
        case kL1:
            if (toIndex == kL2) return perZ(t::costerKronigL1L2, t::kLTableSize, z);
            if (toIndex == kL3) return perZ(t::costerKronigL1L3, t::kLTableSize, z);
            return 0.0f;
        case kL2:
            return toIndex == kL3 ? perZ(t::costerKronigL2L3, t::kLTableSize, z) : 0.0f;
        case kM1:
            if (toIndex == kM2) return on(m, t::costerKronigM1M2);
            if (toIndex == kM3) return on(m, t::costerKronigM1M3);
            if (toIndex == kM4) return on(m, t::costerKronigM1M4);
            if (toIndex == kM5) return on(m, t::costerKronigM1M5);
            return 0.0f;
        case kM2:
            if (toIndex == kM3) return on(m, t::costerKronigM2M3);
            if (toIndex == kM4) return on(m, t::costerKronigM2M4);
            if (toIndex == kM5) return on(m, t::costerKronigM2M5);
            return 0.0f;
        case kM3:
            if (toIndex == kM4) return on(m, t::costerKronigM3M4);
            if (toIndex == kM5) return on(m, t::costerKronigM3M5);
            return 0.0f;
        case kM4:
            return toIndex == kM5 ? onGrid({t::gridM45, t::costerKronigM4M5, t::kGridM45Size}, z)
                                  : 0.0f;
        case kN1:
            if (toIndex == kN2) return on(n, t::costerKronigN1N2);
            if (toIndex == kN3) return on(n, t::costerKronigN1N3);
            if (toIndex == kN4) return on(n, t::costerKronigN1N4);
            if (toIndex == kN5) return on(n, t::costerKronigN1N5);
            return toN67 ? 0.5f * on(n, t::costerKronigN1N67) : 0.0f;
        case kN2:
            if (toIndex == kN3) return on(n, t::costerKronigN2N3);
            if (toIndex == kN4) return on(n, t::costerKronigN2N4);
            if (toIndex == kN5) return on(n, t::costerKronigN2N5);
            return toN67 ? 0.5f * on(n, t::costerKronigN2N67) : 0.0f;
        case kN3:
            if (toIndex == kN4) return on(n, t::costerKronigN3N4);
            if (toIndex == kN5) return on(n, t::costerKronigN3N5);
            return toN67 ? 0.5f * on(n, t::costerKronigN3N67) : 0.0f;
        case kN4: {
            const NodeList n47{t::gridN47, nullptr, t::kGridN47Size};
            if (toIndex == kN5) return on(n47, t::costerKronigN4N5);
            return toN67 ? 0.5f * on(n47, t::costerKronigN4N67) : 0.0f;
        }
        case kN5:
            return toN67 ? 0.5f * onGrid({t::gridN47, t::costerKronigN5N67, t::kGridN47Size}, z)
                         : 0.0f;
        default:
            return 0.0f;
    }
}

}  // namespace assay
