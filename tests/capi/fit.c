/* A C host of libassay's fit of a fixed element set: its argument checks,
 * result sizes, and that cached responses fit (and quantify) as freshly
 * drawn ones do. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "assay/assay.h"
#include "check.h"

#define CHANNELS 2048
#define ELEMENTS 3

static const int32_t kZ[ELEMENTS] = {24, 26, 28}; /* Cr Fe Ni */
static const double kFractions[ELEMENTS] = {0.18, 0.70, 0.12};

static float counts[CHANNELS], background[CHANNELS], scaled[CHANNELS];

static assay_spectrum spectrumOf(const float* c) {
    assay_spectrum s = {c, CHANNELS, 0.0, 20.0, 0.02};
    return s;
}

typedef struct Fit {
    assay_status status;
    double amounts[ELEMENTS];
    double sd[ELEMENTS];
    double chi;
} Fit;

static Fit fitOf(assay_analyser* a, const float* c, const int32_t* z, size_t n,
                 assay_background_method method, const float* bg) {
    Fit f;
    memset(&f, 0, sizeof f);
    assay_spectrum s = spectrumOf(c);
    f.status = assay_fit(a, &s, z, n, method, bg);
    if (f.status == ASSAY_OK) f.status = assay_fit_amounts(a, f.amounts, f.sd, ELEMENTS, &f.chi);
    return f;
}

static int within(double a, double b, double tolerance) {
    return fabs(a - b) <= tolerance * fabs(b);
}

/* Every bad argument is refused with ASSAY_INVALID_ARGUMENT and a message naming it. */
static void badArguments(assay_analyser* a) {
    const int32_t twice[2] = {26, 26};
    const int32_t outside[2] = {26, 104};
    static int32_t many[104];
    float nan[CHANNELS];
    const assay_spectrum good = spectrumOf(counts);
    assay_spectrum noGain = good;
    size_t i;
    noGain.gain_ev = 0.0;
    for (i = 0; i < 104; ++i) many[i] = (int32_t)(i % 103) + 1;
    memcpy(nan, background, sizeof nan);
    nan[7] = NAN;
    struct {
        const char* name;
        const assay_spectrum* spectrum;
        const int32_t* z;
        size_t count;
        int method;
        const float* background;
        const char* named; /* a word the message must hold */
    } cases[] = {
        {"null spectrum", NULL, kZ, 3, ASSAY_BACKGROUND_GIVEN, background, "spectrum"},
        {"zero gain", &noGain, kZ, 3, ASSAY_BACKGROUND_GIVEN, background, "gain"},
        {"null z", &good, NULL, 3, ASSAY_BACKGROUND_GIVEN, background, "z"},
        {"no elements", &good, kZ, 0, ASSAY_BACKGROUND_GIVEN, background, "no elements"},
        {"104 elements", &good, many, 104, ASSAY_BACKGROUND_GIVEN, background, "104"},
        {"element twice", &good, twice, 2, ASSAY_BACKGROUND_GIVEN, background, "Fe"},
        {"Z 104", &good, outside, 2, ASSAY_BACKGROUND_GIVEN, background, "104"},
        {"given without background", &good, kZ, 3, ASSAY_BACKGROUND_GIVEN, NULL, "null"},
        {"estimated with background", &good, kZ, 3, ASSAY_BACKGROUND_ESTIMATED, background,
         "ESTIMATED"},
        {"unknown method", &good, kZ, 3, 7, NULL, "7"},
        {"NaN background", &good, kZ, 3, ASSAY_BACKGROUND_GIVEN, nan, "channel 7"},
    };
    size_t count = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const assay_status s = assay_fit(a, cases[i].spectrum, cases[i].z, cases[i].count,
                                         (assay_background_method)cases[i].method,
                                         cases[i].background);
        CHECK(s == ASSAY_INVALID_ARGUMENT, "%s: status %s", cases[i].name, assay_status_name(s));
        CHECK(strstr(assay_analyser_error(a), cases[i].named) != NULL,
              "%s: message '%s' does not name '%s'", cases[i].name, assay_analyser_error(a),
              cases[i].named);
        CHECK(assay_fit_count(a, &count) == ASSAY_NO_RESULT, "%s: a result is kept",
              cases[i].name);
    }
    CHECK(assay_fit(NULL, &good, kZ, 3, ASSAY_BACKGROUND_GIVEN, background) ==
              ASSAY_INVALID_ARGUMENT,
          "null analyser");
}

