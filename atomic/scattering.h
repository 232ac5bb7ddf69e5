#pragma once
// Elastic (Rayleigh) and inelastic (Compton) scattering of a photon by a free
// atom: the atomic functions interpolated from the built-in tables
// (atomic/scatter_tables.h), and the differential cross sections of a beam with
// partial linear polarisation.
//
// Angles: theta is the scattering angle between the incident and the scattered
// photon. The azimuth (an instrument's detector_azimuth_deg) is the detector's
// angle around the beam, measured so that 90 degrees puts the detector in the
// polarisation plane (the plane holding the beam and the electric field), where
// scatter is weakest; 0 degrees puts it perpendicular to that plane. The degree
// of linear polarisation P runs from 0 (unpolarised: a tube) to 1 (fully
// polarised: a synchrotron beam in its ring's plane); values outside [0, 1] are
// taken as the nearer end.
//
// An atomic number outside 1..100 gives 0 from every function that takes one.
// F and S of Es and Fm (Z 99, 100), which the source tables lack, are
// californium's scaled by Z / 98 (tools/generate_scatter_data.py).

namespace assay {

// Rayleigh form factor F(x, Z) at momentum transfer x (1/Angstrom, see
// momentumTransfer): Z at x <= 0; beyond the table's last node (x = 100, far
// beyond any X-ray scatter) the last node's value. NaN for a NaN x.
float formFactor(int z, double x);

// Incoherent scattering function S(x, Z): 0 at x <= 0, rising to Z; beyond the
// table's last node, the last node's value (Z to 0.1 %). NaN for a NaN x.
float incoherentFunction(int z, double x);

// Total Compton profile J(pz, Z) (atomic units), even in pz; 0 beyond the
// table's last node, |pz| = 100. NaN for a NaN pz.
float comptonProfile(int z, double pz);

// x = sin(theta / 2) / lambda in 1/Angstrom for a photon of energyEv scattered
// by thetaRad.
double momentumTransfer(double energyEv, double thetaRad);

// Energy of a photon of energyEv after Compton scattering by thetaRad off an
// electron at rest.
double comptonEnergy(double energyEv, double thetaRad);

// Differential cross sections in cm2/g/sr for a beam of energyEv with degree of
// linear polarisation `polarisation`, scattered by thetaRad towards a detector
// at azimuthDeg (see above). 0 for energyEv <= 0. Form-factor and
// incoherent-function approximations: the anomalous scattering factors, which
// matter only near absorption edges, and the Doppler spread are left out.
double rayleighDcs(int z, double energyEv, double thetaRad, double azimuthDeg, double polarisation);
double comptonDcs(int z, double energyEv, double thetaRad, double azimuthDeg, double polarisation);

// Full width at half maximum, in eV, of the Compton peak of element z scattered
// by thetaRad from a beam of energyEv, from its Doppler broadening: the two
// momenta pz at which the total Compton profile falls to half its peak,
// converted to scattered energies. Left out: the cross-section factors, which
// vary slowly across the peak, and the binding cut-off (a bound electron takes
// no energy smaller than its binding energy). 0 for energyEv <= 0.
double comptonDopplerFwhmEv(int z, double energyEv, double thetaRad);

}  // namespace assay
