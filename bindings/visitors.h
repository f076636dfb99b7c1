// Support for visitor classes whose Python skeleton calls native operations.
//
// A visitor runs on one of two paths. When it is exactly an instance of a
// class registered as ready (see `add_ready_walk` and the Python function
// `_register_ready_visitor(cls, name, watched=())`), with neither its class
// nor the instance overriding `visit`, an operation `visit_*`,
// `_dispatch_table` (or an entry of it) or a name in `watched`, a whole
// `visit` is one native walk. The check is the class's `OverrideGuard`
// (guard.h). Otherwise `visit` dispatches through
// the class's `_dispatch_table` to the operation found on the instance, and
// every native operation reaches the children through `self.visit(child)`,
// so a caller's overrides apply at every depth; that path recurses through
// Python and is bounded by the host's recursion limit and by `guard_stack`.
#pragma once

#include "convert.h"
#include "core/visitors.h"

namespace orv {
namespace py {

// A whole walk of `node` for visitor `self`. Returns false (with `out`
// untouched and no error set) when the visitor's state does not allow a
// native walk; the caller then dispatches through Python.
using ReadyWalk = bool (*)(nb::handle self, nb::handle node, nb::object &out);
// Names a ready walk, so that a module can register its class for it.
void add_ready_walk(const char *name, ReadyWalk walk);

// Raises RecursionError when the C stack is nearly used up. Call it in every
// native operation that calls back into Python for children.
void guard_stack();
// `self.visit(child)`.
nb::object visit_child(nb::handle self, nb::handle child);
// A mapping's items in order (`items()`; a plain dict is read directly).
void read_mapping(nb::handle mapping, ObjMap &out);

}  // namespace py
}  // namespace orv
