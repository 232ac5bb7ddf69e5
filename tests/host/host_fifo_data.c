/* Loads a copy of assaycore whose xrayxsct.dat is a named pipe with no writer.
 * Reading it would wait for ever, so the library must refuse it as unusable
 * data: loading returns, verQuant works, the analysis functions report the data
 * file, and once a real file replaces the pipe the library recovers.
 * Usage: host_fifo_data LIBRARY-COPY DATA-FILE */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assaycore.h"
#include "support/bundled_probe.h"

typedef int32_t (*VerQuantFn)(int32_t*);
typedef int32_t (*CondQuantFn)(const float*);
typedef int32_t (*LoadStdQuantFn)(int32_t, const int32_t*, const float*, const float*, const float*,
                                  int32_t);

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

    /* The pipe goes in place before the library is loaded. */
    char dataPath[4096];
    const char* slash = strrchr(argv[1], '/');
    snprintf(dataPath, sizeof dataPath, "%.*s/xrayxsct.dat", slash ? (int)(slash - argv[1]) : 1,
             slash ? argv[1] : ".");
    unlink(dataPath);
    if (mkfifo(dataPath, 0600) != 0) {
        perror("mkfifo");
        return 1;
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    void* symbols[3] = {dlsym(library, "verQuant"), dlsym(library, "condQuant"),
                        dlsym(library, "loadStdQuant")};
    if (!symbols[0] || !symbols[1] || !symbols[2]) {
        fprintf(stderr, "missing export\n");
        return 1;
    }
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
    failures += expect("condQuant with a pipe", condQuantFn(conditions), -197);
    failures += expect("condQuant with a pipe again", condQuantFn(conditions), -197);
    failures +=
        expect("loadStdQuant with a pipe", loadStdQuantFn(0, NULL, NULL, NULL, NULL, 0), -497);

    if (unlink(dataPath) != 0 || !copyFile(argv[2], dataPath)) {
        fprintf(stderr, "cannot replace the pipe %s with %s\n", dataPath, argv[2]);
        return 1;
    }
    failures += expect("condQuant with data", condQuantFn(conditions), 0);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
