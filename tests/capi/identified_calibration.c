/* A C host of identification's energy-calibration refinement through libassay:
 * a simulated spectrum (whose true calibration is known) handed over with its
 * calibration put off comes back near the truth with a warning, or keeps the
 * given one with the reason; bad arguments are refused naming the value. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "assay/assay.h"
#include "check.h"

#define CHANNELS 2048
#define GAIN_EV 10.0 /* the simulation's; its offset is 0 */

static const int32_t kZ[] = {20, 26, 30, 38, 82}; /* Ca Fe Zn Sr Pb: lines from 3.7 to 14 keV */
static const double kFractions[] = {0.3, 0.3, 0.2, 0.1, 0.1};

static float counts[CHANNELS];

static assay_spectrum spectrumOf(double shiftEv, double gainScale) {
    assay_spectrum s = {counts, CHANNELS, shiftEv, GAIN_EV * gainScale, 0.02};
    return s;
}

/* The text's length, then the text, through the size query. */
static const char* textOf(const assay_analyser* a, assay_calibration_text which) {
    static char text[2][512];
    size_t length = 0;
    char* to = text[which == ASSAY_CALIBRATION_WARNING];
    to[0] = '\0';
    CHECK(assay_identified_calibration_text(a, which, NULL, 0, &length) == ASSAY_OK &&
              length < sizeof text[0],
          "text %d: length %zu", (int)which, length);
    if (length < sizeof text[0])
        CHECK(assay_identified_calibration_text(a, which, to, length + 1, NULL) == ASSAY_OK &&
                  strlen(to) == length,
              "text %d: '%s' is not %zu long", (int)which, to, length);
    return to;
}

/* Largest distance of a calibration from the simulation's over the channels, in channels. */
static double channelsFromTruth(const assay_calibration_refinement* c) {
    const double last = CHANNELS - 1;
    return fmax(fabs(c->offset_ev), fabs(c->offset_ev + c->gain_ev * last - GAIN_EV * last)) /
           GAIN_EV;
}

static void refinements(assay_analyser* a) {
    static const assay_identify_options plain = {0, 0}, search = {1, 0}, both = {1, 1};
    static const struct {
        const char* name;
        double shiftEv, gainScale;
        const assay_identify_options* options;
        int refined;         /* 0: the given calibration kept, with a note */
        const char* warning; /* words the warning holds; NULL: no warning */
        int resolution;      /* a refined FWHM at Mn K-alpha is reported */
    } cases[] = {
        {"as simulated", 0.0, 1.0, &plain, 1, NULL, 0},
        {"60 eV off, no search", 60.0, 1.0, &plain, 0, "calibration may be wrong", 0},
        {"60 eV off, defaults", 60.0, 1.0, NULL, 0, "calibration may be wrong", 0},
        {"60 eV off, searched", 60.0, 1.0, &search, 1, "channels from the file's", 0},
        {"45 eV low, searched", -45.0, 1.0, &search, 1, "channels from the file's", 0},
        {"gain 1 % high, searched", 0.0, 1.01, &both, 1, "channels from the file's", 1},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const assay_spectrum s = spectrumOf(cases[i].shiftEv, cases[i].gainScale);
        assay_calibration_refinement c;
        const char *note, *warning;
        memset(&c, 0xff, sizeof c);
        if (assay_identify_with(a, &s, cases[i].options) != ASSAY_OK ||
            assay_identified_calibration(a, &c) != ASSAY_OK) {
            CHECK(0, "%s: %s", cases[i].name, assay_analyser_error(a));
            continue;
        }
        note = textOf(a, ASSAY_CALIBRATION_NOTE);
        warning = textOf(a, ASSAY_CALIBRATION_WARNING);
        CHECK(c.refined == cases[i].refined, "%s: refined %d (%s)", cases[i].name, c.refined, note);
        CHECK((note[0] == '\0') == cases[i].refined, "%s: note '%s'", cases[i].name, note);
        if (cases[i].refined) {
            CHECK(channelsFromTruth(&c) <= 1.0 && c.peaks_used >= 3,
                  "%s: offset %g, gain %g on %d peaks: %g channels from the truth", cases[i].name,
                  c.offset_ev, c.gain_ev, c.peaks_used, channelsFromTruth(&c));
            /* Moved more than half a channel: identified again on the refined one. */
            CHECK(c.moved_channels <= 0.5 || c.reidentified, "%s: moved %g, not reidentified",
                  cases[i].name, c.moved_channels);
        } else {
            CHECK(c.offset_ev == s.offset_ev && c.gain_ev == s.gain_ev && c.peaks_used == 0 &&
                      c.moved_channels == 0.0 && !c.reidentified,
                  "%s: the given calibration was not kept as it is", cases[i].name);
        }
        if (cases[i].warning == NULL)
            CHECK(warning[0] == '\0', "%s: warns '%s'", cases[i].name, warning);
        else
            CHECK(strstr(warning, cases[i].warning) != NULL, "%s: warning '%s' lacks '%s'",
                  cases[i].name, warning, cases[i].warning);
        if (cases[i].resolution)
            CHECK(fabs(c.fwhm_mnka_ev - 140.0) < 10.0, "%s: FWHM %g eV, simulated 140",
                  cases[i].name, c.fwhm_mnka_ev);
        else
            CHECK(c.fwhm_mnka_ev == 0.0, "%s: FWHM %g not asked for", cases[i].name,
                  c.fwhm_mnka_ev);
    }
}

