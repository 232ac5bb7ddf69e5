/* Loads assaycore by path, resolves all six entry points by name and calls
 * verQuant. Exits 0 only when every name resolves and verQuant gives 0 and 9. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "assaycore.h"

typedef int32_t (*VerQuantFn)(int32_t*);

int main(int argc, char** argv) {
    static const char* const names[] = {"verQuant", "condQuant",    "specID",
                                        "unkQuant", "loadStdQuant", "stdQuant"};
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH-TO-LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    int failures = 0;
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (!dlsym(library, names[i])) {
            fprintf(stderr, "missing export %s\n", names[i]);
            ++failures;
        }
    }
    void* symbol = dlsym(library, "verQuant");
    if (symbol) {
        /* POSIX guarantees that a data pointer from dlsym converts to a function pointer. */
        VerQuantFn verQuantFn;
        memcpy(&verQuantFn, &symbol, sizeof verQuantFn);
        int32_t version = 0;
        int32_t result = verQuantFn(&version);
        printf("result %d   ver %d\n", (int)result, (int)version);
        if (result != 0 || version != 9) ++failures;
    }
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
