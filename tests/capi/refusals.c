/* A C host of libassay's refusals: each query called in each way it can fail,
 * on an analyser with no results and on one with every kind, returns its
 * status and leaves an error text naming the argument, the value or the
 * analysis that has not run; the next successful call empties the text.
 * (The refined calibration's queries have their own host test.) */
#include <stdio.h>
#include <string.h>

#include "assay/assay.h"
#include "check.h"

#define CHANNELS 2048
#define GAIN_EV 20.0 /* the Ag tube's scatter at 22 keV lies in the range */

typedef enum Query {
    INSTRUMENT_SET,
    INSTRUMENT_GET,
    ANALYSER_CREATE,
    COUNTS,
    PEAKS,
    ELEMENTS,
    VERDICT_COUNTS,
    VERDICTS,
    INSTRUMENT_LINES,
    CHI_SQUARE,
    COEFFICIENT_COUNT,
    COEFFICIENTS,
    QUANTITY_COUNT,
    QUANTITIES,
    FIT_COUNT,
    FIT_AMOUNTS,
    CHANNEL_COUNT,
    CHANNELS_OF,
    FILE_INFO,
    FILE_COUNTS,
    FILE_TEXT
} Query;

typedef enum Way {
    NO_RESULT,   /* on the analyser (or file) without results */
    NULL_OUTPUT, /* output pointer `arg` (from 1) is null; a buffer is given its full size */
    ONE_SHORT,   /* a buffer one entry (or character) too small */
    BAD_ENUM     /* the enumeration argument is `arg` */
} Way;

typedef struct Case {
    Query query;
    Way way;
    int arg;
    assay_status status;
    const char* named; /* words the error text must hold */
} Case;

