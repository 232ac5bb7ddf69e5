#pragma once
// How the tables of names (element symbols, line and edge names) are
// initialised. They must be ready before any object built while the library
// loads reads them. GCC initialises short std::strings as constants; Clang
// cannot evaluate libstdc++'s string constructor at compile time, so there the
// tables are initialised dynamically, but first among the image's initialisers.

#if defined(__clang__)
#define ASSAY_STRING_TABLE __attribute__((init_priority(101)))
#else
#define ASSAY_STRING_TABLE constinit
#endif
