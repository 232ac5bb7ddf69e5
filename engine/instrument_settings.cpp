#include "engine/instrument_settings.h"

#include <cmath>
#include <sstream>
#include <string>

#include "atomic/element.h"
#include "engine/instrument_schema.h"
#include "engine/messages.h"

namespace assay {

namespace {

constexpr float kTransmissionTargetUm = 0.1f;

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
    // checkInstrumentSettings refuses every other code first.
    throw Failure(ErrorKind::internalError, "path gas code " +
                                                std::to_string(static_cast<int>(gas)) +
                                                " reached the medium unchecked");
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
    if (std::optional<EngineError> bad = checkInstrumentSettings(s)) return *bad;
    if (std::string m = opticProblem(s.optic); !m.empty()) {
        EngineError e = invalid(m);
        e.setting = "optic";
        return e;
    }
    // No silicon detector is sharper than its charge statistics allow.
    if (s.detector.fwhmAtMnKaEv && *s.detector.fwhmAtMnKaEv < XrayDetector::fanoLimitAtMnKaEv()) {
        EngineError e = invalid("detector resolution is " + number(*s.detector.fwhmAtMnKaEv) +
                                " eV at Mn Ka; silicon's Fano limit there is " +
                                number(XrayDetector::fanoLimitAtMnKaEv()) +
                                " eV, so it must be at least that");
        e.setting = "detector_fwhm_mnka_ev";
        return e;
    }
    const bool escapePeaks = s.detector.escapePeaks.value_or(s.detector.fwhmAtMnKaEv.has_value());

    return guarded<MeasurementConditions>([&]() -> Outcome<MeasurementConditions> {
        const int kind = gasKind(s.path.gas);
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
