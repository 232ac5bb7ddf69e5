/* Ten thousand identifications through each library, and calibrations and
 * quantifications through libassay: the resident memory after a warm-up must
 * stay flat. Skipped under AddressSanitizer, whose quarantine grows by design. */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "assay/assay.h"
#include "support/bundled_probe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

#define CHANNELS 2048
#ifndef ANALYSES
#define ANALYSES 10000
#endif
#define WARM_UP 500
#define ALLOWED_GROWTH_KB 2048

typedef int32_t (*SpecIdFn)(int32_t, const float*, int32_t, float, float, float, float*, int32_t*,
                            float*, float*, float*, int32_t*, int32_t*, float*, float*);
typedef int32_t (*CondQuantFn)(const float*);

static const int32_t kSteelZ[6] = {24, 25, 26, 28, 42, 29};
static const double kSteel[6] = {0.18, 0.016, 0.65, 0.12, 0.023, 0.002};
static float counts[CHANNELS];

static long residentKb(void) {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static int flat(const char* what, long before, long after) {
    printf("%s: %ld kB after warm-up, %ld kB at the end\n", what, before, after);
    if (before < 0 || after - before > ALLOWED_GROWTH_KB) {
        fprintf(stderr, "%s: memory grew by %ld kB\n", what, after - before);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    static const float conditions[16] = ASSAY_BUNDLED_CONDITIONS;
    static float background[CHANNELS], fitted[CHANNELS], peaks[CHANNELS / 3 + 1], amounts[71];
    assay_instrument* instrument = NULL;
    assay_analyser* analyser = NULL;
    assay_simulation settings = {CHANNELS, 0.0, 20.0, 0.02, 2000.0, 5, 1};
    assay_spectrum spectrum = {counts, CHANNELS, 0.0, 20.0, 0.02};
    assay_coefficient coefficients[6];
    int32_t z[71], peakCount = 0, elementCount = 0;
    long before = -1;
    int i, ok = 1;
    void* classic;
    void* symbol;
    SpecIdFn specId;
    CondQuantFn condQuant;
#ifdef UNDER_SANITIZER
    (void)argc;
    (void)argv;
    puts("skipped under a sanitizer");
    return 77;
#endif
    if (argc != 2) return 2;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_analyser_create(instrument, &analyser) != ASSAY_OK ||
        assay_simulate(analyser, kSteelZ, kSteel, 6, &settings) != ASSAY_OK ||
        assay_channels(analyser, ASSAY_SIMULATED_COUNTS, counts, CHANNELS) != ASSAY_OK)
        return 1;

    for (i = 0; i < ANALYSES; ++i) {
        if (i == WARM_UP) before = residentKb();
        if (assay_identify(analyser, &spectrum) != ASSAY_OK) return 1;
    }
    ok &= flat("libassay identify", before, residentKb());
    for (i = 0; i < 400; ++i) {
        if (i == 50) before = residentKb();
        if (assay_calibrate(analyser, &spectrum, kSteelZ, kSteel, NULL, 6) != ASSAY_OK ||
            assay_calibration_coefficients(analyser, coefficients, 6) != ASSAY_OK ||
            assay_quantify(analyser, &spectrum, kSteelZ, NULL, 6, coefficients, 6, NULL) !=
                ASSAY_OK)
            return 1;
    }
    ok &= flat("libassay calibrate and quantify", before, residentKb());
    assay_analyser_destroy(analyser);
    assay_instrument_destroy(instrument);

    classic = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!classic) return 1;
    symbol = dlsym(classic, "specID");
    memcpy(&specId, &symbol, sizeof specId);
    symbol = dlsym(classic, "condQuant");
    memcpy(&condQuant, &symbol, sizeof condQuant);
    if (!specId || !condQuant || condQuant(conditions) != 0) return 1;
    for (i = 0; i < ANALYSES; ++i) {
        if (i == WARM_UP) before = residentKb();
        if (specId(CHANNELS, counts, 0, 0.0f, 20.0f, 0.02f, background, &peakCount, peaks, peaks,
                   peaks, &elementCount, z, amounts, fitted) != 0)
            return 1;
    }
    ok &= flat("libassaycore specID", before, residentKb());
    return ok ? 0 : 1;
}
