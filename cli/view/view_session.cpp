/*
 * Answers the viewer page's requests from state loaded once. The constructor reads the instrument
 * profile, every spectrum and every standard's coefficients, and each request method then builds a
 * JSON answer from that state. Requests name a spectrum by index and elements by symbol or atomic
 * number; spectrumAt and elementOf check these. Bad input, including any InputError raised while
 * identifying or quantifying, is rethrown as ViewRequestError. Element lines are fetched from the
 * engine per atomic number on first use and kept in lines_, which linesOf, lines and candidates
 * share, so those methods are not const.
 */
#include "cli/view/view_session.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "atomic/element.h"
#include "cli/analysis/coefficients_file.h"
#include "cli/analysis/elements.h"
#include "cli/analysis/identification_text.h"
#include "formats/input_error.h"

namespace assay::cli {

using formats::InputError;

namespace {

// Candidate lines further than this many standard deviations of the detector's
// line shape from the energy asked about could not make a peak there.
constexpr double kCandidateSigmas = 3.0;
// Caps how many of the ranked candidates are returned; the rest are dropped after sorting.
constexpr std::size_t kCandidatesShown = 12;
// Candidates are only searched for Z from 1 to this, even though elementOf accepts numbers up to
// kMaxAtomicNumber.
constexpr int kHeaviestCandidate = 92;  // U: the heaviest element a sample commonly holds
// Turns a full width at half maximum into a standard deviation: a FWHM of 150 eV gives a sigma of
// about 63.7 eV.
constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2), Gaussian

// NaN and infinite channel values become 0, so the answer carries only finite numbers.
nlohmann::json channelsJson(const std::vector<float>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (float v : values) out.push_back(std::isfinite(v) ? v : 0.0f);
    return out;
}

// "Fe,Cr" from ["Fe", "Cr"] (or atomic numbers), for the command line's parser.
std::optional<std::string> listText(const nlohmann::json& body, const char* key) {
    // An absent key gives no option at all, which leaves the profile's own list in force.
    if (!body.contains(key)) return std::nullopt;
    const nlohmann::json& list = body.at(key);
    if (!list.is_array())
        throw ViewRequestError(std::string(key) + " must be a list of elements, not " +
                               list.dump());
    if (list.empty()) return std::nullopt;  // nothing known: emptied by the caller
    std::string text;
    // Each entry goes through elementOf and then symbolOf, so ["Fe", 24] becomes "Fe,Cr". A bad
    // entry throws ViewRequestError naming the key.
    for (const nlohmann::json& e : list) {
        if (!text.empty()) text += ',';
        text += symbolOf(ViewSession::elementOf(e, key));
    }
    return text;
}

}  // namespace

// lines_ and linesKnown_ hold one slot per atomic number up to kMaxAtomicNumber, indexed directly
// by z; slot 0 is never filled.
ViewSession::ViewSession(const ViewInput& input)
    : instrument_(prepareInstrument(input.instrumentPath)),
      lines_(kMaxAtomicNumber + 1),
      linesKnown_(kMaxAtomicNumber + 1, false) {
    // The check runs before any spectrum is read, so an empty list fails without touching a file.
    if (input.spectra.empty()) throw InputError("no spectrum files to view");
    CommonOptions common;
    common.instrumentPath = input.instrumentPath;
    for (const std::string& path : input.spectra) {
        // names_ and spectra_ grow in step, so index i in both refers to the same file; spectra()
        // relies on this.
        spectra_.push_back(loadSpectrum(path, common, instrument_.profile));
        names_.push_back(std::filesystem::path(path).filename().string());
    }
    for (const std::string& file : input.standards) {
        KeptCoefficients kept = loadCoefficients(file);
        // Each standards file is checked against the profile before its records are appended.
        // Records from all files are concatenated in the order the files were given.
        checkSameInstrument(kept, instrument_.profile, file);
        coefficients_.insert(coefficients_.end(), kept.elements.begin(), kept.elements.end());
    }
}

// Integers are accepted only in 1..kMaxAtomicNumber, and strings only when atomicNumberOf knows
// them. Floats, booleans, out-of-range numbers and unknown symbols all reach the throw, whose
// message starts with `what`.
int ViewSession::elementOf(const nlohmann::json& value, const char* what) {
    if (value.is_number_integer()) {
        const int z = value.get<int>();
        if (z >= 1 && z <= kMaxAtomicNumber) return z;
    } else if (value.is_string()) {
        if (const std::optional<int> z = atomicNumberOf(value.get<std::string>())) return *z;
    }
    throw ViewRequestError(std::string(what) + ": " + value.dump() + " is not an element");
}

