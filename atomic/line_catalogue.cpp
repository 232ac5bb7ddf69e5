#include "atomic/line_catalogue.h"

#include "base/string_table.h"
#include "numeric/interpolation.h"

namespace assay {

ASSAY_STRING_TABLE const std::array<std::string, kCatalogueLineCount> siegbahnLineNames = {
    "Ka1", "Ka2", "Ka3", "Kb1", "Kb2", "Kb3", "Kb4", "Kb5", "Lb3",
    "Lb4", "Lg2", "Lg3", "Lb1", "Ln",  "Lg1", "Lg6", "La1", "Lb2,15",
    "La2", "Lb5", "Lb6", "Ll",  "Ma",  "Mb",  "Mg",  "Mz",  "M2-N4"};

ASSAY_STRING_TABLE const std::array<std::string, kCatalogueLineCount> iupacLineNames = {
    "K-L3",  "K-L2",    "K-L1",  "K-M3",  "K-N2,3",  "K-M2",  "K-N4,5", "K-M4,5",    "L1-M3",
    "L1-M2", "L1-N2",   "L1-N3", "L2-M4", "L2-M1",   "L2-N4", "L2-O4",  "L3-M5",     "L3-N4,5",
    "L3-M4", "L3-O4,5", "L3-N1", "L3-M1", "M5-N6,7", "M4-N6", "M3-N5",  "M4,5-N2,3", "M2-N4"};

namespace {

// a0 + a1 Z below zFrom, else the quartic c0 + c1 Z + ... + c4 Z^4. zTo only
// separates the two records of a line with two Z ranges.
struct RateFit {
    float a0, a1, zFrom, zTo, c0, c1, c2, c3, c4;

