// Every call of libassay with arbitrary arguments: instrument values (any key,
// any double), an analyser when the instrument allows one, then up to six
// analyses and result queries chosen by selector bytes, with null pointers and
// short buffers where the API promises to check them. Every refusal must say
// why in its handle's error text, and every success must leave that text empty.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assay/assay.h"
#include "fuzz/fuzz_input.h"

using assay::fuzz::FuzzInput;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void checkStatus(assay_status s) {
    if (s < ASSAY_OK || s > ASSAY_INTERNAL_ERROR) fail("status out of the enumeration");
    if (s == ASSAY_INTERNAL_ERROR) fail("internal error reported");
    if (assay_status_name(s) == nullptr) fail("status without a name");
}

void checkText(const char* text) {
    if (text == nullptr) fail("null error text");
    (void)std::strlen(text);
}

// A refusal says why in its handle's error text; a success leaves the text empty.
void checkReason(assay_status s, const char* text) {
    checkStatus(s);
    checkText(text);
    if (s != ASSAY_OK && text[0] == '\0') fail("a refusal without a reason");
    if (s == ASSAY_OK && text[0] != '\0') fail("a success that left an error text");
}

void checkStatus(assay_status s, const assay_analyser* a) {
    checkReason(s, assay_analyser_error(a));
}

void checkStatus(assay_status s, const assay_instrument* instrument) {
    checkReason(s, assay_instrument_error(instrument));
}

// A spectrum whose arrays stay alive as long as the object.
struct Spectrum {
    std::vector<float> counts;
    assay_spectrum view{};
};

void fillSpectrum(FuzzInput& in, Spectrum& s) {
    const std::size_t n = in.channelCount();
    s.counts = in.counts(n);
    s.view.counts = s.counts.data();
    s.view.channel_count = n;
    // Channels declared without an array must be refused.
    if (in.byte() == 0xff) s.view.counts = nullptr;
    s.view.offset_ev = in.real(0.0);
    s.view.gain_ev = in.real(10.0);
    s.view.intensity_scale = in.real(0.02);
}

struct Elements {
    std::vector<std::int32_t> z;
    std::vector<double> fractions;
    std::vector<double> more;
    std::size_t count = 0;
    const std::int32_t* zp = nullptr;
    const double* fp = nullptr;
    const double* mp = nullptr;
};

void fillElements(FuzzInput& in, Elements& e) {
    const std::uint8_t b = in.byte();
    e.count = b % 16;
    for (std::size_t i = 0; i < e.count; ++i) {
        e.z.push_back(in.atomicNumber());
        e.fractions.push_back(in.real(1.0 / static_cast<double>(e.count)));
        e.more.push_back(in.real(0.0));
    }
    e.zp = e.z.data();
    e.fp = e.fractions.data();
    e.mp = e.more.data();
    // The optional arrays may be null; the required ones must be refused when null.
    if ((b & 0x10) != 0) e.mp = nullptr;
    if ((b & 0x20) != 0) e.zp = nullptr;
    if ((b & 0x40) != 0) e.fp = nullptr;
}

const assay_spectrum* spectrumOrNull(FuzzInput& in, Spectrum& s) {
    fillSpectrum(in, s);
    return in.byte() == 0xfe ? nullptr : &s.view;
}

