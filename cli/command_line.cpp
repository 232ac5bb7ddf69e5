#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "cli/build_info.h"
#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Options of identify, calibrate and quant; the values land in `common` after parsing.
struct CommonFlags {
    CLI::Option* offset = nullptr;
    CLI::Option* gain = nullptr;
    double offsetEv = 0.0;
    double gainEv = 0.0;
    bool json = false;
    bool csv = false;
};

// What identification, also quant's, may be told of the sample and instrument.
void addSampleOptions(CLI::App& sub, SampleOptions& sample) {
    sub.add_option("--expect", sample.expect,
                   "Elements known to be in the sample: always fitted and judged as common "
                   "elements, whatever their abundance in the Earth's crust")
        ->type_name("EL,...");
    sub.add_option("--exclude", sample.exclude,
                   "Elements known to be absent: never fitted, so no peak is given to them")
        ->type_name("EL,...");
    sub.add_option("--blank", sample.blankPath,
                   "A blank measured on the same instrument (empty holder, plastic): its "
                   "peaks, scaled by live time, are instrument lines, never elements")
        ->type_name("FILE");
}

void addCommon(CLI::App& sub, CommonOptions& common, CommonFlags& flags) {
    sub.add_option("--instrument", common.instrumentPath,
                   "Instrument profile (TOML); default: the bundled profiles/default.toml")
        ->type_name("FILE.toml");
    flags.offset = sub.add_option("--offset-ev", flags.offsetEv,
                                  "Energy of the first channel in eV (replaces the file's)")
                       ->type_name("EV");
    flags.gain =
        sub.add_option("--gain-ev", flags.gainEv, "Channel width in eV (replaces the file's)")
            ->type_name("EV");
    auto* json = sub.add_flag("--json", flags.json, "Print JSON for programs instead of a table");
    auto* csv = sub.add_flag("--csv", flags.csv, "Print CSV for spreadsheets instead of a table");
    json->excludes(csv);
    sub.add_option("--plot", common.plotPath,
                   "Draw the spectrum, background, fit and element lines as SVG (several spectra: "
                   "FILE-<name>.svg)")
        ->type_name("FILE.svg");
}

void finishCommon(CommonOptions& common, const CommonFlags& flags) {
    if (flags.offset->count() > 0) common.offsetEv = flags.offsetEv;
    if (flags.gain->count() > 0) common.gainEv = flags.gainEv;
    common.format = flags.json  ? OutputFormat::Json
                    : flags.csv ? OutputFormat::Csv
                                : OutputFormat::Table;
    checkCommonOptions(common);
}

std::string versionText() { return std::string("assay ") + ASSAY_VERSION + " (assaycore engine)"; }

