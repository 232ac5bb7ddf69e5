/*
 * assaycore: energy-dispersive X-ray fluorescence analysis.
 *
 * Six functions, all returning 0 on success or a negative code. Arrays are owned
 * by the caller; the library keeps no pointer to them after a call returns.
 * The library keeps one analysis state per process (conditions, standards), so
 * call it from one thread at a time; calls that arrive from several threads at
 * once are serialised by a lock (each waits for the other), never interleaved.
 * For concurrent analyses use libassay (assay/assay.h) with one analyser per thread.
 *
 * Codes of each export family (base 100 condQuant, 200 specID, 300 unkQuant,
 * 400 loadStdQuant, 500 stdQuant):
 *   -(base + 1) ... -(base + 15)  argument checks, listed with each function;
 *   -(base + 97)  the cross-section data file xrayxsct.dat (kept beside the
 *                 library) is missing, unreadable or lacks an element's data.
 *                 Loading never fails for this reason; every function but
 *                 verQuant returns this code until the file is readable, and
 *                 the next call after that recovers;
 *   -(base + 98)  out of memory;
 *   -(base + 99)  internal failure (a degenerate table or another broken invariant).
 * Functions that fit element amounts may also return -1000 - Z (element Z puts
 * no modelled counts into any channel) and -1 (singular fit).
 */
#ifndef ASSAYCORE_H
#define ASSAYCORE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ASSAY_CALL __stdcall
#else
#define ASSAY_CALL
#endif

#if defined(_WIN32)
#if defined(ASSAYCORE_BUILDING)
#define ASSAY_API __declspec(dllexport)
#else
#define ASSAY_API __declspec(dllimport)
#endif
#elif defined(ASSAYCORE_BUILDING)
#define ASSAY_API __attribute__((visibility("default")))
#else
#define ASSAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version of this library. */
#define ASSAYCORE_INTERFACE_VERSION 9

/* Failure codes shared by every family: add the family base and negate. */
#define ASSAY_DATA_UNAVAILABLE_OFFSET 97
#define ASSAY_OUT_OF_MEMORY_OFFSET 98
#define ASSAY_INTERNAL_FAILURE_OFFSET 99

/* Stores the interface version (9) in *version and returns 0. */
ASSAY_API int32_t ASSAY_CALL verQuant(int32_t* version);

/*
 * Sets the instrument and measurement geometry from 16 floats:
 *  0 anode Z, 1 tube kV, 2 electron angle deg, 3 take-off angle deg,
 *  4 tube Be window mm, 5 filter Z (0 = none), 6 filter um,
 *  7 incidence angle deg, 8 exit angle deg, 9 solid angle sr,
 *  10 gas code (2 He, 3 CO2 mix 0.0002 g/cm3, 4 CO2 mix 0.00122, 5 air, else none),
 *  11 tube-to-sample path cm, 12 sample-to-detector path cm,
 *  13 window material (1 boron carbide, else polymer), 14 window um (0 = none),
 *  15 lowest energy eV.
 * Codes: -100 ... -115 for the first invalid index (none for 10 and 13; -115
 * still installs everything but the lowest energy), -197 data file problem,
 * -198 out of memory, -199 internal failure. Any failure other than -115
 * leaves the previous conditions in force.
 */
ASSAY_API int32_t ASSAY_CALL condQuant(const float* conditionsArray);

/*
 * Identifies the elements in one spectrum.
 * Codes: -201 channelCount < 1, -205 energyGain <= 0 or infinite (or NaN),
 * -206 intensityScale <= 0 or infinite (or NaN), -207 energyOffset NaN or infinite,
 * -502 counts sum to 0 or less, -1000 - Z, -1, -297 ... -299 as above.
 * Outputs are written only on success.
 */
ASSAY_API int32_t ASSAY_CALL specID(int32_t channelCount, const float* counts, int32_t reserved,
                                    float energyOffset, float energyGain, float intensityScale,
                                    float* background, int32_t* peakCount, float* peakEnergies,
                                    float* peakIntensities, float* peakWidths,
                                    int32_t* elementCount, int32_t* elementZ, float* elementAmounts,
                                    float* fittedSpectrum);

/*
 * Quantifies the analytes of an unknown sample against the stored standards.
 * Codes: -301 channelCount <= 0, -305 energyGain <= 0 or infinite (or NaN),
 * -306 intensityScale <= 0 or infinite (or NaN), -307 energyOffset NaN or infinite,
 * -302 counts sum to 0 or less, -308 analyteCount < 1, -310 analyteCount > 103,
 * then per analyte in order -309 bad atomic number, -311 an analyte listed a
 * second time; -312 an oxygen ratio negative, NaN or infinite;
 * -1000 - Z, -1, -397 ... -399 as above.
 */
ASSAY_API int32_t ASSAY_CALL unkQuant(int32_t channelCount, const float* counts, int32_t reserved,
                                      float energyOffset, float energyGain, float intensityScale,
                                      const float* background, const int32_t* analyteCount,
                                      const int32_t* analyteZ, const float* oxygenRatio,
                                      float* fractions, float* totalUncertainty, float* lineSums,
                                      float* amountRsdCopy, float* amounts, float* amountRsd,
                                      float* fittedSpectrum);

/*
 * Appends one standard's calibration coefficients to the standards store.
 * Codes: -406 version < 0, -401 standardCount <= 0, -402 atomic number outside
 * 1..103, -403 fraction outside [0, 1] or NaN, -404 coefficient < 0 or NaN,
 * -405 uncertainty outside [0, 1] or NaN, -497 ... -499 as above.
 */
ASSAY_API int32_t ASSAY_CALL loadStdQuant(int32_t standardCount, const int32_t* standardZ,
                                          const float* standardFractions, const float* coefficients,
                                          const float* coefficientUncertainty, int32_t version);

/*
 * Measures calibration coefficients on the spectrum of a standard, prints the
 * "Std Fit Result:" report on standard output and stores the coefficients.
 * Codes: -501 channelCount <= 0, -505 energyGain <= 0 or infinite (or NaN),
 * -506 intensityScale <= 0 or infinite (or NaN), -507 energyOffset NaN or infinite,
 * -502 counts sum to 0 or less, -508 standardCount < 1, -509 bad atomic number,
 * -510 fraction <= 0 or > 1, any specID code, -530 no element of the standard
 * identified, -1000 - Z, -1, -597 ... -599 as above.
 */
ASSAY_API int32_t ASSAY_CALL stdQuant(int32_t channelCount, const float* counts, int32_t reserved,
                                      float energyOffset, float energyGain, float intensityScale,
                                      float* background, const int32_t* standardCount,
                                      const int32_t* standardZ, const void* reserved2,
                                      const float* standardFractions, const float* uncertaintyIn,
                                      float* lineSums, float* coefficientRsd, float* coefficients,
                                      float* coefficientUncertainty, float* fittedSpectrum);

#ifdef __cplusplus
}
#endif

#endif /* ASSAYCORE_H */
