#pragma once
// Photoionisation cross sections of single subshells, K, L1..L3 and M1..M5 (edge
// indices 0..8), which split an element's photoabsorption between its edges by
// energy rather than by jump ratios. Interpolated from the built-in tables
// (atomic/subshell_tables.h) of xraylib's CS_Photo_Partial, each relative to
// xraylib's own edge energy for the subshell (subshellEdgeEv).
//
// From 1 keV to 200 keV the values stay within 1 % of xraylib's, except in the
// first 5 % above an edge, where xraylib joins its edge energy to the first
// energy of Kissel's table with kinks no shared grid follows (up to 23 %), and
// across the energy where xraylib's values break off steeply (30 times the K
// edge for Z up to 29, 250 to 1000 times the L and M edges; within 5 %). Beyond
// that break xraylib's values fall far below its total photoabsorption (silicon
// K at 100 keV: 14 % of CS_Photo), and so do these. tools/generate_subshell_data.py
// measures all of it.

namespace assay {

// Cross section in cm2/g of subshell edgeIndex (0..8) of element z (1..98) for a
// photon of energyEv. 0 below the subshell's edge, for an empty subshell and for
// z or edgeIndex out of range; NaN for a NaN energy. ln sigma is interpolated
// linearly in ln E between the table's nodes; from the edge to the first node
// (1.0001 times the edge) it is the first node's value, and above the last node
// (1000 times the edge, reached below 200 keV only by edges under 200 eV) the last
// interval's power law goes on.
float subshellPhotoXsect(int z, int edgeIndex, float energyEv);

// The edge energy in eV from which subshellPhotoXsect of that subshell is
// nonzero: xraylib's, which differs from edgeEnergyEv's by up to 0.6 % above
// 1 keV (17 eV at astatine M3) and for a few outer subshells of light elements
// exists where that one does not, or the other way round. 0 for an empty
// subshell and for z or edgeIndex out of range.
float subshellEdgeEv(int z, int edgeIndex);

}  // namespace assay