void queryResults(FuzzInput& in, const assay_analyser* a) {
    size_t peaks = 0, elements = 0, n = 0;
    checkStatus(assay_identified_counts(a, &peaks, &elements), a);
    checkStatus(assay_identified_counts(a, nullptr, &elements), a);
    // A buffer of the asked size, or smaller (refused without writing), or null.
    auto capacity = [&](size_t needed) -> size_t {
        const std::uint8_t b = in.byte();
        if (b < 128 || needed == 0) return needed;
        return (needed - 1) * (b & 1u);
    };
    std::vector<assay_peak> p(capacity(peaks));
    checkStatus(assay_identified_peaks(a, p.empty() ? nullptr : p.data(), p.size()), a);
    std::vector<assay_element_amount> e(capacity(elements));
    checkStatus(assay_identified_elements(a, e.empty() ? nullptr : e.data(), e.size()), a);
    size_t verdicts = 0, present = 0, lines = 0;
    checkStatus(assay_identified_verdict_counts(a, &verdicts, &present, &lines), a);
    std::vector<assay_element_verdict> verdictBuffer(capacity(verdicts));
    checkStatus(assay_identified_verdicts(a, verdictBuffer.empty() ? nullptr : verdictBuffer.data(),
                                          verdictBuffer.size()),
                a);
    std::vector<assay_instrument_line> lineBuffer(capacity(lines));
    checkStatus(assay_identified_instrument_lines(
                    a, lineBuffer.empty() ? nullptr : lineBuffer.data(), lineBuffer.size()),
                a);
    double chi2 = 0.0;
    checkStatus(assay_identified_reduced_chi_square(a, &chi2), a);
    assay_calibration_refinement refinement{};
    checkStatus(assay_identified_calibration(a, in.flag() ? &refinement : nullptr), a);
    // Either text (C++ cannot hold a value past them; the C host tests pass one);
    // after the length query a buffer of the length with its NUL, one too short,
    // or a null text with a capacity.
    const auto textWhich = static_cast<assay_calibration_text>(in.byte() % 2);
    size_t length = 0;
    checkStatus(assay_identified_calibration_text(a, textWhich, nullptr, 0, &length), a);
    if (length > 4096) fail("a calibration text of implausible length");
    std::vector<char> text(length + 1, 'x');
    const std::uint8_t textCase = in.byte() % 3;
    const size_t textCapacity = textCase == 1 ? length : text.size();
    const assay_status textStatus = assay_identified_calibration_text(
        a, textWhich, textCase == 2 ? nullptr : text.data(), textCapacity, nullptr);
    checkStatus(textStatus, a);
    if (textStatus == ASSAY_OK && text[length] != '\0') fail("calibration text unterminated");
    if (textStatus != ASSAY_OK && text[length] != 'x') fail("a refused text was written");
    if (assay_calibration_count(a, &n) == ASSAY_OK) {
        std::vector<assay_coefficient> c(capacity(n));
        checkStatus(assay_calibration_coefficients(a, c.empty() ? nullptr : c.data(), c.size()), a);
    }
    if (assay_quantity_count(a, &n) == ASSAY_OK) {
        std::vector<assay_quantity> q(capacity(n));
        checkStatus(assay_quantities(a, q.empty() ? nullptr : q.data(), q.size()), a);
    }
    // Channel results, including kinds outside the enumeration's values.
    const int which = in.byte() % 8;
    const auto kind = static_cast<assay_channel_result>(which);
    if (assay_channel_count(a, kind, &n) == ASSAY_OK) {
        std::vector<float> v(capacity(n));
        checkStatus(assay_channels(a, kind, v.empty() ? nullptr : v.data(), v.size()), a);
    } else {
        float one = 0.0f;
        checkStatus(assay_channels(a, kind, &one, 1), a);
    }
}

