#pragma once
// Photon cross sections of one element: photoabsorption (with absorption edges)
// and two edge-free scattering parts, each a cubic spline of ln(cross section,
// cm2/g) against ln(E / eV) with stored second derivatives. The knots are views
// into an AtomicDatabase, which the table keeps alive; building a table reads
// no file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "atomic/atomic_database.h"
#include "atomic/element.h"

namespace assay {

class XrayXsectTable {
  public:
    // Placeholder (hydrogen, no knots); only meant to be assigned over.
    XrayXsectTable() = default;
    // The element's splines in the library's shared database, which is loaded on
    // first use. Throws DataFileError.
    explicit XrayXsectTable(const Element& element);
    // The element's splines in the given database. Throws DataFileError.
    XrayXsectTable(const Element& element, std::shared_ptr<const AtomicDatabase> database);
    // The same from a database of its own read from an explicit file, so tests
    // can feed damaged files.
    XrayXsectTable(const Element& element, const std::string& filePath);

    float photoXsect(float energyEv) const;     // photoabsorption, below the edge at an edge
    float scatterXsect1(float energyEv) const;  // coherent scattering
    float scatterXsect2(float energyEv) const;  // incoherent scattering
    float totalAttenuation(float energyEv) const;

    Element element;
    std::int32_t scatterPointCount = 0;
    std::span<const float> scatterLnEnergy;
    std::span<const float> coherentLnXsect;
    std::span<const float> coherentSecondDeriv;
    std::span<const float> incoherentLnXsect;
    std::span<const float> incoherentSecondDeriv;
    std::int32_t photoPointCount = 0;
    std::span<const float> photoLnEnergy;
    std::span<const float> photoLnXsect;
    std::span<const float> photoSecondDeriv;

  private:
    std::shared_ptr<const AtomicDatabase> database_;  // owns what the spans show
};

}  // namespace assay
