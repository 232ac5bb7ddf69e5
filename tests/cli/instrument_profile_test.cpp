// Instrument profiles: the bundled one, readable names, and broken files.
#include "cli/profile/instrument_profile.h"
#include "engine/instrument_schema.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "formats/input_error.h"
#include "input_error_of.h"
#include "temp_folder.h"

namespace assay::cli {

using namespace assay::formats;
namespace {

using testing::TempFolder;

std::string profileText(const std::string& tube) {
    return "name = \"test\"\n[tube]\n" + tube +
           "[geometry]\nincidence_angle_deg = 45\nexit_angle_deg = 45\nsolid_angle_sr = 0.01\n"
           "[path]\ngas = \"helium\"\ntube_to_sample_cm = 1\nsample_to_detector_cm = 1\n"
           "[window]\nmaterial = \"boron-carbide\"\nthickness_um = 0\n"
           "[analysis]\nmin_energy_ev = 1000\nintensity_scale = 0.02\n";
}

const std::string kGoodTube =
    "anode = 47\nvoltage_kv = 30\nelectron_angle_deg = 70\ntakeoff_angle_deg = 20\nbe_window_mm = "
    "0.125\n";

std::string withZeroScale() {
    // Cut and appended, not replace(): that trips GCC 12's false -Wrestrict at -O3.
    const std::string text = profileText(kGoodTube);
    const std::size_t at = text.find("intensity_scale = 0.02");
    return text.substr(0, at).append("intensity_scale = 0").append(text.substr(at + 22));
}

TEST(InstrumentProfile, BundledProfileIsTheSteelProbe) {
    const InstrumentProfile p = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    EXPECT_EQ(p.conditions, classicConditions(InstrumentSettings{}));
    EXPECT_DOUBLE_EQ(p.intensityScale, 0.02);
    EXPECT_EQ(p.liveTimeS, 100.0);
    EXPECT_DOUBLE_EQ(p.backgroundCounts, 2000.0);
    EXPECT_EQ(p.keyLines[1], 10);  // voltage_kv, for messages
    // No [detector] table: the classic probe's detector.
    EXPECT_FALSE(p.detector.fwhmAtMnKaEv.has_value());
    EXPECT_EQ(p.detector.beWindowUm, 12.5f);
    EXPECT_EQ(p.detector.deadLayerUm, 0.1f);
    EXPECT_EQ(p.detector.thicknessMm, 0.5f);
}

TEST(InstrumentProfile, DetectorTableReachesTheEngineSettings) {
    TempFolder folder;
    const InstrumentProfile p = loadInstrumentProfile(folder.write(
        "p.toml", profileText(kGoodTube) + "[detector]\nfwhm_ev = 140\nbe_window_um = 8\n"
                                           "dead_layer_um = 0.05\nthickness_mm = 1\n"));
    const InstrumentSettings s = instrumentSettings(p);
    EXPECT_EQ(s.detector.fwhmAtMnKaEv, 140.0f);
    EXPECT_EQ(s.detector.beWindowUm, 8.0f);
    EXPECT_EQ(s.detector.deadLayerUm, 0.05f);
    EXPECT_EQ(s.detector.thicknessMm, 1.0f);
    EXPECT_EQ(p.detectorLines[0], 23);
    EXPECT_NO_THROW(buildEngine(p));
}

TEST(InstrumentProfile, DetectorEfficiencyModelIsNamed) {
    TempFolder folder;
    const auto load = [&](const std::string& value) {
        return loadInstrumentProfile(folder.write(
            "p.toml", profileText(kGoodTube) + "[detector]\nefficiency = " + value + "\n"));
    };
    EXPECT_EQ(instrumentSettings(load("\"classic\"")).detector.efficiency,
              EfficiencyModel::classic);
    const InstrumentProfile photo = load("\"photoabsorption\"");
    EXPECT_EQ(buildEngine(photo).conditions().detector.efficiencyModel,
              EfficiencyModel::photoabsorption);
    for (const char* bad : {"\"photo\"", "1"}) {
        const std::string message = errorOf([&] { load(bad); });
        EXPECT_NE(message.find(":23: detector.efficiency must be \"classic\""), std::string::npos)
            << message;
    }
}

TEST(InstrumentProfile, TubeModelAndTargetReachTheEngine) {
    TempFolder folder;
    const auto load = [&](const std::string& extra) {
        return loadInstrumentProfile(folder.write("p.toml", profileText(kGoodTube + extra)));
    };
    // Without the keys: the classic probe's tube, its 0.1 um transmission target.
    const XrayTube classic = buildEngine(load("")).conditions().tube;
    EXPECT_EQ(classic.model, TubeModel::classic);
    EXPECT_TRUE(classic.transmissionTarget);
    const XrayTube reflection = buildEngine(load("model = \"published\"\n")).conditions().tube;
    EXPECT_EQ(reflection.model, TubeModel::published);
    EXPECT_FALSE(reflection.transmissionTarget);
    const InstrumentProfile thin = load("model = \"Published\"\ntarget_thickness_um = 2\n");
    EXPECT_EQ(instrumentSettings(thin).tubeModel.targetThicknessUm, 2.0f);
    const XrayTube transmission = buildEngine(thin).conditions().tube;
    EXPECT_TRUE(transmission.transmissionTarget);
    EXPECT_FLOAT_EQ(transmission.targetMassThickness, 10.48f * 2.0f * 1e-4f);  // Ag, 10.48 g/cm3

    const struct {
        const char* extra;
        const char* message;
    } bad[] = {
        {"model = \"ebel\"\n", ":8: tube.model must be \"classic\""},
        {"target_thickness_um = 0\n", ":8: tube.target_thickness_um = 0: a transmission target"},
        {"target_thickness_um = -1\n", ":8: tube.target_thickness_um = -1: a transmission"},
    };
    for (const auto& b : bad) {
        const std::string message = errorOf([&] { load(b.extra); });
        EXPECT_NE(message.find(b.message), std::string::npos) << message;
    }
}

// A profile that describes its detector is a measured instrument: the
// published tube and the photoabsorption efficiency unless it names others;
// without a [detector] table it is the classic probe.
TEST(InstrumentProfile, ADetectorTableBringsThePublishedModels) {
    TempFolder folder;
    const struct {
        const char* tube;
        const char* detector;
        TubeModel model;
        EfficiencyModel efficiency;
    } cases[] = {
        {"", "", TubeModel::classic, EfficiencyModel::classic},
        {"", "[detector]\nfwhm_ev = 140\n", TubeModel::published, EfficiencyModel::photoabsorption},
        {"model = \"classic\"\n", "[detector]\nefficiency = \"classic\"\n", TubeModel::classic,
         EfficiencyModel::classic},
        {"model = \"classic\"\n", "[detector]\n", TubeModel::classic,
         EfficiencyModel::photoabsorption},
    };
    for (const auto& c : cases) {
        const InstrumentSettings s = instrumentSettings(loadInstrumentProfile(
            folder.write("p.toml", profileText(kGoodTube + c.tube) + c.detector)));
        EXPECT_EQ(s.tubeModel.model, c.model) << c.tube << c.detector;
        EXPECT_EQ(s.detector.efficiency, c.efficiency) << c.tube << c.detector;
    }
}

// What the user knows of samples on this instrument: [analysis] keys after
// the table's two required ones (profileText ends inside [analysis]).
TEST(InstrumentProfile, AnalysisKnowledgeIsRead) {
    TempFolder folder;
    const std::string blank = folder.write("holder.msa", "");
    const auto load = [&](const std::string& extra) {
        return loadInstrumentProfile(folder.write("p.toml", profileText(kGoodTube) + extra));
    };
    const InstrumentProfile p = load(
        "family_ratio_bound = 4\nexpect = \"Fe,Cr\"\nexclude = [\"Eu\", \"Os\"]\n"
        "blank_file = \"holder.msa\"\n");
    EXPECT_EQ(p.familyRatioBound, 4.0);
    EXPECT_EQ(p.expect, (std::vector<int>{26, 24}));
    EXPECT_EQ(p.exclude, (std::vector<int>{63, 76}));
    EXPECT_EQ(p.blankFile, blank);
    const InstrumentProfile none = load("");
    EXPECT_FALSE(none.familyRatioBound.has_value());
    EXPECT_TRUE(none.expect.empty() && none.blankFile.empty());

    const struct {
        const char* extra;
        const char* message;
    } bad[] = {
        {"family_ratio_bound = 1\n", ":22: analysis.family_ratio_bound = 1: a bound is a factor"},
        {"expect = \"Fe,Xx\"\n", ":22: analysis.expect: unknown element"},
        {"exclude = [26]\n", ":22: analysis.exclude must list element symbols"},
        {"blank_file = \"gone.msa\"\n", ":22: analysis.blank_file = \"gone.msa\": no such file"},
    };
    for (const auto& b : bad) {
        const std::string message = errorOf([&] { load(b.extra); });
        EXPECT_NE(message.find(b.message), std::string::npos) << message;
    }
}

TEST(InstrumentProfile, OpticTransmissionFileIsReadBesideTheProfile) {
    TempFolder folder;
    folder.write("lens.txt", "# polycapillary\n5 0.2  # keV, transmission\n\n10, 0.5\n20\t0.1\n");
    const InstrumentProfile p = loadInstrumentProfile(folder.write(
        "p.toml", profileText(kGoodTube) + "[optic]\ntransmission_file = \"lens.txt\"\n"));
    const InstrumentSettings s = instrumentSettings(p);
    EXPECT_EQ(s.optic.energiesEv, (std::vector<float>{5000.0f, 10000.0f, 20000.0f}));
    EXPECT_EQ(s.optic.transmission, (std::vector<float>{0.2f, 0.5f, 0.1f}));
    EXPECT_FLOAT_EQ(buildEngine(p).conditions().optic.at(7500.0f), 0.35f);

    struct Case {
        const char* name;
        const char* table;
        const char* message;  // after the table's path
    };
    const Case cases[] = {
        {"one_point", "# only\n5 0.2\n", ": the optic's transmission needs at least 2 points"},
        {"not_increasing", "5 0.2\n# x\n5 0.3\n", ":3: energy 5 keV does not increase (line 1"},
        {"above_one", "5 0.2\n10 1.5\n", ":2: transmission '1.5' is not a number from 0 to 1"},
        {"nan_energy", "nan 0.2\n10 0.5\n", ":1: energy 'nan' is not a finite energy"},
        {"three_fields", "5 0.2 1\n", ":1: expected two numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = folder.write(std::string(c.name) + ".txt", c.table);
        const std::string message = errorOf([&] {
            loadInstrumentProfile(folder.write("bad.toml", profileText(kGoodTube) +
                                                               "[optic]\ntransmission_file = \"" +
                                                               std::string(c.name) + ".txt\"\n"));
        });
        EXPECT_EQ(message.rfind(table + c.message, 0), 0u) << message;
    }
    const std::string missing = errorOf([&] {
        loadInstrumentProfile(folder.write(
            "missing.toml", profileText(kGoodTube) + "[optic]\ntransmission_file = \"no.txt\"\n"));
    });
    EXPECT_NE(missing.find("missing.toml:23: optic.transmission_file = \"no.txt\": no such file"),
              std::string::npos)
        << missing;
}

// A profile without [tube]: the instrument's other tables and a [source].
std::string sourceProfile(const std::string& source) {
    const std::string text = profileText(kGoodTube);
    const std::size_t from = text.find("[geometry]");
    return "name = \"beam\"\n[source]\n" + source + text.substr(from);
}

std::string withAzimuth(const std::string& text) {
    const std::size_t at = text.find("solid_angle_sr = 0.01\n") + 22;
    return text.substr(0, at).append("detector_azimuth_deg = 0\n").append(text.substr(at));
}

TEST(InstrumentProfile, SourceTableReachesTheEngine) {
    TempFolder folder;
    folder.write("primary.txt", "# keV photons\n5 1\n15 3\n25 0\n");
    {
        const InstrumentProfile p = loadInstrumentProfile(folder.write(
            "mono.toml", withAzimuth(sourceProfile("kind = \"monochromatic\"\nenergy_kev = 17\n"
                                                   "bandwidth_ev = 2.4\npolarisation = 0.9\n"))));
        const MeasurementConditions c = buildEngine(p).conditions();
        EXPECT_EQ(c.source.kind, SourceKind::monochromatic);
        EXPECT_FLOAT_EQ(c.source.energyEv, 17000.0f);
        EXPECT_FLOAT_EQ(c.source.polarisation, 0.9f);
        EXPECT_FLOAT_EQ(c.source.detectorAzimuthDeg, 0.0f);
        // No tube; the highest energy on the sample is the beam's upper edge.
        EXPECT_FALSE(c.tube.configured);
        EXPECT_NEAR(c.tube.maxEnergyEv, 17002.0f, 0.5f);
    }
    {
        const InstrumentProfile p = loadInstrumentProfile(
            folder.write("table.toml", sourceProfile("kind = \"spectrum\"\nfile = \"primary.txt\"\n")));
        const MeasurementConditions c = buildEngine(p).conditions();
        EXPECT_EQ(c.source.spectrumEnergiesEv, (std::vector<float>{5000.0f, 15000.0f, 25000.0f}));
        EXPECT_FLOAT_EQ(c.tube.maxEnergyEv, 25000.0f);
    }
    {
        const InstrumentProfile p = loadInstrumentProfile(folder.write(
            "target.toml", profileText(kGoodTube) + "[source]\nkind = \"secondary_target\"\n"
                                                    "target = \"Mo\"\n"));
        const MeasurementConditions c = buildEngine(p).conditions();
        EXPECT_EQ(c.source.target.z, 42);
        EXPECT_TRUE(c.tube.configured);  // it excites the target
    }
}

TEST(InstrumentProfile, SourceMistakesNameKeyAndValue) {
    TempFolder folder;
    const std::string hot = profileText(kGoodTube);
    const std::size_t at = hot.find("voltage_kv = 30");
    const std::string lowTube = hot.substr(0, at).append("voltage_kv = 15").append(hot.substr(at + 15));
    struct Case {
        const char* name;
        std::string profile;
        const char* message;
    };
    const Case cases[] = {
        {"no_energy", sourceProfile("kind = \"monochromatic\"\n"),
         "a monochromatic source needs its energy (source.energy_kev)"},
        {"unknown_kind", sourceProfile("kind = \"laser\"\n"),
         "source.kind must be one of tube, monochromatic, spectrum, secondary_target"},
        {"wide_band", sourceProfile("kind = \"monochromatic\"\nenergy_kev = 10\nbandwidth_ev = 2000\n"),
         "beam bandwidth is 2000 eV; a monochromatic beam of 10 keV has less than a tenth"},
        {"polarisation", sourceProfile("kind = \"monochromatic\"\nenergy_kev = 10\npolarisation = 1.5\n"),
         "source.polarisation = 1.5: degree of polarisation is 1.5; it must be at least 0 and at most 1"},
        {"no_table", sourceProfile("kind = \"spectrum\"\n"), "missing key source.file"},
        {"table_for_tube", hot + "[source]\nfile = \"t.txt\"\n", "used only with source.kind"},
        {"target_above_tube", lowTube + "[source]\nkind = \"secondary_target\"\ntarget = \"Mo\"\n",
         "the tube's 15 kV cannot excite the Mo target's K edge at 20"},
        {"tube_still_required", sourceProfile("kind = \"secondary_target\"\ntarget = \"Mo\"\n"),
         "missing key tube.anode"},
    };
    folder.write("t.txt", "5 1\n10 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = errorOf([&] {
            buildEngine(loadInstrumentProfile(folder.write(std::string(c.name) + ".toml", c.profile)));
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(InstrumentProfile, CodedSettingsReachTheEngineAsTheirKinds) {
    // The profile's codes are not the engine's enumerators (vacuum is 1 here, 0 there).
    struct Case {
        const char* gas;
        PathGas kind;
    };
    const Case cases[] = {{"vacuum", PathGas::vacuum},        {"none", PathGas::vacuum},
                          {"helium", PathGas::helium},        {"co2-0.0002", PathGas::co2Light},
                          {"co2-0.00122", PathGas::co2Dense}, {"air", PathGas::air}};
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gas);
        std::string text = profileText(kGoodTube);
        text.replace(text.find("\"helium\""), 8, std::string("\"") + c.gas + "\"");
        const InstrumentSettings s =
            instrumentSettings(loadInstrumentProfile(folder.write("p.toml", text)));
        EXPECT_EQ(s.path.gas, c.kind);
        EXPECT_EQ(s.window.material, WindowMaterial::boronCarbide);
    }
    const InstrumentSettings bundled =
        instrumentSettings(loadInstrumentProfile(ASSAY_DEFAULT_PROFILE));
    EXPECT_EQ(bundled.tube.anodeZ, 47);
    EXPECT_EQ(bundled.filter.elementZ, 0);
    EXPECT_EQ(bundled.path.gas, PathGas::air);
    EXPECT_EQ(bundled.window.material, WindowMaterial::polymer);
    EXPECT_EQ(bundled.window.thicknessUm, 4.0f);
    EXPECT_EQ(bundled.minEnergyEv, 1000.0f);
}

TEST(InstrumentProfile, NamesAndNumbersGiveTheSameCodes) {
    TempFolder folder;
    const InstrumentProfile p = loadInstrumentProfile(folder.write(
        "p.toml",
        profileText(
            "anode = \"ag\"\nvoltage_kv = 40.5\nelectron_angle_deg = 70\ntakeoff_angle_deg = 20\n"
            "be_window_mm = 0.1\n") +
            "[filter]\nelement = \"Cu\"\nthickness_um = 25\n"));
    EXPECT_EQ(p.name, "test");
    EXPECT_EQ(p.conditions[0], 47.0f);
    EXPECT_EQ(p.conditions[1], 40.5f);
    EXPECT_EQ(p.conditions[5], 29.0f);
    EXPECT_EQ(p.conditions[6], 25.0f);
    EXPECT_EQ(p.conditions[10], 2.0f);  // helium
    EXPECT_EQ(p.conditions[13], 1.0f);  // boron carbide
    EXPECT_FALSE(p.liveTimeS.has_value());
}

TEST(InstrumentProfile, BrokenProfilesNameFileLineAndKey) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // after the path
    };
    const Case cases[] = {
        {"syntax", "name = \"x\"\n[tube\n", ":2: not a valid TOML file"},
        {"unknown_key", profileText(kGoodTube + "voltage = 30\n"),
         ":8: unknown key 'voltage' in [tube]; known keys: anode"},
        {"unknown_table", profileText(kGoodTube) + "[detektor]\nfwhm_ev = 140\n",
         ":22: unknown setting 'detektor'"},
        {"unknown_detector_key", profileText(kGoodTube) + "[detector]\nfwhm = 140\n",
         ":23: unknown key 'fwhm' in [detector]; known keys: fwhm_ev, be_window_um, "
         "dead_layer_um, thickness_mm"},
        {"text_for_number",
         profileText(
             "anode = 47\nvoltage_kv = \"30\"\nelectron_angle_deg = 70\ntakeoff_angle_deg = 20\n"
             "be_window_mm = 0.1\n"),
         ":4: tube.voltage_kv must be a number"},
        {"unknown_anode",
         profileText(
             "anode = \"Xy\"\nvoltage_kv = 30\nelectron_angle_deg = 70\ntakeoff_angle_deg = 20\n"
             "be_window_mm = 0.1\n"),
         ":3: tube.anode: unknown element symbol 'Xy'"},
        {"missing_key",
         profileText(
             "anode = 47\nelectron_angle_deg = 70\ntakeoff_angle_deg = 20\nbe_window_mm = 0.1\n"),
         ": missing key tube.voltage_kv"},
        {"unknown_gas", "[path]\ngas = \"argon\"\n",
         ":2: path.gas must be one of vacuum, none, helium"},
        {"scale_zero", withZeroScale(), ":21: analysis.intensity_scale must be above 0"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".toml", c.text);
        try {
            loadInstrumentProfile(path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + c.message, 0), 0u) << e.what();
        }
    }
}

