#include "host.h"

#include "guard.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace orv {
namespace py {

bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

bool host_compare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

uint64_t host_hash(nb::handle h) {
    Py_hash_t r = PyObject_Hash(h.ptr());
    if (r == -1 && PyErr_Occurred())
        throw nb::python_error();
    return uint64_t(r);
}

nb::object host_str(nb::handle h) { return steal_checked(PyObject_Str(h.ptr())); }

std::string str_of(nb::handle h) { return utf8(host_str(h)); }

std::string repr_of(nb::handle h) { return utf8(steal_checked(PyObject_Repr(h.ptr()))); }

std::string type_name_of(nb::handle h) { return utf8(attr((PyObject *) Py_TYPE(h.ptr()), "__name__")); }

std::string type_qualname_of(nb::handle h) { return utf8(attr((PyObject *) Py_TYPE(h.ptr()), "__qualname__")); }

std::string method_text(nb::handle obj, const char *name) {
    nb::object r = call_method(obj, name);
    if (!PyUnicode_Check(r.ptr()))
        throw TypeError(std::string(name) + "() returned " + PyForeign(r).class_name() + ", not str");
    return utf8(r);
}

std::string join_texts(const char *sep, nb::handle items) {
    nb::object s = nb::str(sep);
    return utf8(steal_checked(PyUnicode_Join(s.ptr(), items.ptr())));
}

PyObject *attr_name(const char *name) {
    static auto *names = new std::unordered_map<std::string, PyObject *>();  // never destroyed
    auto it = names->find(name);
    if (it != names->end())
        return it->second;
    PyObject *s = interned(name);
    names->emplace(name, s);
    return s;
}

nb::object attr(nb::handle obj, PyObject *name) { return steal_checked(PyObject_GetAttr(obj.ptr(), name)); }

nb::object optional_attr(nb::handle obj, PyObject *name) {
    PyObject *v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw nb::python_error();
        PyErr_Clear();
        return nb::object();
    }
    return nb::steal(v);
}

nb::object attr_or(nb::handle obj, const char *name, nb::handle fallback) {
    nb::object v = optional_attr(obj, name);
    return v.is_valid() ? v : nb::borrow(fallback);
}

void set_attr(nb::handle obj, PyObject *name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0)
        throw nb::python_error();
}

nb::object call_method(nb::handle obj, PyObject *name, std::initializer_list<nb::handle> args) {
    // A caller's method may call back into a native walk that calls here
    // again: every such round trip is bounded by the C stack as well.
    guard_stack();
    constexpr size_t kMost = 8;
    if (args.size() > kMost)
        throw std::logic_error("orvanta: call_method given too many arguments");
    PyObject *argv[kMost + 1];
    argv[0] = obj.ptr();
    size_t n = 1;
    for (nb::handle a : args)
        argv[n++] = a.ptr();
    return steal_checked(PyObject_VectorcallMethod(name, argv, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

void list_append(nb::handle list, nb::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0)
        throw nb::python_error();
}

void list_extend(nb::handle list, nb::handle items) {
    nb::object t = steal_checked(PySequence_List(items.ptr()));
    if (PyList_SetSlice(list.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, t.ptr()) < 0)
        throw nb::python_error();
}

void dict_set(nb::handle d, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

nb::object module_attr(const char *module, const char *name) { return attr(nb::module_::import_(module), name); }

void require_registered(bool registered, const char *what, bool plural) {
    if (!registered)
        throw TypeError(std::string("the ") + what + (plural ? " classes are" : " class is") + " not registered");
}

nb::object new_record(nb::handle cls, PyObject *const *names, PyObject *const *values, size_t n) {
    nb::object empty = steal_checked(PyTuple_New(0));
    nb::object o = steal_checked(PyBaseObject_Type.tp_new((PyTypeObject *) cls.ptr(), empty.ptr(), nullptr));
    for (size_t i = 0; i < n; ++i)
        if (PyObject_GenericSetAttr(o.ptr(), names[i], values[i]) < 0)
            throw nb::python_error();
    return o;
}

nb::object new_record(nb::handle cls, std::initializer_list<std::pair<const char *, nb::handle>> fields) {
    constexpr size_t kMost = 16;
    PyObject *names[kMost], *values[kMost];
    size_t n = 0;
    for (auto &[name, value] : fields) {
        if (n == kMost)
            throw std::logic_error("orvanta: new_record given too many fields");
        names[n] = attr_name(name);
        values[n++] = value.ptr();
    }
    return new_record(cls, names, values, n);
}

void SlotFields::bind(nb::handle cls, PyObject *const *names, size_t n, const char *error) {
    if (n > kMost)
        throw std::logic_error("orvanta: SlotFields given too many fields");
    Py_ssize_t found[kMost];
    for (size_t i = 0; i < n; ++i) {
        found[i] = slot_offset((PyTypeObject *) cls.ptr(), names[i]);
        if (found[i] < 0)
            throw TypeError(error);
    }
    std::copy(found, found + n, offsets_);
    n_ = n;
}

void SlotFields::set(PyObject *obj, size_t i, nb::handle value) const {
    PyObject **s = slot(obj, i);
    PyObject *old = *s;
    *s = value.inc_ref().ptr();
    Py_XDECREF(old);
}

nb::object new_record(nb::handle cls, const SlotFields &fields, PyObject *const *values) {
    nb::object empty = steal_checked(PyTuple_New(0));
    nb::object o = steal_checked(PyBaseObject_Type.tp_new((PyTypeObject *) cls.ptr(), empty.ptr(), nullptr));
    for (size_t i = 0; i < fields.size(); ++i)
        fields.set(o.ptr(), i, values[i]);
    return o;
}

int replaced_protocol(PyTypeObject *type, PyTypeObject *base) {
    if (type == base)
        return 0;
    PyObject *repr = attr_name("__repr__");
    int own = 0;
    if (type->tp_richcompare != base->tp_richcompare)
        own |= kOwnEquality;
    if (type->tp_hash != base->tp_hash)
        own |= kOwnHash;
    if (class_attribute(type, repr) != class_attribute(base, repr))
        own |= kOwnRepr;
    return own;
}

}  // namespace py
}  // namespace orv
