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
    CLI::Option* i0 = nullptr;
    CLI::Option* element = nullptr;
    std::size_t elementValue = 0;
    double offsetEv = 0.0;
    double gainEv = 0.0;
    double i0Value = 0.0;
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
    flags.i0 = sub.add_option("--i0", flags.i0Value,
                              "Incident flux of the spectra (a beamline's I0): intensities scale "
                              "with it, over the profile's analysis.i0 where it gives one")
                   ->type_name("FLUX");
    flags.element = sub.add_option("--detector-element", flags.elementValue,
                                   "Of a multi-element GSE/EPICS MCA file, analyse this "
                                   "detector element (from 1) alone instead of their sum")
                        ->type_name("N");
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
    if (flags.i0->count() > 0) common.i0 = flags.i0Value;
    if (flags.element->count() > 0) common.detectorElement = flags.elementValue;
    common.format = flags.json  ? OutputFormat::Json
                    : flags.csv ? OutputFormat::Csv
                                : OutputFormat::Table;
    checkCommonOptions(common);
}

std::string versionText() { return std::string("assay ") + ASSAY_VERSION + " (assaycore engine)"; }

constexpr const char* kFooter =
    "Spectrum files: EMSA/MSA, Amptek .mca, ORTEC/IAEA .spe, GSE/EPICS MCA or CSV/TSV columns, "
    "told apart by content.\n"
    "Exit status: 0 success, 1 a spectrum could not be analysed, 2 bad command line or set-up.\n";

// What the command line asked for: CLI11 fills these as it parses, so they
// stay in place from registration to the run.
struct Requests {
    IdentifyCommand identify;
    CommonFlags identifyFlags;
    CLI::App* identifyCmd = nullptr;
    CalibrateCommand calibrate;
    CommonFlags calibrateFlags;
    CLI::App* calibrateCmd = nullptr;
    QuantCommand quant;
    CommonFlags quantFlags;
    CLI::App* quantCmd = nullptr;
    CLI::Option* oxidesOption = nullptr;
    SimulateCommand simulate;
    double liveTime = 0.0;
    CLI::Option* liveTimeOption = nullptr;
    CLI::App* simulateCmd = nullptr;
    DemoCommand demo;
    CLI::App* demoCmd = nullptr;
    ViewCommand view;
    CLI::App* viewCmd = nullptr;
};

void addIdentify(CLI::App& app, Requests& r) {
    r.identifyCmd = app.add_subcommand("identify", "Find peaks and identify elements");
    r.identifyCmd->add_option("SPECTRUM", r.identify.spectra, "Spectrum files")
        ->required()
        ->type_name("FILE");
    addCommon(*r.identifyCmd, r.identify.common, r.identifyFlags);
    r.identifyCmd->add_flag("--refine-resolution", r.identify.refineResolution,
                            "Also refine the detector's FWHM at Mn K-alpha from the peak widths");
    addSampleOptions(*r.identifyCmd, r.identify.sample);
    r.identifyCmd->footer("Example: assay identify sample.msa --plot sample.svg\n");
}

void addCalibrate(CLI::App& app, Requests& r) {
    r.calibrateCmd =
        app.add_subcommand("calibrate", "Measure calibration coefficients on a standard");
    r.calibrateCmd->add_option("SPECTRUM", r.calibrate.spectrum, "Spectrum of the standard")
        ->required()
        ->type_name("FILE");
    r.calibrateCmd
        ->add_option("--composition", r.calibrate.composition,
                     "Certified mass fractions, e.g. Fe=0.70,Cr=0.18,Ni=0.12")
        ->type_name("EL=FRACTION,...");
    r.calibrateCmd
        ->add_option("--layers", r.calibrate.layersPath,
                     "A layered standard instead: its certified layers from the surface down, "
                     "every composition and thickness given")
        ->type_name("STACK.toml")
        ->excludes("--composition");
    r.calibrateCmd
        ->add_option("--save", r.calibrate.savePath,
                     "Keep the coefficients in this JSON file for assay quant")
        ->type_name("FILE.json");
    r.calibrateCmd->add_option("--name", r.calibrate.standardName,
                               "Name of the standard (default: the file's name)");
    r.calibrateCmd
        ->add_option(
            "--uncertainty", r.calibrate.uncertainty,
            "Uncertainty term of each certified value, combined into the coefficient's uncertainty")
        ->default_val(0.01);
    addCommon(*r.calibrateCmd, r.calibrate.common, r.calibrateFlags);
    r.calibrateCmd->footer(
        "Example: assay calibrate std.msa --composition Fe=0.65,Cr=0.18,Ni=0.12,Mn=0.016 --save "
        "std.json\n");
}

