#pragma once
// Physical and mathematical constants the library uses in more than one place,
// each defined once, with its source.

namespace assay {

// Electron rest energy m_e c^2 in eV, CODATA 2018.
inline constexpr double kElectronRestEv = 510998.95;

// Classical electron radius r_e in cm, CODATA 2018.
inline constexpr double kClassicalElectronRadiusCm = 2.8179403262e-13;

// Avogadro constant in 1/mol, exact (SI 2019; CODATA 2018).
inline constexpr double kAvogadroPerMol = 6.02214076e23;

// h c in eV Angstrom, exact from the SI 2019 values of h, c and e (CODATA 2018):
// a photon of E eV has the wavelength kHcEvAngstrom / E Angstrom.
inline constexpr double kHcEvAngstrom = 12398.419843320026;

// Inverse fine-structure constant 1/alpha, CODATA 2018: the electron's m_e c in
// atomic units of momentum.
inline constexpr double kInverseFineStructure = 137.035999084;

// Mn K-L3 (K-alpha1) in eV, the energy detector resolutions are quoted at;
// Bearden (1967), Rev. Mod. Phys. 39, 78.
inline constexpr double kMnKaEv = 5895.0;

// A Gaussian line of unit area and full width at half maximum w at distance d
// from its centre: kGaussHeight / w * exp(-kGaussExponent d^2 / w^2).
inline constexpr double kGaussExponent = 2.772588722239781;  // 4 ln 2
inline constexpr double kGaussHeight = 0.9394372786996513;   // 2 sqrt(ln 2 / pi)
// Its full width at half maximum over its standard deviation.
inline constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)

}  // namespace assay
