// The GIL around native work that touches nothing of Python's (see gil.h).
#include "convert.h"
#include "gil.h"
#include "host.h"

#include <chrono>
#include <thread>
#include <utility>

namespace orv {
namespace py {

namespace {

// The thread state this thread gave up with the GIL, while it is released,
// and whether it is the thread that runs signal handlers.
thread_local constinit PyThreadState *t_saved = nullptr;
thread_local constinit bool t_main = false;
// The identity of the thread that runs Python's signal handlers (the main
// thread), read once when the hooks are installed.
constinit unsigned long g_main_thread = 0;

// Whether Python runs signal handlers on this thread.
bool handles_signals() { return PyThread_get_thread_ident() == g_main_thread; }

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
    nb::object main = call_method(nb::module_::import_("threading"), "main_thread");
    g_main_thread = nb::cast<unsigned long>(attr(main, "ident"));
    hooks.release_host = &release_gil;
    hooks.reacquire_host = &reacquire_gil;
}

}  // namespace py
}  // namespace orv
