#pragma once
// The photon cross sections of every element, read from xrayxsct.dat in one go
// and immutable afterwards, so that one copy serves every table in every thread.
// The file holds the Elam-Ravel-Sieber tables as converted by
// tools/generate_atomic_data.py.
//
// File layout, little-endian: int32 maxZ; then maxZ + 1 records of 24 bytes,
// record Z holding an int32 relative offset at byte 0 and an int64 position at
// byte 8 whose sum is where element Z's block starts. A block is an int32 count
// of scatter knots, each (ln E, ln coherent, its second derivative, ln
// incoherent, its second derivative), then an int32 count of photoabsorption
// knots, each (ln E, ln tau, its second derivative). Cross sections are in
// cm2/g, E in eV.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "atomic/element.h"

namespace assay {

class AtomicDatabase {
  public:
    // One element's splines; views into the database's own storage.
    struct ElementXsects {
        std::span<const float> scatterLnEnergy;
        std::span<const float> coherentLnXsect;  // coherent
        std::span<const float> coherentSecondDeriv;
        std::span<const float> incoherentLnXsect;  // incoherent
        std::span<const float> incoherentSecondDeriv;
        std::span<const float> photoLnEnergy;
        std::span<const float> photoLnXsect;
        std::span<const float> photoSecondDeriv;
    };

    // Reads and checks the whole file: every element's block must be readable,
    // so a damaged file is refused as a whole. Throws DataFileError when the file
    // is missing, not a regular file, or damaged.
    explicit AtomicDatabase(const std::string& filePath);
    // The same checks on the file's bytes already in memory (the fuzzer feeds
    // them this way). Throws DataFileError when they are damaged.
    explicit AtomicDatabase(std::span<const unsigned char> fileBytes);

    // The views point into storage_; copying would leave them behind.
    AtomicDatabase(const AtomicDatabase&) = delete;
    AtomicDatabase& operator=(const AtomicDatabase&) = delete;

    // The library's own xrayxsct.dat (beside the loaded code), loaded on first
    // use. A failure is not remembered: each use tries again, so the library
    // recovers once the file is readable. Thread-safe. Throws DataFileError.
    static std::shared_ptr<const AtomicDatabase> shared();

    // Throws DataFileError for an element the file does not cover.
    const ElementXsects& crossSections(const Element& element) const;

  private:
    std::vector<float> storage_;           // all blocks' columns, back to back
    std::vector<ElementXsects> elements_;  // indexed by Z; entry 0 is empty
};

}  // namespace assay
