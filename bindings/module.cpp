// The one native module of the package. It installs the host hooks of the
// core, maps core errors to Python exceptions and registers every class.
#include "convert.h"

namespace orv {
namespace py {

nb::object exception_class(const char *name) {
    return nb::module_::import_("orvanta.core.exceptions").attr(name);
}

static void set_error(const char *cls, const char *msg) {
    nb::object c = exception_class(cls);
    PyErr_SetString(c.ptr(), msg);
}

static bool class_info(const Object *o, int what, std::string &out) {
    void *self = o->self_py();
    if (!self)
        return false;
    nb::handle type((PyObject *) Py_TYPE((PyObject *) self));
    switch (what) {
    case 0: out = utf8(nb::str(type)); return true;
    case 1: out = utf8(type.attr("__name__")); return true;
    default: out = utf8(type.attr("__qualname__")); return true;
    }
}

static ObjRef rebuild_quantifier(const Object *o, const ObjRef &variable, const ObjRef &body) {
    guard_stack();
    nb::handle type((PyObject *) Py_TYPE((PyObject *) o->self_py()));
    nb::object r = type(nb::arg("variable") = from_obj(variable), nb::arg("body") = from_obj(body));
    return to_obj(r);
}

static bool get_attr(const Object *o, const char *name, ObjRef &out) {
    void *self = o->self_py();
    if (!self)
        return false;
    guard_stack();
    PyObject *v = PyObject_GetAttrString((PyObject *) self, name);
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return false;
        }
        throw nb::python_error();
    }
    out = to_obj(nb::steal(v));
    return true;
}

// What the class of a caller's subclass instance defines in place of ours.
static int overrides(const Object *o) {
    void *self = o->self_py();
    const Node *n = as_node(o);
    if (!self || !n)
        return 0;
    PyTypeObject *type = Py_TYPE((PyObject *) self), *base = bound_type(n);
    if (!base || type == base)
        return 0;
    static PyObject *repr_name = PyUnicode_InternFromString("__repr__");
    int own = 0;
    if (type->tp_richcompare != base->tp_richcompare)
        own |= kOwnEquality;
    if (type->tp_hash != base->tp_hash)
        own |= kOwnHash;
    if (_PyType_Lookup(type, repr_name) != _PyType_Lookup(base, repr_name))
        own |= kOwnRepr;
    return own;
}

static uint64_t host_hash(const Object *o) {
    guard_stack();
    Py_hash_t h = PyObject_Hash((PyObject *) o->self_py());
    if (h == -1 && PyErr_Occurred())
        throw nb::python_error();
    return uint64_t(h);
}

static bool host_equal(const Object *a, const Object *b) {
    guard_stack();
    nb::object x = from_obj(a), y = from_obj(b);
    int r = PyObject_RichCompareBool(x.ptr(), y.ptr(), Py_EQ);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

static void host_repr(const Object *o, std::string &out) {
    guard_stack();
    nb::object r = nb::steal(PyObject_Repr((PyObject *) o->self_py()));
    if (!r.is_valid())
        throw nb::python_error();
    out += utf8(r);
}

static void text_repr(const std::string &text, std::string &out) {
    nb::object s = nb::steal(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "surrogatepass"));
    if (!s.is_valid())
        throw nb::python_error();
    out += utf8(nb::repr(s));
}

// Sets the Python error for the C++ exception being handled.
void set_error_from_current_exception() {
    try {
        throw;
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const SortMismatchError &e) {
        nb::object cls = exception_class("SortMismatchError");
        nb::object inst = cls(nb::str(e.what()), nb::arg("expected_sort") = from_obj(e.expected),
                              nb::arg("actual_sort") = from_obj(e.actual));
        PyErr_SetObject(cls.ptr(), inst.ptr());
    } catch (const UnificationError &e) {
        set_error("UnificationError", e.what());
    } catch (const InvalidFormulaError &e) {
        set_error("InvalidFormulaError", e.what());
    } catch (const orv::TypeError &e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const orv::ValueError &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const orv::AttributeError &e) {
        PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const orv::OverflowError &e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const orv::RecursionError &e) {
        PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

}  // namespace py
}  // namespace orv

using namespace orv;

NB_MODULE(_core, m) {
    // The built-in sorts are immortal singletons by design.
    nb::set_leak_warnings(false);
    HostHooks &hooks = host_hooks();
    hooks.inc_ref = [](void *o) noexcept { Py_INCREF((PyObject *) o); };
    hooks.dec_ref = [](void *o) noexcept { Py_DECREF((PyObject *) o); };
    hooks.dec_ref_if_shared = [](void *o) noexcept {
        PyObject *p = (PyObject *) o;
        if (Py_REFCNT(p) <= 1)
            return false;
        Py_DECREF(p);
        return true;
    };
    hooks.class_info = &py::class_info;
    hooks.rebuild_quantifier = &py::rebuild_quantifier;
    hooks.get_attr = &py::get_attr;
    hooks.text_repr = &py::text_repr;
    hooks.overrides = &py::overrides;
    hooks.host_hash = &py::host_hash;
    hooks.host_equal = &py::host_equal;
    hooks.host_repr = &py::host_repr;
    hooks.check_interrupt = [] {
        if (PyErr_CheckSignals() < 0)
            throw nb::python_error();
    };

    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (const SortMismatchError &) {
            py::set_error_from_current_exception();
        } catch (const UnificationError &) {
            py::set_error_from_current_exception();
        } catch (const InvalidFormulaError &) {
            py::set_error_from_current_exception();
        } catch (const orv::TypeError &) {
            py::set_error_from_current_exception();
        } catch (const orv::ValueError &) {
            py::set_error_from_current_exception();
        } catch (const orv::AttributeError &) {
            py::set_error_from_current_exception();
        } catch (const orv::OverflowError &) {
            py::set_error_from_current_exception();
        } catch (const orv::RecursionError &) {
            py::set_error_from_current_exception();
        }
    });

    py::bind_sorts(m);
    py::bind_ast(m);
    py::bind_parser(m);
    py::bind_common(m);
    py::bind_ljt(m);
    py::bind_visitors(m);
    py::bind_substitutions(m);
    py::bind_kripke(m);
    py::bind_tableau(m);
}
