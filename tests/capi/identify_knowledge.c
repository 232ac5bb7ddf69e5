/* A C host telling identification what it knows through libassay: excluded
 * elements are never fitted, a blank's lines become an instrument line, each
 * fitted element carries its families' ratios to the model, and every bad
 * value is refused naming it. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "assay/assay.h"
#include "check.h"

#define CHANNELS 2048
#define GAIN_EV 10.0

static float sample[CHANNELS], blank[CHANNELS];

static int simulate(assay_analyser* a, const int32_t* z, const double* fractions, size_t count,
                    double background, float* into) {
    const assay_simulation sim = {CHANNELS, 0.0, GAIN_EV, 0.02, background, 7, 1};
    return assay_simulate(a, z, fractions, count, &sim) == ASSAY_OK &&
           assay_channels(a, ASSAY_SIMULATED_COUNTS, into, CHANNELS) == ASSAY_OK;
}

/* Fitted elements (verdicts) and instrument lines of the last identification. */
static size_t verdictsOf(assay_analyser* a, assay_element_verdict* v, size_t capacity,
                         assay_instrument_line* lines, size_t* lineCount) {
    size_t count = 0, present = 0;
    CHECK(assay_identified_verdict_counts(a, &count, &present, lineCount) == ASSAY_OK &&
              count <= capacity && *lineCount <= 16,
          "counts: %s", assay_analyser_error(a));
    if (count > capacity || *lineCount > 16) return 0;
    CHECK(assay_identified_verdicts(a, v, capacity) == ASSAY_OK, "%s", assay_analyser_error(a));
    CHECK(assay_identified_instrument_lines(a, lines, 16) == ASSAY_OK, "%s",
          assay_analyser_error(a));
    return count;
}

static int fitted(const assay_element_verdict* v, size_t n, int z, int presentOnly) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (v[i].z == z && (!presentOnly || v[i].doubt == ASSAY_PRESENT)) return 1;
    return 0;
}

static void knowledgeActs(assay_analyser* a) {
    static const int32_t excluded[] = {38}; /* Sr, which the sample holds */
    const assay_spectrum s = {sample, CHANNELS, 0.0, GAIN_EV, 0.02};
    const assay_spectrum b = {blank, CHANNELS, 0.0, GAIN_EV, 0.02};
    assay_element_verdict v[120];
    assay_instrument_line lines[16];
    double ratios[3 * 120];
    size_t n, lineCount = 0, i;
    int blankLine = 0;

    CHECK(assay_analyser_set_excluded(a, excluded, 1) == ASSAY_OK, "%s", assay_analyser_error(a));
    CHECK(assay_analyser_set_blank(a, &b) == ASSAY_OK, "%s", assay_analyser_error(a));
    CHECK(assay_identify(a, &s) == ASSAY_OK, "%s", assay_analyser_error(a));
    n = verdictsOf(a, v, 120, lines, &lineCount);
    CHECK(!fitted(v, n, 38, 0), "excluded Sr was fitted");
    CHECK(fitted(v, n, 26, 1) && fitted(v, n, 82, 1), "Fe or Pb not present");
    CHECK(!fitted(v, n, 29, 1), "the blank's Cu is reported present");
    for (i = 0; i < lineCount; ++i) blankLine |= lines[i].kind == ASSAY_LINE_BLANK;
    CHECK(blankLine, "no blank line among %zu instrument lines", lineCount);

    CHECK(assay_identified_family_ratios(a, ratios, 3 * n) == ASSAY_OK, "%s",
          assay_analyser_error(a));
    for (i = 0; i < n; ++i) {
        /* Simulated with the model: Fe's K and Pb's L families where the model puts them. */
        if (v[i].z == 26)
            CHECK(fabs(ratios[3 * i] - 1.0) < 0.2, "Fe K ratio %g", ratios[3 * i]);
        if (v[i].z == 82)
            CHECK(fabs(ratios[3 * i + 1] - 1.0) < 0.3 && ratios[3 * i] == 0.0,
                  "Pb K %g, L %g", ratios[3 * i], ratios[3 * i + 1]);
    }

    /* Cleared, they act no more: Sr is back and Cu is the sample's again. */
    CHECK(assay_analyser_set_excluded(a, NULL, 0) == ASSAY_OK &&
              assay_analyser_set_blank(a, NULL) == ASSAY_OK && assay_identify(a, &s) == ASSAY_OK,
          "%s", assay_analyser_error(a));
    n = verdictsOf(a, v, 120, lines, &lineCount);
    CHECK(fitted(v, n, 38, 1) && fitted(v, n, 29, 1), "Sr or Cu not present once cleared");
}