void addQuant(CLI::App& app, Requests& r) {
    r.quantCmd = app.add_subcommand("quant", "Quantify analytes in unknown samples");
    r.quantCmd->add_option("SPECTRUM", r.quant.spectra, "Spectrum files of unknown samples")
        ->required()
        ->type_name("FILE");
    CLI::Option* analytesOption =
        r.quantCmd
            ->add_option("--analytes", r.quant.analytes, "Elements to quantify, e.g. Fe,Cr,Ni")
            ->type_name("EL,...");
    CLI::Option* layersOption =
        r.quantCmd
            ->add_option("--layers", r.quant.layersPath,
                         "A layered sample (coating, film): its layers from the surface down, "
                         "with unknown thicknesses or analytes, to solve")
            ->type_name("STACK.toml");
    layersOption->excludes(analytesOption);
    CLI::Option* oxygenOption =
        r.quantCmd
            ->add_option("--oxygen", r.quant.oxygen,
                         "Oxygen atoms bound per analyte atom, e.g. Si=2,Al=1.5")
            ->type_name("EL=RATIO,...");
    r.oxidesOption =
        r.quantCmd
            ->add_option("--oxides", r.quant.oxideForms,
                         "Report oxides (SiO2, Al2O3, Fe2O3, ...) and their sum; the oxides "
                         "bind the oxygen. Other forms: --oxides Fe=FeO,Mn=MnO2")
            ->expected(0, 1)
            ->type_name("[EL=OXIDE,...]");
    r.oxidesOption->excludes(oxygenOption);
    layersOption->excludes(oxygenOption);
    layersOption->excludes(r.oxidesOption);
    r.quantCmd
        ->add_option("--standards", r.quant.standards,
                     "Coefficient files of assay calibrate (none: standardless)")
        ->type_name("FILE.json");
    r.quantCmd->add_flag("!--no-normalise", r.quant.normalise,
                         "Leave calibrated results absolute instead of scaling them to 100 % "
                         "(for samples with unmeasured components; needs --standards)");
    r.quantCmd
        ->add_option("--free-line-ratios", r.quant.lineRatioBound,
                     "Let the Kb/Ka (Lb/La) ratio of analytes at 5 % and above leave the "
                     "modelled one by up to this fraction, e.g. 0.1 (default 0: as modelled)")
        ->check(CLI::Range(0.0, 0.5))
        ->type_name("BOUND");
    addSampleOptions(*r.quantCmd, r.quant.sample);
    addCommon(*r.quantCmd, r.quant.common, r.quantFlags);
    r.quantCmd->footer(
        "Example: assay quant unknown.msa --analytes Fe,Cr,Ni,Mn --standards std.json\n"
        "         assay quant rock.msa --analytes Si,Al,Fe,Ca,K --oxides=Fe=FeO\n"
        "         assay quant coated.msa --layers zn-on-steel.toml --standards std.json\n");
}

void addSimulate(CLI::App& app, Requests& r) {
    r.simulateCmd =
        app.add_subcommand("simulate", "Write a simulated spectrum of a flat, thick sample");
    r.simulateCmd
        ->add_option("--composition", r.simulate.composition,
                     "Mass fractions, e.g. Fe=0.70,Cr=0.18,Ni=0.12")
        ->type_name("EL=FRACTION,...");
    r.simulateCmd
        ->add_option("--layers", r.simulate.layersPath,
                     "A layered sample instead: its layers from the surface down, every "
                     "composition and thickness given")
        ->type_name("STACK.toml")
        ->excludes("--composition");
    r.simulateCmd
        ->add_option("--out", r.simulate.outPath,
                     "Output file; .msa/.emsa, .mca, .spe or .csv/.tsv by its name")
        ->required()
        ->type_name("FILE");
    r.liveTimeOption = r.simulateCmd
                           ->add_option("--live-time", r.liveTime,
                                        "Live time in s (default: the profile's live_time_s)")
                           ->type_name("S");
    r.simulateCmd->add_option("--seed", r.simulate.seed, "Seed of the Poisson noise")
        ->default_val(1u);
    r.simulateCmd->add_option("--channels", r.simulate.channelCount, "Number of channels")
        ->default_val(2048);
    r.simulateCmd->add_option("--offset-ev", r.simulate.offsetEv, "Energy of channel 0 in eV")
        ->default_val(0.0);
    r.simulateCmd->add_option("--gain-ev", r.simulate.gainEv, "Channel width in eV")
        ->default_val(20.0);
    r.simulateCmd
        ->add_option("--instrument", r.simulate.instrumentPath, "Instrument profile (TOML)")
        ->type_name("FILE.toml");
    r.simulateCmd->add_flag("--json", r.simulate.json, "Print JSON instead of a summary");
    r.simulateCmd
        ->add_option("--pileup-rate", r.simulate.effects.pileUpRateCps,
                     "Input count rate for pile-up sum peaks (default 0: none)")
        ->type_name("CPS");
    r.simulateCmd
        ->add_option("--pileup-time-ns", r.simulate.effects.pileUpResolvingTimeNs,
                     "Pulse pair resolving time for --pileup-rate")
        ->default_val(500.0)
        ->type_name("NS");
    r.simulateCmd->add_flag("--tails", r.simulate.effects.tails,
                            "Low-energy tails and shelf under every photopeak");
    r.simulateCmd->add_flag("--scatter", r.simulate.effects.scatter,
                            "The tube's lines scattered by the sample (Rayleigh and Compton)");
    r.simulateCmd
        ->add_option("--path-gas-cps", r.simulate.effects.pathGasCps,
                     "Counts per second in the path gas's K lines, e.g. Ar in air (default 0)")
        ->type_name("CPS");
    r.simulateCmd->footer(
        "Example: assay simulate --composition Fe=0.70,Cr=0.18,Ni=0.12 --out steel.msa --live-time "
        "300\n");
}

