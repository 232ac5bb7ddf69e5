// The instrument schema every adapter derives its names from: its rows must
// agree with the classic layout the C hosts type, with the defaults of
// InstrumentSettings, and carry values through settings and back unchanged.
#include "engine/instrument_schema.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "support/bundled_probe.h"

namespace assay {
namespace {

// Settings hold single-precision values.
std::vector<double> asFloats(std::vector<double> v) {
    for (double& x : v) x = static_cast<float>(x);
    return v;
}

TEST(InstrumentSchema, BundledProbeIsTheDefaultSettingsInEveryLayout) {
    const std::array<float, kClassicConditionCount> typedForC = ASSAY_BUNDLED_CONDITIONS;
    EXPECT_EQ(classicConditions(InstrumentSettings{}), typedForC);
    EXPECT_EQ(valuesOf(InstrumentSettings{}), asFloats(bundledValues()));
    // Each classic position is taken once.
    std::set<int> positions;
    for (const InstrumentKey& k : instrumentSchema()) {
        if (k.classicIndex >= 0) {
            EXPECT_TRUE(positions.insert(k.classicIndex).second) << k.keyword;
        }
    }
    EXPECT_EQ(positions.size(), kClassicConditionCount);
}

TEST(InstrumentSchema, NamesAreFoundByKeywordOrProfileKeyAndAreUnique) {
    std::set<std::string> names;
    for (const InstrumentKey& k : instrumentSchema()) {
        EXPECT_TRUE(names.insert(std::string(k.keyword)).second) << k.keyword;
        EXPECT_EQ(findInstrumentKey(k.keyword), &k);
        if (!k.profileKey.empty()) {
            EXPECT_TRUE(names.insert(std::string(k.profileKey)).second) << k.profileKey;
            EXPECT_EQ(findInstrumentKey(k.profileKey), &k);
        }
    }
    EXPECT_EQ(findInstrumentKey("tube.voltage"), nullptr);
}

// Values go into settings and come back the same; vacuum is 0 in settings and
// libassay, 1 in the classic layout.
TEST(InstrumentSchema, ValuesRoundTripAndVacuumTranslatesAtTheBoundary) {
    std::vector<double> v = bundledValues();
    const auto at = [&](const char* keyword) {
        return static_cast<std::size_t>(findInstrumentKey(keyword) - instrumentSchema().data());
    };
    v[at("tube_voltage_kv")] = 48.5;
    v[at("path_gas")] = 0;
    v[at("detector_fwhm_mnka_ev")] = 139;
    v[at("detector_escape_peaks")] = 0;
    v[at("tube_model")] = 1;
    Outcome<InstrumentSettings> s = settingsFromValues(v);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(valuesOf(s.value()), asFloats(v));
    EXPECT_EQ(s->path.gas, PathGas::vacuum);
    EXPECT_EQ(classicConditions(s.value())[10], 1.0f);
    EXPECT_EQ(fromClassicCode(*findInstrumentKey("path_gas"), 1.0), 0.0);
}

TEST(InstrumentSchema, RefusalsNameTheSetting) {
    const struct {
        const char* keyword;
        double value;
        const char* words;
    } cases[] = {
        {"path_gas", 1, "path gas code is 1: must be one of vacuum (0)"},
        {"tube_anode", 104, "anode atomic number is 104"},
        {"filter_element", 2.5, "filter atomic number is 2.5"},
        {"tube_model", 7, "tube model code is 7"},
    };
    for (const auto& c : cases) {
        std::vector<double> v = bundledValues();
        v[static_cast<std::size_t>(findInstrumentKey(c.keyword) - instrumentSchema().data())] =
            c.value;
        Outcome<InstrumentSettings> s = settingsFromValues(v);
        ASSERT_FALSE(s.ok()) << c.keyword;
        EXPECT_EQ(s.error().setting, c.keyword);
        EXPECT_NE(s.error().message.find(c.words), std::string::npos) << s.error().message;
    }
    InstrumentSettings s;
    s.geometry.solidAngleSr = 7.0f;
    const std::optional<EngineError> e = checkInstrumentSettings(s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->setting, "solid_angle_sr");
}

}  // namespace
}  // namespace assay
