#include "atomic/subshell_photo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "atomic/subshell_tables.h"

namespace assay {

namespace t = tables;

namespace {

bool inTable(int z, int edgeIndex) {
    return z >= 1 && z <= t::kPartialPhotoMaxZ && edgeIndex >= 0 &&
           edgeIndex < t::kPartialPhotoShellCount;
}

}  // namespace

float subshellEdgeEv(int z, int edgeIndex) {
    if (!inTable(z, edgeIndex)) return 0.0f;
    return t::partialPhotoEdgeEv[z][edgeIndex];
}

float subshellPhotoXsect(int z, int edgeIndex, float energyEv) {
    if (!inTable(z, edgeIndex)) return 0.0f;
    if (std::isnan(energyEv)) return std::numeric_limits<float>::quiet_NaN();
    const float edgeEv = t::partialPhotoEdgeEv[z][edgeIndex];
    if (!(edgeEv > 0.0f) || energyEv < edgeEv) return 0.0f;
    const std::span<const float> grid(t::partialPhotoRatio);
    const std::span<const float> row(t::partialPhotoXsect[z][edgeIndex]);
    const double ratio = static_cast<double>(energyEv) / static_cast<double>(edgeEv);
    // The first node lies 1e-4 above the edge, where xraylib's value is flat.
    if (ratio <= grid.front()) return row.front();
    // Interval [grid[i], grid[i + 1]] holding the ratio; the last one also above
    // the grid, so that its power law goes on (every row falls there).
    const auto above = std::upper_bound(grid.begin(), grid.end(), ratio);
    const std::size_t i =
        std::min(static_cast<std::size_t>(above - grid.begin()), grid.size() - 1) - 1;
    const double y0 = row[i];
    const double y1 = row[i + 1];
    // A zero node is an underflow of the source in light elements at high energy.
    if (!(y0 > 0.0) || !(y1 > 0.0)) return 0.0f;
    const double x0 = grid[i];
    const double x1 = grid[i + 1];
    return static_cast<float>(y0 * std::pow(y1 / y0, std::log(ratio / x0) / std::log(x1 / x0)));
}

}  // namespace assay
