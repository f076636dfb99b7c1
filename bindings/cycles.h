// Garbage-collector support for core values whose Python objects can take
// part in reference cycles.
//
// Nodes are immutable, but a field may hold a host object (a caller's
// quantifier object, a list of premises) or an instance of a caller's
// subclass with attributes of its own, and those can lead back to the node.
// Such a cycle runs through C++ fields, which the collector cannot see unless
// the class reports them: the classes of these values are collected types
// whose `tp_traverse` reports every Python reference their core object holds.
//
// A field holds a Python reference when its value has a Python object (the
// reference count is the Python object's) or is a host value (`PyForeign`).
// A value with no Python object held by that field alone belongs to the
// field's owner, so the walk goes on into its fields; a value shared with
// other owners is not entered (its references are not this object's to
// report, and reporting less only keeps a cycle alive, never frees a live
// object). The walk uses an explicit stack.
#pragma once

#include <nanobind/nanobind.h>

#include "core/object.h"

#include <initializer_list>
#include <span>
#include <vector>

namespace orv {
namespace py {

// Reports the Python references held through the given field values (those
// of one object's own fields; null entries are skipped) to `visit`, as a
// `tp_traverse` does. Returns what `visit` returned when that was not 0.
int visit_fields(std::initializer_list<const Object *> fields, visitproc visit, void *arg);
int visit_fields(const std::vector<ObjRef> &fields, visitproc visit, void *arg);
int visit_fields(std::span<const Object *const> fields, visitproc visit, void *arg);

// `tp_traverse` of the node classes: the instance's type and the references
// held by its node's fields.
int traverse_node(PyObject *self, visitproc visit, void *arg);

// For the `tp_traverse` and `tp_clear` of a class whose instances have a
// `__dict__`: reports the instance dictionary and the type (returns what
// `visit` returned when that was not 0), and drops the dictionary.
int visit_dict(PyObject *self, visitproc visit, void *arg);
void clear_dict(PyObject *self);

// Stops the collector from tracking a node just built as an instance of
// its exact class `type` when no cycle can run through it: every field value
// is a text, a sort, a host value of a type the collector never tracks (an
// integer, a string), or a node of ours that is not tracked itself. Nodes
// never change, so such a node stays outside every cycle (as the host does
// for tuples of untracked values). Anything else keeps it tracked.
void untrack_if_acyclic(PyObject *self, PyTypeObject *type);

// The type slots of the LJT classes (`Sequent`, `LJTProofNode`,
// `LJTProofTree`, given as 0, 1, 2), for `nb::type_slots`: a `tp_traverse`
// reporting the instance dictionary and the fields, and a `tp_clear` that
// drops the dictionary and what can change (a tree's root, the cached host
// tuples). A derivation whose host list of premises holds its own node, or
// a tree that is its own root, is then collected.
PyType_Slot *ljt_gc_slots(int which);

}  // namespace py
}  // namespace orv
