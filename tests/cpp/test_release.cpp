// Releasing objects when memory has run out: dropping the last reference to
// an object with a million children queues them all, and the queue cannot
// grow; the process must go on and every object must still be deleted (a
// search that ran out of memory unwinds this way).
#include "core/ast.h"
#include "check.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace orv;

// The bytes of address space the process holds now.
static size_t address_space_held() {
    size_t pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * size_t(sysconf(_SC_PAGESIZE));
}

[[maybe_unused]] static void release_without_memory() {
    const size_t in_use = mallinfo2().uordblks;
    const int n = 1 << 20;
    std::vector<ObjRef> args;
    args.reserve(n);
    for (int i = 0; i < n; ++i)
        args.push_back(ObjRef(new Variable(i)));
    ObjRef wide(new FunctionApp(make_str("f"), n, std::move(args)));

    struct rlimit old;
    const size_t held = address_space_held();
    if (held == 0 || getrlimit(RLIMIT_AS, &old) != 0) {
        std::fprintf(stderr, "no address-space limit here: skipped\n");
        return;
    }
    struct rlimit tight = old;
    tight.rlim_cur = held + (size_t(32) << 20);
    if (old.rlim_max != RLIM_INFINITY && tight.rlim_cur > old.rlim_max)
        tight.rlim_cur = old.rlim_max;
    CHECK(setrlimit(RLIMIT_AS, &tight) == 0);
    // Everything that is left taken, in ever smaller blocks.
    std::vector<void *> hog;
    hog.reserve(size_t(1) << 16);
    for (size_t size = size_t(1) << 20; size >= 64; size /= 4)
        while (hog.size() < hog.capacity())
            if (void *p = std::malloc(size))
                hog.push_back(p);
            else
                break;
    wide.reset();  // must not end the process
    for (void *p : hog)
        std::free(p);
    CHECK(setrlimit(RLIMIT_AS, &old) == 0);
    // Every child was deleted (about 100 MB), none kept.
    CHECK(mallinfo2().uordblks < in_use + (size_t(16) << 20));
    // Releasing works as before.
    ObjRef again(new FunctionApp(make_str("g"), 1, {ObjRef(new Variable(0))}));
    again.reset();
    CHECK(!again);
}

int main() {
#ifndef SANITIZED
    release_without_memory();
#endif
    if (failures)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
