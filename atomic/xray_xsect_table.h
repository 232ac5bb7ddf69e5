#pragma once
// Photon cross sections of one element read from xrayxsct.dat: photoabsorption
// (with absorption edges) and two edge-free scattering parts, each a cubic spline
// of ln(cross section, cm2/g) against ln(E / eV) with stored second derivatives.

#include <cstdint>
#include <string>
#include <vector>

#include "atomic/element.h"

namespace assay {

class XrayXsectTable {
  public:
    // Placeholder (hydrogen, no knots); only meant to be assigned over.
    XrayXsectTable() = default;
    // Reads the element's block from the library's data file. Throws DataFileError.
    explicit XrayXsectTable(const Element& element);
    // The same from an explicit file, so tests can feed damaged files.
    XrayXsectTable(const Element& element, const std::string& filePath);

    float photoXsect(float energyEv) const;     // photoabsorption, below the edge at an edge
    float scatterXsect1(float energyEv) const;  // coherent scattering
    float scatterXsect2(float energyEv) const;  // incoherent scattering
    float totalAttenuation(float energyEv) const;

    Element element;
    std::int32_t scatterPointCount = 0;
    std::vector<float> scatterLnEnergy;
    std::vector<float> scatterLnXsect1;
    std::vector<float> scatterSecondDeriv1;
    std::vector<float> scatterLnXsect2;
    std::vector<float> scatterSecondDeriv2;
    std::int32_t photoPointCount = 0;
    std::vector<float> photoLnEnergy;
    std::vector<float> photoLnXsect;
    std::vector<float> photoSecondDeriv;
};

}  // namespace assay
