#include "cli/analysis/library_calls.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include "assaycore.h"
#include "cli/analysis/library_codes.h"
#include "cli/analysis/stdout_capture.h"
#include "cli/input_error.h"

namespace assay::cli {

namespace {

[[noreturn]] void failed(const std::string& path, const char* function, std::int32_t code) {
    failAt(path, 0, std::string(function) + " failed, " + explainLibraryCode(code));
}

std::int32_t channelCount(const Spectrum& s) { return static_cast<std::int32_t>(s.counts.size()); }

// The library may print a diagnostic line on standard output during any analysis;
// it goes to standard error so that JSON and CSV output stay whole.
std::int32_t quietly(const std::function<std::int32_t()>& call) {
    std::int32_t code = 0;
    const std::string printed = captureStandardOutput([&] { code = call(); });
    if (!printed.empty()) std::cerr << "assay: the library printed: " << printed << std::flush;
    return code;
}

}  // namespace

void installConditions(const InstrumentProfile& profile) {
    const std::int32_t code = condQuant(profile.conditions.data());
    if (code != 0) throw InputError(explainConditionCode(code, profile));
}

float intensityScaleFor(const InstrumentProfile& profile, const Spectrum& spectrum) {
    double scale = profile.intensityScale;
    if (profile.liveTimeS && spectrum.liveTimeS) scale *= *spectrum.liveTimeS / *profile.liveTimeS;
    return static_cast<float>(scale);
}

Identification identifyElements(const Spectrum& spectrum, const EnergyCalibration& calibration,
                                float scale) {
    const std::size_t n = spectrum.counts.size();
    // specID's bounds: peaks are at least three channels apart, at most 71 elements pass its rule.
    std::vector<float> peakE(n / 3 + 1), peakI(n / 3 + 1), peakW(n / 3 + 1);
    std::vector<std::int32_t> z(71);
    std::vector<float> amounts(71);
    std::int32_t peakCount = 0, elementCount = 0;
    Identification id;
    id.background.resize(n);
    id.fitted.resize(n);
    const std::int32_t code = quietly([&] {
        return specID(channelCount(spectrum), spectrum.counts.data(), 0,
                      static_cast<float>(calibration.offsetEv),
                      static_cast<float>(calibration.gainEv), scale, id.background.data(),
                      &peakCount, peakE.data(), peakI.data(), peakW.data(), &elementCount, z.data(),
                      amounts.data(), id.fitted.data());
    });
    if (code != 0) failed(spectrum.path, "element identification (specID)", code);
    for (std::int32_t k = 0; k < peakCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        id.peaks.push_back({peakE[i], peakI[i], peakW[i]});
    }
    for (std::int32_t k = 0; k < elementCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        id.elements.push_back({z[i], amounts[i]});
    }
    return id;
}

Calibration calibrateOnStandard(const Spectrum& spectrum, const EnergyCalibration& calibration,
                                float scale, const std::vector<ElementValue>& composition,
                                float uncertaintyIn) {
    const std::size_t n = spectrum.counts.size();
    const std::size_t m = composition.size();
    std::vector<std::int32_t> z(m);
    std::vector<float> fractions(m), uncertaintyTerm(m, uncertaintyIn);
    for (std::size_t i = 0; i < m; ++i) {
        z[i] = composition[i].z;
        fractions[i] = static_cast<float>(composition[i].value);
    }
    std::vector<float> lineSums(m), rsd(m), coefficients(m), uncertainty(m);
    Calibration result;
    result.background.resize(n);
    result.fitted.resize(n);
    const std::int32_t count = static_cast<std::int32_t>(m);
    std::int32_t code = 0;
    result.report = captureStandardOutput([&] {
        code = stdQuant(channelCount(spectrum), spectrum.counts.data(), 0,
                        static_cast<float>(calibration.offsetEv),
                        static_cast<float>(calibration.gainEv), scale, result.background.data(),
                        &count, z.data(), nullptr, fractions.data(), uncertaintyTerm.data(),
                        lineSums.data(), rsd.data(), coefficients.data(), uncertainty.data(),
                        result.fitted.data());
    });
    if (code != 0) failed(spectrum.path, "calibration (stdQuant)", code);
    for (std::size_t i = 0; i < m; ++i) {
        result.elements.push_back(
            {z[i], fractions[i], coefficients[i], rsd[i], uncertainty[i], lineSums[i]});
    }
    return result;
}

void loadStandard(const std::vector<StandardElement>& elements, const std::string& source) {
    std::vector<std::int32_t> z;
    std::vector<float> fractions, coefficients, uncertainty;
    for (const StandardElement& e : elements) {
        z.push_back(e.z);
        fractions.push_back(e.fraction);
        coefficients.push_back(e.coefficient);
        uncertainty.push_back(e.uncertainty);
    }
    std::int32_t version = 0;
    verQuant(&version);
    const std::int32_t code = quietly([&] {
        return loadStdQuant(static_cast<std::int32_t>(z.size()), z.data(), fractions.data(),
                            coefficients.data(), uncertainty.data(), version);
    });
    if (code != 0) failed(source, "loading the coefficients (loadStdQuant)", code);
}

Quantification quantify(const Spectrum& spectrum, const EnergyCalibration& calibration, float scale,
                        const std::vector<float>& background, const std::vector<int>& analytes,
                        const std::vector<ElementValue>& oxygenRatios) {
    const std::size_t m = analytes.size();
    std::vector<std::int32_t> z(analytes.begin(), analytes.end());
    std::vector<float> oxygen(m, 0.0f);
    for (const ElementValue& r : oxygenRatios) {
        const auto at = std::find(z.begin(), z.end(), r.z);
        if (at != z.end())
            oxygen[static_cast<std::size_t>(at - z.begin())] = static_cast<float>(r.value);
    }
    std::vector<float> fractions(m, 0.0f), total(m), lineSums(m), rsdCopy(m), amounts(m), rsd(m);
    Quantification q;
    q.fitted.resize(spectrum.counts.size());
    const std::int32_t count = static_cast<std::int32_t>(m);
    const std::int32_t code = quietly([&] {
        return unkQuant(channelCount(spectrum), spectrum.counts.data(), 0,
                        static_cast<float>(calibration.offsetEv),
                        static_cast<float>(calibration.gainEv), scale, background.data(), &count,
                        z.data(), oxygen.data(), fractions.data(), total.data(), lineSums.data(),
                        rsdCopy.data(), amounts.data(), rsd.data(), q.fitted.data());
    });
    if (code != 0) failed(spectrum.path, "quantification (unkQuant)", code);
    for (std::size_t i = 0; i < m; ++i) {
        q.analytes.push_back({z[i], fractions[i], total[i], amounts[i], rsd[i], lineSums[i]});
    }
    return q;
}

}  // namespace assay::cli
