#include "quant/oxide_forms.h"

#include <array>
#include <cctype>

#include "atomic/element.h"
#include "quant/unknown_quant.h"

namespace assay {

namespace {

constexpr int kOxygen = 8;

// The reporting forms of major- and trace-element analysis of rocks, soils,
// slags and cements: each element at its usual valence in nature (Fe as Fe2O3,
// total iron; Mn as MnO; S as SO3; U as U3O8). Stoichiometry only, no data.
constexpr OxideForm kDefaultForms[] = {
    {3, 2, 1},   // Li2O
    {4, 1, 1},   // BeO
    {5, 2, 3},   // B2O3
    {11, 2, 1},  // Na2O
    {12, 1, 1},  // MgO
    {13, 2, 3},  // Al2O3
    {14, 1, 2},  // SiO2
    {15, 2, 5},  // P2O5
    {16, 1, 3},  // SO3
    {19, 2, 1},  // K2O
    {20, 1, 1},  // CaO
    {21, 2, 3},  // Sc2O3
    {22, 1, 2},  // TiO2
    {23, 2, 5},  // V2O5
    {24, 2, 3},  // Cr2O3
    {25, 1, 1},  // MnO
    {26, 2, 3},  // Fe2O3
    {27, 1, 1},  // CoO
    {28, 1, 1},  // NiO
    {29, 1, 1},  // CuO
    {30, 1, 1},  // ZnO
    {31, 2, 3},  // Ga2O3
    {32, 1, 2},  // GeO2
    {33, 2, 3},  // As2O3
    {37, 2, 1},  // Rb2O
    {38, 1, 1},  // SrO
    {39, 2, 3},  // Y2O3
    {40, 1, 2},  // ZrO2
    {41, 2, 5},  // Nb2O5
    {42, 1, 3},  // MoO3
    {48, 1, 1},  // CdO
    {50, 1, 2},  // SnO2
    {51, 2, 3},  // Sb2O3
    {55, 2, 1},  // Cs2O
    {56, 1, 1},  // BaO
    {57, 2, 3},  // La2O3
    {58, 1, 2},  // CeO2
    {59, 2, 3},  // Pr2O3
    {60, 2, 3},  // Nd2O3
    {62, 2, 3},  // Sm2O3
    {72, 1, 2},  // HfO2
    {73, 2, 5},  // Ta2O5
    {74, 1, 3},  // WO3
    {82, 1, 1},  // PbO
    {83, 2, 3},  // Bi2O3
    {90, 1, 2},  // ThO2
    {92, 3, 8},  // U3O8
};

constexpr int kMaxCount = 99;

// A count of 1 to 99 at text[at...], or 1 when no digit follows.
std::optional<int> countAt(std::string_view text, std::size_t& at) {
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return 1;
    if (text[at] == '0') return std::nullopt;
    int count = 0;
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        count = count * 10 + (text[at] - '0');
        if (at - start >= 2) return std::nullopt;
        ++at;
    }
    if (count < 1 || count > kMaxCount) return std::nullopt;
    return count;
}

}  // namespace

std::optional<OxideForm> defaultOxideForm(int z) {
    for (const OxideForm& form : kDefaultForms) {
        if (form.z == z) return form;
    }
    return std::nullopt;
}

std::string oxideFormula(const OxideForm& form) {
    const auto count = [](int n) { return n == 1 ? std::string() : std::to_string(n); };
    const std::string cation = form.z >= 1 && form.z <= kMaxAtomicNumber
                                   ? elementSymbols[static_cast<std::size_t>(form.z)]
                                   : "?";
    return cation + count(form.cations) + "O" + count(form.oxygens);
}

std::optional<OxideForm> parseOxideFormula(std::string_view formula) {
    std::size_t at = 0;
    if (at >= formula.size() || !std::isupper(static_cast<unsigned char>(formula[at])))
        return std::nullopt;
    std::size_t end = at + 1;
    if (end < formula.size() && std::islower(static_cast<unsigned char>(formula[end]))) ++end;
    const std::string_view symbol = formula.substr(at, end - at);
    int z = 0;
    for (int k = 1; k <= kMaxAtomicNumber; ++k) {
        if (elementSymbols[static_cast<std::size_t>(k)] == symbol) z = k;
    }
    if (z == 0 || z == kOxygen) return std::nullopt;
    at = end;
    const std::optional<int> cations = countAt(formula, at);
    if (!cations || at >= formula.size() || formula[at] != 'O') return std::nullopt;
    ++at;
    const std::optional<int> oxygens = countAt(formula, at);
    if (!oxygens || at != formula.size()) return std::nullopt;
    return OxideForm{z, *cations, *oxygens};
}

double oxygenPerCation(const OxideForm& form) {
    return static_cast<double>(form.oxygens) / form.cations;
}

double oxideFraction(double elementFraction, const OxideForm& form) {
    const double cationMass = static_cast<double>(Element(form.z).atomicWeight()) * form.cations;
    if (!(cationMass > 0.0)) return 0.0;
    return elementFraction * (cationMass + kOxygenAtomicWeight * form.oxygens) / cationMass;
}

}  // namespace assay
