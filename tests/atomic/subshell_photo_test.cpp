#include "atomic/subshell_photo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reference_csv.h"

namespace assay {
namespace {

// One row of tests/data/subshell_reference.csv, xraylib's values written by
// tools/write_subshell_reference.py (its header explains the kinds).
struct Reference {
    std::string kind;
    int z = 0;
    int firstEdge = 0;
    int lastEdge = 0;
    double energyEv = 0.0;
    double value = 0.0;
};

std::vector<Reference> readReferences() {
    std::vector<Reference> rows;
    for (const auto& f : testing::referenceRows(ASSAY_SUBSHELL_REFERENCE, 6))
        rows.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stod(f[4]),
                        std::stod(f[5])});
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
    text << r.kind << " Z " << r.z << " edges " << r.firstEdge << ".." << r.lastEdge << " E "
         << r.energyEv << " eV";
    return text.str();
}

double xsectAt(const Reference& r, int edgeIndex) {
    return subshellPhotoXsect(r.z, edgeIndex, static_cast<float>(r.energyEv));
}

// The library's table starts from xraylib's edge energy, not from the library's
// other edge table, so that no energy falls between two different edges.
TEST(SubshellPhoto, EdgesAreXraylibs) {
    const std::vector<Reference> rows = referencesOf("edge");
    ASSERT_EQ(rows.size(), 54u) << ASSAY_SUBSHELL_REFERENCE;
    for (const Reference& r : rows) {
        EXPECT_FLOAT_EQ(subshellEdgeEv(r.z, r.firstEdge), static_cast<float>(r.value))
            << describe(r);
    }
}

// Si, Fe, Mo, Ba, Au, Pb: K, L1..L3 and M5 at 1.01, 1.5 and 3 times the edge and
// at 17.4 and 30 keV. 1.01 falls on a node (it checks row and edge); the rest lie
// between nodes, where tools/generate_subshell_data.py holds the interpolation
// within 1 % of xraylib beyond 5 % above the edge (here within 0.13 %).
TEST(SubshellPhoto, FollowsXraylibAboveTheEdge) {
    const std::vector<Reference> rows = referencesOf("partial");
    ASSERT_GE(rows.size(), 100u);
    for (const Reference& r : rows) {
        EXPECT_NEAR(xsectAt(r, r.firstEdge), r.value, 0.01 * r.value) << describe(r);
    }
}

TEST(SubshellPhoto, ZeroBelowTheEdge) {
    int present = 0;
    for (const Reference& r : referencesOf("edge")) {
        const float edge = subshellEdgeEv(r.z, r.firstEdge);
        if (edge == 0.0f) {
            // An empty subshell absorbs nothing at any energy.
            EXPECT_EQ(subshellPhotoXsect(r.z, r.firstEdge, 50000.0f), 0.0f) << describe(r);
            continue;
        }
        ++present;
        EXPECT_EQ(subshellPhotoXsect(r.z, r.firstEdge, std::nextafter(edge, 0.0f)), 0.0f)
            << describe(r);
        EXPECT_EQ(subshellPhotoXsect(r.z, r.firstEdge, 0.5f * edge), 0.0f) << describe(r);
        EXPECT_EQ(subshellPhotoXsect(r.z, r.firstEdge, 0.0f), 0.0f) << describe(r);
        EXPECT_EQ(subshellPhotoXsect(r.z, r.firstEdge, -1000.0f), 0.0f) << describe(r);
        EXPECT_GT(subshellPhotoXsect(r.z, r.firstEdge, edge), 0.0f) << describe(r);
    }
    EXPECT_EQ(present, 52);
}

// Molybdenum at 16 keV, between its L1 and K edges: what the engine hands to the
// L shell as a whole.
TEST(SubshellPhoto, LShellSumFollowsXraylib) {
    const std::vector<Reference> rows = referencesOf("sum");
    ASSERT_EQ(rows.size(), 1u);
    for (const Reference& r : rows) {
        double sum = 0.0;
        for (int edgeIndex = r.firstEdge; edgeIndex <= r.lastEdge; ++edgeIndex) {
            sum += xsectAt(r, edgeIndex);
        }
        EXPECT_NEAR(sum, r.value, 0.01 * r.value) << describe(r);
    }
}

// Above 1000 times the edge (iron M5: 3.6 keV) the last interval's power law goes
// on: one falling slope, continuous at the last node.
TEST(SubshellPhoto, PowerLawAboveTheTable) {
    const float lastNodeEv = 1000.0f * subshellEdgeEv(26, 8);
    const float below = subshellPhotoXsect(26, 8, lastNodeEv * (1.0f - 1e-5f));
    const float beyond = subshellPhotoXsect(26, 8, lastNodeEv * (1.0f + 1e-5f));
    EXPECT_NEAR(beyond, below, 1e-3 * below);
    const auto slope = [](double e0, double e1) {
        return std::log(subshellPhotoXsect(26, 8, static_cast<float>(e1)) /
                        subshellPhotoXsect(26, 8, static_cast<float>(e0))) /
               std::log(e1 / e0);
    };
    EXPECT_LT(slope(5000.0, 10000.0), -1.0);
    EXPECT_NEAR(slope(5000.0, 10000.0), slope(10000.0, 30000.0), 1e-3);
    EXPECT_GT(subshellPhotoXsect(26, 8, 30000.0f), 0.0f);
}

TEST(SubshellPhoto, BadArgumentsGiveZero) {
    for (int z : {0, -1, 99, 100, INT_MIN, INT_MAX}) {
        EXPECT_EQ(subshellPhotoXsect(z, 0, 17400.0f), 0.0f) << z;
        EXPECT_EQ(subshellEdgeEv(z, 0), 0.0f) << z;
    }
    for (int edgeIndex : {-1, 9, 27, INT_MIN, INT_MAX}) {
        EXPECT_EQ(subshellPhotoXsect(42, edgeIndex, 17400.0f), 0.0f) << edgeIndex;
        EXPECT_EQ(subshellEdgeEv(42, edgeIndex), 0.0f) << edgeIndex;
    }
    // Hydrogen has no L shell, helium no L3, silicon no M5.
    EXPECT_EQ(subshellPhotoXsect(1, 1, 17400.0f), 0.0f);
    EXPECT_EQ(subshellPhotoXsect(2, 3, 17400.0f), 0.0f);
    EXPECT_EQ(subshellPhotoXsect(14, 8, 17400.0f), 0.0f);
    EXPECT_EQ(subshellEdgeEv(14, 8), 0.0f);
    EXPECT_TRUE(std::isnan(subshellPhotoXsect(42, 0, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(subshellPhotoXsect(42, 0, -std::numeric_limits<float>::infinity()), 0.0f);
}

}  // namespace
}  // namespace assay
