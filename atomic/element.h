#pragma once
// A chemical element held as its atomic number (1..103), with its symbol,
// atomic weight (g/mol) and density (g/cm3).

#include <array>
#include <cstdint>
#include <string>

namespace assay {

inline constexpr int kMaxAtomicNumber = 103;

// Indexed by Z; entry 0 is a single blank that never matches a symbol.
extern const std::array<std::string, kMaxAtomicNumber + 1> elementSymbols;

class Element {
  public:
    Element() = default;
    explicit Element(int atomicNumber);
    explicit Element(std::string symbolText);

    const std::string& symbol() const { return elementSymbols[static_cast<std::size_t>(z)]; }
    float atomicWeight() const;  // 0 where no value is given (Z 101-103)
    float density() const;       // 0 where no value is given (Z 85, 87, 98-103)

    friend bool operator==(const Element& a, const Element& b) { return a.z == b.z; }

    std::int32_t z = 1;
};

}  // namespace assay
