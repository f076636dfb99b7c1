/*
 * Holds the bindings' process-wide tables: which Python class each core C++ class is bound to, how
 * core errors and C++ exceptions become Python exceptions, and which host objects the bindings
 * keep until shutdown. `register_class` stores a lookup function rather than a type, and
 * `bound_class` resolves and caches the type on first use, with node entries also cached per kind.
 * `Held` values fetch their object on first `get`. `teardown` runs the registered hooks, forgets
 * every cached type, releases the process values and then drops each held reference, after which
 * `get` and `bound_class` fetch again.
 */
#include "convert.h"
#include "host.h"

#include <vector>

namespace orv {
namespace py {

// ---- class registry ------------------------------------------------------------------

namespace {

// `nodes` is indexed by node kind and caches the registry entry found for that kind, so most
// lookups skip the linear search.
struct Registry {
    std::vector<BoundClass> classes;
    // Nodes are the common case: their entries, looked up once per kind.
    const BoundClass *nodes[kNodeKinds] = {};
};

Registry &registry() {
    static auto *r = new Registry();  // never destroyed (holds no Python reference)
    return *r;
}

// A linear search comparing `type_info` by equality; null when the class was never registered.
const BoundClass *find_class(const std::type_info &cpp) {
    for (const BoundClass &b : registry().classes)
        if (*b.cpp == cpp)
            return &b;
    return nullptr;
}

}  // namespace

// Registering a class again overwrites its entry in place and clears the cached type, so the next
// lookup calls the new `find_type`.
void register_class(const std::type_info &cpp, PyTypeObject *(*find_type)(), nb::object (*wrap)(Object *)) {
    Registry &r = registry();
    for (BoundClass &b : r.classes)
        if (*b.cpp == cpp) {
            b = {&cpp, find_type, wrap, nullptr};
            return;
        }
    // Only the first call allocates; the capacity then stays 64, so a 65th distinct class is
    // refused below instead of moving entries that `bound_class` callers still point to.
    r.classes.reserve(64);  // entries are found by address: registration never moves them
    if (r.classes.size() == r.classes.capacity())
        throw std::logic_error("orvanta: too many registered classes");
    r.classes.push_back({&cpp, find_type, wrap, nullptr});
}

// Fills the type lazily; if `find_type` returns null, the type stays null and is asked for again
// on the next call.
static const BoundClass *ready(const BoundClass *b) {
    if (b && !b->type && b->find_type)
        const_cast<BoundClass *>(b)->type = b->find_type();
    return b;
}

// A node kind's slot keeps the first entry found for it, so every node of that kind gets that
// class; an unregistered kind leaves the slot null and is searched again each time.
const BoundClass *bound_class(const Object *o) {
    if (o->otype == ObjType::Node) {
        const BoundClass *&slot = registry().nodes[int(static_cast<const Node *>(o)->kind)];
        if (!slot)
            slot = find_class(typeid(*o));
        return ready(slot);
    }
    return ready(find_class(typeid(*o)));
}

// Classes are looked up again after a teardown (they may be gone by then).
static void forget_types() {
    for (BoundClass &b : registry().classes)
        b.type = nullptr;
}

// ---- errors --------------------------------------------------------------------------

namespace {
constexpr const char *kExceptions = "orvanta.core.exceptions";
}  // namespace

// Looked up by name in the exceptions module at each call.
nb::object exception_class(const char *name) { return module_attr(kExceptions, name); }

namespace {
// Resolved on first `get`, not at load time.
Held g_invalid_formula_error(kExceptions, "InvalidFormulaError");
Held g_unification_error(kExceptions, "UnificationError");
Held g_sort_mismatch_error(kExceptions, "SortMismatchError");
Held g_frozen_error("dataclasses", "FrozenInstanceError");

// "surrogatepass" keeps lone surrogates carried in the message; if decoding still fails, that
// error is the one left set.
void set_with_text(PyObject *cls, const std::string &message) {
    nb::object t = nb::steal(PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "surrogatepass"));
    if (!t.is_valid())
        return;  // the decoding error is set
    PyErr_SetObject(cls, t.ptr());
}
}  // namespace

void set_python_error(ErrorCode code, const std::string &message, const Object *expected, const Object *actual) {
    try {
        switch (code) {
        case ErrorCode::InvalidFormula: set_with_text(g_invalid_formula_error.get().ptr(), message); return;
        case ErrorCode::Unification: set_with_text(g_unification_error.get().ptr(), message); return;
        // Built with the two sorts as keyword arguments, and the instance itself is raised.
        case ErrorCode::SortMismatch: {
            nb::handle cls = g_sort_mismatch_error.get();
            nb::object inst = cls(text(message), nb::arg("expected_sort") = from_obj(expected),
                                  nb::arg("actual_sort") = from_obj(actual));
            PyErr_SetObject(cls.ptr(), inst.ptr());
            return;
        }
        case ErrorCode::Type: set_with_text(PyExc_TypeError, message); return;
        case ErrorCode::Value: set_with_text(PyExc_ValueError, message); return;
        case ErrorCode::Attribute: set_with_text(PyExc_AttributeError, message); return;
        case ErrorCode::Overflow: set_with_text(PyExc_OverflowError, message); return;
        case ErrorCode::Recursion: set_with_text(PyExc_RecursionError, message); return;
        case ErrorCode::Memory: set_with_text(PyExc_MemoryError, message); return;
        case ErrorCode::Assertion:
            if (message.empty())
                PyErr_SetNone(PyExc_AssertionError);
            else
                set_with_text(PyExc_AssertionError, message);
            return;
        // The host error is expected to be set already; this only guards against reporting a
        // failure with no exception.
        case ErrorCode::Host:
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_SystemError, "orvanta: a host error was reported but none is set");
            return;
        }
    } catch (nb::python_error &e) {
        e.restore();  // building the exception failed: that failure is raised
    }
}

