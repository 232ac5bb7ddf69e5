/* A host written in C that drives all six entry points of a library it loads
 * by path: conditions, identification, calibration, registration and
 * quantification on a small iron spectrum it draws itself. */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "assaycore.h"
#include "support/bundled_probe.h"

#define CHANNELS 1024
#define GAIN_EV 20.0f

typedef int32_t (*VerQuantFn)(int32_t*);
typedef int32_t (*CondQuantFn)(const float*);
typedef int32_t (*SpecIdFn)(int32_t, const float*, int32_t, float, float, float, float*, int32_t*,
                            float*, float*, float*, int32_t*, int32_t*, float*, float*);
typedef int32_t (*UnkQuantFn)(int32_t, const float*, int32_t, float, float, float, const float*,
                              const int32_t*, const int32_t*, const float*, float*, float*, float*,
                              float*, float*, float*, float*);
typedef int32_t (*LoadStdQuantFn)(int32_t, const int32_t*, const float*, const float*, const float*,
                                  int32_t);
typedef int32_t (*StdQuantFn)(int32_t, const float*, int32_t, float, float, float, float*,
                              const int32_t*, const int32_t*, const void*, const float*,
                              const float*, float*, float*, float*, float*, float*);

static int resolve(void* library, const char* name, void* out, size_t size) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "missing export %s\n", name);
        return 0;
    }
    memcpy(out, &symbol, size);
    return 1;
}

static int check(const char* what, int32_t code) {
    printf("%s: %d\n", what, (int)code);
    return code == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    static const float conditions[16] = ASSAY_BUNDLED_CONDITIONS;
    static float counts[CHANNELS], background[CHANNELS], fitted[CHANNELS];
    static float peakEnergy[CHANNELS / 3 + 1], peakIntensity[CHANNELS / 3 + 1],
        peakWidth[CHANNELS / 3 + 1];
    int32_t elementZ[71], peakCount = 0, elementCount = 0, version = 0;
    float amounts[71];
    VerQuantFn verQuantFn;
    CondQuantFn condQuantFn;
    SpecIdFn specIdFn;
    UnkQuantFn unkQuantFn;
    LoadStdQuantFn loadStdQuantFn;
    StdQuantFn stdQuantFn;
    int failures = 0;
    int i;
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    if (!resolve(library, "verQuant", &verQuantFn, sizeof verQuantFn) ||
        !resolve(library, "condQuant", &condQuantFn, sizeof condQuantFn) ||
        !resolve(library, "specID", &specIdFn, sizeof specIdFn) ||
        !resolve(library, "unkQuant", &unkQuantFn, sizeof unkQuantFn) ||
        !resolve(library, "loadStdQuant", &loadStdQuantFn, sizeof loadStdQuantFn) ||
        !resolve(library, "stdQuant", &stdQuantFn, sizeof stdQuantFn)) {
        return 1;
    }

    /* Iron K-L3 and K-M3 on a flat background. */
    for (i = 0; i < CHANNELS; ++i) {
        const float e = (float)i * GAIN_EV;
        const float a = (e - 6404.0f) / 64.0f, b = (e - 7058.0f) / 68.0f;
        counts[i] = 50.0f + 20000.0f * expf(-0.5f * a * a) + 2600.0f * expf(-0.5f * b * b);
    }

    failures += check("verQuant", verQuantFn(&version));
    failures += version == 9 ? 0 : 1;
    failures += check("condQuant", condQuantFn(conditions));
    failures += check("specID", specIdFn(CHANNELS, counts, 0, 0.0f, GAIN_EV, 1e-3f, background,
                                         &peakCount, peakEnergy, peakIntensity, peakWidth,
                                         &elementCount, elementZ, amounts, fitted));
    printf("peaks %d, elements %d", (int)peakCount, (int)elementCount);
    for (i = 0; i < elementCount; ++i) printf(" Z%d", (int)elementZ[i]);
    printf("\n");
    {
        const int32_t n = 1, z[1] = {26};
        const float fraction[1] = {1.0f}, uncertainty[1] = {0.01f};
        float lineSums[1], rsd[1], coefficient[1], coefficientUncertainty[1];
        failures +=
            check("stdQuant", stdQuantFn(CHANNELS, counts, 0, 0.0f, GAIN_EV, 1e-3f, background, &n,
                                         z, NULL, fraction, uncertainty, lineSums, rsd, coefficient,
                                         coefficientUncertainty, fitted));
        failures += check("loadStdQuant",
                          loadStdQuantFn(n, z, fraction, coefficient, coefficientUncertainty, 9));
    }
    {
        const int32_t n = 1, z[1] = {26};
        const float oxygen[1] = {0.0f};
        float fraction[1] = {0.5f}, total[1], lineSums[1], rsdCopy[1], amount[1], rsd[1];
        failures += check("unkQuant", unkQuantFn(CHANNELS, counts, 0, 0.0f, GAIN_EV, 1e-3f,
                                                 background, &n, z, oxygen, fraction, total,
                                                 lineSums, rsdCopy, amount, rsd, fitted));
        printf("iron fraction %.4f\n", fraction[0]);
        failures += fabsf(fraction[0] - 1.0f) < 1e-4f ? 0 : 1;
    }
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
