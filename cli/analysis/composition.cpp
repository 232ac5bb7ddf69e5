#include "cli/analysis/composition.h"

#include <algorithm>
#include <cmath>

#include "cli/analysis/elements.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"

namespace assay::cli {

using namespace assay::formats;  // the files' types and readers, read unqualified here

namespace {

// Certified compositions round each value, so their sum may pass 1 by a few
// parts in 10^4; up to this it is rounding, beyond it a mistake.
constexpr double kCertificateRounding = 1e-3;

// Entries separated by commas (blanks allowed around them).
std::vector<std::string> entriesOf(const std::string& text, const std::string& option) {
    std::vector<std::string> entries;
    if (text.find_first_not_of(" \t") == std::string::npos)
        throw InputError(option + ": no elements given");
    for (std::string_view field : splitFields(text, ',')) {
        if (field.empty()) throw InputError(option + ": empty entry in '" + text + "'");
        entries.emplace_back(field);
    }
    return entries;
}

int elementOf(std::string_view symbol, const std::string& option) {
    const std::optional<int> z = atomicNumberOf(symbol);
    if (!z)
        throw InputError(option + ": unknown element symbol '" + std::string(trim(symbol)) + "'");
    return *z;
}

void rejectRepeats(const std::vector<int>& z, const std::string& option) {
    for (std::size_t i = 0; i < z.size(); ++i) {
        if (std::count(z.begin(), z.end(), z[i]) > 1) {
            throw InputError(option + ": " + symbolOf(z[i]) + " is listed twice");
        }
    }
}

std::vector<ElementValue> parsePairs(const std::string& text, const std::string& option) {
    std::vector<ElementValue> out;
    std::vector<int> zs;
    for (const std::string& entry : entriesOf(text, option)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            throw InputError(option + ": '" + entry + "' needs a value, as in Fe=0.70");
        }
        const int z = elementOf(entry.substr(0, eq), option);
        const std::optional<double> v = parseNumber(entry.substr(eq + 1));
        if (v && std::isinf(*v)) {
            throw InputError(option + ": '" + entry.substr(eq + 1) + "' for " + symbolOf(z) +
                             " is too large for a number");
        }
        if (!v || !std::isfinite(*v)) {
            throw InputError(option + ": '" + entry.substr(eq + 1) + "' for " + symbolOf(z) +
                             " is not a number");
        }
        out.push_back({z, *v});
        zs.push_back(z);
    }
    rejectRepeats(zs, option);
    return out;
}

}  // namespace

std::vector<ElementValue> parseComposition(const std::string& text, const std::string& option,
                                           FractionRule rule) {
    std::vector<ElementValue> out = parsePairs(text, option);
    double sum = 0.0;
    for (const ElementValue& e : out) {
        const bool low = rule == FractionRule::AboveZero ? !(e.value > 0.0) : e.value < 0.0;
        if (low || e.value > 1.0 + kCertificateRounding) {
            throw InputError(
                option + ": the mass fraction of " + symbolOf(e.z) + " is " +
                textBeside(e.value, e.value > 1.0 ? 1.0 : 0.0) + "; give mass fractions " +
                (rule == FractionRule::AboveZero ? "above 0 and at most 1" : "from 0 to 1") +
                " (Fe=0.70, not Fe=70)");
        }
        sum += e.value;
    }
    if (sum > 1.0 + kCertificateRounding) {
        throw InputError(option + ": the mass fractions add up to " + textBeside(sum, 1.0) +
                         ", more than 1");
    }
    if (!(sum > 0.0)) throw InputError(option + ": the mass fractions add up to 0");
    // Rounding beyond 1 is scaled away; a sum below 1 leaves room for elements not named.
    if (sum > 1.0)
        for (ElementValue& e : out) e.value /= sum;
    return out;
}

std::vector<int> parseElementList(const std::string& text, const std::string& option) {
    std::vector<int> out;
    for (const std::string& entry : entriesOf(text, option))
        out.push_back(elementOf(entry, option));
    rejectRepeats(out, option);
    return out;
}

std::vector<ElementValue> parseOxygenRatios(const std::string& text, const std::string& option,
                                            const std::vector<int>& analytes) {
    std::vector<ElementValue> out = parsePairs(text, option);
    for (const ElementValue& e : out) {
        if (e.value < 0.0) {
            throw InputError(option + ": the oxygen ratio of " + symbolOf(e.z) +
                             " cannot be negative");
        }
        if (std::find(analytes.begin(), analytes.end(), e.z) == analytes.end()) {
            throw InputError(option + ": " + symbolOf(e.z) + " is not among the analytes");
        }
    }
    return out;
}

std::vector<std::optional<OxideForm>> parseOxideForms(const std::string& text,
                                                      const std::string& option,
                                                      const std::vector<int>& analytes) {
    std::vector<std::optional<OxideForm>> forms;
    for (int z : analytes) forms.push_back(defaultOxideForm(z));
    if (text.find_first_not_of(" \t") == std::string::npos) return forms;
    std::vector<int> chosen;
    for (const std::string& entry : entriesOf(text, option)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos)
            throw InputError(option + ": '" + entry + "' needs an oxide, as in Fe=FeO");
        const int z = elementOf(entry.substr(0, eq), option);
        const auto analyte = std::find(analytes.begin(), analytes.end(), z);
        if (analyte == analytes.end())
            throw InputError(option + ": " + symbolOf(z) + " is not among the analytes");
        const std::string formula(trim(std::string_view(entry).substr(eq + 1)));
        const auto at = static_cast<std::size_t>(analyte - analytes.begin());
        if (formula == symbolOf(z)) {
            forms[at] = std::nullopt;
        } else {
            const std::optional<OxideForm> form = parseOxideFormula(formula);
            if (!form)
                throw InputError(option + ": '" + formula + "' for " + symbolOf(z) +
                                 " is no oxide formula; write it as Fe2O3, FeO or MnO2 (or " +
                                 symbolOf(z) + "=" + symbolOf(z) + " for the element itself)");
            if (form->z != z)
                throw InputError(option + ": " + formula + " is an oxide of " +
                                 symbolOf(form->z) + ", not of " + symbolOf(z));
            forms[at] = form;
        }
        chosen.push_back(z);
    }
    rejectRepeats(chosen, option);
    return forms;
}

}  // namespace assay::cli