TEST(InstrumentProfile, ImpossibleInstrumentsAreRefusedWithKeyValueAndLine) {
    struct Case {
        const char* from;
        std::string to;
        std::string message;  // after the path
    };
    const Case cases[] = {
        {"voltage_kv = 30", "voltage_kv = 3000",
         ":4: tube.voltage_kv = 3000: the tube voltage must be from 4 to 160 kV"},
        {"voltage_kv = 30", "voltage_kv = 2", ":4: tube.voltage_kv = 2: the tube voltage must be"},
        {"voltage_kv = 30", "voltage_kv = nan", ":4: tube.voltage_kv = nan is not a usable number"},
        {"be_window_mm = 0.125", "be_window_mm = 1e300",
         ":7: tube.be_window_mm = 1e+300 is not a usable number"},
        {"solid_angle_sr = 0.01", "solid_angle_sr = 20",
         ":11: geometry.solid_angle_sr = 20: the solid angle must be above 0 and at most 2 pi"},
        {"solid_angle_sr = 0.01", "solid_angle_sr = 0",
         ":11: geometry.solid_angle_sr = 0: the solid angle must be above 0"},
        {"anode = 47", "anode = \"H\"",
         ":3: tube.anode = \"H\": H is not a solid at room temperature, so it cannot be an anode"},
        {"anode = 47", "anode = 80", ":3: tube.anode = 80: Hg is not a solid at room temperature"},
        {"anode = 47", "anode = 150", ":3: tube.anode = 150: atomic numbers run from 1 to 103"},
        {"[analysis]", "[filter]\nelement = \"br\"\n[analysis]",
         ":20: filter.element = \"br\": Br is not a solid at room temperature, so it cannot be a "
         "filter"},
        {"[analysis]", "[detector]\nfwhm_ev = 50\n[analysis]",
         ":20: detector.fwhm_ev = 50: the detector's resolution (FWHM at Mn Ka, 5895 eV) must be "
         "from 60 to 1000 eV"},
        {"[analysis]", "[detector]\nfwhm_ev = 1200\n[analysis]",
         ":20: detector.fwhm_ev = 1200: the detector's resolution"},
        {"[analysis]", "[detector]\nbe_window_um = -1\n[analysis]",
         ":20: detector.be_window_um = -1: a thickness cannot be negative"},
        {"[analysis]", "[detector]\ndead_layer_um = inf\n[analysis]",
         ":20: detector.dead_layer_um = inf is not a usable number"},
        {"[analysis]", "[detector]\nthickness_mm = 0\n[analysis]",
         ":20: detector.thickness_mm = 0: the detector crystal must be thicker than 0 mm"},
        {"[analysis]", "[filter]\nelement = 1000\n[analysis]",
         ":20: filter.element = 1000: atomic numbers run from 1 to 103 (0 or \"none\" for no "
         "filter)"},
        {"gas = \"helium\"", "gas = 10000000000",
         ":13: path.gas = 10000000000 is no known code; the codes are 1 vacuum, 2 helium, 3 "
         "co2-0.0002, 4 co2-0.00122, 5 air"},
        {"material = \"boron-carbide\"", "material = -9000000000000",
         ":17: window.material = -9000000000000 is no known code; the codes are 1 boron-carbide, "
         "2 polymer"},
        // Characters the TOML parser must never see outside quotes and comments.
        {"[geometry]", "[geo\xEF\xBB\xBFmetry]",
         ":8: not a valid TOML file: the character with bytes EF BB BF (a byte-order mark) stands "
         "outside quotes and comments"},
        {"exit_angle_deg",
         "exit_\xC3\xA9"
         "angle_deg",
         ":10: not a valid TOML file: the character with bytes C3 A9 stands outside"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = profileText(kGoodTube);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        const std::string path = folder.write("p.toml", text);
        const std::string message = errorOf([&] { loadInstrumentProfile(path); });
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
    }
    // Elsewhere such characters are text like any other, and lines still count right.
    const std::string path = folder.write(
        "p.toml", "name = \"\"\"\nSonde f\xC3\xBCr \"Stahl\" # no comment\"\"\"  # 25 \xC2\xB5m\n" +
                      profileText(kGoodTube).substr(std::string("name = \"test\"\n").size()));
    const InstrumentProfile p = loadInstrumentProfile(path);
    EXPECT_EQ(p.name, "Sonde f\xC3\xBCr \"Stahl\" # no comment");
    EXPECT_EQ(p.keyLines[1], 5);
}

TEST(InstrumentProfile, EngineRangeChecksAreExplainedWithKeyAndLine) {
    // Values the profile's own checks let through, or that reach the engine some
    // other way, are explained from the engine's message, tied to the key.
    struct Case {
        std::size_t index;
        float value;
        std::string message;
    };
    const Case cases[] = {
        {1, 0.0f, ":4: tube.voltage_kv = 0: tube voltage is 0 kV; it must be above 0"},
        {2, 95.0f,
         ":5: tube.electron_angle_deg = 95: electron angle is 95 deg; it must be above 0 and at "
         "most 90"},
        {0, 150.0f, ":3: tube.anode = Z 150: anode atomic number is 150; it must be 1 to 103"},
        {14, -1.0f,
         ":18: window.thickness_um = -1: window thickness is -1 um; it must be at least 0"},
    };
    TempFolder folder;
    const std::string path = folder.write("p.toml", profileText(kGoodTube));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        InstrumentProfile p = loadInstrumentProfile(path);
        p.conditions[c.index] = c.value;
        const std::string message = errorOf([&] { buildEngine(p); });
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
    }
    // A detector key the file left out has no line.
    InstrumentProfile p = loadInstrumentProfile(path);
    p.detector.fwhmAtMnKaEv = 30.0f;
    const std::string message = errorOf([&] { buildEngine(p); });
    EXPECT_EQ(message.rfind(path + ": detector.fwhm_ev = 30: detector resolution is 30 eV", 0), 0u)
        << message;
}

}  // namespace
}  // namespace assay::cli
