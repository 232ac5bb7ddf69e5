/* A host linked against the installed library (flags from pkg-config or the
 * CMake package) rather than opening it by path. The library must report
 * interface 9 and, loaded through its soname, still find xrayxsct.dat beside
 * itself: condQuant reads the file and returns -197 when it is not found. */
#include <stdio.h>

#include "assaycore.h"

int main(void) {
    static const float conditions[16] = {47, 30,    70, 20, 0.125f, 0, 0, 45,
                                         45, 0.01f, 5,  1,  1,      2, 4, 1000};
    int32_t version = 0;
    const int32_t versionResult = verQuant(&version);
    const int32_t conditionsResult = condQuant(conditions);
    printf("verQuant %d, version %d, condQuant %d\n", (int)versionResult, (int)version,
           (int)conditionsResult);
    return versionResult == 0 && version == 9 && conditionsResult == 0 ? 0 : 1;
}
