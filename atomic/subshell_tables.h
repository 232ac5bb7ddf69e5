#pragma once
// Built-in subshell photoionisation tables, generated from xraylib's data (L. Kissel's
// subshell photoionisation cross sections, CS_Photo_Partial, and xraylib's edge
// energies) by tools/generate_subshell_data.py into
// atomic/generated/subshell_tables.cpp. Do not edit the generated file by hand;
// atomic/subshell_photo.h interpolates them.

namespace assay::tables {

inline constexpr int kPartialPhotoMaxZ = 98;
// K, L1..L3, M1..M5: edge indices 0..8.
inline constexpr int kPartialPhotoShellCount = 9;

// Photon energy over the subshell's edge energy, ascending from just above 1 to
// 1000; one grid for every element and subshell.
inline constexpr int kPartialPhotoRatioCount = 150;
extern const float partialPhotoRatio[kPartialPhotoRatioCount];

// The edge energy in eV each row is relative to, [Z][subshell]; 0 where the
// subshell is empty. Row 0 unused.
extern const float partialPhotoEdgeEv[kPartialPhotoMaxZ + 1][kPartialPhotoShellCount];

// Photoionisation cross section of the subshell in cm2/g at E = edge * ratio,
// [Z][subshell][node]; all 0 where the edge is 0. Otherwise the first node is
// above 0, and a node that is 0 (an underflow at high energy in light elements)
// is followed by zeros only.
extern const float partialPhotoXsect[kPartialPhotoMaxZ + 1][kPartialPhotoShellCount]
                                    [kPartialPhotoRatioCount];

}  // namespace assay::tables
