#pragma once
// What the viewer's page asks of the engine, as JSON answers: the spectra,
// their identification with what the user adds or removes, an element's lines,
// the candidate lines at an energy, and quantification. No HTTP here: the
// server (view_server) only routes requests to these.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands/command_support.h"

namespace assay::cli {

struct ViewInput {
    std::string instrumentPath;  // empty: the bundled profile
    std::vector<std::string> spectra;
    std::vector<std::string> standards;  // coefficient files; none: standardless
};

// A request the page got wrong: answered with HTTP 400 and the message.
struct ViewRequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ViewSession {
  public:
    // Reads the profile, the spectra and the standards; throws InputError
    // naming the file and what is wrong with it.
    explicit ViewSession(const ViewInput& input);

    nlohmann::json spectra() const;
    // body: {"spectrum": i, "expect": ["Pb"], "exclude": ["Ar"]}
    nlohmann::json identify(const nlohmann::json& body);
    nlohmann::json lines(int z);
    // The lines near energyEv of every element, ranked by how well each could
    // make a peak there: relative height times the detector's line shape at
    // the distance.
    nlohmann::json candidates(double energyEv, std::size_t spectrum);
    // body: {"spectrum": i, "analytes": ["Fe", "Cr"]}
    nlohmann::json quantify(const nlohmann::json& body);

    // Parses "Fe" or 26 into an atomic number; throws ViewRequestError.
    static int elementOf(const nlohmann::json& value, const char* what);

  private:
    const LoadedSpectrum& spectrumAt(const nlohmann::json& index) const;
    SampleKnowledge knowledgeFrom(const nlohmann::json& body) const;
    const std::vector<ElementLine>& linesOf(int z);

    PreparedInstrument instrument_;
    std::vector<std::string> names_;
    std::vector<LoadedSpectrum> spectra_;
    std::vector<CoefficientRecord> coefficients_;
    std::vector<std::vector<ElementLine>> lines_;  // per Z, filled on first use
    std::vector<bool> linesKnown_;
};

}  // namespace assay::cli
