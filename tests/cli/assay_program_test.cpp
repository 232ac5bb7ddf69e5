// The built assay program, run end to end on simulated stainless steels.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "atomic/element.h"
#include "run_program.h"
#include "temp_folder.h"

namespace assay::cli {
namespace {

using nlohmann::json;
using testing::ProgramRun;
using testing::TempFolder;

const std::string kStandard = "Cr=0.18,Mn=0.016,Fe=0.65,Ni=0.12,Mo=0.023,Cu=0.002";
const std::string kUnknown = "Cr=0.25,Mn=0.012,Fe=0.506,Ni=0.20,Mo=0.03,Cu=0.002";
const std::map<std::string, double> kUnknownMajors = {{"Cr", 0.25}, {"Fe", 0.506}, {"Ni", 0.20}};

class AssayProgram : public ::testing::Test {
  protected:
    ProgramRun assay(const std::vector<std::string>& args) const {
        return testing::runProgram(ASSAY_PROGRAM, args, folder.path());
    }

    // Runs and expects success with JSON on standard output.
    json assayJson(const std::vector<std::string>& args) const {
        const ProgramRun run = assay(args);
        EXPECT_EQ(run.status, 0) << run.err;
        try {
            return json::parse(run.out);
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not JSON: " << e.what() << "\n" << run.out;
            return json();
        }
    }

