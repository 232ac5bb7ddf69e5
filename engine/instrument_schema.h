#pragma once
// The instrument's values by name: one row per number an instrument is
// described by, in libassay's key order (assay_instrument_key). Every adapter
// takes its names from here: libassay's keys and bundled values, the profile's
// table.key names, the classic conditions layout and Python's keywords.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/instrument_settings.h"
#include "engine/outcome.h"

namespace assay {

enum class SettingKind {
    number,   // a real number in the row's unit
    element,  // a whole atomic number (0 allowed where the row says "none")
    choice,   // one of the row's named codes
};

struct NamedCode {
    std::string_view name;  // as profiles write it: "vacuum", "polymer", ...
    int code;               // the value libassay and the settings hold
};

// The values a number may take: low to high, low itself excluded when lowOpen.
struct ValueRange {
    double low = 0.0, high = 0.0;
    bool lowOpen = false;
};

struct InstrumentKey {
    std::string_view keyword;     // "tube_voltage_kv": libassay's and Python's name
    std::string_view profileKey;  // "tube.voltage_kv": the profile's table.key; empty: none
    std::string_view label;       // "tube voltage": how messages name it
    std::string_view unit;        // "kV"; empty for codes and atomic numbers
    SettingKind kind;
    ValueRange range;  // a number's; an element's atomic numbers
    bool zeroUnsets;   // 0 means "not given" (a resolution, a target thickness)
    double bundled;    // the bundled probe's value (libassay's assay_instrument_create)
    int classicIndex;  // its place among the classic 16 conditions; -1: not one of them
    std::span<const NamedCode> names;  // a choice's codes; an element's "none" (code 0)
    // Reads and writes the value in InstrumentSettings, optional values as
    // their "unset" number (0 for a resolution or target thickness, -1 for
    // escape peaks).
    double (*get)(const InstrumentSettings&);
    void (*set)(InstrumentSettings&, double);
};

inline constexpr std::size_t kInstrumentKeyCount = 31;
inline constexpr std::size_t kClassicConditionCount = 16;

std::span<const InstrumentKey> instrumentSchema();

// The row of a keyword or profile key; null for none.
const InstrumentKey* findInstrumentKey(std::string_view keywordOrProfileKey);

// The name a coded key's code goes by ("monochromatic" for source_kind 1), and
// the code of a name; empty or nullopt for none.
std::string_view codeName(std::string_view keyword, int code);
std::optional<int> codeOf(std::string_view keyword, std::string_view name);

// The classic layout stores the path gas as 1 for vacuum where libassay and the
// settings use 0; every other value is the same in both. These translate at the
// file boundary (profiles, coefficient files, the classic exports).
double toClassicCode(const InstrumentKey& key, double value);
double fromClassicCode(const InstrumentKey& key, double code);

// The classic 16 conditions of `settings` (the classic exports' and the
// coefficient files' layout), codes as that layout has them.
std::array<float, kClassicConditionCount> classicConditions(const InstrumentSettings& settings);

// The bundled probe's values in schema order.
std::vector<double> bundledValues();

// Settings from one value per key (schema order): whole numbers and codes are
// checked here, ranges by checkInstrumentSettings. The error's setting is the keyword.
Outcome<InstrumentSettings> settingsFromValues(std::span<const double> values);

// The values of `settings` in schema order.
std::vector<double> valuesOf(const InstrumentSettings& settings);

// The first value of `settings` outside its row's range or codes, as an error
// naming it (setting: the keyword); nullopt when all are in range.
std::optional<EngineError> checkInstrumentSettings(const InstrumentSettings& settings);

// "vacuum (0), helium (2), ..." for messages.
std::string namedCodesText(const InstrumentKey& key);

}  // namespace assay
