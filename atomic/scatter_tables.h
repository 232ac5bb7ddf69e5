#pragma once
// Built-in atomic scattering tables, generated from xraylib's data (Hubbell's
// form factors and incoherent scattering functions, Biggs' Compton profiles) by
// tools/generate_scatter_data.py into atomic/generated/scatter_tables.cpp. Do
// not edit the generated file by hand; atomic/scattering.h interpolates them.

namespace assay::tables {

inline constexpr int kScatterMaxZ = 100;

// Momentum transfer x = sin(theta/2) / lambda in 1/Angstrom, ascending from 0.
inline constexpr int kMomentumTransferCount = 105;
extern const float scatterMomentumTransfer[kMomentumTransferCount];

// Rayleigh form factor F(x, Z) and incoherent scattering function S(x, Z) at
// those nodes, [Z][node]; row 0 unused. F(0) = Z, S(0) = 0, every other value > 0.
extern const float rayleighFormFactor[kScatterMaxZ + 1][kMomentumTransferCount];
extern const float incoherentScattering[kScatterMaxZ + 1][kMomentumTransferCount];

// Electron momentum pz along the scattering vector in atomic units, ascending from 0.
inline constexpr int kProfileMomentumCount = 67;
extern const float profileMomentum[kProfileMomentumCount];

// Total Compton profile J(pz, Z) in atomic units at those nodes, [Z][node]; row 0
// unused; every value > 0.
extern const float comptonProfileTotal[kScatterMaxZ + 1][kProfileMomentumCount];

// J is interpolated with ln J linear in pz on intervals that start below this pz
// and linear in ln pz from it on (a node of the grid).
inline constexpr float kProfileLogLogFromAu = 1.0f;

}  // namespace assay::tables
