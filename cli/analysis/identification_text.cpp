#include "cli/analysis/identification_text.h"

#include "cli/analysis/elements.h"
#include "cli/analysis/line_labels.h"
#include "cli/output/text_table.h"

namespace assay::cli {

const char* kindName(InstrumentTermKind kind) {
    switch (kind) {
        case InstrumentTermKind::rayleigh:
            return "tube Rayleigh scatter";
        case InstrumentTermKind::compton:
            return "tube Compton scatter";
        case InstrumentTermKind::pathGas:
            return "path gas";
        case InstrumentTermKind::escape:
            return "Si escape";
        case InstrumentTermKind::pileUp:
            return "pile-up";
        case InstrumentTermKind::tail:
            return "peak tails";
        case InstrumentTermKind::blank:
            return "blank";
    }
    return "";
}

const char* kindKey(InstrumentTermKind kind) {
    switch (kind) {
        case InstrumentTermKind::rayleigh:
            return "rayleigh";
        case InstrumentTermKind::compton:
            return "compton";
        case InstrumentTermKind::pathGas:
            return "path_gas";
        case InstrumentTermKind::escape:
            return "escape";
        case InstrumentTermKind::pileUp:
            return "pile_up";
        case InstrumentTermKind::tail:
            return "tail";
        case InstrumentTermKind::blank:
            return "blank";
    }
    return "";
}

std::string termLabel(const InstrumentTerm& t) {
    std::string label = kindName(t.kind);
    // A monochromatic beam's scatter: no tube, no element.
    if (t.z == 0 && t.kind == InstrumentTermKind::rayleigh) label = "beam Rayleigh scatter";
    if (t.z == 0 && t.kind == InstrumentTermKind::compton) label = "beam Compton scatter";
    if (t.z > 0)
        label += t.kind == InstrumentTermKind::escape ? " of " + symbolOf(t.z)
                                                      : " (" + symbolOf(t.z) + ")";
    return label;
}

namespace {

// "L-alpha explained by Mn K-alpha": which of its lines lost, and to what.
std::string explainedText(const ElementVerdict& v, const std::vector<InstrumentTerm>& terms) {
    const std::string own = v.lineEv > 0.0f ? lineWordsNear(v.z, v.lineEv) : "";
    const std::string lost = own.empty() ? "lines" : own;
    if (v.explainedByZ > 0) {
        const std::string other = lineWordsNear(v.explainedByZ, v.lineEv);
        return lost + " explained by " + symbolOf(v.explainedByZ) +
               (other.empty() ? "" : " " + other);
    }
    if (v.explainedByTerm >= 0 && static_cast<std::size_t>(v.explainedByTerm) < terms.size())
        return lost + " explained by " + termLabel(terms[static_cast<std::size_t>(v.explainedByTerm)]);
    return lost + " explained by other terms";
}

}  // namespace

std::string reasonText(const ElementVerdict& v, const std::vector<InstrumentTerm>& terms) {
    switch (v.reason) {
        case DoubtReason::notSignificant: {
            // Significant enough for a common element, not for one this rare.
            std::string text = "not significant (" + fixed(v.significance, 1) + " sigma";
            if (v.significance >= ResponseTestSettings{}.minSignificance)
                text += "; " + fixed(v.requiredSignificance, 1) + " needed for an element this rare";
            text += ")";
            if (v.explainedByZ > 0) text += ": " + explainedText(v, terms);
            return text;
        }
        case DoubtReason::belowDetectionLimit:
            return "below detection limit";
        case DoubtReason::missingLine:
            return "line at " + fixed(v.lineEv / 1000.0, 2) + " keV predicted but not seen";
        case DoubtReason::explainedByOtherLine:
            return explainedText(v, terms);
        case DoubtReason::noResolvedPeak:
            return "no peak of the detector's width at " + fixed(v.lineEv / 1000.0, 2) + " keV";
        case DoubtReason::none:
            break;
    }
    return "";
}

std::vector<LineLabel> identificationPlotLabels(const IdentifyResult& id,
                                                const std::vector<LineLabel>& presentLabels) {
    std::vector<LineLabel> labels = presentLabels;
    for (const ElementVerdict& v : id.possible) {
        if (v.mainLineEv > 0.0f)
            labels.push_back({v.z, symbolOf(v.z) + "?", v.mainLineEv, -1.0 + 1e-3 * v.amount,
                              LabelKind::possible});
    }
    for (const InstrumentTerm& t : id.instrument) {
        if (t.kind == InstrumentTermKind::tail) continue;
        labels.push_back(
            {t.z, termLabel(t), t.energyEv, -2.0 + 1e-9 * t.counts, LabelKind::instrument});
    }
    return labels;
}

}  // namespace assay::cli
