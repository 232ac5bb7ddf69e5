/* A stand-in for the assaycore library that loads fine but lacks verQuant. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t notVerQuant(int32_t* value) {
    *value = 0;
    return 0;
}
