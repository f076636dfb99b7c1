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
// another thread, and on the main thread takes the GIL back for the moment
// of each question (every few milliseconds, as with the GIL held): the
// `check_interrupt` hook is the same in both cases and always runs with the
// GIL held.
//
// A thread that would take the GIL back while the interpreter is shutting
// down (a daemon thread still searching when the program ends) would be
// ended by the interpreter from inside a C++ scope that cannot unwind; it
// waits instead until the process exits.
#pragma once

#include "core/object.h"

namespace orv {
namespace py {

// Installs `release_host` and `reacquire_host`.
void install_gil_hooks(HostHooks &hooks);

}  // namespace py
}  // namespace orv