const LoadedSpectrum& ViewSession::spectrumAt(const nlohmann::json& index) const {
    // The index is compared as long long, so a negative value is rejected before it is ever read
    // as size_t.
    if (!index.is_number_integer() || index.get<long long>() < 0 ||
        index.get<long long>() >= static_cast<long long>(spectra_.size()))
        throw ViewRequestError("spectrum " + index.dump() + " is not one of the " +
                               std::to_string(spectra_.size()) + " spectra viewed");
    return spectra_[index.get<std::size_t>()];
}

SampleKnowledge ViewSession::knowledgeFrom(const nlohmann::json& body) const {
    SampleOptions options;
    // The page's lists go through the same text options the command line uses, and sampleKnowledge
    // then combines them with the profile's.
    options.expect = listText(body, "expect");
    options.exclude = listText(body, "exclude");
    CommonOptions common;
    common.instrumentPath = instrument_.profile.path;
    SampleKnowledge knowledge;
    try {
        // An InputError here comes from the page's choices, so it is rethrown as ViewRequestError
        // and answered as a bad request.
        knowledge = sampleKnowledge(options, common, instrument_.profile);
    } catch (const InputError& e) {
        throw ViewRequestError(e.what());
    }
    // An empty list says the page knows none, over the profile's.
    if (body.contains("expect") && body.at("expect").empty()) knowledge.expect.clear();
    if (body.contains("exclude") && body.at("exclude").empty()) knowledge.exclude.clear();
    return knowledge;
}

nlohmann::json ViewSession::spectra() const {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < spectra_.size(); ++i) {
        const LoadedSpectrum& s = spectra_[i];
        list.push_back({{"name", names_[i]},
                        {"offset_ev", s.calibration.offsetEv},
                        {"gain_ev", s.calibration.gainEv},
                        {"live_time_s", s.spectrum.liveTimeS ? nlohmann::json(*s.spectrum.liveTimeS)
                                                             : nlohmann::json()},
                        {"counts", channelsJson(s.spectrum.counts)}});
    }
    // An empty profile path means the bundled profile. "standards" is true when at least one
    // coefficient record was loaded.
    const std::string& profile = instrument_.profile.path;
    return {{"spectra", list},
            {"instrument",
             profile.empty() ? "bundled" : std::filesystem::path(profile).filename().string()},
            {"standards", !coefficients_.empty()}};
}

nlohmann::json ViewSession::identify(const nlohmann::json& body) {
    // With no "spectrum" key the first spectrum is used; a present but invalid one throws in
    // spectrumAt.
    const nlohmann::json index = body.value("spectrum", nlohmann::json(0));
    const LoadedSpectrum& s = spectrumAt(index);
    const SampleKnowledge knowledge = knowledgeFrom(body);
    IdentifyResult id;
    try {
        id = identifyElements(instrument_.engine, s.spectrum, s.calibration, s.intensityScale,
                              false, knowledge);
    } catch (const InputError& e) {
        throw ViewRequestError(e.what());
    }
    // Sorting by atomic number gives the page a stable order, whatever order the identification
    // produced.
    std::sort(id.elements.begin(), id.elements.end(),
              [](const IdentifiedElement& a, const IdentifiedElement& b) { return a.z < b.z; });
    nlohmann::json present = nlohmann::json::array(), possible = nlohmann::json::array(),
                   instrument = nlohmann::json::array();
    for (const IdentifiedElement& e : id.elements)
        present.push_back({{"symbol", symbolOf(e.z)},
                           {"z", e.z},
                           {"amount", e.amount},
                           {"significance", e.significance},
                           {"detection_limit", e.detectionLimit}});
    for (const ElementVerdict& v : id.possible)
        possible.push_back({{"symbol", symbolOf(v.z)},
                            {"z", v.z},
                            {"significance", v.significance},
                            {"reason", reasonText(v, id.instrument)}});
    for (const InstrumentTerm& t : id.instrument)
        instrument.push_back({{"name", termLabel(t)}, {"energy_ev", t.energyEv}});
    // Once identification refined the calibration, the refined offset and gain are reported;
    // otherwise the spectrum's loaded calibration is.
    const bool moved = id.reidentified;
    return {{"spectrum", index},
            {"elements", present},
            {"possible", possible},
            {"instrument_lines", instrument},
            {"background", channelsJson(id.background)},
            {"fitted", channelsJson(id.fitted)},
            {"reduced_chi_square", id.reducedChiSquare},
            {"offset_ev", moved ? id.refinedOffsetEv : s.calibration.offsetEv},
            {"gain_ev", moved ? id.refinedGainEv : s.calibration.gainEv}};
}

