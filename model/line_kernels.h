#pragma once
// Fundamental-parameter kernels: photons of one line leaving a flat, infinitely
// thick sample per unit of the excitation spectrum. Each is a single pass over
// the descending excitation grid that stops at the first energy below the
// relevant edge; none allocates (edgePhotoAbsorption only sizes its output).
// Results are per unit line fraction of the computed line.

#include <vector>

#include "atomic/line_group.h"
#include "atomic/xray_xsect_table.h"

namespace assay {

// omega (r - 1) / r: the share of absorption above the edge that ends in a photon.
double excitationFactor(int z, int edgeIndex);

// The share of the source edge's absorptions that Coster-Kronig transitions
// turn into photons of the target subshell: omega_target (r - 1) / r times the
// vacancy transfer from source to target.
double cascadeFactor(const XrayEdge& source, const XrayEdge& target);

// ln(1 + x) / x, with its limit 1 at x = 0: the path integral of the
// secondary-fluorescence term.
double logTerm(double x);

// Photoabsorption of the group's subshell and those below it at each grid
// energy: the element's photo cross section with the share of every higher
// edge (below the grid energy) divided out.
void edgePhotoAbsorption(const LineGroup& group, const XrayXsectTable& table,
                         const std::vector<float>& gridEnergies, std::vector<float>& out);

// The same from the element's photo cross section already evaluated at every
// grid energy (photoOnGrid), so that groups of one element share that work.
void edgePhotoAbsorptionFrom(const LineGroup& group, const std::vector<float>& photoOnGrid,
                             const std::vector<float>& gridEnergies, std::vector<float>& out);

// photo, the element's photo cross section at energyEv, with the jump ratio of
// every edge above subshell edgeIndex's and below energyEv divided out.
float photoBelowHigherEdges(int z, int edgeIndex, float photo, float energyEv);

// The same at a single energy, without building a one-point grid.
float edgePhotoAbsorptionAt(const LineGroup& group, const XrayXsectTable& table, float energyEv);

// Direct excitation by the tube radiation. c is the element's mass fraction,
// muLine the sample's attenuation at the line, muVector at each grid energy.
float primaryIntensity(const LineGroup& group, const std::vector<float>& tau, float c,
                       const std::vector<float>& gridEnergies,
                       const std::vector<float>& gridIntensities, float muLine,
                       const std::vector<float>& muVector, float sin1, float sin2,
                       float geometryFactor);

// Extra intensity from vacancies that Coster-Kronig transitions carry from
// sourceEdge into the target group's subshell.
float cascadeIntensity(const LineGroup& target, const std::vector<float>& tauSource,
                       const XrayEdge& sourceEdge, float c, const std::vector<float>& gridEnergies,
                       const std::vector<float>& gridIntensities, float muLine,
                       const std::vector<float>& muVector, float sin1, float sin2,
                       float geometryFactor);

// The logarithmic term of the incoming path of secondaryIntensity at every grid
// point it sums over; it depends on the exciting line only, so one set serves
// every line it enhances.
void secondaryInLogs(const LineGroup& exciting, const std::vector<float>& gridEnergies,
                     float muExcitingLine, const std::vector<float>& muVector, float sin1,
                     std::vector<double>& out);

// secondaryIntensity with the logarithms of secondaryInLogs: the same result.
float secondaryIntensityFromLogs(const LineGroup& enhanced, float tauEnhancedAtLine,
                                 float cEnhanced, const LineGroup& exciting, int k,
                                 const std::vector<float>& tauExciting, float cExciting,
                                 const std::vector<float>& gridIntensities, float muOwnLine,
                                 float muExcitingLine, const std::vector<float>& muVector,
                                 const std::vector<double>& inLogs, float sin1, float sin2,
                                 float geometryFactor);

// Enhancement of the enhanced group's lines by line k of the exciting group.
// Returns 0 when the exciting line is not attenuated at all (muExcitingLine <= 0).
float secondaryIntensity(const LineGroup& enhanced, float tauEnhancedAtLine, float cEnhanced,
                         const LineGroup& exciting, int k, const std::vector<float>& tauExciting,
                         float cExciting, const std::vector<float>& gridEnergies,
                         const std::vector<float>& gridIntensities, float muOwnLine,
                         float muExcitingLine, const std::vector<float>& muVector, float sin1,
                         float sin2, float geometryFactor);

}  // namespace assay
