#pragma once
// Built-in atomic data tables, generated from published atomic data by
// tools/generate_atomic_tables.py into atomic/generated/. Do not edit the
// generated files by hand.

namespace assay::tables {

inline constexpr int kSubshellCount = 28;  // K, L1..L3, M1..M5, N1..N7, O1..O7, P1..P4, Q1
inline constexpr int kEdgeTableMaxZ = 100;

// Binding energies in eV, [Z][subshell]; 0 = empty subshell or no value. Row 0 unused.
extern const float edgeEnergyEv[kEdgeTableMaxZ + 1][kSubshellCount];

// Per-Z L-shell tables, Z 0..110.
inline constexpr int kLTableSize = 111;
extern const float yieldL1[kLTableSize];
extern const float yieldL2[kLTableSize];
extern const float yieldL3[kLTableSize];
extern const float costerKronigL1L2[kLTableSize];
extern const float costerKronigL1L3[kLTableSize];
extern const float costerKronigL2L3[kLTableSize];

// Jump-ratio tables indexed by Z, 0..98; only the Z range its rule reads holds values.
inline constexpr int kJumpTableSize = 99;
extern const float jumpRatioK[kJumpTableSize];   // Z 4..98
extern const float jumpRatioL3[kJumpTableSize];  // Z 15..98
extern const float jumpRatioM4[kJumpTableSize];  // Z 37..98
extern const float jumpRatioM5[kJumpTableSize];  // Z 37..98
extern const float jumpRatioN3[kJumpTableSize];  // Z 52..76
extern const float jumpRatioN4[kJumpTableSize];  // Z 58..71
extern const float jumpRatioN5[kJumpTableSize];  // Z 58..98
extern const float jumpRatioN6[kJumpTableSize];  // Z 84..98
extern const float jumpRatioN7[kJumpTableSize];  // Z 81..98
extern const float jumpRatioO1[kJumpTableSize];  // Z 78..98

// Interpolation grids in Z for the M and N shells, each starting at Z 0.
inline constexpr int kGridMSize = 29;
inline constexpr int kGridM45Size = 19;
inline constexpr int kGridNSize = 26;
inline constexpr int kGridN47Size = 21;
extern const float gridM[kGridMSize];
extern const float gridM45[kGridM45Size];
extern const float gridN[kGridNSize];
extern const float gridN47[kGridN47Size];

// Fluorescence-yield node lists on those grids.
extern const float yieldM1[kGridMSize];
extern const float yieldM2[kGridMSize];
extern const float yieldM3[kGridMSize];
extern const float yieldM4[kGridM45Size];
extern const float yieldM5[kGridM45Size];
extern const float yieldN1[kGridNSize];
extern const float yieldN2[kGridNSize];
extern const float yieldN3[kGridNSize];
extern const float yieldN4[kGridN47Size];
extern const float yieldN5[kGridN47Size];
extern const float yieldN67[kGridN47Size];  // shared by N6 and N7

// Coster-Kronig node lists f(i -> j) on those grids.
extern const float costerKronigM1M2[kGridMSize];
extern const float costerKronigM1M3[kGridMSize];
extern const float costerKronigM1M4[kGridMSize];
extern const float costerKronigM1M5[kGridMSize];
extern const float costerKronigM2M3[kGridMSize];
extern const float costerKronigM2M4[kGridMSize];
extern const float costerKronigM2M5[kGridMSize];
extern const float costerKronigM3M4[kGridMSize];
extern const float costerKronigM3M5[kGridMSize];
extern const float costerKronigM4M5[kGridM45Size];
extern const float costerKronigN1N2[kGridNSize];
extern const float costerKronigN1N3[kGridNSize];
extern const float costerKronigN1N4[kGridNSize];
extern const float costerKronigN1N5[kGridNSize];
extern const float costerKronigN2N3[kGridNSize];
extern const float costerKronigN2N4[kGridNSize];
extern const float costerKronigN2N5[kGridNSize];
extern const float costerKronigN3N4[kGridNSize];
extern const float costerKronigN3N5[kGridNSize];
extern const float costerKronigN4N5[kGridN47Size];
// Combined transfer into N6 and N7 together; each of the two gets half.
extern const float costerKronigN1N67[kGridNSize];
extern const float costerKronigN2N67[kGridNSize];
extern const float costerKronigN3N67[kGridNSize];
extern const float costerKronigN4N67[kGridN47Size];
extern const float costerKronigN5N67[kGridN47Size];

}  // namespace assay::tables
