// The GIL around native work (see gil.h).
#include "convert.h"
#include "gil.h"
#include "host.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

namespace orv {
namespace py {

namespace {

// ---- which thread runs signal handlers ----------------------------------------------------------

// The thread state this thread gave up with the GIL, while it is released,
// and whether it is the thread that runs signal handlers.
thread_local constinit PyThreadState *t_saved = nullptr;
thread_local constinit bool t_main = false;
// The identity of the thread that runs Python's signal handlers: the main
// thread, read when the hooks are installed, and in the child of a fork the
// thread that forked (the only one the child has).
std::atomic<unsigned long> g_main_thread{0};

bool handles_signals() { return PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed); }

bool finalizing() {
#if PY_VERSION_HEX < 0x030D0000
    return _Py_IsFinalizing() != 0;
#else
    return Py_IsFinalizing() != 0;
#endif
}

// ---- taking the GIL back, and the end of the program -------------------------------------------

// Once the interpreter has begun to shut down, a thread other than the one
// that shuts it down that waits for the GIL is ended by unwinding it (from
// inside `PyEval_RestoreThread`), which our scopes cannot let through
// (std::terminate). The gate closes when the module's exit handler runs, the
// last moment at which every such thread may still take the GIL: from then
// on a thread that would take it back waits for the process to end instead,
// and the handler lets those already on their way take it first.
std::atomic<bool> g_closed{false};
std::atomic<int> g_entering{0};
std::atomic<unsigned long> g_finalizer{0};

// The depth of CallInProgress scopes on this thread, and the number of
// threads inside one that have not stopped at the gate.
thread_local constinit int t_calls = 0;
std::atomic<int> g_calls{0};

// Stops this thread for good (the GIL released): it is no longer inside a
// call for the closing gate.
[[noreturn]] void wait_for_the_end() noexcept {
    if (t_calls > 0)
        g_calls.fetch_sub(1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

bool gate_closed_here() {
    return g_closed.load() && PyThread_get_thread_ident() != g_finalizer.load();
}

// The gate every native path takes the GIL back through.
void take_gil_back(PyThreadState *state, bool main) noexcept {
    g_entering.fetch_add(1);  // seen by a closing gate, or the gate seen closed
    if (gate_closed_here() || (!main && finalizing())) {
        g_entering.fetch_sub(1);
        wait_for_the_end();
    }
    PyEval_RestoreThread(state);
    g_entering.fetch_sub(1);
}

// ---- signals while the main thread runs without the GIL ----------------------------------------

// The signals that have a Python handler go first to `note_signal` (from
// the main thread's first search on), which calls the handler that was
// there (the interpreter's: it marks the signal for Python) and then tells
// the poll that there is something to ask. The poll takes the GIL for the
// question only then, not every few milliseconds, so that the main thread's
// search does not wait for the GIL behind the other threads.
struct Watched {
    std::atomic<bool> on{false};
    struct sigaction before{};
};
Watched g_watched[NSIG];
std::atomic<bool> g_signal_came{false};

extern "C" void note_signal(int sig, siginfo_t *info, void *context) {
    const struct sigaction &before = g_watched[sig].before;
    if (before.sa_flags & SA_SIGINFO)
        before.sa_sigaction(sig, info, context);
    else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
        before.sa_handler(sig);
    g_signal_came.store(true, std::memory_order_release);
}

bool is_ours(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &note_signal;
}

// `_signal.getsignal`, read when the hooks are installed (kept for the life
// of the process). The built-in one: `signal.getsignal` is Python code, in
// which the interpreter runs the handler of a signal that has just come,
// whose exception (KeyboardInterrupt) the loop below would then drop.
PyObject *g_getsignal = nullptr;

// Wraps the handler of `sig`, as it is now.
void wrap_signal(int sig, const struct sigaction &now) noexcept {
    Watched &w = g_watched[sig];
    w.before = now;
    struct sigaction wrapped = now;
    wrapped.sa_flags |= SA_SIGINFO;
    wrapped.sa_sigaction = &note_signal;
    if (sigaction(sig, &wrapped, nullptr) == 0)
        w.on.store(true);
}

bool is_handler(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

// With the GIL, where a scope starts: puts `note_signal` in front of every
// signal whose Python handler is installed (Python's handlers change only on
// the main thread, with the GIL, so the set holds while the main thread
// works without it). The wrappers stay after the scope (they only add the
// flag to what the interpreter does), so that a search asks Python nothing
// unless a signal comes: a handler that Python installs meanwhile takes the
// place of ours and is wrapped where the next scope starts. A signal may
// have come before its handler was wrapped: where a wrapper is new, the
// poll asks once. Calls only built-in functions, and leaves any error that
// was set as it was.
void watch_signals() noexcept {
    if (!g_getsignal)
        return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    bool fresh = false;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now{};
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0 || is_ours(now))
            continue;
        g_watched[sig].on.store(false);
        PyObject *handler = PyObject_CallFunction(g_getsignal, "i", sig);
        // A Python handler is callable; SIG_DFL and SIG_IGN are numbers,
        // None a handler not installed from Python.
        const bool python = handler && PyCallable_Check(handler);
        Py_XDECREF(handler);
        PyErr_Clear();
        if (python && is_handler(now)) {
            wrap_signal(sig, now);
            fresh = true;
        }
    }
    PyErr_Restore(type, value, traceback);
    if (fresh)
        g_signal_came.store(true, std::memory_order_release);
}

// After a question inside a scope: a Python handler that ran may have set
// the handler of a watched signal anew, which took ours away; it is wrapped
// again (no Python called).
void rewatch_signals() noexcept {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now{};
        if (g_watched[sig].on.load() && sigaction(sig, nullptr, &now) == 0 && !is_ours(now)) {
            g_watched[sig].on.store(false);
            if (is_handler(now))
                wrap_signal(sig, now);
        }
    }
}

// Puts back the handlers `watch_signals` wrapped, where nothing replaced
// ours meanwhile (in the child of a fork).
void unwatch_signals() noexcept {
    for (int sig = 1; sig < NSIG; ++sig) {
        Watched &w = g_watched[sig];
        if (!w.on.exchange(false))
            continue;
        struct sigaction now{};
        if (sigaction(sig, nullptr, &now) == 0 && is_ours(now))
            sigaction(sig, &w.before, nullptr);
    }
}

bool signal_pending() noexcept { return g_signal_came.exchange(false, std::memory_order_acq_rel); }

// ---- the hooks ---------------------------------------------------------------------------------

// At the start of a HostReleased scope the main thread watches the signals,
// and checks them again after each question asked inside one (`scope`
// false).
bool release_gil(bool scope) noexcept {
    t_main = handles_signals();
    if (t_main && scope)
        watch_signals();
    else if (t_main)
        rewatch_signals();
    t_saved = PyEval_SaveThread();
    return t_main;
}

void reacquire_gil() noexcept { take_gil_back(std::exchange(t_saved, nullptr), t_main); }

// A result built with the collector paused (`CollectorPaused` that lets the
// call yield) turns it back on for the moment the other threads run.
void yield_gil() noexcept {
    const bool main = handles_signals();
    const bool collector = t_collector_paused > 0 && PyGC_Enable() == 0;
    take_gil_back(PyEval_SaveThread(), main);
    if (collector)
        PyGC_Disable();
}

// How long a call holds the GIL between two yields: twice
// `sys.getswitchinterval()`, leaving any error that was set as it was. A
// thread waiting for the GIL asks its holder to let go only once it has
// waited a whole interval with no other thread taking it in between, and
// only then does letting go hand the GIL over (the interpreter waits for the
// other thread to take it); a yield that takes the GIL straight back counts
// as taking it. Yields one interval apart would keep the waiting thread from
// ever asking.
double switch_interval() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *get = PySys_GetObject("getswitchinterval");  // borrowed
    PyObject *interval = get ? PyObject_CallNoArgs(get) : nullptr;
    const double seconds = interval ? PyFloat_AsDouble(interval) : -1.0;
    Py_XDECREF(interval);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return 2 * (seconds > 0 ? seconds : 0.005);
}

// In the child of a fork: the thread that forked is the main thread now,
// no other thread is on its way to the GIL, and the handlers a search of
// the parent's main thread had wrapped go back.
void after_fork_in_child() {
    g_main_thread.store(PyThread_get_thread_ident());
    g_entering.store(0);
    g_calls.store(t_calls > 0 ? 1 : 0);
    g_closed.store(false);
    unwatch_signals();
    g_signal_came.store(false);
}

}  // namespace