static void refusals(assay_analyser* a) {
    static const int32_t zero[] = {0}, tooHeavy[] = {104}, iron[] = {26};
    const assay_spectrum unscaled = {blank, CHANNELS, 0.0, GAIN_EV, 0.0};
    const assay_spectrum nullCounts = {NULL, CHANNELS, 0.0, GAIN_EV, 0.02};
    double ratios[3];
    const struct {
        const char* name;
        int which; /* 0 expected, 1 excluded, 2 bound, 3 blank, 4 ratios */
        const int32_t* z;
        size_t count;
        double bound;
        const assay_spectrum* blank;
        const char* named;
    } cases[] = {
        {"expected Z 0", 0, zero, 1, 0, NULL, "expected element 0 is Z 0"},
        {"excluded Z 104", 1, tooHeavy, 1, 0, NULL, "excluded element 0 is Z 104"},
        {"null list", 0, NULL, 2, 0, NULL, "z is null while count is 2"},
        {"both lists", 1, iron, 1, 0, NULL, "Z 26 would be both expected and excluded"},
        {"bound 1", 2, NULL, 0, 1.0, NULL, "family ratio bound is 1"},
        {"bound NaN", 2, NULL, 0, NAN, NULL, "family ratio bound is nan"},
        {"unscaled blank", 3, NULL, 0, 0, &unscaled, "blank: intensity_scale is 0"},
        {"blank without counts", 3, NULL, 0, 0, &nullCounts, "blank: spectrum counts are null"},
        {"ratios too few", 4, NULL, 0, 0, NULL, "capacity 1 is less than"},
    };
    size_t i;
    CHECK(assay_analyser_set_expected(a, iron, 1) == ASSAY_OK, "%s", assay_analyser_error(a));
    CHECK(assay_identify(a, &(assay_spectrum){sample, CHANNELS, 0.0, GAIN_EV, 0.02}) == ASSAY_OK,
          "%s", assay_analyser_error(a));
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        assay_status s = ASSAY_OK;
        switch (cases[i].which) {
            case 0: s = assay_analyser_set_expected(a, cases[i].z, cases[i].count); break;
            case 1: s = assay_analyser_set_excluded(a, cases[i].z, cases[i].count); break;
            case 2: s = assay_analyser_set_family_ratio_bound(a, cases[i].bound); break;
            case 3: s = assay_analyser_set_blank(a, cases[i].blank); break;
            default: s = assay_identified_family_ratios(a, ratios, 1); break;
        }
        CHECK(s == ASSAY_INVALID_ARGUMENT, "%s: %s", cases[i].name, assay_status_name(s));
        CHECK(strstr(assay_analyser_error(a), cases[i].named) != NULL,
              "%s: message '%s' does not name '%s'", cases[i].name, assay_analyser_error(a),
              cases[i].named);
    }
    CHECK(assay_analyser_set_expected(NULL, iron, 1) == ASSAY_INVALID_ARGUMENT &&
              assay_analyser_set_blank(NULL, NULL) == ASSAY_INVALID_ARGUMENT &&
              assay_analyser_set_family_ratio_bound(NULL, 2.0) == ASSAY_INVALID_ARGUMENT &&
              assay_identified_family_ratios(NULL, ratios, 3) == ASSAY_INVALID_ARGUMENT,
          "a null analyser is accepted");
}

int main(void) {
    /* A sample on a Cu holder whose Cu also shows in the blank (the empty holder). */
    static const int32_t sampleZ[] = {20, 26, 29, 38, 82}, holderZ[] = {29};
    static const double sampleFractions[] = {0.3, 0.35, 0.05, 0.1, 0.2}, holderFractions[] = {1.0};
    assay_instrument* instrument = NULL;
    assay_analyser* a = NULL;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_instrument_set(instrument, ASSAY_DETECTOR_FWHM_MNKA_EV, 140.0) != ASSAY_OK ||
        assay_analyser_create(instrument, &a) != ASSAY_OK) {
        fprintf(stderr, "no analyser: %s\n", assay_instrument_error(instrument));
        return 1;
    }
    if (!simulate(a, sampleZ, sampleFractions, 5, 2000.0, sample) ||
        !simulate(a, holderZ, holderFractions, 1, 2000.0, blank)) {
        fprintf(stderr, "no simulation: %s\n", assay_analyser_error(a));
        return 1;
    }
    /* The holder's Cu is as strong in the blank as in the sample's spectrum. */
    {
        size_t i;
        for (i = 0; i < CHANNELS; ++i) blank[i] *= 0.05f;
    }
    knowledgeActs(a);
    refusals(a);
    assay_analyser_destroy(a);
    assay_instrument_destroy(instrument);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