/* Every bad argument is refused with its status and a message naming it; a
 * refused identification keeps no result. */
static void badArguments(assay_analyser* a) {
    static const assay_identify_options twice = {2, 0}, negative = {0, -1};
    const assay_spectrum good = spectrumOf(0.0, 1.0), off = spectrumOf(60.0, 1.0);
    assay_calibration_refinement c;
    char text[4] = "abc";
    size_t length = 0, i;
    static const struct {
        const char* name;
        int nullSpectrum;
        const assay_identify_options* options;
        const char* named;
    } identifications[] = {
        {"null spectrum", 1, NULL, "spectrum"},
        {"search_calibration 2", 0, &twice, "search_calibration is 2"},
        {"refine_resolution -1", 0, &negative, "refine_resolution is -1"},
    };
    for (i = 0; i < sizeof identifications / sizeof identifications[0]; ++i) {
        const assay_status s = assay_identify_with(
            a, identifications[i].nullSpectrum ? NULL : &good, identifications[i].options);
        CHECK(s == ASSAY_INVALID_ARGUMENT, "%s: %s", identifications[i].name, assay_status_name(s));
        CHECK(strstr(assay_analyser_error(a), identifications[i].named) != NULL,
              "%s: message '%s' does not name '%s'", identifications[i].name,
              assay_analyser_error(a), identifications[i].named);
        CHECK(assay_identified_calibration(a, &c) == ASSAY_NO_RESULT &&
                  strstr(assay_analyser_error(a), "no identification") != NULL,
              "%s: a result is kept (%s)", identifications[i].name, assay_analyser_error(a));
    }
    CHECK(assay_identified_calibration_text(a, ASSAY_CALIBRATION_NOTE, NULL, 0, &length) ==
              ASSAY_NO_RESULT,
          "a text before any identification");

    CHECK(assay_identify_with(a, &off, NULL) == ASSAY_OK, "%s", assay_analyser_error(a));
    {
        static const struct {
            const char* name;
            int which;
            int nullText;
            size_t capacity;
            const char* named;
        } texts[] = {
            {"unknown text", 7, 0, sizeof text, "calibration text 7"},
            {"null text", ASSAY_CALIBRATION_NOTE, 1, 8, "text is null"},
            {"capacity 4", ASSAY_CALIBRATION_NOTE, 0, 4, "capacity 4"},
            {"capacity 0", ASSAY_CALIBRATION_WARNING, 0, 0, "capacity 0"},
        };
        for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
            const assay_status s = assay_identified_calibration_text(
                a, (assay_calibration_text)texts[i].which, texts[i].nullText ? NULL : text,
                texts[i].capacity, NULL);
            CHECK(s == ASSAY_INVALID_ARGUMENT, "%s: %s", texts[i].name, assay_status_name(s));
            CHECK(strstr(assay_analyser_error(a), texts[i].named) != NULL,
                  "%s: message '%s' does not name '%s'", texts[i].name, assay_analyser_error(a),
                  texts[i].named);
            CHECK(strcmp(text, "abc") == 0, "%s: written into a buffer too small", texts[i].name);
        }
    }
    CHECK(assay_identified_calibration(a, NULL) == ASSAY_INVALID_ARGUMENT &&
              strstr(assay_analyser_error(a), "calibration is null") != NULL,
          "null calibration: %s", assay_analyser_error(a));
    CHECK(assay_identify_with(NULL, &good, NULL) == ASSAY_INVALID_ARGUMENT &&
              assay_identified_calibration(NULL, &c) == ASSAY_INVALID_ARGUMENT &&
              assay_identified_calibration_text(NULL, ASSAY_CALIBRATION_NOTE, NULL, 0, NULL) ==
                  ASSAY_INVALID_ARGUMENT,
          "a null analyser is accepted");
}

int main(void) {
    assay_instrument* instrument = NULL;
    assay_analyser* a = NULL;
    const assay_simulation sim = {CHANNELS, 0.0, GAIN_EV, 0.02, 2000.0, 5, 1};
    assay_calibration_refinement c;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_instrument_set(instrument, ASSAY_DETECTOR_FWHM_MNKA_EV, 140.0) != ASSAY_OK ||
        assay_analyser_create(instrument, &a) != ASSAY_OK) {
        fprintf(stderr, "no analyser: %s\n", assay_instrument_error(instrument));
        return 1;
    }
    CHECK(assay_identified_calibration(a, &c) == ASSAY_NO_RESULT, "a result before identifying");
    if (assay_simulate(a, kZ, kFractions, sizeof kZ / sizeof kZ[0], &sim) != ASSAY_OK ||
        assay_channels(a, ASSAY_SIMULATED_COUNTS, counts, CHANNELS) != ASSAY_OK) {
        fprintf(stderr, "no simulation: %s\n", assay_analyser_error(a));
        return 1;
    }
    refinements(a);
    badArguments(a);
    assay_analyser_destroy(a);
    assay_instrument_destroy(instrument);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
