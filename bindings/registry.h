// The binding layer's shared machinery:
//
// - the class registry: each kind of core value registers its Python class
//   once, and every conversion from a core value to Python (`from_obj`), every
//   lookup of a value's bound class and every class text the core asks for
//   goes through it;
// - the one mapping from core errors (`orv::Error` and its code) to Python
//   exceptions;
// - Python objects the bindings keep in globals, all released in one place
//   when the module is torn down (an `atexit` handler), so that nothing of
//   the module outlives the interpreter.
#pragma once

#include <nanobind/nanobind.h>

#include "core/object.h"

#include <typeinfo>

namespace nb = nanobind;

namespace orv {
namespace py {

// ---- class registry ------------------------------------------------------------------

// The Python class of one C++ class of core values, and how a value made in
// C++ (which has no Python object yet) gets one. `type` is found through
// `find_type` on first use (classes may register before they are bound); it
// stays null for values that become plain Python values (host values).
struct BoundClass {
    const std::type_info *cpp = nullptr;
    PyTypeObject *(*find_type)() = nullptr;
    nb::object (*wrap)(Object *value) = nullptr;
    PyTypeObject *type = nullptr;
};

void register_class(const std::type_info &cpp, PyTypeObject *(*find_type)(), nb::object (*wrap)(Object *));

// A new Python object that owns `value` (a bound class of ours).
template <typename T> nb::object wrap_owned(Object *value) {
    return nb::cast(static_cast<T *>(value), nb::rv_policy::take_ownership);
}

// Registers the class nanobind binds for `T`: every value whose dynamic C++
// class is `T` converts to it.
template <typename T> void register_class() {
    register_class(typeid(T), +[] { return (PyTypeObject *) nb::type<T>().ptr(); }, &wrap_owned<T>);
}

// The registration for the dynamic class of `o`; null when there is none.
const BoundClass *bound_class(const Object *o);

// ---- errors --------------------------------------------------------------------------

// Sets the Python exception for a core failure: `InvalidFormula`,
// `Unification` and `SortMismatch` raise the classes of
// `orvanta.core.exceptions` (the last with its two sorts), the others the
// built-in exception of the same name. The message is taken whole.
void set_python_error(ErrorCode code, const std::string &message, const Object *expected = nullptr,
                      const Object *actual = nullptr);
inline void set_python_error(const Error &e) {
    set_python_error(e.code, e.message(), e.expected.get(), e.actual.get());
}
// Sets the Python error for the C++ exception being handled (call from a
// catch block of a raw type slot or a plain CPython function).
void set_error_from_current_exception();

// ---- objects kept by the bindings -------------------------------------------------

// A Python object held by a global of the bindings. Each one registers
// itself; all are released at teardown. `make`, when given, builds the
// object on first use (and again after a teardown); given a module and a
// name, the object is that attribute of the module, looked up likewise.
class Held : public nb::object {
public:
    Held() noexcept;
    explicit Held(nb::object (*make)()) noexcept;
    Held(const char *module, const char *name) noexcept;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    template <typename T> Held &operator=(T &&o) {
        nb::object v(std::forward<T>(o));
        nb::object::operator=(std::move(v));
        return *this;
    }
    // Never touches Python: at process exit the interpreter is gone.
    ~Held() { (void) release(); }
    // The object, built first when empty and a maker was given.
    nb::handle get();

private:
    nb::object (*make_)() = nullptr;
    const char *module_ = nullptr, *name_ = nullptr;
};

// Runs `fn` at teardown (for registries that hold Python objects).
void at_teardown(void (*fn)());
// Releases every held object, the core's shared values and what the
// `at_teardown` functions release. Called once by the `atexit` handler the
// module installs; harmless to call again.
void teardown();

// `FrozenInstanceError("cannot <verb> field <repr(name)>")`.
[[noreturn]] void raise_frozen(const char *verb, nb::handle name);
// The same, as a Python error set for a raw slot (returns -1).
int set_frozen_error(const char *verb, PyObject *name) noexcept;

}  // namespace py
}  // namespace orv
