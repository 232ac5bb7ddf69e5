// Instrument profiles: the bundled one, readable names, and broken files.
#include "cli/profile/instrument_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cli/analysis/library_calls.h"
#include "cli/input_error.h"
#include "input_error_of.h"
#include "temp_folder.h"

namespace assay::cli {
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
    const std::array<float, 16> expected = {47, 30,    70, 20, 0.125f, 0, 0, 45,
                                            45, 0.01f, 5,  1,  1,      2, 4, 1000};
    EXPECT_EQ(p.conditions, expected);
    EXPECT_DOUBLE_EQ(p.intensityScale, 0.02);
    EXPECT_EQ(p.liveTimeS, 100.0);
    EXPECT_DOUBLE_EQ(p.backgroundCounts, 2000.0);
    EXPECT_EQ(p.keyLines[1], 10);  // voltage_kv, for messages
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
        {"unknown_table", profileText(kGoodTube) + "[detector]\nfwhm = 140\n",
         ":22: unknown setting 'detector'"},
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

TEST(InstrumentProfile, LibraryRangeChecksAreExplainedWithKeyAndLine) {
    // Values the profile's own checks let through, or that reach the library some
    // other way, are explained from condQuant's code.
    struct Case {
        std::size_t index;
        float value;
        std::string message;
    };
    const Case cases[] = {
        {1, 0.0f,
         ":4: tube.voltage_kv = 0: the tube voltage must be above 0 kV (condQuant code -101)"},
        {2, 95.0f,
         ":5: tube.electron_angle_deg = 95: the electron angle must be above 0 and at most 90 "
         "degrees (condQuant code -102)"},
        {0, 150.0f,
         ":3: tube.anode = 150: the anode must be an element (atomic number 1 to 103) (condQuant "
         "code -100)"},
    };
    TempFolder folder;
    const std::string path = folder.write("p.toml", profileText(kGoodTube));
    for (const Case& c : cases) {
        InstrumentProfile p = loadInstrumentProfile(path);
        p.conditions[c.index] = c.value;
        EXPECT_EQ(errorOf([&] { installConditions(p); }), path + c.message);
    }
}

}  // namespace
}  // namespace assay::cli