static const Case kCases[] = {
    {INSTRUMENT_SET, BAD_ENUM, -1, ASSAY_INVALID_ARGUMENT, "instrument key -1"},
    {INSTRUMENT_GET, BAD_ENUM, 99, ASSAY_INVALID_ARGUMENT, "instrument key 99"},
    {INSTRUMENT_GET, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "value is null"},
    {ANALYSER_CREATE, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "analyser is null"},

    {COUNTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {COUNTS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "peak_count is null"},
    {COUNTS, NULL_OUTPUT, 2, ASSAY_INVALID_ARGUMENT, "element_count is null"},
    {PEAKS, NO_RESULT, 0, ASSAY_NO_RESULT, "call assay_identify"},
    {PEAKS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "peaks is null while there are"},
    {PEAKS, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "peaks"},
    {ELEMENTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {ELEMENTS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "elements is null while there are"},
    {ELEMENTS, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "elements"},
    {VERDICT_COUNTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {VERDICT_COUNTS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "element_count is null"},
    {VERDICT_COUNTS, NULL_OUTPUT, 2, ASSAY_INVALID_ARGUMENT, "present_count is null"},
    {VERDICT_COUNTS, NULL_OUTPUT, 3, ASSAY_INVALID_ARGUMENT, "instrument_line_count is null"},
    {VERDICTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {VERDICTS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "verdicts is null while there are"},
    {VERDICTS, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "fitted elements"},
    {INSTRUMENT_LINES, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {INSTRUMENT_LINES, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "lines is null while there are"},
    {INSTRUMENT_LINES, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "instrument lines"},
    {CHI_SQUARE, NO_RESULT, 0, ASSAY_NO_RESULT, "no identification"},
    {CHI_SQUARE, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "reduced_chi_square is null"},

    {COEFFICIENT_COUNT, NO_RESULT, 0, ASSAY_NO_RESULT, "call assay_calibrate"},
    {COEFFICIENT_COUNT, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "count is null"},
    {COEFFICIENTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no calibration"},
    {COEFFICIENTS, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "coefficients is null while there are"},
    {COEFFICIENTS, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "coefficients"},
    {QUANTITY_COUNT, NO_RESULT, 0, ASSAY_NO_RESULT, "call assay_quantify"},
    {QUANTITY_COUNT, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "count is null"},
    {QUANTITIES, NO_RESULT, 0, ASSAY_NO_RESULT, "no quantification"},
    {QUANTITIES, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "quantities is null while there are"},
    {QUANTITIES, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "analytes"},
    {FIT_COUNT, NO_RESULT, 0, ASSAY_NO_RESULT, "call assay_fit"},
    {FIT_COUNT, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "count is null"},
    {FIT_AMOUNTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no fit"},
    {FIT_AMOUNTS, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "fitted elements"},

    {CHANNEL_COUNT, NO_RESULT, ASSAY_QUANTIFY_FITTED, ASSAY_NO_RESULT,
     "no ASSAY_QUANTIFY_FITTED channels: call assay_quantify"},
    {CHANNEL_COUNT, BAD_ENUM, 42, ASSAY_INVALID_ARGUMENT, "channel result 42"},
    {CHANNEL_COUNT, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "count is null"},
    {CHANNELS_OF, NO_RESULT, ASSAY_FIT_BACKGROUND, ASSAY_NO_RESULT,
     "no ASSAY_FIT_BACKGROUND channels: call assay_fit"},
    {CHANNELS_OF, BAD_ENUM, -3, ASSAY_INVALID_ARGUMENT, "channel result -3"},
    {CHANNELS_OF, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "values is null while there are"},
    {CHANNELS_OF, ONE_SHORT, 0, ASSAY_INVALID_ARGUMENT, "channels"},

    {FILE_INFO, NO_RESULT, 0, ASSAY_NO_RESULT, "call assay_spectrum_file_read"},
    {FILE_INFO, NULL_OUTPUT, 1, ASSAY_INVALID_ARGUMENT, "info is null"},
    {FILE_COUNTS, NO_RESULT, 0, ASSAY_NO_RESULT, "no spectrum file"},
    {FILE_TEXT, NO_RESULT, 0, ASSAY_NO_RESULT, "no spectrum file"},
};

/* Every output a query may write; a refused query must write none of it. */
static union {
    size_t sizes[3];
    double value;
    assay_analyser* analyser;
    assay_peak peaks[256];
    assay_element_amount elements[256];
    assay_element_verdict verdicts[256];
    assay_instrument_line lines[256];
    assay_coefficient coefficients[256];
    assay_quantity quantities[256];
    assay_spectrum_file_info info;
    double amounts[256];
    float channels[CHANNELS];
    char text[256];
} out;

#define NOT_COPIED ((size_t)-1)

typedef struct Handles {
    assay_instrument* instrument;
    const assay_analyser* fresh;
    const assay_analyser* analysed;
    assay_spectrum_file* file;
} Handles;

/* The call of a case: `p` its output pointers, `capacity` its buffer's size. */
static assay_status call(const Case* c, const Handles* h, void* const p[3], size_t capacity) {
    const assay_analyser* a = c->way == NO_RESULT ? h->fresh : h->analysed;
    const int e = c->way == NO_RESULT || c->way == BAD_ENUM ? c->arg : ASSAY_IDENTIFY_BACKGROUND;
    switch (c->query) {
        case INSTRUMENT_SET:
            return assay_instrument_set(h->instrument, (assay_instrument_key)e, 1.0);
        case INSTRUMENT_GET:
            return assay_instrument_get(h->instrument, (assay_instrument_key)e, p[0]);
        case ANALYSER_CREATE:
            return assay_analyser_create(h->instrument, p[0]);
        case COUNTS:
            return assay_identified_counts(a, p[0], p[1]);
        case PEAKS:
            return assay_identified_peaks(a, p[0], capacity);
        case ELEMENTS:
            return assay_identified_elements(a, p[0], capacity);
        case VERDICT_COUNTS:
            return assay_identified_verdict_counts(a, p[0], p[1], p[2]);
        case VERDICTS:
            return assay_identified_verdicts(a, p[0], capacity);
        case INSTRUMENT_LINES:
            return assay_identified_instrument_lines(a, p[0], capacity);
        case CHI_SQUARE:
            return assay_identified_reduced_chi_square(a, p[0]);
        case COEFFICIENT_COUNT:
            return assay_calibration_count(a, p[0]);
        case COEFFICIENTS:
            return assay_calibration_coefficients(a, p[0], capacity);
        case QUANTITY_COUNT:
            return assay_quantity_count(a, p[0]);
        case QUANTITIES:
            return assay_quantities(a, p[0], capacity);
        case FIT_COUNT:
            return assay_fit_count(a, p[0]);
        case FIT_AMOUNTS:
            return assay_fit_amounts(a, p[0], NULL, capacity, NULL);
        case CHANNEL_COUNT:
            return assay_channel_count(a, (assay_channel_result)e, p[0]);
        case CHANNELS_OF:
            return assay_channels(a, (assay_channel_result)e, p[0], capacity);
        case FILE_INFO:
            return assay_spectrum_file_info_of(h->file, p[0]);
        case FILE_COUNTS:
            return assay_spectrum_file_counts(h->file, p[0], capacity);
        case FILE_TEXT:
            return assay_spectrum_file_text(h->file, ASSAY_FILE_TITLE, p[0], capacity, NULL);
    }
    return ASSAY_INTERNAL_ERROR;
}

/* The error text of the handle a case's call used, read after the call. */
static const char* errorOf(const Case* c, const Handles* h) {
    switch (c->query) {
        case INSTRUMENT_SET:
        case INSTRUMENT_GET:
        case ANALYSER_CREATE:
            return assay_instrument_error(h->instrument);
        case FILE_INFO:
        case FILE_COUNTS:
        case FILE_TEXT:
            return assay_spectrum_file_error(h->file);
        default:
            return assay_analyser_error(c->way == NO_RESULT ? h->fresh : h->analysed);
    }
}

/* The entries the analysed analyser's result of a copying query holds;
 * NOT_COPIED for the other queries. */
static size_t entries(Query q, const assay_analyser* a) {
    size_t n[3] = {0, 0, 0};
    switch (q) {
        case PEAKS:
        case ELEMENTS:
            assay_identified_counts(a, &n[0], &n[1]);
            return q == PEAKS ? n[0] : n[1];
        case VERDICTS:
        case INSTRUMENT_LINES:
            assay_identified_verdict_counts(a, &n[0], &n[1], &n[2]);
            return q == VERDICTS ? n[0] : n[2];
        case COEFFICIENTS:
            assay_calibration_count(a, &n[0]);
            return n[0];
        case QUANTITIES:
            assay_quantity_count(a, &n[0]);
            return n[0];
        case FIT_AMOUNTS:
            assay_fit_count(a, &n[0]);
            return n[0];
        case CHANNELS_OF:
            assay_channel_count(a, ASSAY_IDENTIFY_BACKGROUND, &n[0]);
            return n[0];
        default:
            return NOT_COPIED;
    }
}

static void refusals(const Handles* h) {
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case* c = &kCases[i];
        const size_t n = entries(c->query, h->analysed);
        const size_t capacity = c->way == ONE_SHORT ? n - 1 : c->way == NULL_OUTPUT ? n : 256;
        void* p[3] = {&out, &out.sizes[1], &out.sizes[2]};
        const char* error = NULL;
        assay_status s;
        char expected[96];
        if (c->way == NULL_OUTPUT) p[c->arg - 1] = NULL;
        /* An empty result may go to a null buffer or one of no capacity. */
        if (c->way == ONE_SHORT || (c->way == NULL_OUTPUT && n != NOT_COPIED))
            CHECK(n > 0 && n != NOT_COPIED, "case %zu: no entries to copy, nothing to refuse", i);
        memset(&out, 0x5a, sizeof out);
        s = call(c, h, p, capacity);
        error = errorOf(c, h);
        CHECK(s == c->status, "case %zu: %s, not %s (%s)", i, assay_status_name(s),
              assay_status_name(c->status), error);
        CHECK(strstr(error, c->named) != NULL, "case %zu: error '%s' does not name '%s'", i, error,
              c->named);
        snprintf(expected, sizeof expected, "capacity %zu is less than the %zu ", capacity, n);
        if (c->way == ONE_SHORT)
            CHECK(strstr(error, expected) != NULL, "case %zu: error '%s' lacks '%s'", i, error,
                  expected);
        CHECK(((const unsigned char*)&out)[0] == 0x5a, "case %zu: a refused call wrote", i);
    }
}

/* A simulated spectrum identified, calibrated on, quantified and fitted: every result kept. */
static int analyse(assay_analyser* a) {
    static const int32_t z[] = {20, 26, 30, 38, 82}; /* Ca Fe Zn Sr Pb */
    static const double fractions[] = {0.3, 0.3, 0.2, 0.1, 0.1};
    static float counts[CHANNELS];
    const assay_simulation sim = {CHANNELS, 0.0, GAIN_EV, 0.02, 2000.0, 5, 1};
    const assay_spectrum s = {counts, CHANNELS, 0.0, GAIN_EV, 0.02};
    assay_coefficient kept[5];
    return assay_simulate(a, z, fractions, 5, &sim) == ASSAY_OK &&
           assay_channels(a, ASSAY_SIMULATED_COUNTS, counts, CHANNELS) == ASSAY_OK &&
           assay_identify(a, &s) == ASSAY_OK &&
           assay_calibrate(a, &s, z, fractions, NULL, 5) == ASSAY_OK &&
           assay_calibration_coefficients(a, kept, 5) == ASSAY_OK &&
           assay_quantify(a, &s, z, NULL, 5, kept, 5, NULL) == ASSAY_OK &&
           assay_fit(a, &s, z, 5, ASSAY_BACKGROUND_ESTIMATED, NULL) == ASSAY_OK;
}

/* Every key names itself, distinctly, and its bundled value is what a new
 * instrument holds; coded keys list their names; a bad key or index is refused. */
static void keyInfo(const assay_instrument* fresh) {
    const char* seen[ASSAY_INSTRUMENT_KEY_COUNT];
    for (int k = 0; k < ASSAY_INSTRUMENT_KEY_COUNT; ++k) {
        const char *keyword = NULL, *profile = NULL, *unit = NULL;
        double bundled = -99.0, held = -98.0;
        CHECK(assay_instrument_key_info((assay_instrument_key)k, &keyword, &profile, &unit,
                                        &bundled) == ASSAY_OK &&
                  keyword != NULL && keyword[0] != '\0' && profile != NULL && unit != NULL,
              "key %d has no keyword", k);
        if (keyword == NULL) continue;
        for (int j = 0; j < k; ++j)
            CHECK(strcmp(seen[j], keyword) != 0, "keys %d and %d are both %s", j, k, keyword);
        seen[k] = keyword;
        assay_instrument_get(fresh, (assay_instrument_key)k, &held);
        CHECK(bundled == held, "%s: bundled %g, a new instrument holds %g", keyword, bundled, held);
    }
    const char* name = NULL;
    int32_t code = -1;
    CHECK(assay_instrument_key_name(ASSAY_PATH_GAS, 0, &name, &code) == ASSAY_OK &&
              strcmp(name, "vacuum") == 0 && code == ASSAY_GAS_VACUUM,
          "the first path gas is %s (%d)", name ? name : "null", code);
    CHECK(assay_instrument_key_name(ASSAY_PATH_GAS, 99, &name, &code) == ASSAY_NO_RESULT,
          "a 100th path gas");
    CHECK(assay_instrument_key_name(ASSAY_TUBE_VOLTAGE_KV, 0, &name, &code) == ASSAY_NO_RESULT,
          "the voltage has no names");
    CHECK(assay_instrument_key_info((assay_instrument_key)ASSAY_INSTRUMENT_KEY_COUNT, NULL, NULL,
                                    NULL, NULL) == ASSAY_INVALID_ARGUMENT,
          "a key past the last");
}

/* An element's lines: sized by a query, written up to the capacity, bad input named. */
static void elementLines(assay_analyser* a) {
    assay_line lines[2];
    size_t n = 0, again = 0;
    CHECK(assay_element_lines(a, 26, NULL, 0, &n) == ASSAY_OK && n > 2, "Fe has %zu lines", n);
    memset(lines, 0x5a, sizeof lines);
    CHECK(assay_element_lines(a, 26, lines, 1, &again) == ASSAY_OK && again == n &&
              strcmp(lines[0].name, "K-L3") == 0 && lines[0].family == 'K' &&
              lines[0].relative == 1.0 && ((const unsigned char*)&lines[1])[0] == 0x5a,
          "Fe's strongest line is %.8s, and only one was asked for", lines[0].name);
    CHECK(assay_element_lines(a, 26, lines, 2, NULL) == ASSAY_INVALID_ARGUMENT &&
              strstr(assay_analyser_error(a), "count is null") != NULL,
          "a null count: %s", assay_analyser_error(a));
    CHECK(assay_element_lines(a, 0, NULL, 0, &n) == ASSAY_INVALID_ARGUMENT &&
              strstr(assay_analyser_error(a), "atomic number 0") != NULL,
          "element 0: %s", assay_analyser_error(a));
    CHECK(assay_element_lines(a, 26, NULL, 3, &n) == ASSAY_INVALID_ARGUMENT,
          "a null buffer with a capacity");
}

int main(void) {
    assay_instrument* instrument = NULL;
    assay_analyser *fresh = NULL, *analysed = NULL;
    assay_spectrum_file* file = NULL;
    Handles h;
    size_t n = 0;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_analyser_create(instrument, &fresh) != ASSAY_OK ||
        assay_analyser_create(instrument, &analysed) != ASSAY_OK ||
        assay_spectrum_file_create(&file) != ASSAY_OK) {
        fprintf(stderr, "no handles: %s\n", assay_instrument_error(instrument));
        return 1;
    }
    if (!analyse(analysed)) {
        fprintf(stderr, "no analysis: %s\n", assay_analyser_error(analysed));
        return 1;
    }
    h.instrument = instrument;
    h.fresh = fresh;
    h.analysed = analysed;
    h.file = file;
    refusals(&h);
    keyInfo(instrument);
    elementLines(fresh);
    /* A refusal's text lasts until the next call, which empties it when it succeeds. */
    CHECK(assay_identified_counts(analysed, NULL, &n) == ASSAY_INVALID_ARGUMENT &&
              assay_identified_counts(analysed, &n, &n) == ASSAY_OK &&
              assay_analyser_error(analysed)[0] == '\0',
          "a successful query keeps the error '%s'", assay_analyser_error(analysed));
    CHECK(assay_identified_peaks(NULL, NULL, 0) == ASSAY_INVALID_ARGUMENT &&
              strstr(assay_analyser_error(NULL), "analyser is null") != NULL,
          "a null analyser: '%s'", assay_analyser_error(NULL));
    assay_spectrum_file_destroy(file);
    assay_analyser_destroy(analysed);
    assay_analyser_destroy(fresh);
    assay_instrument_destroy(instrument);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
