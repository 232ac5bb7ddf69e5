#include "cli/analysis/library_codes.h"

#include "cli/analysis/elements.h"

namespace assay::cli {

namespace {

const char* wordsFor(std::int32_t code) {
    switch (code) {
        case -1:
            return "the fit of element amounts is singular (two elements' lines cannot be told "
                   "apart)";
        case -201:
        case -301:
        case -501:
            return "the spectrum has no channels";
        case -205:
        case -305:
        case -505:
            return "the energy gain must be above 0 eV per channel";
        case -206:
        case -306:
        case -506:
            return "analysis.intensity_scale must be above 0";
        case -302:
        case -502:
            return "the counts sum to 0 or less";
        case -308:
            return "no analytes were given";
        case -309:
            return "an analyte is not an element with atomic number 1 to 103";
        case -508:
            return "the standard lists no elements";
        case -509:
            return "an element of the standard is not an element with atomic number 1 to 103";
        case -510:
            return "every mass fraction of a standard must be above 0 and at most 1";
        case -530:
            return "none of the standard's elements was identified in its spectrum";
        case -401:
            return "the standard lists no elements";
        case -402:
            return "an atomic number is outside 1 to 103";
        case -403:
            return "a mass fraction is outside 0 to 1";
        case -404:
            return "a coefficient is negative or not a number";
        case -405:
            return "a coefficient uncertainty is outside 0 to 1";
        case -406:
            return "the version number is negative";
        default:
            break;
    }
    switch (code % 100) {
        case -97:
            return "the library's data file xrayxsct.dat (beside libassaycore.so) is missing, "
                   "unreadable "
                   "or lacks an element's data";
        case -98:
            return "the library ran out of memory";
        case -99:
            return "the library failed inside (a degenerate table or a broken invariant)";
        default:
            return "unknown code";
    }
}

}  // namespace

std::string explainLibraryCode(std::int32_t code) {
    std::string words;
    if (code <= -1001 && code >= -1103) {
        words = symbolOf(-1000 - code) +
                " puts no modelled counts into any channel: its lines lie outside the spectrum's "
                "energy range, "
                "above the tube voltage or below analysis.min_energy_ev";
    } else {
        words = wordsFor(code);
    }
    return "code " + std::to_string(code) + ": " + words;
}

}  // namespace assay::cli
