// Small operations on host values shared by the binding units: truth,
// comparison, texts, attributes, method calls and iteration as the
// interpreter does them (its errors raised as `nb::python_error`), and
// records made without running their constructors.
#pragma once

#include "convert.h"

#include "core/interrupt.h"

#include <cstddef>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>

namespace orv {
namespace py {

// ---- truth and comparison ---------------------------------------------------------------

// `bool(h)`.
bool truthy(nb::handle h);
// Whether `a <op> b` holds (`op` one of `Py_LT` ... `Py_GE`), the result
// taken as `bool` of what the host's comparison returns. Equality holds for
// one object with itself without asking it, as in the host's containers.
bool host_compare(nb::handle a, nb::handle b, int op);
inline bool host_equal(nb::handle a, nb::handle b) { return host_compare(a, b, Py_EQ); }
// `hash(h)`.
uint64_t host_hash(nb::handle h);

// ---- texts ---------------------------------------------------------------------------

// `str(h)`, and the same as UTF-8 bytes.
nb::object host_str(nb::handle h);
std::string str_of(nb::handle h);
// `repr(h)` as UTF-8 bytes.
std::string repr_of(nb::handle h);
// `type(h).__name__` and `type(h).__qualname__` as UTF-8 bytes.
std::string type_name_of(nb::handle h);
std::string type_qualname_of(nb::handle h);
// The text of `obj.name()`, which must be a `str` ("name() returned int,
// not str" otherwise).
std::string method_text(nb::handle obj, const char *name);
// `sep.join(items)` with the host's own errors (an item that is no text).
std::string join_texts(const char *sep, nb::handle items);

// ---- attributes and calls -------------------------------------------------------------

// The interned text `name`: made on the first request for each name and
// kept for the life of the process (attribute names looked up often).
PyObject *attr_name(const char *name);
// `obj.name`.
nb::object attr(nb::handle obj, PyObject *name);
inline nb::object attr(nb::handle obj, const char *name) { return attr(obj, attr_name(name)); }
// `obj.name`, or an invalid object when it has none (only an
// `AttributeError` counts as absence; any other error is raised).
nb::object optional_attr(nb::handle obj, PyObject *name);
inline nb::object optional_attr(nb::handle obj, const char *name) { return optional_attr(obj, attr_name(name)); }
// `obj.name`, or `fallback` when it has none (as for `optional_attr`, only
// an `AttributeError` counts as absence; any other error is raised).
nb::object attr_or(nb::handle obj, const char *name, nb::handle fallback);
// `obj.name = value`.
void set_attr(nb::handle obj, PyObject *name, nb::handle value);
inline void set_attr(nb::handle obj, const char *name, nb::handle value) { set_attr(obj, attr_name(name), value); }
// `obj.name(*args)` (at most 8 arguments).
nb::object call_method(nb::handle obj, PyObject *name, std::initializer_list<nb::handle> args = {});
inline nb::object call_method(nb::handle obj, const char *name, std::initializer_list<nb::handle> args = {}) {
    return call_method(obj, attr_name(name), args);
}
// ---- containers ------------------------------------------------------------------------

// `list.append(item)`; `list.extend(items)` (any iterable, walked once);
// `d[key] = value` for a dict.
void list_append(nb::handle list, nb::handle item);
void list_extend(nb::handle list, nb::handle items);
void dict_set(nb::handle d, nb::handle key, nb::handle value);

// `name` of the module `module` (imported first when it is not yet).
nb::object module_attr(const char *module, const char *name);
// Calls `f(item)` for each item `iter(iterable)` yields, in order, polling
// for Ctrl-C before each; the iterator's own errors are raised.
template <typename F> void for_each_element(nb::handle iterable, F &&f) {
    nb::object it = steal_checked(PyObject_GetIter(iterable.ptr()));
    while (PyObject *item = PyIter_Next(it.ptr())) {
        nb::object owned = nb::steal(item);
        poll_interrupt();
        f(nb::handle(owned));
    }
    if (PyErr_Occurred())
        throw nb::python_error();
}

// ---- classes of the Python package ------------------------------------------------------

// Raises `TypeError("the <what> classes are not registered")` (with
// `plural` false, "the <what> class is not registered") unless `registered`:
// for entry points that need the Python classes a module registers when it
// is imported.
void require_registered(bool registered, const char *what, bool plural = true);

// A new instance of a record class of ours (a Python class whose
// constructor only stores its fields) with the fields set directly: no
// constructor runs, which matters for the many records of a large result,
// and frozen records are filled in as their constructor fills them. The
// class is instantiated as `object.__new__(cls)` would: an abstract class
// is refused.
nb::object new_record(nb::handle cls, PyObject *const *names, PyObject *const *values, size_t n);
nb::object new_record(nb::handle cls, std::initializer_list<std::pair<const char *, nb::handle>> fields);

// The fields of a record class that keeps them in slots (a dataclass with
// `slots=True`): where an instance holds each, found once from the class's
// member descriptors (`slot_offset`, bindings/guard.h), so that records are
// made, read and written without attribute look-ups. Valid for instances of
// that class only.
class SlotFields {
public:
    static constexpr size_t kMost = 16;
    // Takes the slots of `names` (kept for the life of the process) on
    // `cls`; `TypeError(error)` unless the class keeps each in an object slot.
    void bind(nb::handle cls, PyObject *const *names, size_t n, const char *error);
    // The value in field i's slot (borrowed), null when the slot is empty.
    PyObject *get(PyObject *obj, size_t i) const { return *slot(obj, i); }
    // Stores `value` in field i's slot, dropping what it held.
    void set(PyObject *obj, size_t i, nb::handle value) const;
    size_t size() const noexcept { return n_; }

private:
    PyObject **slot(PyObject *obj, size_t i) const { return (PyObject **) ((char *) obj + offsets_[i]); }
    Py_ssize_t offsets_[kMost] = {};
    size_t n_ = 0;
};
// A new instance of the slotted record class `cls` as `new_record` makes it,
// each field stored in its slot (`values` indexed like `fields`).
nb::object new_record(nb::handle cls, const SlotFields &fields, PyObject *const *values);

// What the class `type` of an instance defines in place of the bound class
// `base` it derives from: `kOwnEquality`, `kOwnHash`, `kOwnRepr` (0 when
// `type` is `base`).
int replaced_protocol(PyTypeObject *type, PyTypeObject *base);

// ---- memory ---------------------------------------------------------------------------

// Runs `f`; a failed allocation of the core surfaces as `MemoryError` naming
// the step that needed the memory ("<what>: out of memory").
template <typename F> auto with_memory_error(const char *what, F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        throw MemoryError(std::string(what) + ": out of memory");
    }
}

}  // namespace py
}  // namespace orv
