/* Loads a copy of assaycore that has no xrayxsct.dat beside it: loading must
 * succeed, verQuant must work, and the analysis functions must report the
 * missing data file until it appears, after which the library recovers.
 * Usage: host_missing_data LIBRARY-COPY DATA-FILE */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "assaycore.h"
#include "support/bundled_probe.h"

typedef int32_t (*VerQuantFn)(int32_t*);
typedef int32_t (*CondQuantFn)(const float*);
typedef int32_t (*LoadStdQuantFn)(int32_t, const int32_t*, const float*, const float*, const float*,
                                  int32_t);

static void* lookup(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) fprintf(stderr, "missing export %s\n", name);
    return symbol;
}

static int copyFile(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    FILE* out = fopen(to, "wb");
    char buffer[65536];
    size_t n;
    int ok = in && out;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
    if (in) fclose(in);
    if (out) fclose(out);
    return ok;
}

static int expect(const char* what, int32_t got, int32_t want) {
    printf("%s: %d (expected %d)\n", what, (int)got, (int)want);
    return got == want ? 0 : 1;
}

int main(int argc, char** argv) {
    static const float conditions[16] = ASSAY_BUNDLED_CONDITIONS;
    if (argc != 3) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    void* symbols[3] = {lookup(library, "verQuant"), lookup(library, "condQuant"),
                        lookup(library, "loadStdQuant")};
    if (!symbols[0] || !symbols[1] || !symbols[2]) return 1;
    VerQuantFn verQuantFn;
    CondQuantFn condQuantFn;
    LoadStdQuantFn loadStdQuantFn;
    memcpy(&verQuantFn, &symbols[0], sizeof verQuantFn);
    memcpy(&condQuantFn, &symbols[1], sizeof condQuantFn);
    memcpy(&loadStdQuantFn, &symbols[2], sizeof loadStdQuantFn);

    int failures = 0;
    int32_t version = 0;
    failures += expect("verQuant", verQuantFn(&version), 0);
    failures += expect("version", version, 9);
    failures += expect("condQuant without data", condQuantFn(conditions), -197);
    failures +=
        expect("loadStdQuant without data", loadStdQuantFn(0, NULL, NULL, NULL, NULL, 0), -497);

    char target[4096];
    const char* slash = strrchr(argv[1], '/');
    snprintf(target, sizeof target, "%.*s/xrayxsct.dat", slash ? (int)(slash - argv[1]) : 1,
             slash ? argv[1] : ".");
    if (!copyFile(argv[2], target)) {
        fprintf(stderr, "cannot copy %s to %s\n", argv[2], target);
        return 1;
    }
    failures += expect("condQuant with data", condQuantFn(conditions), 0);
    failures +=
        expect("loadStdQuant with data", loadStdQuantFn(0, NULL, NULL, NULL, NULL, 0), -401);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
