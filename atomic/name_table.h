#pragma once
// How the std::string name tables (element symbols, edge and line names) are
// defined. Objects built while the library loads read them, so the tables must
// be ready first. GCC builds them at compile time (constinit); Clang 14 cannot
// evaluate libstdc++ 12's std::string constructor there, so with Clang they are
// the first of the library's objects built at load time instead.
#if defined(__clang__)
#define ASSAY_NAME_TABLE [[gnu::init_priority(101)]]
#else
#define ASSAY_NAME_TABLE constinit
#endif
