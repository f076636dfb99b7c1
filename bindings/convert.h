// Conversions between Python objects and core values, shared by every
// binding translation unit.
#pragma once

#include <nanobind/nanobind.h>

#include "core/ast.h"
#include "core/host_path.h"
#include "core/object.h"
#include "core/sorts.h"
#include "gil.h"
#include "registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace nb = nanobind;

// Texts cross between Python and C++ whole: with their length (a NUL is a
// character like any other) and with lone surrogates carried through as
// their three-byte forms ("surrogatepass"), so that every name a caller
// gives comes back, in messages and renderings, exactly as given. This
// caster replaces nanobind's own for `std::string` in every binding unit
// (none of them includes <nanobind/stl/string.h>).
NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
template <> struct type_caster<std::string> {
    NB_TYPE_CASTER(std::string, const_name("str"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        if (!PyUnicode_Check(src.ptr()))
            return false;
        PyObject *bytes = PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogatepass");
        if (!bytes) {
            PyErr_Clear();
            return false;
        }
        value.assign(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
        return true;
    }

    static handle from_cpp(const std::string &value, rv_policy, cleanup_list *) noexcept {
        return PyUnicode_DecodeUTF8(value.data(), Py_ssize_t(value.size()), "surrogatepass");
    }
};
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)

namespace orv {
namespace py {

// Python object -> core value. Nodes, sorts and symbol variables of ours are
// passed through; exact `str`s become `Str`s; anything else is kept as a
// foreign value.
ObjRef to_obj(nb::handle h);
// Core value -> Python object (the very object for values that have one).
nb::object from_obj(const Object *o);
inline nb::object from_obj(const ObjRef &o) { return from_obj(o.get()); }
nb::object node_to_python(Node *n);
// The bound class of a node's kind (the base of a caller's subclass).
PyTypeObject *bound_type(const Node *n);
// Refuses an instance of one of our classes whose core object was never
// built (its `__init__` did not run).
void require_ready(nb::handle h);

// A host value stored in the core.
class PyForeign final : public Foreign, public HostIdentity {
public:
    explicit PyForeign(nb::handle h) : obj(nb::borrow(h)) {}
    ~PyForeign() override;
    uint64_t hash() const override;
    bool equals(const Object &other) const override;
    bool equals_from_left(const Object &left) const override;
    std::string repr() const override;
    std::string str() const override;
    std::string class_text() const override;
    std::string class_name() const override;
    bool truthy() const override;
    bool is_none() const override { return obj.is_none(); }
    int as_var_kind() const override;
    bool is_text() const override { return PyUnicode_Check(obj.ptr()); }
    bool as_int64(int64_t &out) const override;
    bool as_text(std::string &out) const override;
    bool has_attr(const char *name) const override;
    ObjRef get_attr(const char *name) const override;
    std::vector<ObjRef> items() const override;
    ObjRef rebuild_quantifier(const ObjRef &variable, const ObjRef &body) const override;
    const void *host_identity() const noexcept override { return obj.ptr(); }
    nb::object obj;
};

// Python hash value of a stored hash (never -1).
inline Py_hash_t py_hash(uint64_t h) {
    Py_hash_t v = Py_hash_t(h);
    return v == -1 ? -2 : v;
}

// A Python text as UTF-8 bytes (lone surrogates as their three-byte forms),
// and its inverse. Both keep every character, NUL included.
std::string utf8(nb::handle str_obj);
nb::str text(std::string_view utf8_text);

// An interned Python text, kept for the life of the process (attribute
// names the bindings look up often).
inline PyObject *interned(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o)
        throw nb::python_error();
    return o;
}

// Pauses the cyclic garbage collector while a result of many objects is
// made (every collection on the way would walk all of them); the
// collector's state is put back after. By default the call lets no other
// thread run meanwhile. `Yielding::Allowed`, for a builder whose objects are
// whole at each of its polls (no list or tuple made at its length and
// filled later): inside a `HostYields` scope the call lets other threads
// run, with the collector on for that moment (gil.h).
struct CollectorPaused {
    enum class Yielding { Paused, Allowed };
    explicit CollectorPaused(Yielding yielding = Yielding::Paused) : yielding_(yielding) {
        if (yielding_ == Yielding::Paused)
            no_yields_.emplace();
        else if (was_enabled)
            ++t_collector_paused;
    }
    CollectorPaused(const CollectorPaused &) = delete;
    CollectorPaused &operator=(const CollectorPaused &) = delete;
    ~CollectorPaused() {
        if (yielding_ == Yielding::Allowed && was_enabled)
            --t_collector_paused;
        if (was_enabled)
            PyGC_Enable();
    }

private:
    int was_enabled = PyGC_Disable();
    Yielding yielding_;
    std::optional<HostYieldsPaused> no_yields_;
};

// The new reference a C API call returned, owned; its pending error raised
// when the call failed (returned null).
inline nb::object steal_checked(PyObject *o) {
    if (!o)
        throw nb::python_error();
    return nb::steal(o);
}

// The `VariableKind` enumeration and its members.
nb::object variable_kind_class();
nb::object variable_kind_member(VarKind k);
int variable_kind_index(nb::handle h);  // -1 when not a member

// Raises RecursionError when the C stack is nearly used up
// (`bindings/stack_guard.cpp`). Call it in every native path that calls back
// into Python and may be re-entered from there.
void guard_stack();

// Sets the Python error for the C++ exception being handled (call from a
// catch block of a raw type slot).
void set_error_from_current_exception();

// Python exception classes of the exceptions module.
nb::object exception_class(const char *name);

void bind_sorts(nb::module_ &m);
void bind_ast(nb::module_ &m);
void bind_parser(nb::module_ &m);
void bind_common(nb::module_ &m);
void bind_ljt(nb::module_ &m);
void bind_visitors(nb::module_ &m);
void bind_substitutions(nb::module_ &m);
void bind_kripke(nb::module_ &m);
void bind_tableau(nb::module_ &m);
void bind_clause(nb::module_ &m);
void bind_prefix(nb::module_ &m);
void bind_matrix(nb::module_ &m);
void bind_clausifier(nb::module_ &m);
void bind_rules(nb::module_ &m);
void bind_engine(nb::module_ &m);
void bind_translation(nb::module_ &m);
void bind_prefixed(nb::module_ &m);
void bind_sol(nb::module_ &m);
void bind_sol_rules(nb::module_ &m);

}  // namespace py
}  // namespace orv