// z indexes the cache directly, so it must lie in 1..kMaxAtomicNumber. If the engine fails, the
// slot stays unknown and the next request asks again. A filled slot is never reassigned, so
// references and pointers into it stay valid.
const std::vector<ElementLine>& ViewSession::linesOf(int z) {
    const auto at = static_cast<std::size_t>(z);
    if (!linesKnown_[at]) {
        Outcome<std::vector<ElementLine>> found = instrument_.engine.elementLines(z);
        if (!found) throw ViewRequestError(found.error().message);
        lines_[at] = std::move(found).value();
        linesKnown_[at] = true;
    }
    return lines_[at];
}

nlohmann::json ViewSession::lines(int z) {
    nlohmann::json list = nlohmann::json::array();
    for (const ElementLine& l : linesOf(z))
        list.push_back({{"name", l.name},
                        {"family", std::string(1, l.family)},
                        {"energy_ev", l.energyEv},
                        {"relative", l.relative}});
    return {{"z", z}, {"symbol", symbolOf(z)}, {"lines", list}};
}

nlohmann::json ViewSession::candidates(double energyEv, std::size_t spectrum) {
    // Rejects NaN, infinity, zero, negative energies and anything above 1e6 eV before any lines
    // are scanned.
    if (!std::isfinite(energyEv) || energyEv <= 0.0 || energyEv > 1e6)
        throw ViewRequestError("energy_ev " + std::to_string(energyEv) +
                               " must be above 0 and at most 1e6 eV");
    // Only checks the index; the spectrum's data plays no part in the ranking.
    spectrumAt(nlohmann::json(spectrum));
    struct Candidate {
        int z;
        const ElementLine* line;
        double score;
    };
    std::vector<Candidate> found;
    const XrayDetector& detector = instrument_.engine.conditions().detector;
    for (int z = 1; z <= kHeaviestCandidate; ++z) {
        for (const ElementLine& l : linesOf(z)) {
            const double sigma =
                std::max(1.0, detector.fwhmAt(static_cast<float>(l.energyEv)) / kFwhmPerSigma);
            // Worked example: a line at 6404 eV with sigma 63.7 and an asked energy of 6450 gives
            // d = -0.72. That is within 3 sigmas, so the score is relative times exp(-0.26), about
            // 0.77 of relative.
            const double d = (l.energyEv - energyEv) / sigma;
            if (std::abs(d) <= kCandidateSigmas)
                found.push_back({z, &l, l.relative * std::exp(-0.5 * d * d)});
        }
    }
    // A stable sort keeps equal scores in ascending Z and line order, so ties rank the same on
    // every request.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < std::min(found.size(), kCandidatesShown); ++i) {
        const Candidate& c = found[i];
        list.push_back({{"symbol", symbolOf(c.z)},
                        {"z", c.z},
                        {"line", c.line->name},
                        {"family", std::string(1, c.line->family)},
                        {"energy_ev", c.line->energyEv},
                        {"relative", c.line->relative},
                        {"score", c.score}});
    }
    return {{"energy_ev", energyEv}, {"candidates", list}};
}

nlohmann::json ViewSession::quantify(const nlohmann::json& body) {
    const nlohmann::json index = body.value("spectrum", nlohmann::json(0));
    const LoadedSpectrum& s = spectrumAt(index);
    // The analytes are checked before the sample knowledge is built, so a missing or empty list
    // fails first.
    if (!body.contains("analytes") || !body.at("analytes").is_array() ||
        body.at("analytes").empty())
        throw ViewRequestError("analytes must be a list of one element or more");
    std::vector<int> analytes;
    for (const nlohmann::json& e : body.at("analytes")) {
        const int z = elementOf(e, "analytes");
        // A repeated element, given by symbol or by number, is refused rather than quantified
        // twice.
        if (std::find(analytes.begin(), analytes.end(), z) != analytes.end())
            throw ViewRequestError("analytes: " + symbolOf(z) + " is listed twice");
        analytes.push_back(z);
    }
    const SampleKnowledge knowledge = knowledgeFrom(body);
    QuantifyResult q;
    try {
        // coefficients_ holds every loaded standard; when it is empty the answer reports
        // "standardless" as true.
        q = cli::quantify(instrument_.engine, s.spectrum, s.calibration, s.intensityScale, analytes,
                          {}, coefficients_, 0.0f, true, knowledge);
    } catch (const InputError& e) {
        throw ViewRequestError(e.what());
    }
    nlohmann::json list = nlohmann::json::array();
    for (const AnalyteResult& a : q.analytes)
        list.push_back({{"symbol", symbolOf(a.z)},
                        {"z", a.z},
                        {"fraction", a.fraction},
                        {"uncertainty", a.totalUncertainty},
                        {"identified", a.identified}});
    return {{"spectrum", index}, {"analytes", list}, {"standardless", coefficients_.empty()}};
}

}  // namespace assay::cli