void analyse(FuzzInput& in, assay_analyser* a) {
    std::vector<assay_coefficient> kept;  // the last calibration, as a caller keeps it
    for (int call = 0; call < 6 && !in.empty(); ++call) {
        Spectrum s;
        Elements e;
        switch (in.byte() % 5) {
            case 0: {
                const assay_spectrum* sp = spectrumOrNull(in, s);
                // Options of either flag, including values outside 0 and 1, or none.
                assay_identify_options options{};
                options.search_calibration = static_cast<std::int32_t>(in.byte() % 3) - 1;
                options.refine_resolution = static_cast<std::int32_t>(in.byte() % 3) - 1;
                if (in.flag())
                    checkStatus(assay_identify(a, sp), a);
                else
                    checkStatus(assay_identify_with(a, sp, in.flag() ? &options : nullptr), a);
                break;
            }
            case 1: {
                const assay_spectrum* sp = spectrumOrNull(in, s);
                fillElements(in, e);
                checkStatus(assay_calibrate(a, sp, e.zp, e.fp, e.mp, e.count), a);
                size_t n = 0;
                if (assay_calibration_count(a, &n) == ASSAY_OK) {
                    kept.assign(n, assay_coefficient{});
                    checkStatus(assay_calibration_coefficients(a, kept.data(), kept.size()), a);
                }
                break;
            }
            case 2: {
                const assay_spectrum* sp = spectrumOrNull(in, s);
                fillElements(in, e);
                // Coefficients as kept, or altered arbitrarily.
                std::vector<assay_coefficient> coefficients = kept;
                for (assay_coefficient& c : coefficients) {
                    if (!in.flag()) continue;
                    c.z = in.atomicNumber();
                    c.fraction = in.real(c.fraction);
                    c.coefficient = in.real(c.coefficient);
                    c.coefficient_rsd = in.real(c.coefficient_rsd);
                    c.uncertainty = in.real(c.uncertainty);
                    c.line_sum = in.real(c.line_sum);
                }
                std::vector<float> background;
                const float* bg = nullptr;
                if (s.view.counts != nullptr && in.flag()) {
                    background = in.counts(s.counts.size());
                    bg = background.data();
                }
                checkStatus(assay_quantify(a, sp, e.zp, e.mp, e.count,
                                           coefficients.empty() ? nullptr : coefficients.data(),
                                           coefficients.size(), bg),
                            a);
                break;
            }
            case 3: {
                fillElements(in, e);
                assay_simulation settings{};
                settings.channel_count = in.channelCount();
                // Beyond the simulator's limit: refused before anything is allocated.
                if (in.byte() == 0xff)
                    settings.channel_count = (std::size_t{1} << 24) + 1 + in.take<std::uint32_t>();
                settings.offset_ev = in.real(0.0);
                settings.gain_ev = in.real(10.0);
                settings.intensity_scale = in.real(0.02);
                settings.background_counts = in.real(2000.0);
                settings.seed = in.take<std::uint32_t>();
                settings.poisson_noise = in.byte() % 3 - 1;
                checkStatus(assay_simulate(a, e.zp, e.fp, e.count, in.flag() ? &settings : nullptr),
                            a);
                break;
            }
            case 4:
                queryResults(in, a);
                break;
        }
        checkText(assay_analyser_error(a));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);

    checkText(assay_analyser_error(nullptr));
    checkText(assay_instrument_error(nullptr));
    checkStatus(assay_instrument_create(nullptr));
    checkStatus(assay_instrument_set(nullptr, ASSAY_TUBE_VOLTAGE_KV, 30.0));
    assay_analyser_destroy(nullptr);
    assay_instrument_destroy(nullptr);

    assay_instrument* instrument = nullptr;
    if (assay_instrument_create(&instrument) != ASSAY_OK) fail("no instrument");
    // Any key the enumeration's range holds, including ones past its last name.
    const int sets = in.byte() % 8;
    for (int k = 0; k < sets; ++k) {
        const auto key = static_cast<assay_instrument_key>(in.byte() % 32);
        double usual = 0.0;
        if (assay_instrument_get(instrument, key, &usual) != ASSAY_OK) usual = 1.0;
        checkStatus(assay_instrument_set(instrument, key, in.real(usual)), instrument);
        checkStatus(assay_instrument_get(instrument, key, nullptr), instrument);
        checkText(assay_instrument_error(instrument));
    }

    checkStatus(assay_analyser_create(instrument, nullptr), instrument);
    if (sets == 0) {
        // The bundled instrument's analyser lives across inputs: it keeps its line
        // models, which a new analyser would build again for every input. Its
        // results of an earlier input may then be queried, as a caller may.
        static assay_analyser* usual = [] {
            assay_instrument* i = nullptr;
            assay_analyser* a = nullptr;
            if (assay_instrument_create(&i) != ASSAY_OK || assay_analyser_create(i, &a) != ASSAY_OK)
                fail("no analyser for the bundled instrument");
            assay_instrument_destroy(i);
            return a;
        }();
        analyse(in, usual);
        assay_instrument_destroy(instrument);
        return 0;
    }
    assay_analyser* analyser = nullptr;
    const assay_status created = assay_analyser_create(instrument, &analyser);
    checkStatus(created, instrument);
    checkText(assay_instrument_error(instrument));
    if ((created == ASSAY_OK) != (analyser != nullptr)) fail("analyser and status disagree");
    if (analyser != nullptr) {
        analyse(in, analyser);
        assay_analyser_destroy(analyser);
    }
    assay_instrument_destroy(instrument);
    return 0;
}
