#pragma once
// What the command line asked for, one struct per subcommand, and the exit
// statuses every subcommand uses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/detector_effects.h"

namespace assay::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSpectrumFailed = 1;  // one or more spectra could not be analysed
inline constexpr int kExitSetupFailed = 2;  // bad command line, profile, composition or standards

enum class OutputFormat { Table, Json, Csv };

struct CommonOptions {
    std::string instrumentPath;  // empty: the bundled profile
    std::optional<double> offsetEv;
    std::optional<double> gainEv;
    // The spectra's incident flux (a beamline's I0): intensities scale with it.
    std::optional<double> i0;
    // Of a multi-element GSE/EPICS MCA file, this detector element (from 1) alone.
    std::optional<std::size_t> detectorElement;
    OutputFormat format = OutputFormat::Table;
    std::string plotPath;  // empty: no plot
};

// What the user says of the sample and the instrument; unset: the profile's
// [analysis] expect, exclude and blank_file.
struct SampleOptions {
    std::optional<std::string> expect;   // "Fe,Cr,Ni": known present, weighed as common
    std::optional<std::string> exclude;  // "Eu,Os": known absent, never fitted
    std::string blankPath;               // a measured blank; empty: none
};

struct IdentifyCommand {
    CommonOptions common;
    std::vector<std::string> spectra;
    bool refineResolution = false;  // also refine the detector's FWHM from the peak widths
    SampleOptions sample;
};

struct CalibrateCommand {
    CommonOptions common;
    std::string spectrum;
    std::string composition;
    std::string savePath;      // empty: not saved
    std::string standardName;  // empty: the spectrum file's name
    double uncertainty = 0.01;
    std::string layersPath;  // a layered standard's stack (TOML) instead of a composition
};

struct QuantCommand {
    CommonOptions common;
    std::vector<std::string> spectra;
    std::string analytes;
    std::string oxygen;
    bool oxides = false;     // report oxides; their forms set the oxygen ratios
    std::string oxideForms;  // the user's forms, "Fe=FeO,Mn=MnO2"; empty: the defaults
    std::vector<std::string> standards;
    double lineRatioBound = 0.0;  // beta/alpha freedom of the majors; 0: as modelled
    bool normalise = true;        // calibrated results scaled to 100 %
    std::string layersPath;       // a layered sample's stack (TOML); empty: a thick sample
    SampleOptions sample;
};

struct SimulateCommand {
    std::string instrumentPath;
    std::string composition;
    std::string layersPath;  // a layered sample's stack (TOML) instead of a composition
    std::string outPath;
    std::optional<double> liveTimeS;
    std::uint32_t seed = 1;
    int channelCount = 2048;
    double offsetEv = 0.0;
    double gainEv = 20.0;
    bool json = false;
    DetectorEffects effects;
};

struct ViewCommand {
    std::string instrumentPath;  // empty: the bundled profile
    std::vector<std::string> spectra;
    std::vector<std::string> standards;
    int port = 0;  // 0: a free one
};

struct DemoCommand {
    std::string programName = "assay";  // as typed, for the commands it suggests
    std::string instrumentPath;
    std::string folder = "assay-demo";
    bool json = false;
};

int runIdentify(const IdentifyCommand& options);
int runCalibrate(const CalibrateCommand& options);
int runQuant(const QuantCommand& options);
// quant --layers: the stack's thicknesses and unknown compositions.
int runQuantLayers(const QuantCommand& options);
int runSimulate(const SimulateCommand& options);
int runDemo(const DemoCommand& options);
int runView(const ViewCommand& options);

}  // namespace assay::cli