thread_local constinit int t_collector_paused = 0;

void install_gil_hooks(HostHooks &hooks) {
    nb::object main = call_method(nb::module_::import_("threading"), "main_thread");
    g_main_thread.store(nb::cast<unsigned long>(attr(main, "ident")));
    g_getsignal = attr(nb::module_::import_("_signal"), "getsignal").release().ptr();
    hooks.release_host = &release_gil;
    hooks.reacquire_host = &reacquire_gil;
    hooks.interrupt_pending = &signal_pending;
    hooks.yield_host = &yield_gil;
    hooks.yield_interval = &switch_interval;
    nb::dict keywords;
    keywords["after_in_child"] = nb::cpp_function(&after_fork_in_child);
    nb::module_::import_("os").attr("register_at_fork")(**keywords);
}

void close_gil_gate() {
    g_finalizer.store(PyThread_get_thread_ident());
    g_closed.store(true);
    const int own = t_calls > 0 ? 1 : 0;
    auto busy = [own] { return g_entering.load() != 0 || g_calls.load() > own; };
    if (!busy())
        return;
    // Those on their way to the GIL take it now, and those inside a call
    // end it or stop at the gate: this thread lets go of the GIL until they
    // have (a few seconds at most, in case one never does).
    nb::gil_scoped_release released;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (busy() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CallInProgress::CallInProgress() noexcept {
    if (gate_closed_here()) {
        PyEval_SaveThread();
        wait_for_the_end();
    }
    if (t_calls++ == 0)
        g_calls.fetch_add(1);
}

CallInProgress::~CallInProgress() {
    if (--t_calls == 0)
        g_calls.fetch_sub(1);
}

}  // namespace py
}  // namespace orv