    double at(double z) const {
        if (z < zFrom) return a0 + static_cast<double>(a1) * z;
        return c0 + z * (static_cast<double>(c1) +
                         z * (static_cast<double>(c2) + z * (static_cast<double>(c3) + z * c4)));
    }
};

constexpr RateFit kKL1{0, 1.83e-05f, 60, 92, -0.013296f, 0.00062767f, -1e-05f, 5.4395e-08f, 0};
constexpr RateFit kKL2{0.502f, 0, 22, 100, 0.47659f, 0.0013468f, -1.1051e-05f, 1.4555e-07f, 0};
constexpr RateFit kKM2Factor{0.518f, 0, 48, 100, 0.56232f, -0.0014291f, 1.1312e-05f, 0, 0};
constexpr RateFit kKM3{0.107f,    0.00133f,     64,          100, -1.0379f,
                       0.041531f, -0.00045837f, 1.7078e-06f, 0};
constexpr RateFit kKM45{0, 4.72e-05f, 64, 92, -0.0098129f, 0.00020066f, 0, 0, 0};
constexpr RateFit kKN45{0,           1.32e-05f,   64, 92, 0.0073753f, -0.00018264f,
                        6.6587e-07f, 9.3221e-09f, 0};
constexpr RateFit kL1M2{70.6f, 0, 42, 96, 201.57f, -4.8189f, 0.039388f, 2.3756e-05f, 0};
constexpr RateFit kL1N2{9.6f, 0.15f, 64, 96, -76.165f, 5.2791f, -0.096091f, 0.00057673f, 0};
constexpr RateFit kL1N3{8.31f, 0.281f, 32, 96, 16.793f, -0.11096f, 0.0042381f, 0, 0};
constexpr RateFit kL2M1{13.3f, -0.203f, 28, 96, 18.917f, -0.56982f, 0.006189f, -2.087e-05f, 0};
constexpr RateFit kL2N4{-23.6f,  0.672f,    40,         96,          -175.28f,
                        9.5323f, -0.18014f, 0.0015239f, -4.7415e-06f};
constexpr RateFit kL2O4{0, 0, 74, 96, -157.55f, 4.3458f, -0.037263f, 0.00010052f, 0};
constexpr RateFit kL3M1First{11, 0, 26, 40, 826.43f, -92.536f, 3.93f, -0.074403f, 0.00052853f};
constexpr RateFit kL3M1Second{0,         0,          40,           96,        14.145f,
                              -0.47213f, 0.0070206f, -4.1231e-05f, 1.126e-07f};
constexpr RateFit kL3M4{11, 0, 40, 96, 11.052f, 0.0014163f, 0, 0, 0};
constexpr RateFit kL3O45{0, 0, 72, 96, -44.376f, 0.88467f, -0.0037163f, 0, 0};
constexpr RateFit kL3N1{-0.985f, 0.031f, 60, 96, -1.0706f, 0.032066f, 0, 0, 0};
constexpr RateFit kL3N45First{0, 0, 40, 70, -259.32f, 11.946f, -0.16561f, 0.00074045f, 0};
constexpr RateFit kL3N45Second{0, 0, 70, 96, -3165.7f, 147.79f, -2.5697f, 0.01986f, -5.7501e-05f};

double twoRanges(const RateFit& first, const RateFit& second, double z) {
    return z < first.zTo ? first.at(z) : second.at(z);
}

// K-N2,3 relative to K-L3, tabulated at Z = 36, 38, ..., 100.
constexpr int kKN23Points = 33;
constexpr std::array<float, kKN23Points> kKN23Rate = {
    0.019f, 0.03f,  0.037f, 0.041f, 0.045f, 0.048f, 0.053f, 0.055f, 0.058f, 0.064f, 0.07f,
    0.076f, 0.083f, 0.086f, 0.089f, 0.089f, 0.088f, 0.087f, 0.085f, 0.086f, 0.087f, 0.091f,
    0.096f, 0.102f, 0.108f, 0.113f, 0.117f, 0.12f,  0.123f, 0.125f, 0.128f, 0.132f, 0.135f};

constexpr std::array<float, kKN23Points> kKN23Z = [] {
    std::array<float, kKN23Points> z{};
    for (int k = 0; k < kKN23Points; ++k)
        z[static_cast<std::size_t>(k)] = static_cast<float>(36 + 2 * k);
    return z;
}();

// Vacancy and source subshell of each catalogue line, in catalogue order.
struct LinePair {
    int vacancy;
    int source;
};
constexpr std::array<LinePair, kCatalogueLineCount> kPairs = {{
    {0, 3},  {0, 2},  {0, 1},  {0, 6},  {0, 10}, {0, 5}, {0, 12}, {0, 7},  // K
    {1, 6},  {1, 5},  {1, 10}, {1, 11},                                    // L1
    {2, 7},  {2, 4},  {2, 12}, {2, 19},                                    // L2
    {3, 8},  {3, 12}, {3, 7},  {3, 19}, {3, 9},  {3, 4},                   // L3
    {8, 14}, {7, 14}, {6, 13}, {7, 10}, {5, 12},                           // M
}};

double rateOfLine(int line, double z) {
    switch (line) {
        case 0:
            return 1.0;
        case 1:
            return kKL2.at(z);
        case 2:
            return kKL1.at(z);
        case 3:
            return kKM3.at(z);
        case 4:
            return interp(static_cast<float>(z), kKN23Z.data(), kKN23Rate.data(), kKN23Points);
        case 5:
            return kKM2Factor.at(z) * kKM3.at(z);
        case 6:
            return kKN45.at(z);
        case 7:
            return kKM45.at(z);
        case 8:
            return 100.0;
        case 9:
            return kL1M2.at(z);
        case 10:
            return kL1N2.at(z);
        case 11:
            return kL1N3.at(z);
        case 12:
            return 100.0;
        case 13:
            return kL2M1.at(z);
        case 14:
            return kL2N4.at(z);
        case 15:
            return kL2O4.at(z);
        case 16:
            return 100.0;
        case 17:
            return twoRanges(kL3N45First, kL3N45Second, z);
        case 18:
            return kL3M4.at(z);
        case 19:
            return kL3O45.at(z);
        case 20:
            return kL3N1.at(z);
        case 21:
            return (kL3M4.at(z) + 100.0) * 0.01 * twoRanges(kL3M1First, kL3M1Second, z);
        case 22:
            return 0.65;
        case 23:
            return 0.34;
        case 24:
            return 0.01;
        case 25:
            return 0.001;
        case 26:
            return 0.001;
        default:
            return 0.0;
    }
}

// Catalogue line of each (vacancy, source) pair, -1 where there is none.
constexpr int kVacancySubshells = 9;  // K through M5
constexpr auto kLineOfPair = [] {
    std::array<std::array<int, kSubshellCount>, kVacancySubshells> lines{};
    for (auto& row : lines) row.fill(-1);
    for (int line = 0; line < kCatalogueLineCount; ++line) {
        const LinePair& p = kPairs[static_cast<std::size_t>(line)];
        lines[static_cast<std::size_t>(p.vacancy)][static_cast<std::size_t>(p.source)] = line;
    }
    return lines;
}();

}  // namespace

float transitionRate(const Element& element, int vacancyIndex, const XrayEdge& source,
                     std::string& name) {
    if (vacancyIndex < 0 || vacancyIndex >= kVacancySubshells || source.edgeIndex < 0 ||
        source.edgeIndex >= kSubshellCount) {
        return 0.0f;
    }
    const int line = kLineOfPair[static_cast<std::size_t>(vacancyIndex)]
                                [static_cast<std::size_t>(source.edgeIndex)];
    if (line < 0) return 0.0f;
    name = iupacLineNames[static_cast<std::size_t>(line)];
    return static_cast<float>(rateOfLine(line, static_cast<float>(element.z)));
}

}  // namespace assay