void addDemo(CLI::App& app, Requests& r) {
    r.demoCmd = app.add_subcommand(
        "demo", "Simulate, identify, calibrate and quantify two steels; compare with the truth");
    r.demoCmd->add_option("--dir", r.demo.folder, "Folder for the spectra, coefficients and plots")
        ->default_val("assay-demo");
    r.demoCmd->add_option("--instrument", r.demo.instrumentPath, "Instrument profile (TOML)")
        ->type_name("FILE.toml");
    r.demoCmd->add_flag("--json", r.demo.json, "Print JSON instead of the walk-through");
}

// CLI11 would only say that a subcommand is required; a typo deserves better.
bool unknownSubcommand(CLI::App& app, int argc, char** argv) {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        known = known || (argc > 1 && sub->get_name() == argv[1]);
    }
    return argc > 1 && argv[1][0] != '-' && !known;
}

int runParsed(Requests& r) {
    if (r.identifyCmd->parsed()) {
        finishCommon(r.identify.common, r.identifyFlags);
        return runIdentify(r.identify);
    }
    if (r.calibrateCmd->parsed()) {
        finishCommon(r.calibrate.common, r.calibrateFlags);
        return runCalibrate(r.calibrate);
    }
    if (r.quantCmd->parsed()) {
        finishCommon(r.quant.common, r.quantFlags);
        r.quant.oxides = r.oxidesOption->count() > 0;
        return runQuant(r.quant);
    }
    if (r.simulateCmd->parsed()) {
        if (r.liveTimeOption->count() > 0) r.simulate.liveTimeS = r.liveTime;
        return runSimulate(r.simulate);
    }
    if (r.demoCmd->parsed()) return runDemo(r.demo);
    if (r.viewCmd->parsed()) return runView(r.view);
    return kExitSetupFailed;
}

void addView(CLI::App& app, Requests& r) {
    r.viewCmd = app.add_subcommand(
        "view", "Look at spectra in the browser: fit, lines, add or remove elements, quantify");
    r.viewCmd->add_option("SPECTRUM", r.view.spectra, "Spectrum files to show")
        ->required()
        ->type_name("FILE");
    r.viewCmd->add_option("--instrument", r.view.instrumentPath, "Instrument profile (TOML)")
        ->type_name("FILE.toml");
    r.viewCmd
        ->add_option("--standards", r.view.standards,
                     "Coefficient files of assay calibrate (none: standardless)")
        ->type_name("FILE.json");
    r.viewCmd->add_option("--port", r.view.port, "Port on 127.0.0.1 (default: a free one)")
        ->check(CLI::Range(0, 65535));
    r.viewCmd->footer(
        "Serves a page on 127.0.0.1 only and prints its address, which carries a token: "
        "other pages cannot reach it.\n"
        "Example: assay view soil.msa --instrument rh-50kv.toml\n");
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App app{"assay: energy-dispersive XRF analysis with the assaycore engine", "assay"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText());
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    Requests r;
    if (argc > 0 && argv[0] != nullptr) r.demo.programName = argv[0];
    addIdentify(app, r);
    addCalibrate(app, r);
    addQuant(app, r);
    addSimulate(app, r);
    addDemo(app, r);
    addView(app, r);
    if (unknownSubcommand(app, argc, argv)) {
        printError(std::string("unknown subcommand '") + argv[1] +
                   "'; choose identify, calibrate, quant, simulate, demo or view (see assay --help)");
        return kExitSetupFailed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitSuccess : kExitSetupFailed;
    }
    try {
        return runParsed(r);
    } catch (const InputError& e) {
        printError(e.what());
        return kExitSetupFailed;
    } catch (const std::exception& e) {
        printError(std::string("unexpected failure: ") + e.what());
        return kExitSetupFailed;
    }
}

}  // namespace assay::cli