    void simulate(const std::string& composition, const std::string& file,
                  const std::string& seed) const {
        const ProgramRun run =
            assay({"simulate", "--composition", composition, "--out", file, "--seed", seed});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    void simulateSteels() const {
        simulate(kStandard, "standard.msa", "11");
        simulate(kUnknown, "unknown.msa", "12");
    }

    static std::map<std::string, double> fractionsOf(const json& spectrum) {
        std::map<std::string, double> out;
        for (const json& a : spectrum.at("analytes"))
            out[a.at("element")] = a.at("mass_fraction").get<double>();
        return out;
    }

    static void expectMajorsWithin(const std::map<std::string, double>& got, double relative) {
        for (const auto& [element, truth] : kUnknownMajors) {
            ASSERT_TRUE(got.count(element)) << element;
            EXPECT_NEAR(got.at(element), truth, relative * truth) << element;
        }
    }

    TempFolder folder;
};

TEST_F(AssayProgram, SimulatedFilesOfEveryFormatAreIdentified) {
    for (const char* name : {"s.msa", "s.mca", "s.spe", "s.csv", "s.tsv"}) {
        SCOPED_TRACE(name);
        const json sim = assayJson(
            {"simulate", "--composition", "Fe=0.7,Cr=0.18,Ni=0.12", "--out", name, "--json"});
        EXPECT_EQ(sim.at("channels"), 2048);
        const json id = assayJson({"identify", name, "--json"});
        ASSERT_EQ(id.at("spectra").size(), 1u);
        const json& s = id.at("spectra")[0];
        EXPECT_NEAR(s.at("gain_ev").get<double>(), 20.0, 1e-4);
        std::vector<std::string> found;
        for (const json& e : s.at("elements")) found.push_back(e.at("element"));
        for (const char* wanted : {"Cr", "Fe", "Ni"}) {
            EXPECT_NE(std::find(found.begin(), found.end(), wanted), found.end()) << wanted;
        }
        EXPECT_GT(s.at("peaks").size(), 3u);
        EXPECT_GT(s.at("fit").at("channels").get<int>(), 1000);
    }
}

TEST_F(AssayProgram, LiveTimeScalesTheCounts) {
    const json a = assayJson(
        {"simulate", "--composition", "Fe=1", "--out", "a.msa", "--live-time", "100", "--json"});
    const json b = assayJson(
        {"simulate", "--composition", "Fe=1", "--out", "b.msa", "--live-time", "300", "--json"});
    EXPECT_NEAR(b.at("total_counts").get<double>() / a.at("total_counts").get<double>(), 3.0, 0.03);
    // The analysis scales the model by the file's live time too.
    const json id = assayJson({"identify", "b.msa", "--json"});
    EXPECT_NEAR(id.at("spectra")[0].at("intensity_scale").get<double>(), 0.06, 1e-6);
    // And by the incident flux: per unit of it, or over the profile's analysis.i0.
    const json flux = assayJson({"identify", "b.msa", "--i0", "2.5", "--json"});
    EXPECT_NEAR(flux.at("spectra")[0].at("intensity_scale").get<double>(), 0.15, 1e-6);
    std::ifstream bundled(ASSAY_DEFAULT_PROFILE);
    const std::string text(std::istreambuf_iterator<char>(bundled), {});
    const std::size_t at = text.find("live_time_s = 100.0");
    ASSERT_NE(at, std::string::npos);
    std::ofstream(folder.path() / "flux.toml") << text.substr(0, at) << "i0 = 5.0\n" << text.substr(at);
    const json relative =
        assayJson({"identify", "b.msa", "--i0", "2.5", "--instrument", "flux.toml", "--json"});
    EXPECT_NEAR(relative.at("spectra")[0].at("intensity_scale").get<double>(), 0.03, 1e-6);
    EXPECT_NE(assay({"identify", "b.msa", "--i0", "-1"}).err.find("--i0 -1: the incident flux"),
              std::string::npos);
}

// The detector effects are drawn only when asked for, named in the JSON, and the
// identification of the steel stays the same on such a spectrum.
TEST_F(AssayProgram, DetectorEffectsAreDrawnOnRequest) {
    const json plain = assayJson(
        {"simulate", "--composition", "Fe=0.7,Cr=0.18,Ni=0.12", "--out", "plain.msa", "--json"});
    for (const char* key : {"pileup_rate_cps", "tails", "scatter", "path_gas_cps"})
        EXPECT_FALSE(plain.contains(key)) << key;
    const json real = assayJson({"simulate", "--composition", "Fe=0.7,Cr=0.18,Ni=0.12", "--out",
                                 "real.msa", "--json", "--pileup-rate", "20000", "--tails",
                                 "--scatter", "--path-gas-cps", "20"});
    EXPECT_EQ(real.at("pileup_rate_cps"), 20000.0);
    EXPECT_EQ(real.at("pileup_time_ns"), 500.0);
    EXPECT_EQ(real.at("tails"), true);
    EXPECT_EQ(real.at("scatter"), true);
    EXPECT_EQ(real.at("path_gas_cps"), 20.0);
    EXPECT_NE(real.at("total_counts"), plain.at("total_counts"));
    const json id = assayJson({"identify", "real.msa", "--json"});
    std::vector<std::string> found;
    for (const json& e : id.at("spectra")[0].at("elements")) found.push_back(e.at("element"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Cr", "Fe", "Ni"}));
}

TEST_F(AssayProgram, IdentifyPrintsTableAndCsv) {
    simulateSteels();
    const ProgramRun table = assay({"identify", "standard.msa"});
    ASSERT_EQ(table.status, 0) << table.err;
    for (const char* text : {"standard.msa: EMSA/MSA, 2048 channels", "Present elements",
                             "Fe       26", "Fe Kα", "Fit quality: reduced chi-square"}) {
        EXPECT_NE(table.out.find(text), std::string::npos) << text << "\n" << table.out;
    }
    const ProgramRun csv = assay({"identify", "standard.msa", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("file,kind,element,z,amount,energy_kev,fwhm_ev,intensity,line\n", 0),
              0u);
    EXPECT_NE(csv.out.find("standard.msa,element,Fe,26,"), std::string::npos);
    EXPECT_NE(csv.out.find("standard.msa,peak,,,,6.4"), std::string::npos);
}

TEST_F(AssayProgram, CalibrateKeepsJsonOutputCleanAndSavesCoefficients) {
    simulateSteels();
    const json cal = assayJson({"calibrate", "standard.msa", "--composition", kStandard, "--save",
                                "steel.json", "--name", "steel 1", "--json"});
    EXPECT_EQ(cal.at("report").get<std::string>().rfind("Std Fit Result:\n", 0), 0u);
    EXPECT_EQ(cal.at("standard"), "steel 1");
    for (const json& e : cal.at("elements")) {
        if (e.at("fraction").get<double>() < 0.1) continue;
        EXPECT_NEAR(e.at("coefficient").get<double>(), 1.0, 0.05) << e.at("element");
    }
    std::ifstream saved(folder.file("steel.json"));
    const json kept = json::parse(saved);
    EXPECT_EQ(kept.at("standard").at("name"), "steel 1");
    EXPECT_EQ(kept.at("standard").at("composition").at("Fe").get<double>(), 0.65f);
    EXPECT_EQ(kept.at("instrument").at("condquant").size(), 16u);
    EXPECT_EQ(kept.at("instrument").at("settings").at("tube.anode"), "Ag (Z 47)");

    const ProgramRun table = assay({"calibrate", "standard.msa", "--composition", kStandard});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Library report:\n    Std Fit Result:"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("Not saved: add --save FILE.json"), std::string::npos);
}

TEST_F(AssayProgram, QuantWithKeptCoefficientsReproducesTheUnknown) {
    simulateSteels();
    ASSERT_EQ(
        assay({"calibrate", "standard.msa", "--composition", kStandard, "--save", "steel.json"})
            .status,
        0);
    const json q = assayJson({"quant", "unknown.msa", "--analytes", "Cr,Mn,Fe,Ni,Mo,Cu",
                              "--standards", "steel.json", "--json"});
    EXPECT_FALSE(q.at("standardless").get<bool>());
    const json& s = q.at("spectra")[0];
    expectMajorsWithin(fractionsOf(s), 0.02);
    double total = 0.0;
    for (const json& a : s.at("analytes")) {
        total += a.at("mass_fraction").get<double>();
        EXPECT_GE(a.at("uncertainty_rel").get<double>(), 0.01);
    }
    EXPECT_NEAR(total, 1.0, 1e-4);

    const ProgramRun csv = assay(
        {"quant", "unknown.msa", "--analytes", "Cr,Fe,Ni", "--standards", "steel.json", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("unknown.msa,Fe,26,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",standard\n"), std::string::npos);
}

TEST_F(AssayProgram, QuantWarnsOfCoefficientsMeasuredWithAnotherTubeModel) {
    simulateSteels();
    ASSERT_EQ(
        assay({"calibrate", "standard.msa", "--composition", kStandard, "--save", "steel.json"})
            .status,
        0);
    std::string published;
    {
        std::ifstream in(ASSAY_DEFAULT_PROFILE);
        published.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        published.replace(published.find("be_window_mm = 0.125"), 20,
                          "be_window_mm = 0.125\nmodel = \"published\"");
    }
    folder.write("published.toml", published);
    const std::vector<std::string> quant = {"quant",    "unknown.msa", "--analytes",
                                            "Cr,Fe,Ni", "--standards", "steel.json"};
    const ProgramRun same = assay(quant);
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("warning"), std::string::npos) << same.err;

    std::vector<std::string> other = quant;
    other.insert(other.end(), {"--instrument", "published.toml"});
    const ProgramRun warned = assay(other);
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("assay: warning: steel.json: calibrated with another model: tube "
                              "model classic, transmission target 0.1 um there, published (Ebel "
                              "1999), reflection target here"),
              std::string::npos)
        << warned.err;
    EXPECT_NE(warned.out.find("Fe"), std::string::npos);
}

TEST_F(AssayProgram, QuantAveragesEachElementOverAllStandardsFiles) {
    simulateSteels();
    ASSERT_EQ(
        assay({"calibrate", "standard.msa", "--composition", kStandard, "--save", "steel.json"})
            .status,
        0);
    // Copies of the kept file whose Fe coefficient is 3 and 2 times the measured one.
    const auto withFeTimes = [&](double factor, const std::string& file) {
        std::ifstream in(folder.file("steel.json"));
        json kept = json::parse(in);
        for (json& e : kept.at("elements")) {
            if (e.at("element") == "Fe")
                e["coefficient"] = e.at("coefficient").get<double>() * factor;
        }
        folder.write(file, kept.dump());
    };
    withFeTimes(3.0, "fe3.json");
    withFeTimes(2.0, "fe2.json");
    const std::vector<std::string> args = {
        "quant", "unknown.msa", "--analytes", "Cr,Mn,Fe,Ni,Mo,Cu", "--json", "--standards"};
    std::vector<std::string> both = args, doubled = args;
    both.insert(both.end(), {"steel.json", "fe3.json"});
    doubled.push_back("fe2.json");
    // The mean of 1 and 3 times is 2 times: both files together act as the one doubled.
    const auto together = fractionsOf(assayJson(both).at("spectra")[0]);
    const auto alone = fractionsOf(assayJson(doubled).at("spectra")[0]);
    ASSERT_EQ(together.size(), 6u);
    for (const auto& [element, fraction] : alone)
        EXPECT_NEAR(together.at(element), fraction, 1e-5 * fraction) << element;
    EXPECT_LT(together.at("Fe"), 0.8 * kUnknownMajors.at("Fe"));
}

TEST_F(AssayProgram, QuantWithoutStandardsSaysItIsStandardless) {
    simulateSteels();
    const ProgramRun table = assay({"quant", "unknown.msa", "--analytes", "Cr,Mn,Fe,Ni,Mo"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Standardless result"), std::string::npos) << table.out;
    const json q = assayJson({"quant", "unknown.msa", "--analytes", "Cr,Mn,Fe,Ni,Mo,Cu", "--json"});
    EXPECT_TRUE(q.at("standardless").get<bool>());
    expectMajorsWithin(fractionsOf(q.at("spectra")[0]), 0.05);
}

TEST_F(AssayProgram, QuantAddsBoundOxygen) {
    simulateSteels();
    const json q = assayJson(
        {"quant", "unknown.msa", "--analytes", "Cr,Fe,Ni", "--oxygen", "Cr=1.5", "--json"});
    const json& s = q.at("spectra")[0];
    double analytes = 0.0;
    for (const json& a : s.at("analytes")) analytes += a.at("mass_fraction").get<double>();
    const double oxygen = s.at("oxygen_fraction").get<double>();
    EXPECT_GT(oxygen, 0.0);
    EXPECT_NEAR(analytes + oxygen, 1.0, 1e-4);
}

TEST_F(AssayProgram, QuantWithFreedLineRatiosKeepsTheSteel) {
    simulateSteels();
    const auto fractions = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"quant", "unknown.msa", "--analytes", "Cr,Fe,Ni", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const json result = assayJson(args);
        std::vector<double> out;
        for (const json& a : result.at("spectra")[0].at("analytes"))
            out.push_back(a.at("mass_fraction").get<double>());
        return out;
    };
    const std::vector<double> fixed = fractions({});
    const std::vector<double> freed = fractions({"--free-line-ratios", "0.1"});
    ASSERT_EQ(freed.size(), fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_NEAR(freed[i], fixed[i], 0.01 * fixed[i]);
}

// A rock of quartz, hematite and lime, quantified standardless as oxides.
TEST_F(AssayProgram, QuantReportsOxidesAndTheirSum) {
    simulate("Si=0.30,Fe=0.20,Ca=0.10,O=0.40", "rock.msa", "5");
    const auto oxidesOf = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"quant", "rock.msa", "--analytes", "Si,Fe,Ca"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--json");
        return assayJson(args).at("spectra")[0];
    };
    const double aO = 15.999;  // IUPAC 2021
    const auto a = [](int z) { return static_cast<double>(Element(z).atomicWeight()); };
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> names;
        std::vector<double> perElement;  // oxide mass per element mass
    };
    const Case cases[] = {
        {{"--oxides"},
         {"SiO2", "Fe2O3", "CaO"},
         {1 + 2 * aO / a(14), 1 + 1.5 * aO / a(26), 1 + aO / a(20)}},
        {{"--oxides=Fe=FeO,Ca=Ca"}, {"SiO2", "FeO", "Ca"}, {1 + 2 * aO / a(14), 1 + aO / a(26), 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        const json s = oxidesOf(c.options);
        ASSERT_EQ(s.at("oxides").size(), 3u);
        double sum = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            const json& o = s.at("oxides")[i];
            EXPECT_EQ(o.at("oxide").get<std::string>(), c.names[i]);
            const double element = s.at("analytes")[i].at("mass_fraction").get<double>();
            EXPECT_NEAR(o.at("mass_fraction").get<double>(), element * c.perElement[i], 1e-6);
            sum += o.at("mass_fraction").get<double>();
        }
        EXPECT_NEAR(s.at("oxide_sum").get<double>(), sum, 1e-6);
        // Standardless results are normalised with the oxygen the oxides bind: the
        // oxides are the whole sample.
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
    const ProgramRun table = assay({"quant", "rock.msa", "--analytes", "Si,Fe,Ca", "--oxides"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Fe2O3"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Sum"), std::string::npos) << table.out;
    const ProgramRun csv =
        assay({"quant", "rock.msa", "--analytes", "Si,Fe,Ca", "--oxides", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("rock.msa,SiO2,14,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("rock.msa,oxide_sum,,"), std::string::npos) << csv.out;
}

TEST_F(AssayProgram, DemoReproducesTheSimulatedSteel) {
    const json demo = assayJson({"demo", "--dir", "demo", "--json"});
    std::map<std::string, double> calibrated;
    for (const json& r : demo.at("results"))
        calibrated[r.at("element")] = r.at("calibrated_fraction").get<double>();
    expectMajorsWithin(calibrated, 0.02);
    EXPECT_TRUE(demo.at("majors_within_2_percent").get<bool>());
    // The bundled measured soil: its certified majors present, instrument lines apart.
    const json& measured = demo.at("measured");
    const std::string present = measured.at("present").get<std::string>();
    for (const char* element : {"Si", "K", "Ca", "Ti", "Fe", "Pb"})
        EXPECT_NE((" " + present + " ").find(std::string(" ") + element + " "), std::string::npos)
            << element << " in " << present;
    EXPECT_NE(measured.at("instrument").get<std::string>().find("Compton"), std::string::npos);
    for (const char* file : {"demo/steel-standard.msa", "demo/steel-unknown.msa",
                             "demo/steel-standard.coefficients.json", "demo/steel-standard.svg",
                             "demo/steel-unknown.svg", "demo/soil-srm2586.svg"}) {
        EXPECT_TRUE(std::filesystem::exists(folder.path() / file)) << file;
    }
    // Its files work with the other subcommands.
    const json q = assayJson({"quant", "demo/steel-unknown.msa", "--analytes", "Cr,Mn,Fe,Ni,Mo,Cu",
                              "--standards", "demo/steel-standard.coefficients.json", "--json"});
    expectMajorsWithin(fractionsOf(q.at("spectra")[0]), 0.02);
}

TEST_F(AssayProgram, IdentifyFitsPeaksOfTheProfilesDetectorResolution) {
    std::string sharp;
    {
        std::ifstream in(ASSAY_DEFAULT_PROFILE);
        sharp.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    folder.write("sharp.toml", sharp + "\n[detector]\nfwhm_ev = 140\n");
    ASSERT_EQ(assay({"simulate", "--composition", kStandard, "--out", "sharp.msa", "--seed", "5",
                     "--instrument", "sharp.toml"})
                  .status,
              0);
    const auto chiSquare = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"identify", "sharp.msa", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return assayJson(args).at("spectra")[0].at("fit").at("reduced_chi_square").get<double>();
    };
    const double matched = chiSquare({"--instrument", "sharp.toml"});
    const double classic = chiSquare({});
    // Poisson noise alone gives about 1; a model of the wrong width leaves its peaks' flanks.
    EXPECT_LT(matched, 5.0);
    EXPECT_GT(classic, 10.0 * matched);

    // Coefficients of the classic detector do not serve the sharp one.
    simulateSteels();
    ASSERT_EQ(
        assay({"calibrate", "standard.msa", "--composition", kStandard, "--save", "steel.json"})
            .status,
        0);
    const ProgramRun run = assay({"quant", "sharp.msa", "--analytes", "Fe", "--instrument",
                                  "sharp.toml", "--standards", "steel.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("steel.json: calibrated on another instrument (Ag-anode probe, 30 kV, "
                           "air path): detector.fwhm_ev 250 eV at 5984 eV (the classic probe) "
                           "there, 140 eV at Mn Ka (5895 eV) here"),
              std::string::npos)
        << run.err;
}

TEST_F(AssayProgram, PlotsRenderWithRsvgConvert) {
    simulateSteels();
    ASSERT_EQ(assay({"identify", "standard.msa", "--plot", "identify.svg"}).status, 0);
    ASSERT_EQ(
        assay({"quant", "unknown.msa", "standard.msa", "--analytes", "Cr,Fe,Ni", "--plot", "q.svg"})
            .status,
        0);
    for (const char* svg : {"identify.svg", "q-unknown.svg", "q-standard.svg"}) {
        SCOPED_TRACE(svg);
        const std::string png = std::string(svg) + ".png";
        const ProgramRun render =
            testing::runProgram(RSVG_CONVERT, {svg, "-o", png}, folder.path());
        ASSERT_EQ(render.status, 0) << render.err;
        std::ifstream in(folder.file(png), std::ios::binary);
        char magic[8] = {};
        in.read(magic, 8);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG");
        // Kept for a person to look at.
        std::filesystem::copy_file(folder.file(png),
                                   std::filesystem::path(ASSAY_TEST_OUTPUT_DIR) / ("cli-" + png),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::ifstream svg(folder.file("identify.svg"));
    const std::string text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(">Fe Kα</text>"), std::string::npos);
    EXPECT_NE(text.find(">background</text>"), std::string::npos);
}

TEST_F(AssayProgram, SpectraOfTheSameNameGetPlotsOfTheirOwn) {
    std::filesystem::create_directory(folder.path() / "a");
    std::filesystem::create_directory(folder.path() / "b");
    simulate(kStandard, "a/s.msa", "1");
    simulate(kUnknown, "b/s.msa", "2");
    simulate(kUnknown, "s-1.msa", "3");
    const json id =
        assayJson({"identify", "a/s.msa", "b/s.msa", "s-1.msa", "--plot", "p.svg", "--json"});
    std::vector<std::string> plots;
    for (const json& s : id.at("spectra")) plots.push_back(s.at("plot"));
    // The file named s-1 keeps its name; the two named s are numbered around it.
    EXPECT_EQ(plots, (std::vector<std::string>{"p-s-2.svg", "p-s-3.svg", "p-s-1.svg"}));
    for (const std::string& plot : plots) {
        std::ifstream in(folder.file(plot));
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(plot == "p-s-2.svg"   ? "a/s.msa"
                            : plot == "p-s-3.svg" ? "b/s.msa"
                                                  : "s-1.msa"),
                  std::string::npos)
            << plot;
    }
}

TEST_F(AssayProgram, QuantSaysWhenAnAnalyteWasNotIdentified) {
    simulateSteels();
    std::string noise = "channel,counts\n";
    for (int i = 0; i < 2048; ++i)
        noise += std::to_string(i) + "," + std::to_string(i * 7 % 5) + "\n";
    folder.write("noise.csv", noise);
    const std::vector<std::string> noiseArgs = {"quant",       "noise.csv", "--analytes", "Fe",
                                                "--offset-ev", "0",         "--gain-ev",  "20"};
    const ProgramRun table = assay(noiseArgs);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Not identified in the spectrum: Fe."), std::string::npos)
        << table.out;
    std::vector<std::string> jsonArgs = noiseArgs, csvArgs = noiseArgs;
    jsonArgs.push_back("--json");
    csvArgs.push_back("--csv");
    const json q = assayJson(jsonArgs);
    EXPECT_FALSE(q.at("spectra")[0].at("analytes")[0].at("identified").get<bool>());
    const ProgramRun csv = assay(csvArgs);
    EXPECT_NE(csv.out.find("amount_rsd,identified,calibration\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",no,standardless\n"), std::string::npos) << csv.out;
    // In the steel every analyte is there.
    const json steel = assayJson({"quant", "unknown.msa", "--analytes", "Cr,Fe,Ni", "--json"});
    for (const json& a : steel.at("spectra")[0].at("analytes"))
        EXPECT_TRUE(a.at("identified").get<bool>()) << a.at("element");
}

TEST_F(AssayProgram, OneBrokenFileAmongSeveralIsReportedAndTheOthersAnalysed) {
    simulateSteels();
    folder.write("broken.msa", "#FORMAT : EMSA\n#NPOINTS : 3\n#SPECTRUM :\n1, 2\n#ENDOFDATA :\n");
    const ProgramRun run =
        assay({"identify", "standard.msa", "broken.msa", "unknown.msa", "standard.msa"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("assay: [2/4] broken.msa"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("assay: error: broken.msa:2: wrong number of channels"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 of 4 spectra failed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("unknown.msa: EMSA/MSA"), std::string::npos);

    const ProgramRun machine = assay({"identify", "standard.msa", "broken.msa", "--json"});
    EXPECT_EQ(machine.status, 1);
    const auto doc = json::parse(machine.out);
    EXPECT_EQ(doc.at("spectra").size(), 1u);
    EXPECT_EQ(doc.at("failures")[0].at("file"), "broken.msa");
    EXPECT_EQ(machine.err.find("[1/2]"), std::string::npos);  // no progress for two files
}

TEST_F(AssayProgram, NegativeCountsAreAnalysedAsZeroWithOneWarning) {
    simulate("Fe=0.7,Cr=0.18,Ni=0.12", "steel.msa", "5");
    std::string text;
    {
        std::ifstream in(folder.path() / "steel.msa");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The first three counts (the simulator writes five per line) become negative,
    // as a baseline subtraction leaves them near 0 keV.
    std::string negative = text;
    const std::size_t line = negative.find('\n', negative.find("#SPECTRUM")) + 1;
    std::size_t third = line;
    for (int k = 0; k < 3; ++k) third = negative.find(',', third) + 1;
    negative.replace(line, third - line, "-2, -1.5, -2,");
    folder.write("negative.msa", negative);

    const ProgramRun run = assay({"identify", "negative.msa", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("assay: warning: negative.msa: 3 channels hold negative counts; "
                           "analysed as 0"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("warning"), run.err.rfind("warning"));  // said once
    auto names = [](const json& doc) {
        std::vector<std::string> out;
        for (const json& e : doc.at("spectra")[0].at("elements")) out.push_back(e.at("element"));
        return out;
    };
    EXPECT_EQ(names(json::parse(run.out)), names(assayJson({"identify", "steel.msa", "--json"})));
}

// The measured pure iron block (Rh tube, 30 kV, SDD of about 140 eV): the block's own
// element is found, and the silicon escape peaks of its K lines name no element.
TEST_F(AssayProgram, MeasuredIronBlockIsIronWithoutEscapeArtefacts) {
    const std::string data = ASSAY_TEST_DATA;
    const json id = assayJson({"identify", "--instrument", data + "/profiles/rh-30kv-sdd.toml",
                               data + "/spectra/pure-fe.msa", "--json"});
    std::map<std::string, double> amounts;
    for (const json& e : id.at("spectra")[0].at("elements"))
        amounts[e.at("element")] = e.at("amount").get<double>();
    ASSERT_TRUE(amounts.count("Fe"));
    for (const auto& [element, amount] : amounts) {
        if (element == "Fe") continue;
        EXPECT_LT(amount, 0.05 * amounts.at("Fe")) << element;
    }
    // La L-alpha (4651 eV) and Cs L-beta (4620 eV) lie on the Fe K-alpha escape (4664 eV).
    for (const char* artefact : {"Cs", "La"}) EXPECT_FALSE(amounts.count(artefact)) << artefact;
}

// The user's word over the search: an excluded element is neither present nor
// possible, and the others are still found.
// What the user knows (excluded elements, a blank) acts the same from the
// command line and from the profile's [analysis] table: excluded elements are
// never fitted, and a blank's peaks are an instrument line of their own while
// the sample's elements stay.
TEST_F(AssayProgram, ExclusionsAndBlankFromOptionsOrProfile) {
    const std::string data = ASSAY_TEST_DATA;
    std::ifstream in(data + "/profiles/rh-30kv-sdd.toml");
    std::string profile((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = profile.find("[analysis]\n") + 11;
    profile = profile.substr(0, at) + "exclude = [\"Cr\", \"Si\"]\nblank_file = \"" + data +
              "/spectra/pure-ti.msa\"\n" + profile.substr(at);
    const std::string withKnowledge = folder.write("knows.toml", profile);
    const std::vector<std::vector<std::string>> runs = {
        {"--instrument", data + "/profiles/rh-30kv-sdd.toml", "--exclude", "Cr,Si", "--blank",
         data + "/spectra/pure-ti.msa"},
        {"--instrument", withKnowledge},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run[1]);
        std::vector<std::string> args = {"identify", data + "/spectra/pure-fe.msa", "--json"};
        args.insert(args.end(), run.begin(), run.end());
        const json id = assayJson(args);
        const json& spectrum = id.at("spectra")[0];
        std::set<std::string> named, present;
        for (const char* list : {"elements", "possible"})
            for (const json& e : spectrum.at(list)) named.insert(e.at("element"));
        for (const json& e : spectrum.at("elements")) present.insert(e.at("element"));
        EXPECT_TRUE(present.count("Fe"));
        EXPECT_FALSE(named.count("Cr"));
        EXPECT_FALSE(named.count("Si"));
        bool blank = false;
        for (const json& t : spectrum.at("instrument")) blank = blank || t.at("kind") == "blank";
        EXPECT_TRUE(blank);
        // quant's identification is told the same: Cr, excluded, is not identified.
        std::vector<std::string> quant = {"quant", data + "/spectra/pure-fe.msa", "--analytes",
                                          "Fe,Cr", "--json"};
        quant.insert(quant.end(), run.begin(), run.end());
        const json quantified = assayJson(quant);
        for (const json& a : quantified.at("spectra")[0].at("analytes"))
            EXPECT_EQ(a.at("identified"), a.at("element") == "Fe") << a.dump();
    }
}

// The refined calibration reaches both outputs: with the offset put 60 eV off, the
// soil's JSON gives it back (moved and warned), and the table prints the same.
TEST_F(AssayProgram, RefinedCalibrationIsReportedInJsonAndTable) {
    const std::string data = ASSAY_TEST_DATA;
    const std::vector<std::string> args = {"identify",
                                           "--instrument",
                                           data + "/profiles/rh-50kv-sdd.toml",
                                           data + "/spectra/soil-srm2587.msa",
                                           "--offset-ev",
                                           "-340"};
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const json c = assayJson(jsonArgs).at("spectra")[0].at("calibration");
    EXPECT_TRUE(c.at("refined").get<bool>());
    EXPECT_NEAR(c.at("refined_offset_ev").get<double>(), -408.0, 10.0);
    EXPECT_NEAR(c.at("refined_gain_ev").get<double>(), 10.015, 0.01);
    EXPECT_GT(c.at("moved_channels").get<double>(), 2.0);
    EXPECT_TRUE(c.at("warning").is_string());
    EXPECT_TRUE(c.at("note").is_null());
    EXPECT_TRUE(c.at("refined_fwhm_mn_ka_ev").is_null());

    const ProgramRun table = assay(args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Energy calibration: refined on"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Warning: the peaks put the energy calibration"), std::string::npos);
}

// The six measured spectra (tests/data/spectra): each pure block is its own element
// with at most one other present; the soils show the certificate's elements whose
// lines lie in range. Tube scatter, escape and sum peaks are instrument lines: they
// name no element, and no peak is listed twice.
TEST_F(AssayProgram, MeasuredSpectraNameTheirElementsAndInstrumentLinesApart) {
    const std::string data = ASSAY_TEST_DATA;
    using Names = std::vector<std::string>;
    // Lines of the Rh tube and its scatter (Pd, Ag, Cd), Si escapes of Fe, Cu, Zn
    // (Cs, La, Ca), sums of Cu, Zn pairs (Hg, Tl) and the path gas (Ar).
    const Names tubeAndDetector = {"Rh", "Pd", "Ag", "Cd", "Cs", "La", "Hg", "Tl", "Ar"};
    const struct {
        const char* file;
        const char* profile;
        Names required;
        Names forbidden;
        std::size_t mostPresent;
    } cases[] = {
        {"pure-cu.msa", "rh-30kv-sdd.toml", {"Cu"}, {"Ca", "Pb"}, 2},
        // The iron block holds Cr and Si: both show K peaks of the detector's width.
        {"pure-fe.msa", "rh-30kv-sdd.toml", {"Fe", "Cr"}, {"Ca", "Pb"}, 3},
        {"pure-ti.msa", "rh-30kv-sdd.toml", {"Ti"}, {"Ca", "Pb"}, 2},
        // Co K-alpha sits on Zn K-alpha's broad silicon escape peak.
        {"pure-zn.msa", "rh-30kv-sdd.toml", {"Zn"}, {"Ca", "Pb", "Co"}, 2},
        {"soil-srm2586.msa",
         "rh-50kv-sdd.toml",
         {"Si", "K", "Ca", "Ti", "Cr", "Mn", "Fe", "Zn", "Sr", "Pb"},
         {},
         16},
        {"soil-srm2587.msa",
         "rh-50kv-sdd.toml",
         {"Si", "K", "Ca", "Ti", "Mn", "Fe", "Zn", "Sr", "Pb"},
         {},
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const json doc = assayJson({"identify", "--instrument", data + "/profiles/" + c.profile,
                                    data + "/spectra/" + c.file, "--json"});
        const json& r = doc.at("spectra")[0];
        std::set<std::string> present;
        for (const json& e : r.at("elements")) {
            present.insert(e.at("element").get<std::string>());
            EXPECT_GE(e.at("significance").get<double>(), 6.0) << e.dump();
            EXPECT_GE(e.at("amount").get<double>(), e.at("detection_limit").get<double>())
                << e.dump();
        }
        for (const std::string& z : c.required) EXPECT_TRUE(present.count(z)) << z;
        for (const std::string& z : c.forbidden) EXPECT_FALSE(present.count(z)) << z;
        for (const std::string& z : tubeAndDetector) EXPECT_FALSE(present.count(z)) << z;
        EXPECT_LE(present.size(), c.mostPresent);
        for (const json& e : r.at("possible")) {
            EXPECT_FALSE(present.count(e.at("element").get<std::string>())) << e.dump();
            EXPECT_FALSE(e.at("reason").get<std::string>().empty()) << e.dump();
        }
        std::set<std::string> kinds;
        for (const json& t : r.at("instrument")) kinds.insert(t.at("kind").get<std::string>());
        for (const char* kind : {"rayleigh", "compton", "escape", "pile_up"})
            EXPECT_TRUE(kinds.count(kind)) << kind;
        const json& peaks = r.at("peaks");
        for (std::size_t k = 1; k < peaks.size(); ++k) {
            EXPECT_GT(std::fabs(peaks[k].at("energy_kev").get<double>() -
                                peaks[k - 1].at("energy_kev").get<double>()),
                      0.05)
                << peaks[k].dump();
        }
    }
}

TEST_F(AssayProgram, BadInputIsNamedWithoutACrash) {
    simulateSteels();
    folder.write("letter.txt", "Dear user,\nthis is a letter.\n");
    folder.write("counts.csv", "5\n7\n9\n11\n");
    folder.write("broken.json", "{\"assay_coefficients\": 1,");
    folder.write(
        "zero-kv.toml",
        "[tube]\nanode = \"Ag\"\nvoltage_kv = 0\nelectron_angle_deg = 70\n"
        "takeoff_angle_deg = 20\nbe_window_mm = 0.1\n[geometry]\nincidence_angle_deg = 45\n"
        "exit_angle_deg = 45\nsolid_angle_sr = 0.01\n[path]\ngas = \"air\"\n"
        "tube_to_sample_cm = 1\nsample_to_detector_cm = 1\n[window]\n"
        "material = \"polymer\"\nthickness_um = 4\n[analysis]\nmin_energy_ev = 1000\n"
        "intensity_scale = 0.02\n");
    std::string fortyKv;
    {
        std::ifstream in(ASSAY_DEFAULT_PROFILE);
        fortyKv.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fortyKv.replace(fortyKv.find("voltage_kv = 30.0"), 17, "voltage_kv = 40.0");
    }
    folder.write("forty-kv.toml", fortyKv);
    std::string wideAngle = fortyKv;
    wideAngle.replace(wideAngle.find("solid_angle_sr = 0.01"), 21, "solid_angle_sr = 20.0");
    folder.write("wide-angle.toml", wideAngle);
    const std::string bad = std::string(ASSAY_BAD_INPUTS) + "/";
    ASSERT_EQ(
        assay({"calibrate", "standard.msa", "--composition", kStandard, "--save", "steel.json"})
            .status,
        0);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"identify", "missing.msa"}, 1, "assay: error: missing.msa: no such file"},
        {{"identify", "letter.txt"}, 1, "assay: error: letter.txt: unknown spectrum format"},
        {{"identify", "counts.csv"}, 1, "assay: error: counts.csv: no energy calibration"},
        {{"identify", "standard.msa", "--gain-ev", "-5"}, 2, "--gain-ev must be above 0"},
        {{"identify", "standard.msa", "--gain-ev", "0"}, 2, "--gain-ev must be above 0, not 0"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--gain-ev", "1e300"},
         2,
         "--gain-ev 1e+300 is outside"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--no-normalise"},
         2,
         "--no-normalise needs --standards"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--free-line-ratios", "0.9"},
         2,
         "--free-line-ratios: Value 0.9 not in range"},
        {{"identify", "standard.msa", "--plot", "plot.png"},
         2,
         "--plot plot.png: plots are written as SVG"},
        {{"identify", "/dev/zero"}, 1, "assay: error: /dev/zero: more than 256 MiB"},
        // Inputs that once reached undefined behaviour or analysed at infinite gain.
        {{"identify", bad + "channel_1e30.csv"}, 1, "channel_1e30.csv:3: channel 1e+30 follows 0"},
        {{"identify", bad + "infgain.msa"},
         1,
         "infgain.msa:5: energy calibration out of range: a channel width of inf eV"},
        {{"identify", bad + "hugegain.msa"},
         1,
         "hugegain.msa:4: energy calibration out of range: a channel width of 1e+43 eV"},
        {{"identify", bad + "infgain.mca"},
         1,
         "infgain.mca:2: energy calibration out of range: a channel width of inf eV"},
        {{"identify", bad + "infgain.spe"},
         1,
         "infgain.spe:6: energy calibration out of range: a channel width of inf eV"},
        {{"identify", bad + "infgain.csv"},
         1,
         "infgain.csv:4: energy calibration out of range: a channel width of inf eV"},
        {{"calibrate", "standard.msa", "--composition", kStandard, "--save", "gas.json",
          "--instrument", bad + "gas_1e10.toml"},
         2,
         "gas_1e10.toml:25: path.gas = 10000000000 is no known code"},
        {{"calibrate", "standard.msa", "--composition", kStandard, "--save", "window.json",
          "--instrument", bad + "window_material_huge.toml"},
         2,
         "window_material_huge.toml:30: window.material = -9000000000000 is no known code"},
        {{"identify", "standard.msa", "--instrument", bad + "toml_unreachable_bare_key.toml"},
         2,
         "toml_unreachable_bare_key.toml:1: not a valid TOML file: the character with bytes EF "
         "BB BE stands outside quotes and comments"},
        {{"identify", "standard.msa", "--instrument", "wide-angle.toml"},
         2,
         "wide-angle.toml:26: geometry.solid_angle_sr = 20: the solid angle must be above 0 and "
         "at most 2 pi"},
        {{"calibrate", "standard.msa", "--composition", "Fe=1.0011"},
         2,
         "the mass fraction of Fe is 1.0011;"},
        {{"calibrate", "standard.msa", "--composition", "Fe=1e-30", "--save", "tiny.json"},
         2,
         "tiny.json: not saved: the uncertainty of Fe's coefficient is inf"},
        {{"calibrate", "standard.msa", "--composition", "Fe=0.6,Xx=0.1"},
         2,
         "assay: error: --composition: unknown element symbol 'Xx'"},
        {{"calibrate", "standard.msa", "--composition", "Fe=65"},
         2,
         "the mass fraction of Fe is 65"},
        {{"calibrate", "standard.msa", "--composition", "Fe=0.65,Cr=0.5"},
         2,
         "add up to 1.15, more than 1"},
        {{"calibrate", "standard.msa", "--composition", "Zr=0.5"},
         1,
         "standard.msa: calibration failed: none of the standard's elements was identified in "
         "the spectrum"},
        {{"identify", "unknown.msa", "--expect", "Fe,Xx"},
         2,
         "--expect: unknown element symbol 'Xx'"},
        {{"identify", "unknown.msa", "--expect", "Fe", "--exclude", "Cr,Fe"},
         2,
         "both expected and excluded: Fe"},
        {{"quant", "unknown.msa", "--analytes", "Fe,Qq"},
         2,
         "--analytes: unknown element symbol 'Qq'"},
        {{"quant", "unknown.msa", "--analytes", "Fe,Mn", "--oxides=Fe=MnO"},
         2,
         "--oxides: MnO is an oxide of Mn, not of Fe"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--oxides=Cr=Cr2O3"},
         2,
         "--oxides: Cr is not among the analytes"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--oxides=Fe=ferric"},
         2,
         "--oxides: 'ferric' for Fe is no oxide formula"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--oxides", "--oxygen", "Fe=1"},
         2,
         "excludes"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--standards", "broken.json"},
         2,
         "assay: error: broken.json: not valid JSON"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--standards", "nowhere.json"},
         2,
         "nowhere.json: no such file"},
        {{"quant", "unknown.msa", "--analytes", "Fe", "--instrument", "forty-kv.toml",
          "--standards", "steel.json"},
         2,
         "steel.json: calibrated on another instrument (Ag-anode probe, 30 kV, air path): "
         "tube.voltage_kv 30 there, 40 here"},
        {{"identify", "standard.msa", "--instrument", "zero-kv.toml"},
         2,
         "zero-kv.toml:3: tube.voltage_kv = 0: the tube voltage must be from 4 to 160 kV"},
        {{"identify", "standard.msa", "--instrument", "nowhere.toml"},
         2,
         "nowhere.toml: no such file"},
        {{"identify", "standard.msa", "--json", "--csv"}, 2, "excludes"},
        {{"simulate", "--composition", "Fe=1", "--out", "no/such/folder/x.msa"},
         2,
         "no/such/folder/x.msa: cannot create"},
        {{"simulate", "--composition", "Fe=1", "--out", "x.msa", "--live-time", "0"},
         2,
         "--live-time must be above 0 and at most 10000000 s, not 0"},
        {{"simulate", "--composition", "Fe=1", "--out", "x.msa", "--pileup-rate", "-5"},
         2,
         "--pileup-rate must be 0 or above, not -5"},
        {{"simulate", "--composition", "Fe=1", "--out", "x.msa", "--pileup-rate", "1e6",
          "--pileup-time-ns", "1000"},
         2,
         "--pileup-rate times --pileup-time-ns is 1; it must be at most 0.1"},
        {{"identfy", "standard.msa"},
         2,
         "assay: error: unknown subcommand 'identfy'; choose identify, calibrate"},
        {{}, 2, "A subcommand is required"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ProgramRun run = assay(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos);
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos);
    }
    // Nothing is left behind by a refused run.
    for (const char* file : {"plot.png", "tiny.json", "gas.json", "window.json"})
        EXPECT_FALSE(std::filesystem::exists(folder.file(file))) << file;
    // The calibration given on the command line rescues a file without one.
    EXPECT_EQ(assay({"identify", "counts.csv", "--offset-ev", "0", "--gain-ev", "20"}).status, 0);
}

TEST_F(AssayProgram, HelpAndVersion) {
    const ProgramRun help = assay({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"identify", "calibrate", "quant", "simulate", "demo", "Exit status"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const ProgramRun version = assay({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("assay 0.1.0"), std::string::npos) << version.out;
}

}  // namespace
}  // namespace assay::cli

namespace assay::cli {
namespace {

std::string stackText(const std::string& zincThickness) {
    return "[[layer]]\ncomposition = \"Zn=1\"\ndensity_g_cm3 = 7.14\nthickness_um = " +
           zincThickness +
           "\n\n[[layer]]\ncomposition = \"Fe=1\"\ndensity_g_cm3 = 7.874\n"
           "thickness_um = \"infinite\"\n";
}

// A zinc coating drawn by assay simulate --layers and solved by assay quant --layers.
TEST_F(AssayProgram, LayersAreSimulatedAndSolved) {
    folder.write("drawn.toml", stackText("4"));
    folder.write("solve.toml", stackText("\"unknown\""));
    const ProgramRun drawn =
        assay({"simulate", "--layers", "drawn.toml", "--out", "coated.msa", "--seed", "3"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const json q = assayJson({"quant", "coated.msa", "--layers", "solve.toml", "--json"});
    const json& zinc = q.at("spectra")[0].at("layers")[0];
    EXPECT_EQ(zinc.at("thickness"), "solved");
    EXPECT_NEAR(zinc.at("thickness_um").get<double>(), 4.0, 0.08);
    EXPECT_GT(zinc.at("uncertainty_abs").get<double>(), 0.0);
    EXPECT_TRUE(q.at("spectra")[0].at("layers")[1].at("thickness_um").is_null());
    const ProgramRun table = assay({"quant", "coated.msa", "--layers", "solve.toml"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("1 (solved)"), std::string::npos) << table.out;
}

// A layered standard of known stack calibrates as a bulk one does.
TEST_F(AssayProgram, LayeredStandardCalibrates) {
    folder.write("standard.toml", stackText("2.5"));
    folder.write("sample.toml", stackText("6"));
    folder.write("solve.toml", stackText("\"unknown\""));
    for (const auto& [stack, file, seed] :
         {std::tuple{"standard.toml", "standard.msa", "5"}, {"sample.toml", "sample.msa", "6"}})
        ASSERT_EQ(assay({"simulate", "--layers", stack, "--out", file, "--seed", seed}).status, 0);
    assayJson({"calibrate", "standard.msa", "--layers", "standard.toml",
               "--save", "coefficients.json", "--json"});
    const json q = assayJson({"quant", "sample.msa", "--layers", "solve.toml", "--standards",
                              "coefficients.json", "--json"});
    EXPECT_FALSE(q.at("standardless").get<bool>());
    EXPECT_NEAR(q.at("spectra")[0].at("layers")[0].at("thickness_um").get<double>(), 6.0, 0.1);
}

// A stack file's faults are named with the file, the layer and the key.
TEST_F(AssayProgram, LayerFilesFaultsAreNamed) {
    simulate("Fe=1", "iron.msa", "1");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[[layer]]\ncomposition = \"Zn=1\"\ndensity_g_cm3 = 7.14\n", "needs thickness_um"},
        {"[[layer]]\ncomposition = \"Zn=1\"\nanalytes = \"Zn\"\ndensity_g_cm3 = 7.14\n"
         "thickness_um = 1\n",
         "either composition"},
        {"[[layer]]\ncomposition = \"Zn=1\"\ndensity_g_cm3 = 7.14\nthickness_um = \"thick\"\n",
         "thickness_um = \"thick\""},
        {"[[layer]]\ncomposition = \"Zn=1\"\ndensity = 7.14\nthickness_um = 1\n",
         "unknown key 'density'"},
        {"[layer]\ncomposition = \"Zn=1\"\n", "no [[layer]] tables"},
        {"[[layer]]\ncomposition = \"Zn=1\"\noxides = true\ndensity_g_cm3 = 7.14\n"
         "thickness_um = 1\n",
         "binds oxygen to analytes"},
        {stackText("-3"), "thickness -3 um"},
    };
    for (const auto& [text, message] : cases) {
        folder.write("bad.toml", text);
        const ProgramRun run = assay({"quant", "iron.msa", "--layers", "bad.toml"});
        EXPECT_NE(run.status, 0) << text;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace assay::cli
