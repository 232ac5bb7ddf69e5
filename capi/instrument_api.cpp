// libassay's instrument: a value per assay_instrument_key, named and bundled by
// the engine's instrument schema, and the analyser made from it.
#include <cstring>
#include <new>
#include <string>

#include "capi/handles.h"
#include "engine/instrument_schema.h"

using namespace assay::capi;

namespace {

static_assert(assay::kInstrumentKeyCount == ASSAY_INSTRUMENT_KEY_COUNT,
              "the schema has one row per assay_instrument_key");

std::string unknownKey(int key) {
    return "instrument key " + std::to_string(key) + " is none of assay_instrument_key's 0 to " +
           std::to_string(ASSAY_INSTRUMENT_KEY_COUNT - 1);
}

// The row of a caller's key, read as the int it was passed as; null when none.
const assay::InstrumentKey* rowOf(const assay_instrument_key& key) {
    const int k = passedValue(key);
    if (k < 0 || k >= ASSAY_INSTRUMENT_KEY_COUNT) return nullptr;
    return &assay::instrumentSchema()[static_cast<std::size_t>(k)];
}

}  // namespace

extern "C" {

ASSAY_C_API assay_status assay_instrument_create(assay_instrument** instrument) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    *instrument = nullptr;
    auto* created = new (std::nothrow) assay_instrument;
    if (created == nullptr) return ASSAY_OUT_OF_MEMORY;
    const auto schema = assay::instrumentSchema();
    for (std::size_t k = 0; k < schema.size(); ++k) created->values[k] = schema[k].bundled;
    *instrument = created;
    return ASSAY_OK;
}

ASSAY_C_API void assay_instrument_destroy(assay_instrument* instrument) { delete instrument; }

ASSAY_C_API assay_status assay_instrument_set(assay_instrument* instrument,
                                              assay_instrument_key key, double value) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&instrument->error, [&] {
        if (rowOf(key) == nullptr)
            return refuse(*instrument, ASSAY_INVALID_ARGUMENT, unknownKey(passedValue(key)));
        instrument->values[static_cast<std::size_t>(passedValue(key))] = value;
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_instrument_get(const assay_instrument* instrument,
                                              assay_instrument_key key, double* value) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&instrument->error, [&] {
        const assay::InstrumentKey* row = rowOf(key);
        if (row == nullptr)
            return refuse(*instrument, ASSAY_INVALID_ARGUMENT, unknownKey(passedValue(key)));
        if (value == nullptr)
            return refuse(*instrument, ASSAY_INVALID_ARGUMENT,
                          "value is null for " + std::string(row->keyword));
        *value = instrument->values[static_cast<std::size_t>(passedValue(key))];
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_instrument_key_info(assay_instrument_key key, const char** keyword,
                                                   const char** profile_key, const char** unit,
                                                   double* bundled) {
    const assay::InstrumentKey* row = rowOf(key);
    if (row == nullptr) return ASSAY_INVALID_ARGUMENT;
    // The schema's texts are literals: their data end in a terminating zero.
    if (keyword != nullptr) *keyword = row->keyword.data();
    if (profile_key != nullptr) *profile_key = row->profileKey.data();
    if (unit != nullptr) *unit = row->unit.data();
    if (bundled != nullptr) *bundled = row->bundled;
    return ASSAY_OK;
}

ASSAY_C_API assay_status assay_instrument_key_name(assay_instrument_key key, size_t index,
                                                   const char** name, int32_t* code) {
    const assay::InstrumentKey* row = rowOf(key);
    if (row == nullptr) return ASSAY_INVALID_ARGUMENT;
    if (index >= row->names.size()) return ASSAY_NO_RESULT;
    if (name != nullptr) *name = row->names[index].name.data();
    if (code != nullptr) *code = row->names[index].code;
    return ASSAY_OK;
}

namespace {

// A table of values at energies, as the host gives it: kept as given, checked
// when an analyser is made from it.
assay_status setTable(assay_instrument& instrument, const double* energies_ev,
                      const double* values, const char* valuesName, size_t count,
                      const char* what, std::vector<float>& energies, std::vector<float>& kept) {
    if (count > 0 && energies_ev == nullptr)
        return refuse(instrument, ASSAY_INVALID_ARGUMENT, nullWhile("energies_ev", "count", count));
    if (count > 0 && values == nullptr)
        return refuse(instrument, ASSAY_INVALID_ARGUMENT, nullWhile(valuesName, "count", count));
    if (count > 100000)
        return refuse(instrument, ASSAY_INVALID_ARGUMENT,
                      "count " + std::to_string(count) + " is more than the 100000 points " +
                          what + " may have");
    energies.assign(energies_ev, energies_ev + count);
    kept.assign(values, values + count);
    return ASSAY_OK;
}

}  // namespace

ASSAY_C_API assay_status assay_instrument_set_optic(assay_instrument* instrument,
                                                    const double* energies_ev,
                                                    const double* transmission, size_t count) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&instrument->error, [&] {
        return setTable(*instrument, energies_ev, transmission, "transmission", count,
                        "an optic table", instrument->opticEnergiesEv,
                        instrument->opticTransmission);
    });
}

ASSAY_C_API assay_status assay_instrument_set_source_spectrum(assay_instrument* instrument,
                                                              const double* energies_ev,
                                                              const double* photons,
                                                              size_t count) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&instrument->error, [&] {
        return setTable(*instrument, energies_ev, photons, "photons", count,
                        "a source spectrum", instrument->sourceEnergiesEv,
                        instrument->sourcePhotons);
    });
}

ASSAY_C_API const char* assay_instrument_error(const assay_instrument* instrument) {
    return instrument == nullptr ? "instrument is null" : instrument->error.c_str();
}

ASSAY_C_API assay_status assay_analyser_create(assay_instrument* instrument,
                                               assay_analyser** analyser) {
    if (instrument == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&instrument->error, [&] {
        if (analyser == nullptr)
            return refuse(*instrument, ASSAY_INVALID_ARGUMENT, "analyser is null");
        *analyser = nullptr;
        // Refusals lead with the key's keyword, the name the host set it by.
        const auto refused = [&](assay::EngineError e) {
            if (!e.setting.empty()) e.message = e.setting + ": " + e.message;
            return fail(&instrument->error, e);
        };
        assay::Outcome<assay::InstrumentSettings> settings =
            assay::settingsFromValues(instrument->values);
        if (!settings) return refused(settings.error());
        assay::InstrumentSettings s = std::move(settings).value();
        s.optic = {instrument->opticEnergiesEv, instrument->opticTransmission};
        s.source.spectrumEnergiesEv = instrument->sourceEnergiesEv;
        s.source.spectrumPhotons = instrument->sourcePhotons;
        assay::Outcome<assay::Engine> engine = assay::Engine::create(s);
        if (!engine) return refused(engine.error());
        *analyser = new assay_analyser(std::move(engine).value());
        return ASSAY_OK;
    });
}

}  // extern "C"
