/* The C host tests' check: a failed condition is reported with its line and
 * counted; each test returns failures != 0 at its end. */
#ifndef ASSAY_TESTS_CAPI_CHECK_H
#define ASSAY_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond, ...)                            \
    do {                                            \
        if (!(cond)) {                              \
            fprintf(stderr, "line %d: ", __LINE__); \
            fprintf(stderr, __VA_ARGS__);           \
            fprintf(stderr, "\n");                  \
            ++failures;                             \
        }                                           \
    } while (0)

#endif
