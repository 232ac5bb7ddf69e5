#pragma once
// The instrument profile: a TOML file that names every condQuant value, the
// intensity scale of the analysis and the simulation's background.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace assay::cli {

inline constexpr int kConditionCount = 16;

struct InstrumentProfile {
    std::string path;
    std::string name;
    std::array<float, kConditionCount> conditions{};  // condQuant's array
    std::array<int, kConditionCount> keyLines{};  // line of each key in the file, 0 when defaulted
    double intensityScale = 0.0;
    int intensityScaleLine = 0;
    std::optional<double> liveTimeS;  // the live time intensityScale belongs to
    double backgroundCounts = 2000.0;
};

// "tube.voltage_kv" ... in condQuant's order.
extern const std::array<const char*, kConditionCount> conditionKeys;

// Reads and checks the file's structure and types (unknown keys and tables are
// errors), the codes of names, and that the instrument is physically possible
// (tube voltage, solid angle, solid anode and filter elements). The remaining
// ranges are left to condQuant, whose codes explainConditionCode words. Throws
// InputError "file:line: ...".
InstrumentProfile loadInstrumentProfile(const std::string& path);

// The profile bundled with the program: profiles/default.toml beside the
// executable in the build tree, else in the installation's data folder
// (<prefix>/share/assaycore/ for <prefix>/bin/assay).
std::string bundledProfilePath();

// condQuant's code in words, naming the profile key, its value and its line.
std::string explainConditionCode(std::int32_t code, const InstrumentProfile& profile);

// Condition `index`'s value in words, without a unit: element symbols ("none"
// for no filter), gas and window material names, else the number. Any value,
// even one no profile would give, yields a text.
std::string conditionText(std::size_t index, float value);

// key, value in words: for tables and the coefficients file.
std::vector<std::pair<std::string, std::string>> describeConditions(
    const InstrumentProfile& profile);

}  // namespace assay::cli