// Rethrows the exception in flight, so it must be called inside a catch handler; `bad_alloc` is
// caught before `std::exception`, which it derives from.
void set_error_from_current_exception() {
    try {
        throw;
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const Error &e) {
        set_python_error(e);
    } catch (const nb::builtin_exception &e) {
        nb::object t = text(e.what());
        PyObject *cls = PyExc_RuntimeError;
        switch (e.type()) {
        case nb::exception_type::type_error: cls = PyExc_TypeError; break;
        case nb::exception_type::value_error: cls = PyExc_ValueError; break;
        case nb::exception_type::attribute_error: cls = PyExc_AttributeError; break;
        case nb::exception_type::index_error: cls = PyExc_IndexError; break;
        case nb::exception_type::key_error: cls = PyExc_KeyError; break;
        default: break;
        }
        PyErr_SetObject(cls, t.ptr());
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

// The message reads "cannot <verb> field 'x'". It always returns -1 so a slot can return the
// result directly; a failure other than a Python error is reported as MemoryError.
int set_frozen_error(const char *verb, PyObject *name) noexcept {
    try {
        std::string msg = std::string("cannot ") + verb + " field " + PyForeign(nb::handle(name)).repr();
        set_with_text(g_frozen_error.get().ptr(), msg);
    } catch (nb::python_error &e) {
        e.restore();
    } catch (...) {
        PyErr_NoMemory();
    }
    return -1;
}

// The throwing form, for code that unwinds through nanobind rather than returning a slot status.
[[noreturn]] void raise_frozen(const char *verb, nb::handle name) {
    set_frozen_error(verb, name.ptr());
    throw nb::python_error();
}

// ---- objects kept by the bindings -------------------------------------------------

namespace {
struct Kept {
    std::vector<Held *> held;
    std::vector<void (*)()> hooks;
};
Kept &kept() {
    static auto *k = new Kept();  // never destroyed
    return *k;
}
}  // namespace

// Each constructor enrolls the object so that `teardown` can release it.
Held::Held() noexcept { kept().held.push_back(this); }
Held::Held(nb::object (*make)()) noexcept : make_(make) { kept().held.push_back(this); }
Held::Held(const char *module, const char *name) noexcept : module_(module), name_(name) {
    kept().held.push_back(this);
}

// `make_` takes precedence over a module lookup; with neither set, the handle stays empty.
nb::handle Held::get() {
    if (!is_valid()) {
        if (make_)
            nb::object::operator=(make_());
        else if (module_)
            nb::object::operator=(module_attr(module_, name_));
    }
    return *this;
}

void at_teardown(void (*fn)()) { kept().hooks.push_back(fn); }

// Hooks run first because they may still read record data, such as defaults, before the held
// classes go.
void teardown() {
    Kept &k = kept();
    for (auto fn : k.hooks)
        fn();
    forget_types();
    // Our shared values first: their Python objects may be among the last
    // references to classes held below.
    release_process_values();
    for (Held *h : k.held) {
        nb::object gone = nb::steal(h->release());
        (void) gone;
    }
}

}  // namespace py
}  // namespace orv
