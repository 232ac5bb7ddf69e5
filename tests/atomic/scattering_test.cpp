#include "atomic/scattering.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "reference_csv.h"

namespace assay {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRightAngle = kPi / 2.0;

// One row of tests/data/scatter_reference.csv, xraylib's values written by
// tools/write_scatter_reference.py (its header explains the kinds).
struct Reference {
    std::string kind;
    int z = 0;
    double energyEv = 0.0;
    double thetaDeg = 0.0;
    double azimuthDeg = 0.0;
    double polarisation = 0.0;
    double argument = 0.0;
    double value = 0.0;
};

std::vector<Reference> readReferences() {
    std::vector<Reference> rows;
    for (const auto& f : testing::referenceRows(ASSAY_SCATTER_REFERENCE, 8))
        rows.push_back({f[0], std::stoi(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                        std::stod(f[5]), std::stod(f[6]), std::stod(f[7])});
    return rows;
}

std::vector<Reference> referencesOf(const std::string& kind) {
    static const std::vector<Reference> all = readReferences();
    std::vector<Reference> rows;
    for (const Reference& r : all) {
        if (r.kind == kind) rows.push_back(r);
    }
    return rows;
}

std::string describe(const Reference& r) {
    std::ostringstream text;
    text << r.kind << " Z " << r.z << " E " << r.energyEv << " eV theta " << r.thetaDeg
         << " azimuth " << r.azimuthDeg << " P " << r.polarisation << " argument " << r.argument;
    return text.str();
}

double radians(double degrees) { return degrees * kPi / 180.0; }

using AtomicFunction = float (*)(int, double);
using CrossSection = double (*)(int, double, double, double, double);

// The cross section integrated over the sphere for a fully polarised beam:
// midpoint rule, 360 steps in theta and 8 in azimuth (over which cos 2 azimuth
// sums to 0, so the polarised and unpolarised totals must agree).
double sphereIntegral(CrossSection dcs, int z, double energyEv) {
    constexpr int kThetaSteps = 360;
    constexpr int kAzimuthSteps = 8;
    const double thetaStep = kPi / kThetaSteps;
    double sum = 0.0;
    for (int i = 0; i < kThetaSteps; ++i) {
        const double theta = (i + 0.5) * thetaStep;
        for (int k = 0; k < kAzimuthSteps; ++k) {
            sum +=
                dcs(z, energyEv, theta, (k + 0.5) * 360.0 / kAzimuthSteps, 1.0) * std::sin(theta);
        }
    }
    return sum * thetaStep * 2.0 * kPi / kAzimuthSteps;
}

// F, S and J are xraylib's own values at the table's nodes; between them the
// interpolation stays within 1 % of xraylib wherever the value matters (F, S
// above 1 % of Z, J above 0.1 % of J(0); tools/generate_scatter_data.py
// measures it on every interval). At these points, all off the nodes, it is
// within 0.7 %.
TEST(ScatteringFunctions, FollowXraylibBetweenTableNodes) {
    const struct {
        const char* kind;
        AtomicFunction function;
    } cases[] = {{"form_factor", formFactor},
                 {"incoherent", incoherentFunction},
                 {"profile", comptonProfile}};
    for (const auto& c : cases) {
        const std::vector<Reference> rows = referencesOf(c.kind);
        ASSERT_GE(rows.size(), 25u) << c.kind << " rows in " << ASSAY_SCATTER_REFERENCE;
        for (const Reference& r : rows) {
            EXPECT_NEAR(c.function(r.z, r.argument), r.value, 0.01 * r.value) << describe(r);
        }
    }
}

// The limits every atom obeys (Hubbell et al. 1975): F(0) = Z, S(0) = 0, S -> Z
// and F -> 0 at large momentum transfer; J even in pz, with Z electrons under it
// (Biggs et al. 1975). Each catches a row taken for the wrong element.
TEST(ScatteringFunctions, ObeyTheAtomicLimits) {
    for (int z : {1, 6, 26, 79, 92, 98, 99, 100}) {
        const float zf = static_cast<float>(z);
        EXPECT_EQ(formFactor(z, 0.0), zf) << z;
        EXPECT_EQ(formFactor(z, -1.0), zf) << z;
        EXPECT_LT(formFactor(z, 1e3), 1e-3f * zf) << z;
        EXPECT_EQ(incoherentFunction(z, 0.0), 0.0f) << z;
        EXPECT_NEAR(incoherentFunction(z, 1e3), zf, 1e-3f * zf) << z;
        // S rises smoothly from 0 below the table's first node.
        EXPECT_GT(incoherentFunction(z, 5e-4), 0.0f) << z;
        EXPECT_LT(incoherentFunction(z, 5e-4), incoherentFunction(z, 1e-3)) << z;
        EXPECT_EQ(comptonProfile(z, -0.7), comptonProfile(z, 0.7)) << z;
        EXPECT_EQ(comptonProfile(z, 150.0), 0.0f) << z;
        // Trapezoid rule over 0..100 a.u.; the table ends there, J of heavy
        // elements falls short by up to 0.5 %.
        constexpr int kSteps = 10000;
        constexpr double kStep = 100.0 / kSteps;
        double electrons = 0.0;
        for (int i = 0; i <= kSteps; ++i) {
            const double weight = (i == 0 || i == kSteps) ? kStep : 2.0 * kStep;
            electrons += weight * comptonProfile(z, i * kStep);
        }
        EXPECT_NEAR(electrons, z, 0.01 * z) << z;
    }
    EXPECT_TRUE(std::isnan(formFactor(26, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(comptonProfile(26, std::numeric_limits<double>::quiet_NaN())));
}

TEST(ScatteringFunctions, UnknownElementsGiveZero) {
    for (int z : {0, -1, 101, INT_MIN, INT_MAX}) {
        EXPECT_EQ(formFactor(z, 0.5), 0.0f) << z;
        EXPECT_EQ(incoherentFunction(z, 0.5), 0.0f) << z;
        EXPECT_EQ(comptonProfile(z, 0.5), 0.0f) << z;
        EXPECT_EQ(rayleighDcs(z, 17000.0, kRightAngle, 0.0, 1.0), 0.0) << z;
        EXPECT_EQ(comptonDcs(z, 17000.0, kRightAngle, 0.0, 1.0), 0.0) << z;
        EXPECT_EQ(comptonDopplerFwhmEv(z, 17000.0, kRightAngle), 0.0) << z;
    }
}

TEST(ScatterKinematics, AgreeWithPublishedConstants) {
    // x = sin(theta/2) / lambda: 1/Angstrom for a 1 Angstrom photon scattered
    // straight back (h c = 12398.42 eV Angstrom, CODATA 2018); xraylib's
    // MomentTransf(17 keV, 90 deg) = 0.969544.
    EXPECT_NEAR(momentumTransfer(12398.419843320026, kPi), 1.0, 1e-12);
    EXPECT_NEAR(momentumTransfer(17000.0, kRightAngle), 0.969544, 1e-6);
    EXPECT_EQ(momentumTransfer(17000.0, 0.0), 0.0);
    // Compton's shift at 90 degrees is the Compton wavelength h / m c,
    // 0.0242631024 Angstrom (CODATA 2018), at any energy.
    for (double energyEv : {5000.0, 17000.0, 60000.0, 300000.0}) {
        const double shift = 12398.419843320026 / comptonEnergy(energyEv, kRightAngle) -
                             12398.419843320026 / energyEv;
        EXPECT_NEAR(shift, 0.0242631024, 1e-9) << energyEv;
        EXPECT_EQ(comptonEnergy(energyEv, 0.0), energyEv);
    }
    // A photon of m c^2 scattered straight back keeps a third of its energy.
    EXPECT_NEAR(comptonEnergy(510998.95, kPi), 510998.95 / 3.0, 1e-6);
}

// Rayleigh holds F^2, so twice F's 1 % interpolation bound; Compton holds S once.
// (At these points the differences are below 0.3 %.) An exact zero of xraylib's
// (in-plane Rayleigh at 90 degrees) must come out as 0 up to rounding.
TEST(ScatterCrossSections, FollowXraylibForEveryPolarisation) {
    const struct {
        const char* kind;
        CrossSection dcs;
        double tolerance;
    } cases[] = {{"rayleigh_dcs", rayleighDcs, 0.02}, {"compton_dcs", comptonDcs, 0.01}};
    for (const auto& c : cases) {
        const std::vector<Reference> rows = referencesOf(c.kind);
        ASSERT_GE(rows.size(), 100u) << c.kind;
        for (const Reference& r : rows) {
            const double got =
                c.dcs(r.z, r.energyEv, radians(r.thetaDeg), r.azimuthDeg, r.polarisation);
            EXPECT_NEAR(got, r.value, c.tolerance * r.value + 1e-12) << describe(r);
        }
    }
}

// At 90 degrees a fully polarised beam sends no Rayleigh scatter into the
// polarisation plane, and only the Klein-Nishina recoil term of Compton's.
TEST(ScatterCrossSections, PolarisationPlaneAtRightAngles) {
    for (int z : {6, 26, 79}) {
        for (double energyEv : {8000.0, 17000.0, 30000.0}) {
            const double outOfPlane = rayleighDcs(z, energyEv, kRightAngle, 0.0, 1.0);
            EXPECT_GT(outOfPlane, 0.0);
            EXPECT_LT(rayleighDcs(z, energyEv, kRightAngle, 90.0, 1.0), 1e-12 * outOfPlane)
                << z << " " << energyEv;
        }
    }
    int compared = 0;
    for (const Reference& inPlane : referencesOf("compton_dcs")) {
        if (inPlane.thetaDeg != 90.0 || inPlane.polarisation != 1.0 || inPlane.azimuthDeg != 90.0) {
            continue;
        }
        for (const Reference& outOfPlane : referencesOf("compton_dcs")) {
            if (outOfPlane.z != inPlane.z || outOfPlane.energyEv != inPlane.energyEv ||
                outOfPlane.thetaDeg != 90.0 || outOfPlane.polarisation != 1.0 ||
                outOfPlane.azimuthDeg != 0.0) {
                continue;
            }
            const double ratio = comptonDcs(inPlane.z, inPlane.energyEv, kRightAngle, 90.0, 1.0) /
                                 comptonDcs(inPlane.z, inPlane.energyEv, kRightAngle, 0.0, 1.0);
            const double want = inPlane.value / outOfPlane.value;
            EXPECT_LT(ratio, 0.01) << describe(inPlane);
            EXPECT_NEAR(ratio, want, 0.01 * want) << describe(inPlane);
            ++compared;
        }
    }
    EXPECT_GE(compared, 5);
}

// An unpolarised beam is the even mixture of two crossed, fully polarised ones;
// a degree of polarisation outside [0, 1] is taken as the nearer end.
TEST(ScatterCrossSections, PartialPolarisationMixesLinearly) {
    const double theta = radians(120.0);
    for (CrossSection dcs : {CrossSection{rayleighDcs}, CrossSection{comptonDcs}}) {
        for (int z : {14, 42}) {
            const double across = dcs(z, 16000.0, theta, 0.0, 1.0);
            const double along = dcs(z, 16000.0, theta, 90.0, 1.0);
            for (double azimuthDeg : {0.0, 30.0, 90.0, 200.0}) {
                EXPECT_NEAR(dcs(z, 16000.0, theta, azimuthDeg, 0.0), 0.5 * (across + along),
                            1e-12 * across);
            }
            EXPECT_NEAR(dcs(z, 16000.0, theta, 90.0, 0.8), 0.1 * across + 0.9 * along,
                        1e-12 * across);
            EXPECT_EQ(dcs(z, 16000.0, theta, 90.0, 1.5), along);
            EXPECT_EQ(dcs(z, 16000.0, theta, 90.0, -0.5), dcs(z, 16000.0, theta, 90.0, 0.0));
            EXPECT_EQ(dcs(z, 0.0, theta, 90.0, 1.0), 0.0);
        }
    }
}

// Polarisation only moves scatter around the sphere: the polarised cross
// section integrates to the total of xraylib's unpolarised one. Tolerances as
// for the differential cross sections (the differences are below 0.2 %).
TEST(ScatterCrossSections, IntegrateToTheUnpolarisedTotal) {
    const struct {
        const char* kind;
        CrossSection dcs;
        double tolerance;
    } cases[] = {{"rayleigh_integral", rayleighDcs, 0.02}, {"compton_integral", comptonDcs, 0.01}};
    for (const auto& c : cases) {
        const std::vector<Reference> rows = referencesOf(c.kind);
        ASSERT_GE(rows.size(), 15u) << c.kind;
        for (const Reference& r : rows) {
            EXPECT_NEAR(sphereIntegral(c.dcs, r.z, r.energyEv), r.value, c.tolerance * r.value)
                << describe(r);
        }
    }
}

// The reference finds J's half maximum and the scattered energies by bisection
// on xraylib's own profile; the library inverts its interpolated table, 1 %
// from xraylib's, which moves the width by about as much (here below 0.2 %).
TEST(ComptonDoppler, FwhmFollowsXraylibProfile) {
    const std::vector<Reference> rows = referencesOf("doppler_fwhm");
    ASSERT_GE(rows.size(), 15u);
    for (const Reference& r : rows) {
        EXPECT_NEAR(comptonDopplerFwhmEv(r.z, r.energyEv, radians(r.thetaDeg)), r.value,
                    0.02 * r.value)
            << describe(r);
    }
    // Carbon and iron at 17 keV, 90 degrees: a few hundred eV (xraylib: 238, 325).
    EXPECT_GT(comptonDopplerFwhmEv(6, 17000.0, kRightAngle), 150.0);
    EXPECT_LT(comptonDopplerFwhmEv(6, 17000.0, kRightAngle), 400.0);
    EXPECT_GT(comptonDopplerFwhmEv(26, 17000.0, kRightAngle), 200.0);
    EXPECT_LT(comptonDopplerFwhmEv(26, 17000.0, kRightAngle), 500.0);
    // Forward scatter transfers no momentum: no broadening.
    EXPECT_NEAR(comptonDopplerFwhmEv(26, 17000.0, 0.0), 0.0, 1e-9);
    EXPECT_EQ(comptonDopplerFwhmEv(26, 0.0, kRightAngle), 0.0);
}

}  // namespace
}  // namespace assay
