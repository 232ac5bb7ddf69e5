#include "engine/instrument_settings.h"

#include <cmath>
#include <sstream>
#include <string>

#include "atomic/element.h"
#include "engine/messages.h"

namespace assay {

namespace {

constexpr float kTransmissionTargetUm = 0.1f;

// Returns a message when `value` is not finite or outside [low, high] (or (low, high] when
// lowOpen), else an empty string.
std::string outside(const char* name, float value, double low, double high, bool lowOpen,
                    const char* unit) {
    const bool below = lowOpen ? !(value > low) : !(value >= low);
    if (std::isfinite(value) && !below && value <= high) return {};
    return std::string(name) + " is " + number(value) + " " + unit + "; it must be " +
           (lowOpen ? "above " : "at least ") + number(low) + " and at most " + number(high);
}

int gasKind(PathGas gas) {
    switch (gas) {
        case PathGas::helium:
            return 1;
        case PathGas::co2Light:
            return 2;
        case PathGas::co2Dense:
            return 3;
        case PathGas::air:
            return 4;
        case PathGas::vacuum:
            return 0;
    }
    return -1;
}

std::string opticProblem(const OpticSettings& o) {
    const std::size_t n = o.energiesEv.size();
    if (n != o.transmission.size())
        return "optic transmission has " + std::to_string(o.transmission.size()) + " values for " +
               std::to_string(n) + " energies";
    if (n == 0) return {};
    if (n < 2) return "optic transmission has 1 point; it needs at least 2";
    for (std::size_t k = 0; k < n; ++k) {
        const float e = o.energiesEv[k], t = o.transmission[k];
        const std::string at = "optic transmission point " + std::to_string(k + 1) + ": ";
        if (!std::isfinite(e) || !(e >= 0.0f))
            return at + "energy " + number(e) + " eV is not a finite energy of at least 0";
        if (k > 0 && !(e > o.energiesEv[k - 1]))
            return at + "energy " + number(e) + " eV does not increase (the point before is at " +
                   number(o.energiesEv[k - 1]) + " eV)";
        if (!(t >= 0.0f && t <= 1.0f)) return at + "transmission " + number(t) + " is not 0 to 1";
    }
    return {};
}

// The classic law without a resolution (the classic probe's detector), silicon's
// Fano law through the given resolution otherwise.
XrayDetector detectorOf(const DetectorSettings& d, bool escapePeaks) {
    XrayDetector detector =
        d.fwhmAtMnKaEv
            ? XrayDetector::withFanoResolution(*d.fwhmAtMnKaEv, d.beWindowUm, d.deadLayerUm,
                                               d.thicknessMm)
            : XrayDetector(kClassicFwhmRefEv, d.beWindowUm, d.deadLayerUm, d.thicknessMm);
    detector.efficiencyModel = d.efficiency;
    if (escapePeaks) detector.enableEscapePeaks();
    return detector;
}

}  // namespace

Outcome<MeasurementConditions> buildConditions(const InstrumentSettings& s) {
    const double huge = 1e30;
    const struct {
        const char* name;
        float value;
        double low, high;
        bool lowOpen;
        const char* unit;
    } ranges[] = {
        {"tube voltage", s.tube.voltageKv, 0.0, huge, true, "kV"},
        {"electron angle", s.tube.electronAngleDeg, 0.0, 90.0, true, "deg"},
        {"take-off angle", s.tube.takeoffAngleDeg, 0.0, 90.0, true, "deg"},
        {"tube window", s.tube.beWindowMm, 0.0, huge, false, "mm"},
        {"filter thickness", s.filter.thicknessUm, 0.0, huge, false, "um"},
        {"incidence angle", s.geometry.incidenceAngleDeg, 0.0, 90.0, false, "deg"},
        {"exit angle", s.geometry.exitAngleDeg, 0.0, 90.0, false, "deg"},
        {"solid angle", s.geometry.solidAngleSr, 0.0, 2.0 * 3.14159265358979, true, "sr"},
        {"tube-to-sample path", s.path.tubeToSampleCm, 0.0, huge, false, "cm"},
        {"sample-to-detector path", s.path.sampleToDetectorCm, 0.0, huge, false, "cm"},
        {"window thickness", s.window.thicknessUm, 0.0, huge, false, "um"},
        {"lowest energy", s.minEnergyEv, 0.0, huge, false, "eV"},
        {"detector window", s.detector.beWindowUm, 0.0, huge, false, "um"},
        {"detector dead layer", s.detector.deadLayerUm, 0.0, huge, false, "um"},
        {"detector thickness", s.detector.thicknessMm, 0.0, huge, true, "mm"},
    };
    if (s.tube.anodeZ < 1 || s.tube.anodeZ > kMaxAtomicNumber)
        return invalid("anode atomic number is " + std::to_string(s.tube.anodeZ) +
                       "; it must be 1 to " + std::to_string(kMaxAtomicNumber));
    if (s.filter.elementZ < 0 || s.filter.elementZ > kMaxAtomicNumber)
        return invalid("filter atomic number is " + std::to_string(s.filter.elementZ) +
                       "; it must be 0 (none) to " + std::to_string(kMaxAtomicNumber));
    for (const auto& r : ranges) {
        if (std::string m = outside(r.name, r.value, r.low, r.high, r.lowOpen, r.unit); !m.empty())
            return invalid(m);
    }
    const int kind = gasKind(s.path.gas);
    if (kind < 0)
        return invalid("path gas code " + std::to_string(static_cast<int>(s.path.gas)) +
                       " is unknown");
    if (s.window.material != WindowMaterial::boronCarbide &&
        s.window.material != WindowMaterial::polymer)
        return invalid("window material code " +
                       std::to_string(static_cast<int>(s.window.material)) + " is unknown");

    if (s.detector.efficiency != EfficiencyModel::classic &&
        s.detector.efficiency != EfficiencyModel::photoabsorption)
        return invalid("detector efficiency model code " +
                       std::to_string(static_cast<int>(s.detector.efficiency)) + " is unknown");

    if (std::string m = opticProblem(s.optic); !m.empty()) return invalid(m);

    if (s.tubeModel.model != TubeModel::classic && s.tubeModel.model != TubeModel::published)
        return invalid("tube model code " + std::to_string(static_cast<int>(s.tubeModel.model)) +
                       " is unknown");
    if (s.tubeModel.targetThicknessUm) {
        if (std::string m =
                outside("target thickness", *s.tubeModel.targetThicknessUm, 0.0, huge, true, "um");
            !m.empty())
            return invalid(m);
    }

    if (s.detector.fwhmAtMnKaEv) {
        const float fwhm = *s.detector.fwhmAtMnKaEv;
        // The range profiles accept; silicon's Fano limit below narrows it.
        if (std::string m = outside("detector resolution", fwhm, 60.0, 1000.0, false, "eV");
            !m.empty())
            return invalid(m);
        // No silicon detector is sharper than its charge statistics allow.
        const float limit = XrayDetector::fanoLimitAtMnKaEv();
        if (fwhm < limit)
            return invalid("detector resolution is " + number(fwhm) +
                           " eV at Mn Ka; silicon's Fano limit there is " + number(limit) +
                           " eV, so it must be at least that");
    }
    const bool escapePeaks = s.detector.escapePeaks.value_or(s.detector.fwhmAtMnKaEv.has_value());

    return guarded<MeasurementConditions>([&]() -> Outcome<MeasurementConditions> {
        const bool hasFilter = s.filter.elementZ > 0;
        // A negated take-off angle makes a transmission target: the classic probe's
        // always, the published model's when the instrument gives its thickness.
        const bool transmission =
            s.tubeModel.model == TubeModel::classic || s.tubeModel.targetThicknessUm.has_value();
        return MeasurementConditions{
            XrayTube(
                Element(s.tube.anodeZ), s.tube.voltageKv, s.tube.electronAngleDeg,
                transmission ? -s.tube.takeoffAngleDeg : s.tube.takeoffAngleDeg, s.tube.beWindowMm,
                s.tubeModel.targetThicknessUm.value_or(transmission ? kTransmissionTargetUm : 0.0f),
                s.tubeModel.model),
            hasFilter,
            hasFilter ? Element(s.filter.elementZ) : Element(),
            hasFilter ? s.filter.thicknessUm : 0.0f,
            s.geometry.incidenceAngleDeg,
            s.geometry.exitAngleDeg,
            s.geometry.solidAngleSr,
            PathMedium(s.path.tubeToSampleCm, s.path.sampleToDetectorCm, kind),
            ProbeWindow(s.window.material == WindowMaterial::boronCarbide ? 0 : 1,
                        s.window.thicknessUm),
            detectorOf(s.detector, escapePeaks),
            s.minEnergyEv,
            OpticTransmission{s.optic.energiesEv, s.optic.transmission}};
    });
}

}  // namespace assay
