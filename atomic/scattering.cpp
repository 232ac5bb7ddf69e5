#include "atomic/scattering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>

#include "atomic/element.h"
#include "atomic/scatter_tables.h"
#include "base/physical_constants.h"

namespace assay {

namespace t = tables;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr double kElectronRadiusSquaredCm2 =
    kClassicalElectronRadiusCm * kClassicalElectronRadiusCm;

bool knownZ(int z) { return z >= 1 && z <= t::kScatterMaxZ; }

// Index i of the interval [grid[i], grid[i + 1]] holding v; the end intervals
// for v outside the grid.
std::size_t intervalOf(std::span<const float> grid, double v) {
    const auto above = std::upper_bound(grid.begin(), grid.end(), v);
    const auto index = static_cast<std::size_t>(above - grid.begin());
    return std::clamp(index, std::size_t{1}, grid.size() - 1) - 1;
}

// ln y linear in ln x between nodes i and i + 1 (all four values positive).
double logLog(std::span<const float> xs, std::span<const float> ys, std::size_t i, double x) {
    const double x0 = xs[i];
    const double y0 = ys[i];
    return y0 * std::pow(ys[i + 1] / y0, std::log(x / x0) / std::log(xs[i + 1] / x0));
}

std::span<const float> momentumGrid() { return t::scatterMomentumTransfer; }

// F and S: log-log between the grid's positive nodes; the caller handles x up to
// the first positive node and from the last one on.
double scatterFunction(std::span<const float> row, double x) {
    return logLog(momentumGrid(), row, intervalOf(momentumGrid(), x), x);
}

// J between profile nodes: ln J linear in pz on intervals starting below
// kProfileLogLogFromAu (J flat about pz = 0), linear in ln pz above (power-law
// tail). The generator checks this interpolation against xraylib.
double profileBetweenNodes(std::span<const float> row, double pz) {
    const std::span<const float> grid(t::profileMomentum);
    const std::size_t i = intervalOf(grid, pz);
    if (grid[i] >= t::kProfileLogLogFromAu) return logLog(grid, row, i, pz);
    const double p0 = grid[i];
    const double y0 = row[i];
    return y0 * std::pow(row[i + 1] / y0, (pz - p0) / (grid[i + 1] - p0));
}

// pz (atomic units) at which element z's total profile falls to half of J(0):
// the interpolation above inverted on the first interval that reaches half.
double profileHalfWidthAu(int z) {
    const std::span<const float> grid(t::profileMomentum);
    const std::span<const float> row(t::comptonProfileTotal[z]);
    const double half = 0.5 * row[0];
    for (std::size_t i = 1; i < grid.size(); ++i) {
        if (row[i] > half) continue;
        const double p0 = grid[i - 1];
        const double p1 = grid[i];
        const double j0 = row[i - 1];
        const double fraction = std::log(half / j0) / std::log(row[i] / j0);
        if (p0 < t::kProfileLogLogFromAu) return p0 + fraction * (p1 - p0);
        return p0 * std::pow(p1 / p0, fraction);
    }
    return grid.back();
}

// Energy into which a photon of energyEv is scattered by thetaRad off an electron
// of momentum pzAu along the scattering vector. Impulse approximation (Ribberfors,
// Phys. Rev. B 12 (1975) 2067):
//   pz = -m c (E - E' - E E' (1 - cos theta) / m c^2) / sqrt(E^2 + E'^2 - 2 E E' cos theta),
// solved for E': a quadratic whose root with the sign of pz is the one wanted
// (valid for |pz| < m c = 137 a.u.).
double dopplerEnergyEv(double energyEv, double thetaRad, double pzAu) {
    const double c = std::cos(thetaRad);
    const double p = pzAu / kInverseFineStructure;  // in units of m c
    const double a = 1.0 + energyEv / kElectronRestEv * (1.0 - c);
    // a^2 - 2 a c + 1 - p^2 sin^2 theta, as a sum of two terms that are never negative.
    const double root = std::sqrt((a - c) * (a - c) + (1.0 - c * c) * (1.0 - p * p));
    return energyEv * (a - p * p * c + p * root) / (a * a - p * p);
}

// From cm2 per atom to cm2 per gram: Avogadro's number over the atomic weight.
double atomsPerGram(int z) { return kAvogadroPerMol / Element(z).atomicWeight(); }

// P sin^2(theta) cos(2 azimuth): the term of the Thomson and Klein-Nishina
// factors that the beam's linear polarisation adds. For a fully polarised beam
// the factors hold -2 sin^2(theta) cos^2(phi), phi from the electric field, and
// phi = 90 degrees - azimuth; the unpolarised beam averages cos^2(phi) to 1/2.
double polarisationTerm(double thetaRad, double azimuthDeg, double polarisation) {
    const double p = std::clamp(polarisation, 0.0, 1.0);
    const double s = std::sin(thetaRad);
    return p * s * s * std::cos(2.0 * azimuthDeg * std::numbers::pi / 180.0);
}

}  // namespace

