// The interpreter's lock (the GIL) around native work that touches nothing
// of Python's.
//
// The core brackets such work with `HostReleased` (core/object.h): the
// engine's given-clause loop, which works on its own term bank and memory
// alone, runs inside one, and so may any binding unit's own code that
// touches no Python object and no core value (`return_freed_memory`, for
// one). The hooks installed here release the GIL on the thread that enters
// the scope (`PyEval_SaveThread`) and take it back when it ends, an
// exception included (`PyEval_RestoreThread`), so every Python object is
// used with the GIL held: converting input, building results, reference
// counts of core values with Python objects, host values' hash, equality
// and texts.
//
// Ctrl-C: Python runs signal handlers on the main thread of the main
// interpreter only, and `PyErr_CheckSignals` does nothing on any other. So
// while the GIL is released, polling (`poll_interrupt`) asks nothing on
// another thread. On the main thread, the signals that have a Python handler
// are watched from the start of its first scope on (a C handler put in
// front of the interpreter's sets a flag after calling it; a handler that
// Python installs later is wrapped where the next scope starts), and the
// poll takes the GIL back for a question only once that flag is set, or
// once where a scope has wrapped a handler anew (a signal may have come just
// before): the search never waits for the GIL behind the other threads
// otherwise. The `check_interrupt` hook always runs with the GIL held. After
// a fork, the thread that forked is the child's main thread.
//
// Native calls that keep the GIL let the other threads run at their polls
// inside a `HostYields` scope (core/object.h), once two switch intervals
// (`sys.getswitchinterval()`) have passed since they last did: `yield_host`
// releases the GIL and takes it back (see `switch_interval` for why two).
//
// Every path takes the GIL back through one gate. A thread that would take
// it while the interpreter is shutting down (a daemon thread still searching
// when the program ends) would be ended by the interpreter from inside a
// C++ scope that cannot unwind (std::terminate). The module's exit handler
// closes the gate (`close_gil_gate`) before the interpreter starts to end
// such threads: the threads already on their way take the GIL first, and
// from then on a thread other than the one shutting down that would take it
// waits until the process exits.
//
// A native call also runs Python code with the GIL held (it makes its
// result of Python objects, it calls a caller's overrides), and the
// interpreter ends a thread that takes the GIL back inside that code while
// it shuts down just as it would at the gate. The prover entry points are
// `CallInProgress` scopes: closing the gate waits until no other thread is
// inside one (each either ends its call or waits at the gate), and a thread
// that enters one once the gate is closed waits for the process to end
// there.
#pragma once

#include "core/object.h"

namespace orv {
namespace py {

// Installs `release_host`, `reacquire_host`, `interrupt_pending`,
// `yield_host` and `yield_interval`, and the record of the main thread
// after a fork.
void install_gil_hooks(HostHooks &hooks);

// Closes the gate (with the GIL, from the module's exit handler).
void close_gil_gate();

// The depth of `CollectorPaused` scopes on this thread that let the call
// yield (convert.h): a yield turns the collector on while other threads run.
extern thread_local constinit int t_collector_paused;

// A native call that may run Python code (see above); entered with the GIL.
class CallInProgress {
  public:
    CallInProgress() noexcept;
    ~CallInProgress();
    CallInProgress(const CallInProgress &) = delete;
    CallInProgress &operator=(const CallInProgress &) = delete;
};

}  // namespace py
}  // namespace orv
