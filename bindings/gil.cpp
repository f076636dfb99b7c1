// The GIL around native work that touches nothing of Python's (see gil.h).
#include "convert.h"
#include "gil.h"

#include <chrono>
#include <thread>
#include <utility>

#if PY_VERSION_HEX >= 0x030D0000
// In the interpreter's internal headers from 3.13 on, still exported.
extern "C" int _PyOS_IsMainThread(void);
#endif

namespace orv {
namespace py {

namespace {

// The thread state this thread gave up with the GIL, while it is released,
// and whether it is the thread that runs signal handlers.
thread_local constinit PyThreadState *t_saved = nullptr;
thread_local constinit bool t_main = false;

// Whether Python runs signal handlers on this thread (the main thread of
// the main interpreter); asked with the GIL held.
bool handles_signals() { return _PyOS_IsMainThread() != 0; }

bool finalizing() {
#if PY_VERSION_HEX < 0x030D0000
    return _Py_IsFinalizing() != 0;
#else
    return Py_IsFinalizing() != 0;
#endif
}

bool release_gil() noexcept {
    t_main = handles_signals();
    t_saved = PyEval_SaveThread();
    return t_main;
}

void reacquire_gil() noexcept {
    PyThreadState *state = std::exchange(t_saved, nullptr);
    // Taking the GIL during shutdown ends a thread other than the main one
    // (the one that shuts down) by unwinding it, which a noexcept scope
    // turns into std::terminate.
    if (!t_main && finalizing())
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    PyEval_RestoreThread(state);
}

}  // namespace

void install_gil_hooks(HostHooks &hooks) {
    hooks.release_host = &release_gil;
    hooks.reacquire_host = &reacquire_gil;
}

}  // namespace py
}  // namespace orv
