/*
 * Turns InstrumentSettings into the MeasurementConditions the physical models work from.
 * buildConditions checks everything first, in a fixed order: the schema ranges and codes, then the
 * optic transmission table, then the detector resolution against silicon's Fano limit, then what
 * the chosen source kind needs. It returns the first problem as an error that names its setting.
 * Only then does it assemble the tube, filter, geometry, path medium, window, detector, optic and
 * source inside guarded, with helpers translating the path gas code, the source and the detector.
 * Because the checks have already passed, those helpers can assume listed codes.
 */
#include "engine/instrument_settings.h"

#include <cmath>
#include <sstream>
#include <string>

#include "atomic/element.h"
#include "atomic/xray_edge.h"
#include "engine/instrument_schema.h"
#include "engine/messages.h"
#include "model/source_spectrum.h"

namespace assay {

namespace {

// The target thickness a transmission tube gets when the instrument gives none, in micrometres.
constexpr float kTransmissionTargetUm = 0.1f;

// Maps the settings' gas codes to the path medium's own numbering, which differs: helium is 2 in
// settings but 1 here, and air 5 becomes 4. Both "vacuum" and "none" hold code 0 and so reach the
// vacuum case.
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

// Returns an empty string when the table is acceptable. A table with neither energies nor
// transmissions passes as no optic, and otherwise it needs at least 2 points with finite, strictly
// increasing energies of at least 0 and transmissions from 0 to 1. For example energies {1000,
// 1000} fail at point 2.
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

EngineError settingError(const std::string& keyword, const std::string& message) {
    EngineError e = invalid(message);
    e.setting = keyword;
    return e;
}

// Only monochromatic, secondary-target and spectrum sources have extra needs; a tube source passes
// untouched.
std::optional<EngineError> sourceProblem(const InstrumentSettings& s) {
    const SourceSettings& src = s.source;
    if (src.kind == SourceKind::monochromatic) {
        if (!(src.energyKev > 0.0f))
            return settingError("source_energy_kev",
                                "a monochromatic source needs its energy (source.energy_kev)");
        // The bandwidth in eV must stay below a tenth of the energy: a 20 keV beam allows anything
        // under 2000 eV. A NaN bandwidth also fails.
        if (!(src.bandwidthEv < 0.1f * src.energyKev * 1000.0f))
            return settingError("source_bandwidth_ev",
                                "beam bandwidth is " + number(src.bandwidthEv) +
                                    " eV; a monochromatic beam of " + number(src.energyKev) +
                                    " keV has less than a tenth of its energy");
        if (!(src.harmonicFraction < 1.0f))
            return settingError("source_harmonic_fraction",
                                "third-harmonic fraction is 1: the beam would have no fundamental");
    }
    if (src.kind == SourceKind::secondaryTarget) {
        // targetZ 0 means no target, which the schema allows in general but this kind of source
        // cannot work with.
        if (src.targetZ < 1)
            return settingError("source_target",
                                "a secondary-target source needs its target (source.target)");
        // Takes the target's K edge in eV and multiplies by 0.001 to get keV, so it can be
        // compared with the voltage in kV: an edge at 17.5 keV rules out a 15 kV tube.
        const float edgeKev = edgeEnergyEv(src.targetZ, 0) * 0.001f;
        if (!(s.tube.voltageKv > edgeKev))
            return settingError("tube_voltage_kv",
                                "the tube's " + number(s.tube.voltageKv) + " kV cannot excite the " +
                                    Element(src.targetZ).symbol() + " target's K edge at " +
                                    number(edgeKev) + " keV");
    }
    if (src.kind == SourceKind::spectrum) {
        const std::vector<float>& e = src.spectrumEnergiesEv;
        const std::vector<float>& p = src.spectrumPhotons;
        if (e.size() != p.size())
            return settingError("source_spectrum", "source spectrum has " + std::to_string(p.size()) +
                                                       " values for " + std::to_string(e.size()) +
                                                       " energies");
        // Fewer than 2 points leave nothing to span, and an empty table fails here too.
        if (e.size() < 2)
            return settingError("source_spectrum",
                                "a spectrum source needs its table of at least 2 points "
                                "(energy in keV, photons); it has " + std::to_string(e.size()));
        bool any = false;
        for (std::size_t k = 0; k < e.size(); ++k) {
            const std::string at = "source spectrum point " + std::to_string(k + 1) + ": ";
            // Energies are held in eV: above 0, at most 5e5 eV, strictly increasing, with NaN
            // refused by the isfinite test.
            if (!std::isfinite(e[k]) || !(e[k] > 0.0f) || e[k] > 5e5f)
                return settingError("source_spectrum", at + "energy " + number(e[k]) +
                                                           " eV is not above 0 and at most 500 keV");
            if (k > 0 && !(e[k] > e[k - 1]))
                return settingError("source_spectrum",
                                    at + "energy " + number(e[k]) +
                                        " eV does not increase (the point before is at " +
                                        number(e[k - 1]) + " eV)");
            if (!std::isfinite(p[k]) || !(p[k] >= 0.0f))
                return settingError("source_spectrum",
                                    at + "photons " + number(p[k]) + " is not a number of at least 0");
            any = any || p[k] > 0.0f;
        }
        // A table of nothing but zeros is refused, since it would carry no photons to the sample.
        if (!any) return settingError("source_spectrum", "source spectrum holds no photons");
    }
    return std::nullopt;
}

// Converts keV to eV (20 keV becomes 20000 eV) and copies the spectrum tables. A targetZ of 0
// leaves the default-constructed target in place.
ExcitationSource sourceOf(const SourceSettings& src, float azimuthDeg) {
    ExcitationSource out;
    out.kind = src.kind;
    out.energyEv = src.energyKev * 1000.0f;
    out.bandwidthEv = src.bandwidthEv;
    out.harmonicFraction = src.harmonicFraction;
    out.spectrumEnergiesEv = src.spectrumEnergiesEv;
    out.spectrumPhotons = src.spectrumPhotons;
    if (src.targetZ > 0) out.target = Element(src.targetZ);
    out.polarisation = src.polarisation;
    out.detectorAzimuthDeg = azimuthDeg;
    return out;
}

// The classic law without a resolution (the classic probe's detector), silicon's
// Fano law through the given resolution otherwise.
XrayDetector detectorOf(const DetectorSettings& d, bool escapePeaks) {
    // A given resolution selects silicon's Fano law through it, and no resolution selects the
    // classic reference width; the window, dead layer and thickness pass through either way.
    XrayDetector detector =
        d.fwhmAtMnKaEv
            ? XrayDetector::withFanoResolution(*d.fwhmAtMnKaEv, d.beWindowUm, d.deadLayerUm,
                                               d.thicknessMm)
            : XrayDetector(kClassicFwhmRefEv, d.beWindowUm, d.deadLayerUm, d.thicknessMm);
    // Set after construction, so it applies whichever of the two constructors was used.
    detector.efficiencyModel = d.efficiency;
    if (escapePeaks) detector.enableEscapePeaks();
    return detector;
}

}  // namespace

// Every check runs before anything is built, so the enum casts and gasKind inside the lambda only
// ever see listed codes.
Outcome<MeasurementConditions> buildConditions(const InstrumentSettings& s) {
    if (std::optional<EngineError> bad = checkInstrumentSettings(s)) return *bad;
    // An optic problem is reported under the setting name "optic" rather than under a schema
    // keyword.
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
    // Runs after the schema check so that source.kind is known to hold a listed code.
    if (std::optional<EngineError> bad = sourceProblem(s)) return *bad;
    // An explicit escape-peak choice wins. When it is unset, escape peaks are on exactly when a
    // resolution is given: unset with a resolution of 130 eV gives on, and unset with no
    // resolution gives off.
    const bool escapePeaks = s.detector.escapePeaks.value_or(s.detector.fwhmAtMnKaEv.has_value());

    // The lambda captures `s` by reference, so the construction reads the caller's settings
    // directly.
    return guarded<MeasurementConditions>([&]() -> Outcome<MeasurementConditions> {
        const int kind = gasKind(s.path.gas);
        // A filter element of 0 means no filter, and then the filter element and thickness passed
        // on are defaults and 0 whatever thickness was set.
        const bool hasFilter = s.filter.elementZ > 0;
        // A negated take-off angle makes a transmission target: the classic probe's
        // always, the published model's when the instrument gives its thickness.
        const bool transmission =
            s.tubeModel.model == TubeModel::classic || s.tubeModel.targetThicknessUm.has_value();
        // For example a classic tube with a 20 degree take-off angle and no thickness gives -20
        // degrees and 0.1 um, while a published model without a thickness keeps +20 degrees and 0.
        // The window code passed is 0 for boron carbide and 1 for anything else.
        MeasurementConditions c{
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
            OpticTransmission{s.optic.energiesEv, s.optic.transmission},
            0.0f,
            sourceOf(s.source, s.geometry.detectorAzimuthDeg),
            true};
        // Without a tube, its maxEnergyEv alone stands: the highest energy on the sample.
        if (s.source.kind == SourceKind::monochromatic || s.source.kind == SourceKind::spectrum) {
            // Monochromatic and spectrum sources replace the built tube with a default one; a
            // secondary-target source keeps the tube that excites its target.
            c.tube = XrayTube();
            c.tube.maxEnergyEv = highestSourceEnergyEv(c.source);
        }
        return c;
    });
}

}  // namespace assay
