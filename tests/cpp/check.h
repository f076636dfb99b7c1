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

// SANITIZED is defined in a build with AddressSanitizer, where the checks
// that measure the heap or cap the address space are skipped.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif
