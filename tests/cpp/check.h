// The check macro of the C++-only tests: a failed check is reported with its
// place and counted in `failures`; the test's main returns non-zero if any failed.
#pragma once

#include <cstdio>

static int failures = 0;
#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                                      \
        }                                                                                    \
    } while (0)
