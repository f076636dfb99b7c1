// The C stack guard of every native path that calls back into Python.
//
// Python counts its own frames against the recursion limit, but native code
// between two Python calls (a walk of ours that meets a caller's override, a
// host value's `__eq__` or `__repr__`) adds C frames the limit does not see.
// With the limit raised far enough, such a chain would run off the end of
// the C stack; the guard raises RecursionError well before.
#include "convert.h"

#include <algorithm>
#include <pthread.h>

namespace orv {
namespace py {

namespace {

thread_local uintptr_t t_stack_floor = 0;

uintptr_t stack_floor() {
    if (!t_stack_floor) {
        uintptr_t floor = 1;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
                // Room kept for what runs between two checks (the host's
                // frames of one level, a caller's override) and for raising.
                size_t margin = std::clamp<size_t>(size / 8, 64 * 1024, 1024 * 1024);
                floor = uintptr_t(addr) + std::min(margin, size / 2);
            }
            pthread_attr_destroy(&attr);
        }
        t_stack_floor = floor;
    }
    return t_stack_floor;
}

}  // namespace

void guard_stack() {
    auto here = uintptr_t(__builtin_frame_address(0));
    if (here < stack_floor()) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while visiting a node");
        throw nb::python_error();
    }
}

}  // namespace py
}  // namespace orv
