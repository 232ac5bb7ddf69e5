// Instrument profiles: the bundled one, readable names, and broken files.
#include "cli/profile/instrument_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cli/analysis/library_calls.h"
#include "cli/input_error.h"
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

TEST(InstrumentProfile, LibraryRangeChecksAreExplainedWithKeyAndLine) {
    struct Case {
        std::string tube;
        std::string message;
    };
    const Case cases[] = {
        {"anode = 47\nvoltage_kv = 0\nelectron_angle_deg = 70\ntakeoff_angle_deg = "
         "20\nbe_window_mm = 0.1\n",
         ":4: tube.voltage_kv = 0: the tube voltage must be above 0 kV (condQuant code -101)"},
        {"anode = 47\nvoltage_kv = 30\nelectron_angle_deg = 95\ntakeoff_angle_deg = "
         "20\nbe_window_mm = 0.1\n",
         ":5: tube.electron_angle_deg = 95: the electron angle must be above 0 and at most 90 "
         "degrees (condQuant code -102)"},
        {"anode = 150\nvoltage_kv = 30\nelectron_angle_deg = 70\ntakeoff_angle_deg = "
         "20\nbe_window_mm = 0.1\n",
         ":3: tube.anode = 150: the anode must be an element (atomic number 1 to 103) (condQuant "
         "code -100)"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.write("p.toml", profileText(c.tube));
        const InstrumentProfile p = loadInstrumentProfile(path);
        try {
            installConditions(p);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), path + c.message);
        }
    }
}

}  // namespace
}  // namespace assay::cli