constexpr const char* kFooter =
    "Spectrum files: EMSA/MSA, Amptek .mca, ORTEC/IAEA .spe or CSV/TSV columns, told apart by "
    "content.\n"
    "Exit status: 0 success, 1 a spectrum could not be analysed, 2 bad command line or set-up.\n";

}  // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App app{"assay: energy-dispersive XRF analysis with the assaycore engine", "assay"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText());
    app.footer(kFooter);
    app.get_formatter()->column_width(34);

    IdentifyCommand identify;
    CommonFlags identifyFlags;
    CLI::App* identifyCmd = app.add_subcommand("identify", "Find peaks and identify elements");
    identifyCmd->add_option("SPECTRUM", identify.spectra, "Spectrum files")
        ->required()
        ->type_name("FILE");
    addCommon(*identifyCmd, identify.common, identifyFlags);
    identifyCmd->add_flag("--refine-resolution", identify.refineResolution,
                          "Also refine the detector's FWHM at Mn K-alpha from the peak widths");
    addSampleOptions(*identifyCmd, identify.sample);
    identifyCmd->footer("Example: assay identify sample.msa --plot sample.svg\n");

    CalibrateCommand calibrate;
    CommonFlags calibrateFlags;
    CLI::App* calibrateCmd =
        app.add_subcommand("calibrate", "Measure calibration coefficients on a standard");
    calibrateCmd->add_option("SPECTRUM", calibrate.spectrum, "Spectrum of the standard")
        ->required()
        ->type_name("FILE");
    calibrateCmd
        ->add_option("--composition", calibrate.composition,
                     "Certified mass fractions, e.g. Fe=0.70,Cr=0.18,Ni=0.12")
        ->required()
        ->type_name("EL=FRACTION,...");
    calibrateCmd
        ->add_option("--save", calibrate.savePath,
                     "Keep the coefficients in this JSON file for assay quant")
        ->type_name("FILE.json");
    calibrateCmd->add_option("--name", calibrate.standardName,
                             "Name of the standard (default: the file's name)");
    calibrateCmd
        ->add_option(
            "--uncertainty", calibrate.uncertainty,
            "Uncertainty term of each certified value, combined into the coefficient's uncertainty")
        ->default_val(0.01);
    addCommon(*calibrateCmd, calibrate.common, calibrateFlags);
    calibrateCmd->footer(
        "Example: assay calibrate std.msa --composition Fe=0.65,Cr=0.18,Ni=0.12,Mn=0.016 --save "
        "std.json\n");

    QuantCommand quant;
    CommonFlags quantFlags;
    CLI::App* quantCmd = app.add_subcommand("quant", "Quantify analytes in unknown samples");
    quantCmd->add_option("SPECTRUM", quant.spectra, "Spectrum files of unknown samples")
        ->required()
        ->type_name("FILE");
    quantCmd->add_option("--analytes", quant.analytes, "Elements to quantify, e.g. Fe,Cr,Ni")
        ->required()
        ->type_name("EL,...");
    CLI::Option* oxygenOption =
        quantCmd
            ->add_option("--oxygen", quant.oxygen,
                         "Oxygen atoms bound per analyte atom, e.g. Si=2,Al=1.5")
            ->type_name("EL=RATIO,...");
    CLI::Option* oxidesOption =
        quantCmd
            ->add_option("--oxides", quant.oxideForms,
                         "Report oxides (SiO2, Al2O3, Fe2O3, ...) and their sum; the oxides "
                         "bind the oxygen. Other forms: --oxides Fe=FeO,Mn=MnO2")
            ->expected(0, 1)
            ->type_name("[EL=OXIDE,...]");
    oxidesOption->excludes(oxygenOption);
    quantCmd
        ->add_option("--standards", quant.standards,
                     "Coefficient files of assay calibrate (none: standardless)")
        ->type_name("FILE.json");
    quantCmd->add_flag("!--no-normalise", quant.normalise,
                       "Leave calibrated results absolute instead of scaling them to 100 % "
                       "(for samples with unmeasured components; needs --standards)");
    quantCmd
        ->add_option("--free-line-ratios", quant.lineRatioBound,
                     "Let the Kb/Ka (Lb/La) ratio of analytes at 5 % and above leave the "
                     "modelled one by up to this fraction, e.g. 0.1 (default 0: as modelled)")
        ->check(CLI::Range(0.0, 0.5))
        ->type_name("BOUND");
    addSampleOptions(*quantCmd, quant.sample);
    addCommon(*quantCmd, quant.common, quantFlags);
    quantCmd->footer(
        "Example: assay quant unknown.msa --analytes Fe,Cr,Ni,Mn --standards std.json\n"
        "         assay quant rock.msa --analytes Si,Al,Fe,Ca,K --oxides=Fe=FeO\n");

    SimulateCommand simulate;
    CLI::App* simulateCmd =
        app.add_subcommand("simulate", "Write a simulated spectrum of a flat, thick sample");
    simulateCmd
        ->add_option("--composition", simulate.composition,
                     "Mass fractions, e.g. Fe=0.70,Cr=0.18,Ni=0.12")
        ->required()
        ->type_name("EL=FRACTION,...");
    simulateCmd
        ->add_option("--out", simulate.outPath,
                     "Output file; .msa/.emsa, .mca, .spe or .csv/.tsv by its name")
        ->required()
        ->type_name("FILE");
    double liveTime = 0.0;
    CLI::Option* liveTimeOption =
        simulateCmd
            ->add_option("--live-time", liveTime,
                         "Live time in s (default: the profile's live_time_s)")
            ->type_name("S");
    simulateCmd->add_option("--seed", simulate.seed, "Seed of the Poisson noise")->default_val(1u);
    simulateCmd->add_option("--channels", simulate.channelCount, "Number of channels")
        ->default_val(2048);
    simulateCmd->add_option("--offset-ev", simulate.offsetEv, "Energy of channel 0 in eV")
        ->default_val(0.0);
    simulateCmd->add_option("--gain-ev", simulate.gainEv, "Channel width in eV")->default_val(20.0);
    simulateCmd->add_option("--instrument", simulate.instrumentPath, "Instrument profile (TOML)")
        ->type_name("FILE.toml");
    simulateCmd->add_flag("--json", simulate.json, "Print JSON instead of a summary");
    simulateCmd
        ->add_option("--pileup-rate", simulate.effects.pileUpRateCps,
                     "Input count rate for pile-up sum peaks (default 0: none)")
        ->type_name("CPS");
    simulateCmd
        ->add_option("--pileup-time-ns", simulate.effects.pileUpResolvingTimeNs,
                     "Pulse pair resolving time for --pileup-rate")
        ->default_val(500.0)
        ->type_name("NS");
    simulateCmd->add_flag("--tails", simulate.effects.tails,
                          "Low-energy tails and shelf under every photopeak");
    simulateCmd->add_flag("--scatter", simulate.effects.scatter,
                          "The tube's lines scattered by the sample (Rayleigh and Compton)");
    simulateCmd
        ->add_option("--path-gas-cps", simulate.effects.pathGasCps,
                     "Counts per second in the path gas's K lines, e.g. Ar in air (default 0)")
        ->type_name("CPS");
    simulateCmd->footer(
        "Example: assay simulate --composition Fe=0.70,Cr=0.18,Ni=0.12 --out steel.msa --live-time "
        "300\n");

    DemoCommand demo;
    if (argc > 0 && argv[0] != nullptr) demo.programName = argv[0];
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "Simulate, identify, calibrate and quantify two steels; compare with the truth");
    demoCmd->add_option("--dir", demo.folder, "Folder for the spectra, coefficients and plots")
        ->default_val("assay-demo");
    demoCmd->add_option("--instrument", demo.instrumentPath, "Instrument profile (TOML)")
        ->type_name("FILE.toml");
    demoCmd->add_flag("--json", demo.json, "Print JSON instead of the walk-through");

    // CLI11 would only say that a subcommand is required; a typo deserves better.
    bool knownSubcommand = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        knownSubcommand = knownSubcommand || (argc > 1 && sub->get_name() == argv[1]);
    }
    if (argc > 1 && argv[1][0] != '-' && !knownSubcommand) {
        printError(std::string("unknown subcommand '") + argv[1] +
                   "'; choose identify, calibrate, quant, simulate or demo (see assay --help)");
        return kExitSetupFailed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitSuccess : kExitSetupFailed;
    }

    try {
        if (identifyCmd->parsed()) {
            finishCommon(identify.common, identifyFlags);
            return runIdentify(identify);
        }
        if (calibrateCmd->parsed()) {
            finishCommon(calibrate.common, calibrateFlags);
            return runCalibrate(calibrate);
        }
        if (quantCmd->parsed()) {
            finishCommon(quant.common, quantFlags);
            quant.oxides = oxidesOption->count() > 0;
            return runQuant(quant);
        }
        if (simulateCmd->parsed()) {
            if (liveTimeOption->count() > 0) simulate.liveTimeS = liveTime;
            return runSimulate(simulate);
        }
        if (demoCmd->parsed()) return runDemo(demo);
    } catch (const InputError& e) {
        printError(e.what());
        return kExitSetupFailed;
    } catch (const std::exception& e) {
        printError(std::string("unexpected failure: ") + e.what());
        return kExitSetupFailed;
    }
    return kExitSetupFailed;
}

}  // namespace assay::cli
