#include "atomic/element.h"

#include "base/string_table.h"
#include "base/text_error.h"

namespace assay {

// Ready before load-time objects read it (see base/string_table.h).
ASSAY_STRING_TABLE const std::array<std::string, kMaxAtomicNumber + 1> elementSymbols = {
    " ",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si",
    "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu",
    "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru",
    "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr",
    "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",
    "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac",
    "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr"};

namespace {

constexpr std::array<float, kMaxAtomicNumber + 1> kAtomicWeightGPerMol = {
    0.0f,      1.0079f,   4.0026f,   6.941f,    9.0122f,  10.81f,    12.011f,  14.0067f,
    15.9994f,  18.9984f,  20.179f,   22.9898f,  24.305f,  26.9815f,  28.0855f, 30.9738f,
    32.06f,    35.453f,   39.948f,   39.0983f,  40.08f,   44.9559f,  47.88f,   50.9415f,
    51.996f,   54.938f,   55.847f,   58.9332f,  58.69f,   63.546f,   65.38f,   69.72f,
    72.59f,    74.9216f,  78.96f,    79.904f,   83.8f,    85.4678f,  87.62f,   88.9059f,
    91.22f,    92.9064f,  95.94f,    97.907f,   101.07f,  102.9055f, 106.42f,  107.868f,
    112.41f,   114.82f,   118.69f,   121.75f,   127.6f,   126.9045f, 131.29f,  132.9054f,
    137.33f,   138.9055f, 140.12f,   140.9077f, 144.24f,  144.913f,  150.36f,  151.96f,
    157.25f,   158.9254f, 162.5f,    164.9304f, 167.26f,  168.9342f, 173.04f,  174.967f,
    178.49f,   180.9479f, 183.85f,   186.207f,  190.2f,   192.22f,   195.08f,  196.9665f,
    200.59f,   204.383f,  207.2f,    208.9804f, 208.982f, 209.987f,  222.018f, 223.02f,
    226.0254f, 227.0278f, 232.0381f, 231.0359f, 238.051f, 237.0482f, 239.052f, 243.061f,
    247.07f,   247.07f,   251.08f,   252.083f,  257.095f, 0.0f,      0.0f,     0.0f};

constexpr std::array<float, kMaxAtomicNumber + 1> kDensityGPerCm3 = {
    0.0f,   0.071f, 0.122f, 0.533f,  1.845f, 2.34f,  2.26f,  0.81f,   1.14f,  1.108f, 1.207f,
    0.969f, 1.735f, 2.694f, 2.32f,   1.82f,  2.07f,  1.56f,  1.4f,    0.86f,  1.55f,  2.98f,
    4.53f,  6.1f,   7.18f,  7.43f,   7.86f,  8.9f,   8.876f, 8.94f,   7.112f, 5.877f, 5.307f,
    5.72f,  4.78f,  3.11f,  2.6f,    1.529f, 2.54f,  4.456f, 6.494f,  8.55f,  10.2f,  11.48f,
    12.39f, 12.39f, 12.0f,  10.48f,  8.63f,  7.3f,   7.3f,   6.679f,  6.23f,  4.92f,  3.52f,
    1.87f,  3.5f,   6.127f, 6.637f,  6.761f, 6.994f, 7.2f,   7.51f,   5.228f, 7.877f, 8.214f,
    8.525f, 8.769f, 9.039f, 9.294f,  6.953f, 9.811f, 13.79f, 16.624f, 19.3f,  20.98f, 22.53f,
    22.39f, 21.41f, 18.85f, 13.522f, 11.83f, 11.33f, 9.73f,  9.3f,    0.0f,   4.4f,   0.0f,
    5.0f,   10.05f, 11.7f,  15.34f,  18.92f, 20.21f, 19.8f,  13.64f,  13.49f, 14.0f,  0.0f,
    0.0f,   0.0f,   0.0f,   0.0f,    0.0f};

}  // namespace

Element::Element(int atomicNumber) {
    if (atomicNumber < 1 || atomicNumber > kMaxAtomicNumber) {
        throw TextError("Atomic number <1 or >103");
    }
    z = atomicNumber;
}

Element::Element(std::string symbolText) {
    for (int k = 1; k <= kMaxAtomicNumber; ++k) {
        if (elementSymbols[static_cast<std::size_t>(k)] == symbolText) {
            z = k;
            return;
        }
    }
    throw TextError("Atomic symbol invalid");
}

float Element::atomicWeight() const { return kAtomicWeightGPerMol[static_cast<std::size_t>(z)]; }

float Element::density() const { return kDensityGPerCm3[static_cast<std::size_t>(z)]; }

}  // namespace assay
