// Conversions between Python objects and core values, shared by every
// binding translation unit.
#pragma once

#include <nanobind/nanobind.h>

#include "core/ast.h"
#include "core/host_path.h"
#include "core/object.h"
#include "core/sorts.h"

namespace nb = nanobind;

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

std::string utf8(nb::handle str_obj);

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

}  // namespace py
}  // namespace orv