float formFactor(int z, double x) {
    if (!knownZ(z)) return 0.0f;
    if (std::isnan(x)) return kNan;
    const std::span<const float> grid = momentumGrid();
    const std::span<const float> row(t::rayleighFormFactor[z]);
    if (x <= 0.0) return row[0];
    // F = Z (1 - O(x^2)) before the first node (0.001), where it is still Z to
    // five digits: a straight line is exact to float precision.
    const double first = grid[1];
    if (x < first) return static_cast<float>(row[0] + (row[1] - row[0]) * (x / first));
    if (x >= grid.back()) return row.back();
    return static_cast<float>(scatterFunction(row, x));
}

float incoherentFunction(int z, double x) {
    if (!knownZ(z)) return 0.0f;
    if (std::isnan(x)) return kNan;
    const std::span<const float> grid = momentumGrid();
    const std::span<const float> row(t::incoherentScattering[z]);
    if (x <= 0.0) return 0.0f;
    // S rises from 0 as x^2 (Hubbell et al., J. Phys. Chem. Ref. Data 4 (1975) 471).
    const double first = grid[1];
    if (x < first) {
        const double r = x / first;
        return static_cast<float>(row[1] * r * r);
    }
    if (x >= grid.back()) return row.back();
    return static_cast<float>(scatterFunction(row, x));
}

float comptonProfile(int z, double pz) {
    if (!knownZ(z)) return 0.0f;
    if (std::isnan(pz)) return kNan;
    const std::span<const float> grid(t::profileMomentum);
    const double p = std::fabs(pz);
    if (p > grid.back()) return 0.0f;
    return static_cast<float>(profileBetweenNodes(t::comptonProfileTotal[z], p));
}

double momentumTransfer(double energyEv, double thetaRad) {
    return std::sin(0.5 * thetaRad) * energyEv / kHcEvAngstrom;
}

// Compton, Phys. Rev. 21 (1923) 483.
double comptonEnergy(double energyEv, double thetaRad) {
    return energyEv / (1.0 + energyEv / kElectronRestEv * (1.0 - std::cos(thetaRad)));
}

// Thomson scattering of partially linearly polarised light (Jackson, Classical
// Electrodynamics, 3rd ed. (1999) 14.8) times the atomic form factor squared
// (Hubbell et al. 1975): r_e^2 / 2 [1 + cos^2 theta + P sin^2 theta cos 2 azimuth] F^2.
double rayleighDcs(int z, double energyEv, double thetaRad, double azimuthDeg,
                   double polarisation) {
    if (!knownZ(z) || !(energyEv > 0.0)) return 0.0;
    const double c = std::cos(thetaRad);
    const double f = formFactor(z, momentumTransfer(energyEv, thetaRad));
    const double thomson = 0.5 * kElectronRadiusSquaredCm2 *
                           (1.0 + c * c + polarisationTerm(thetaRad, azimuthDeg, polarisation));
    return thomson * f * f * atomsPerGram(z);
}

// Klein & Nishina, Z. Phys. 52 (1929) 853, for partially linearly polarised
// light, times the incoherent scattering function (Hubbell et al. 1975):
// r_e^2 / 2 (E'/E)^2 [E'/E + E/E' - sin^2 theta + P sin^2 theta cos 2 azimuth] S.
double comptonDcs(int z, double energyEv, double thetaRad, double azimuthDeg, double polarisation) {
    if (!knownZ(z) || !(energyEv > 0.0)) return 0.0;
    const double ratio = comptonEnergy(energyEv, thetaRad) / energyEv;
    const double s = std::sin(thetaRad);
    const double kleinNishina =
        0.5 * kElectronRadiusSquaredCm2 * ratio * ratio *
        (ratio + 1.0 / ratio - s * s + polarisationTerm(thetaRad, azimuthDeg, polarisation));
    const double incoherent = incoherentFunction(z, momentumTransfer(energyEv, thetaRad));
    return kleinNishina * incoherent * atomsPerGram(z);
}

double comptonDopplerFwhmEv(int z, double energyEv, double thetaRad) {
    if (!knownZ(z) || !(energyEv > 0.0)) return 0.0;
    const double halfWidthAu = profileHalfWidthAu(z);
    return dopplerEnergyEv(energyEv, thetaRad, halfWidthAu) -
           dopplerEnergyEv(energyEv, thetaRad, -halfWidthAu);
}

}  // namespace assay