static void results(assay_analyser* a) {
    double amounts[ELEMENTS];
    size_t n = 0, channels = 0;
    Fit f = fitOf(a, counts, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    CHECK(f.status == ASSAY_OK, "fit: %s", assay_analyser_error(a));
    CHECK(assay_fit_count(a, &n) == ASSAY_OK && n == ELEMENTS, "count %zu", n);
    CHECK(assay_fit_amounts(a, amounts, NULL, ELEMENTS - 1, NULL) == ASSAY_INVALID_ARGUMENT,
          "a buffer too small is refused");
    CHECK(assay_channel_count(a, ASSAY_FIT_FITTED, &channels) == ASSAY_OK &&
              channels == CHANNELS,
          "fitted channels %zu", channels);
    for (n = 0; n < ELEMENTS; ++n)
        CHECK(f.amounts[n] > 0.0 && f.sd[n] > 0.0 && f.sd[n] < 0.1 * f.amounts[n],
              "element %d: amount %g +- %g", kZ[n], f.amounts[n], f.sd[n]);
    CHECK(f.chi > 0.0 && isfinite(f.chi), "reduced chi-square %g", f.chi);
}

/* The fit is linear in the lines: background plus twice the fitted lines fits
 * twice the amounts, whatever the weights. */
static void linearInTheLines(assay_analyser* a) {
    float fitted[CHANNELS];
    size_t k;
    Fit once = fitOf(a, counts, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background), twice;
    assay_channels(a, ASSAY_FIT_FITTED, fitted, CHANNELS);
    for (k = 0; k < CHANNELS; ++k) scaled[k] = background[k] + 2.0f * (fitted[k] - background[k]);
    twice = fitOf(a, scaled, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    for (k = 0; k < ELEMENTS; ++k)
        CHECK(within(twice.amounts[k], 2.0 * once.amounts[k], 1e-4), "element %d: %g then %g",
              kZ[k], once.amounts[k], twice.amounts[k]);
}

/* Responses kept from other element sets and other spectra change no result. */
static void cachedAsFresh(assay_instrument* instrument) {
    const int32_t reordered[ELEMENTS] = {28, 24, 26};
    assay_analyser *fresh = NULL, *used = NULL;
    Fit first, again, other;
    assay_analyser_create(instrument, &fresh);
    assay_analyser_create(instrument, &used);
    first = fitOf(fresh, scaled, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    fitOf(used, counts, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    other = fitOf(used, scaled, reordered, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    again = fitOf(used, scaled, kZ, ELEMENTS, ASSAY_BACKGROUND_GIVEN, background);
    CHECK(first.status == ASSAY_OK && again.status == ASSAY_OK, "fits failed");
    CHECK(memcmp(first.amounts, again.amounts, sizeof first.amounts) == 0 &&
              memcmp(first.sd, again.sd, sizeof first.sd) == 0 && first.chi == again.chi,
          "a kept response changed the fit");
    CHECK(other.amounts[0] == first.amounts[2] && other.amounts[1] == first.amounts[0],
          "the order of the elements changed their amounts");
    assay_analyser_destroy(fresh);
    assay_analyser_destroy(used);
}

/* Quantification keeps its line shapes from spectrum to spectrum too: a
 * quantification after another equals one by a new analyser. */
static void quantifiedAsFresh(assay_instrument* instrument) {
    assay_analyser *fresh = NULL, *used = NULL;
    assay_quantity first[ELEMENTS], again[ELEMENTS];
    const assay_spectrum a = spectrumOf(counts), b = spectrumOf(scaled);
    size_t k;
    assay_analyser_create(instrument, &fresh);
    assay_analyser_create(instrument, &used);
    CHECK(assay_quantify(fresh, &b, kZ, NULL, ELEMENTS, NULL, 0, background) == ASSAY_OK,
          "quantify: %s", assay_analyser_error(fresh));
    assay_quantities(fresh, first, ELEMENTS);
    assay_quantify(used, &a, kZ, NULL, ELEMENTS, NULL, 0, background);
    assay_quantify(used, &b, kZ, NULL, ELEMENTS, NULL, 0, background);
    assay_quantities(used, again, ELEMENTS);
    for (k = 0; k < ELEMENTS; ++k)
        CHECK(first[k].fraction == again[k].fraction && first[k].amount == again[k].amount,
              "element %d: %g after another spectrum, %g fresh", kZ[k], again[k].fraction,
              first[k].fraction);
    assay_analyser_destroy(fresh);
    assay_analyser_destroy(used);
}

/* With the background identification estimates, the fit finds the amounts
 * identification reports for the same elements. */
static void agreesWithIdentification(assay_analyser* a) {
    assay_element_amount found[64];
    size_t peaks = 0, elements = 0, i, k;
    const assay_spectrum s = spectrumOf(counts);
    Fit f = fitOf(a, counts, kZ, ELEMENTS, ASSAY_BACKGROUND_ESTIMATED, NULL);
    CHECK(f.status == ASSAY_OK, "estimated fit: %s", assay_analyser_error(a));
    assay_identify(a, &s);
    assay_identified_counts(a, &peaks, &elements);
    CHECK(elements <= 64, "%zu elements", elements);
    assay_identified_elements(a, found, 64);
    for (k = 0; k < ELEMENTS; ++k) {
        int seen = 0;
        for (i = 0; i < elements; ++i) {
            if (found[i].z != kZ[k]) continue;
            seen = 1;
            CHECK(within(f.amounts[k], found[i].amount, 0.05), "element %d: fit %g, identify %g",
                  kZ[k], f.amounts[k], found[i].amount);
        }
        CHECK(seen, "element %d not identified", kZ[k]);
    }
}

int main(void) {
    assay_instrument* instrument = NULL;
    assay_analyser* a = NULL;
    const assay_simulation sim = {CHANNELS, 0.0, 20.0, 0.02, 2000.0, 5, 1};
    size_t n = 0;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_analyser_create(instrument, &a) != ASSAY_OK) {
        fprintf(stderr, "no analyser: %s\n", assay_instrument_error(instrument));
        return 1;
    }
    CHECK(assay_fit_count(a, &n) == ASSAY_NO_RESULT, "a result before any fit");
    assay_simulate(a, kZ, kFractions, ELEMENTS, &sim);
    assay_channels(a, ASSAY_SIMULATED_COUNTS, counts, CHANNELS);
    {
        const assay_spectrum s = spectrumOf(counts);
        assay_identify(a, &s);
        assay_channels(a, ASSAY_IDENTIFY_BACKGROUND, background, CHANNELS);
    }
    badArguments(a);
    results(a);
    linearInTheLines(a);
    cachedAsFresh(instrument);
    quantifiedAsFresh(instrument);
    agreesWithIdentification(a);
    assay_analyser_destroy(a);
    assay_instrument_destroy(instrument);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
