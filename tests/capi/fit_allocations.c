/* A map's pixels fitted one after another allocate nothing: once the first
 * pixel has drawn the responses and sized the scratch, assay_fit and its
 * result queries run on kept storage. Counts every malloc of the process
 * (glibc's own allocator underneath), so it runs where glibc is the C library. */
#include <stddef.h>
#include <stdio.h>

#include "assay/assay.h"

#define CHANNELS 2048

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);

static volatile size_t allocations = 0;

void* malloc(size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    ++allocations;
    return __libc_realloc(p, size);
}

int main(void) {
    static const int32_t z[3] = {24, 26, 28};
    static const double fractions[3] = {0.18, 0.70, 0.12};
    static float pixels[4][CHANNELS], background[CHANNELS];
    const assay_simulation sim = {CHANNELS, 0.0, 20.0, 0.02, 2000.0, 1, 1};
    assay_instrument* instrument = NULL;
    assay_analyser* a = NULL;
    double amounts[3], sd[3], chi = 0.0;
    size_t before, p, round;
    assay_spectrum s = {NULL, CHANNELS, 0.0, 20.0, 0.02};
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_analyser_create(instrument, &a) != ASSAY_OK)
        return 1;
    for (p = 0; p < 4; ++p) {
        assay_simulation one = sim;
        one.seed = (uint32_t)(p + 1);
        assay_simulate(a, z, fractions, 3, &one);
        assay_channels(a, ASSAY_SIMULATED_COUNTS, pixels[p], CHANNELS);
    }
    s.counts = pixels[0];
    assay_identify(a, &s);
    assay_channels(a, ASSAY_IDENTIFY_BACKGROUND, background, CHANNELS);

    s.counts = pixels[0];
    if (assay_fit(a, &s, z, 3, ASSAY_BACKGROUND_GIVEN, background) != ASSAY_OK) {
        fprintf(stderr, "first fit: %s\n", assay_analyser_error(a));
        return 1;
    }
    before = allocations;
    for (round = 0; round < 3; ++round) {
        for (p = 0; p < 4; ++p) {
            s.counts = pixels[p];
            if (assay_fit(a, &s, z, 3, ASSAY_BACKGROUND_GIVEN, background) != ASSAY_OK ||
                assay_fit_amounts(a, amounts, sd, 3, &chi) != ASSAY_OK) {
                fprintf(stderr, "fit: %s\n", assay_analyser_error(a));
                return 1;
            }
        }
    }
    if (allocations != before) {
        fprintf(stderr, "12 pixel fits made %zu allocations\n", allocations - before);
        return 1;
    }
    assay_analyser_destroy(a);
    assay_instrument_destroy(instrument);
    return 0;
}
