/* A C host of libassay's spectrum file reader: every format through one call,
 * size queries, and bad files and arguments refused with the reason. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "assay/assay.h"
#include "check.h"

static char folder[] = "/tmp/assay-spectrum-file-XXXXXX";

static const char* written(const char* name, const char* text) {
    static char path[256];
    FILE* f;
    snprintf(path, sizeof path, "%s/%s", folder, name);
    f = fopen(path, "wb");
    if (f == NULL) return path;
    fputs(text, f);
    fclose(f);
    return path;
}

static int near(double a, double b) { return fabs(a - b) <= 1e-9 * (fabs(b) + 1.0); }

typedef struct Good {
    const char* name;
    const char* text;
    const char* format;
    size_t channels;
    float counts[4];
    int calibrated;
    double offset_ev, gain_ev;
    int timed;
    double live_time_s;
    size_t negative;
} Good;

static void everyFormat(assay_spectrum_file* file) {
    static const Good cases[] = {
        {"a.msa",
         "#FORMAT : EMSA/MAS Spectral Data File\n#NPOINTS : 3\n#XUNITS : keV\n#XPERCHAN : 0.01\n"
         "#OFFSET : 0.5\n#LIVETIME : 5\n#SPECTRUM :\n1, -2, 3\n#ENDOFDATA :\n",
         "EMSA/MSA", 3, {1, 0, 3}, 1, 500.0, 10.0, 1, 5.0, 1},
        {"b.mca",
         "<<PMCA SPECTRUM>>\nLIVE_TIME - 30.0\n<<CALIBRATION>>\nLABEL - keV\n10 0.5\n110 2.5\n"
         "<<DATA>>\n0\n5\n9\n2\n<<END>>\n",
         "Amptek MCA", 4, {0, 5, 9, 2}, 1, 300.0, 20.0, 1, 30.0, 0},
        {"c.spe", "$SPEC_ID:\nore\n$MEAS_TIM:\n12 13\n$DATA:\n0 3\n5\n6\n7\n8\n$ENER_FIT:\n0.01 0.02\n",
         "ORTEC/IAEA SPE", 4, {5, 6, 7, 8}, 1, 10.0, 20.0, 1, 12.0, 0},
        {"d.csv", "channel,counts\n0,4\n1,5\n", "CSV", 2, {4, 5}, 0, 0.0, 0.0, 0, 0.0, 0},
    };
    size_t i, k;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Good* c = &cases[i];
        assay_spectrum_file_info info;
        float counts[4] = {-1, -1, -1, -1};
        char format[32];
        size_t length = 0;
        const assay_status s = assay_spectrum_file_read(file, written(c->name, c->text));
        CHECK(s == ASSAY_OK, "%s: %s", c->name, assay_spectrum_file_error(file));
        if (s != ASSAY_OK) continue;
        CHECK(assay_spectrum_file_info_of(file, &info) == ASSAY_OK, "%s: info", c->name);
        CHECK(info.channel_count == c->channels, "%s: %zu channels", c->name, info.channel_count);
        CHECK(info.has_calibration == c->calibrated && near(info.offset_ev, c->offset_ev) &&
                  near(info.gain_ev, c->gain_ev),
              "%s: calibration %d %g %g", c->name, info.has_calibration, info.offset_ev,
              info.gain_ev);
        CHECK(info.has_live_time == c->timed && info.live_time_s == c->live_time_s,
              "%s: live time %g", c->name, info.live_time_s);
        CHECK(info.negative_channels == c->negative, "%s: %zu negative", c->name,
              info.negative_channels);
        CHECK(assay_spectrum_file_counts(file, counts, c->channels - 1) == ASSAY_INVALID_ARGUMENT,
              "%s: a buffer too small is refused", c->name);
        CHECK(assay_spectrum_file_counts(file, counts, 4) == ASSAY_OK, "%s: counts", c->name);
        for (k = 0; k < c->channels; ++k)
            CHECK(counts[k] == c->counts[k], "%s: channel %zu holds %g", c->name, k, counts[k]);
        CHECK(assay_spectrum_file_text(file, ASSAY_FILE_FORMAT, NULL, 0, &length) == ASSAY_OK &&
                  length == strlen(c->format),
              "%s: format length %zu", c->name, length);
        CHECK(assay_spectrum_file_text(file, ASSAY_FILE_FORMAT, format, length, NULL) ==
                  ASSAY_INVALID_ARGUMENT,
              "%s: no room for the NUL is refused", c->name);
        CHECK(assay_spectrum_file_text(file, ASSAY_FILE_FORMAT, format, sizeof format, NULL) ==
                      ASSAY_OK &&
                  strcmp(format, c->format) == 0,
              "%s: format '%s'", c->name, format);
        if (!c->calibrated) {
            CHECK(assay_spectrum_file_text(file, ASSAY_FILE_CALIBRATION_PROBLEM, NULL, 0,
                                           &length) == ASSAY_OK &&
                      length > 0,
                  "%s: no reason for the missing calibration", c->name);
        }
    }
}

static void badFiles(assay_spectrum_file* file) {
    static const struct {
        const char* name;
        const char* text; /* NULL: not written */
        const char* words;
    } cases[] = {
        {"none.msa", NULL, "none.msa: no such file"},
        {"short.msa",
         "#FORMAT : EMSA/MAS Spectral Data File\n#NPOINTS : 4\n#XUNITS : keV\n#XPERCHAN : 0.01\n"
         "#OFFSET : 0\n#SPECTRUM :\n1, 2, 3\n#ENDOFDATA :\n",
         "#NPOINTS says 4 but the data hold 3"},
        {"open.mca", "<<PMCA SPECTRUM>>\n<<DATA>>\n1\n2\n", "open.mca:4: the file ends without <<END>>"},
        {"gap.spe", "$DATA:\n0 4\n1\n2\n", "wrong number of channels"},
    };
    size_t i;
    assay_spectrum_file_info info;
    CHECK(assay_spectrum_file_read(file, NULL) == ASSAY_INVALID_ARGUMENT &&
              strstr(assay_spectrum_file_error(file), "path") != NULL,
          "null path: %s", assay_spectrum_file_error(file));
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char path[256];
        snprintf(path, sizeof path, "%s/%s", folder, cases[i].name);
        if (cases[i].text != NULL) written(cases[i].name, cases[i].text);
        CHECK(assay_spectrum_file_read(file, path) == ASSAY_INVALID_ARGUMENT, "%s: accepted",
              cases[i].name);
        CHECK(strstr(assay_spectrum_file_error(file), cases[i].words) != NULL,
              "%s: '%s' does not say '%s'", cases[i].name, assay_spectrum_file_error(file),
              cases[i].words);
        /* A failed read keeps nothing of the file read before. */
        CHECK(assay_spectrum_file_info_of(file, &info) == ASSAY_NO_RESULT &&
                  assay_spectrum_file_counts(file, NULL, 0) == ASSAY_NO_RESULT,
              "%s: an earlier file's result is still there", cases[i].name);
    }
}

int main(void) {
    assay_spectrum_file* file = NULL;
    assay_spectrum_file_info info;
    if (mkdtemp(folder) == NULL) return 1;
    CHECK(assay_spectrum_file_create(NULL) == ASSAY_INVALID_ARGUMENT, "null handle pointer");
    if (assay_spectrum_file_create(&file) != ASSAY_OK) return 1;
    CHECK(assay_spectrum_file_info_of(file, &info) == ASSAY_NO_RESULT, "a result before reading");
    CHECK(assay_spectrum_file_read(NULL, "x") == ASSAY_INVALID_ARGUMENT, "null handle");
    everyFormat(file);
    CHECK(assay_spectrum_file_text(file, (assay_file_text)7, NULL, 0, NULL) ==
              ASSAY_INVALID_ARGUMENT,
          "an unknown text is refused");
    badFiles(file);
    assay_spectrum_file_destroy(file);
    {
        char command[300];
        snprintf(command, sizeof command, "rm -rf '%s'", folder);
        if (system(command) != 0) fprintf(stderr, "could not remove %s\n", folder);
    }
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
