/* Two threads of one host call the classic entry points at once. The library
 * serialises them, so every call gives what it gives from a single thread. */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "assaycore.h"
#include "support/bundled_probe.h"

#define CHANNELS 1024
#define ROUNDS 20

typedef int32_t (*CondQuantFn)(const float*);
typedef int32_t (*SpecIdFn)(int32_t, const float*, int32_t, float, float, float, float*, int32_t*,
                            float*, float*, float*, int32_t*, int32_t*, float*, float*);
typedef int32_t (*UnkQuantFn)(int32_t, const float*, int32_t, float, float, float, const float*,
                              const int32_t*, const int32_t*, const float*, float*, float*, float*,
                              float*, float*, float*, float*);

static SpecIdFn specIdFn;
static UnkQuantFn unkQuantFn;
static float counts[CHANNELS];

typedef struct Result {
    int32_t idCode, quantCode, elementCount;
    int32_t z[71];
    float amounts[71], background[CHANNELS], fractions[2];
} Result;

static void analyse(Result* r) {
    static const int32_t analytes[2] = {26, 29};
    static const float oxygen[2] = {0, 0};
    const int32_t n = 2;
    float peaks[CHANNELS / 3 + 1], fitted[CHANNELS], out[8];
    int32_t peakCount = 0;
    memset(r, 0, sizeof *r);
    r->idCode = specIdFn(CHANNELS, counts, 0, 0.0f, 20.0f, 1.0f, r->background, &peakCount, peaks,
                         peaks, peaks, &r->elementCount, r->z, r->amounts, fitted);
    r->quantCode = unkQuantFn(CHANNELS, counts, 0, 0.0f, 20.0f, 1.0f, r->background, &n, analytes,
                              oxygen, r->fractions, out, out, out, out, out, fitted);
}

static Result reference;
static int mismatches = 0;
static pthread_mutex_t countLock = PTHREAD_MUTEX_INITIALIZER;

static void* run(void* unused) {
    Result r;
    int i;
    (void)unused;
    for (i = 0; i < ROUNDS; ++i) {
        analyse(&r);
        if (memcmp(&r, &reference, sizeof r) != 0) {
            pthread_mutex_lock(&countLock);
            ++mismatches;
            pthread_mutex_unlock(&countLock);
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    static const float conditions[16] = ASSAY_BUNDLED_CONDITIONS;
    pthread_t threads[2];
    void* library;
    void* symbol;
    CondQuantFn condQuantFn;
    int i;
    if (argc != 2) return 2;
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    symbol = dlsym(library, "condQuant");
    memcpy(&condQuantFn, &symbol, sizeof condQuantFn);
    symbol = dlsym(library, "specID");
    memcpy(&specIdFn, &symbol, sizeof specIdFn);
    symbol = dlsym(library, "unkQuant");
    memcpy(&unkQuantFn, &symbol, sizeof unkQuantFn);
    if (!condQuantFn || !specIdFn || !unkQuantFn || condQuantFn(conditions) != 0) return 1;

    /* Iron and copper K lines on a flat background. */
    for (i = 0; i < CHANNELS; ++i) {
        const float e = (float)i * 20.0f;
        const float fe = (e - 6404.0f) / 64.0f, cu = (e - 8048.0f) / 70.0f;
        counts[i] = 50.0f + 20000.0f * expf(-0.5f * fe * fe) + 6000.0f * expf(-0.5f * cu * cu);
    }
    analyse(&reference);
    if (reference.idCode != 0 || reference.quantCode != 0) {
        fprintf(stderr, "single thread: specID %d, unkQuant %d\n", (int)reference.idCode,
                (int)reference.quantCode);
        return 1;
    }
    for (i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, run, NULL);
    for (i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    if (mismatches != 0) {
        fprintf(stderr, "%d of %d calls from two threads differ from one thread\n", mismatches,
                2 * ROUNDS);
        return 1;
    }
    printf("classic exports: %d calls from two threads agree with one\n", 2 * ROUNDS);
    return 0;
}
