// Frozen records: the one way a core value class becomes a Python class that
// behaves as a frozen record of the host's record facility.
//
// `bind_frozen_record<T, Base>(scope, name, record)` creates the nanobind
// class of `T` (a core `Object`) from a field table and gives it:
//   - a constructor taking the init fields by position and keyword, with the
//     host's own argument errors: a type vectorcall for calls of the class
//     itself and a `tp_init` slot for everything else (a caller's subclass,
//     `super().__init__`), both running the same parser and `make`;
//   - a read-only property per field (plain getset descriptors);
//   - equality by exact class and fields, and the stored hash, as the
//     `tp_richcompare` / `tp_hash` slots; `tp_repr` (and `tp_str`) slots;
//   - `__match_args__` and, unless switched off, the field declarations the
//     host's record facility reads (`__dataclass_fields__`, `__annotations__`)
//     and, on the Pythons whose dataclasses have it (3.13 and newer),
//     `__replace__` for `copy.replace`, which calls `dataclasses.replace`;
//   - the frozen guard (`tp_setattro`): `dataclasses.FrozenInstanceError` on
//     assignment or deletion of any attribute; on a caller's subclass (when
//     `open_subclasses` is set) only the fields are refused.
// See docs/architecture.md, "Declaring a frozen record".
#pragma once

#include "convert.h"
#include "cycles.h"
#include "registry.h"

#include <string>
#include <vector>

#if !defined(Py_tp_vectorcall)
#define Py_tp_vectorcall 82
#endif

namespace orv {
namespace py {

// ---- shared helpers -------------------------------------------------------------

// `raise_frozen` and `set_frozen_error` (registry.h) refuse assignments.

// The class annotation of a core object whose reference count is handed to
// its Python object (the one hand-over used by every record root).
template <typename T> auto record_intrusive() {
    return nb::intrusive_ptr<T>([](T *o, PyObject *po) noexcept { o->set_self_py(po); });
}

// A new instance of the bound record class `type` (of `T` or a subclass)
// whose value is built in the instance's own storage: no constructor runs
// and nothing is looked up, for records made by the thousand.
template <typename T, typename... A> nb::object new_in_place(nb::handle type, A &&...args) {
    nb::object o = nb::inst_alloc(type);
    new (nb::inst_ptr<T>(o)) T(std::forward<A>(args)...);
    nb::inst_mark_ready(o);
    nb::inst_ptr<T>(o)->set_self_py(o.ptr());
    return o;
}

// Records of host values (fields that are host objects, an empty one read
// as None), shown and hashed as the host's record facility would:
// "Name(a=..., b=...)" with the qualified name of the instance's class, and
// "..." for a record met again while its own representation is being made;
// the hash of the fields as a tuple, asked for at each call.
std::string fields_repr(PyObject *self, const char *const *names, const nb::object *values, size_t n);
uint64_t fields_hash(const nb::object *values, size_t n);
// Field by field, in order, each pair by the host's equality.
bool fields_equal(const nb::object *a, const nb::object *b, size_t n);

// The collector slots of a record class whose value `T` holds host objects
// in `T::fields` (an array): they report the fields and drop them when the
// collector clears a cycle (a field may lead back to the record).
template <typename T> int traverse_host_fields(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (nb::inst_ready(self))
        for (auto &f : nb::inst_ptr<T>(self)->fields)
            Py_VISIT(f.ptr());
    return 0;
}
template <typename T> int clear_host_fields(PyObject *self) {
    if (nb::inst_ready(self))
        for (auto &f : nb::inst_ptr<T>(self)->fields)
            f.reset();
    return 0;
}
template <typename T> const PyType_Slot *host_fields_slots() {
    static const PyType_Slot slots[] = {{Py_tp_traverse, (void *) &traverse_host_fields<T>},
                                        {Py_tp_clear, (void *) &clear_host_fields<T>},
                                        {0, nullptr}};
    return slots;
}

// The core object behind an instance, refusing one whose `__init__` never ran.
template <typename T> T &record_self(PyObject *self) {
    require_ready(self);
    return *nb::inst_ptr<T>(self);
}

// ---- the field table ----------------------------------------------------------

enum FieldFlags : unsigned {
    kField = 0,
    // A keyword-only constructor parameter.
    kKwOnly = 1,
    // A cache: not a constructor parameter, not shown, compared or hashed.
    kCache = 2,
    // Declared by a base record: the property is the base's, and the field is
    // not in this class's own `__annotations__`.
    kInherited = 4,
    // The declaration names the default's type as its factory (an empty
    // tuple: `default_factory=tuple`); the constructor uses the value itself.
    kFactoryDefault = 8,
    // The default is made anew for each instance by calling a factory (a
    // mutable record of the Python package), declared as `default_factory`.
    // The factory is given once its class exists (`set_record_factory`).
    kFactory = 16,
};

template <typename T> struct Field {
    const char *name;
    const char *type;                        // the declared type, as text
    nb::object (*get)(const T &) = nullptr;  // the property (unless inherited)
    unsigned flags = kField;
    nb::object default_value = {};           // none: a required parameter
};

// The constructor arguments, indexed like the field table (a cache's slot, and
// nothing else, is null). Borrowed references, valid during `make`.
struct RecordArgs {
    PyObject *const *values;
    PyObject *self;     // the instance being built
    const void *klass;  // its class when that is a caller's subclass, else null
    nb::handle operator[](size_t i) const { return values[i]; }
};

template <typename T> struct Record {
    const char *doc = nullptr;
    const char *module = nullptr;  // `__module__`
    std::vector<Field<T>> fields;
    // Builds the value in place (placement new as the last step; it may throw
    // before that). Null: the class has no constructor of its own.
    void (*make)(T *storage, const RecordArgs &args) = nullptr;
    bool (*equal)(const T &, const T &) = nullptr;
    uint64_t (*hash)(const T &) = nullptr;
    std::string (*repr)(const T &) = nullptr;
    std::string (*str)(const T &) = nullptr;  // null: the host's default
    // Publish `__dataclass_fields__` / `__annotations__`.
    bool declare_fields = true;
    // A caller's subclass may add attributes of its own (fields stay frozen).
    bool open_subclasses = true;
    // The collector slots (`tp_traverse`, `tp_clear`; the list ends with a
    // zero slot) of a class whose instances hold values that may change, in
    // place of the node traversal.
    const PyType_Slot *gc_slots = nullptr;
};

// ---- the type-independent machinery (record.cpp) -----------------------------

constexpr size_t kMaxRecordFields = 16;

struct RecordInfo {
    PyTypeObject *type = nullptr;
    std::string name;
    size_t nfields = 0, nparams = 0;
    size_t positional = 0;                     // the first `positional` parameters
    PyObject *field_names[kMaxRecordFields];   // interned, every field
    // Constructor parameters: positional-or-keyword first, then keyword-only.
    PyObject *params[kMaxRecordFields];
    size_t param_field[kMaxRecordFields];      // field index of each parameter
    PyObject *defaults[kMaxRecordFields];      // per parameter; null when required
    bool open_subclasses = true;
    bool has_factory = false;                  // a field is `kFactory`
    // The declared type (text) and flags of every field, and whether the
    // class has a constructor, for `_record_fields`.
    const char *field_types[kMaxRecordFields];
    unsigned field_flags[kMaxRecordFields];
    bool constructible = false;
};

// Fills `out` (indexed like the fields) from a vectorcall argument list;
// false with the host's argument error set.
bool parse_record_args(const RecordInfo &info, PyObject *const *args, size_t nargs, PyObject *kwnames,
                       PyObject **out) noexcept;
// The same from a tuple and a dictionary (the `tp_init` form).
bool parse_record_args(const RecordInfo &info, PyObject *args, PyObject *kwargs, PyObject **out) noexcept;

RecordInfo *new_record_info(const char *name, const std::vector<const char *> &field_names,
                            const std::vector<const char *> &field_types, const std::vector<unsigned> &flags,
                            const std::vector<nb::handle> &defaults, bool open_subclasses);
// `_record_fields(cls)`: whether a record class has a constructor and its
// field table, for the stub generator (bindings/stubgen.py); None for any
// other class.
void bind_record_fields(nb::module_ &m);
// Whether the bound record class nearest to `self`'s class is `info`'s (a
// base record's `__init__` must not build a derived record's instance).
bool record_class_of(const RecordInfo &info, PyObject *self) noexcept;
// `__match_args__`, `__doc__`, `__module__` and, when asked, the field
// declarations of the record facility (with `__replace__` where the host's
// dataclasses have it).
struct FieldDecl {
    const char *name;
    const char *type;
    unsigned flags;
    nb::handle default_value;
};
void finish_record_class(nb::handle cls, const char *doc, const char *module, const std::vector<FieldDecl> &fields,
                         bool declare_fields);
// Gives the record class its constructor's text signature ("Name(a, b=...,
// *, c=...)", each default shown as "..."), as CPython's own classes carry
// it: `inspect.signature(cls)` and the stub checker read the parameters from
// it instead of the `(*args, **kwargs)` of the `tp_init` slot.
void set_record_signature(const RecordInfo &info);
int record_setattro(const RecordInfo &info, PyObject *self, PyObject *name, PyObject *value) noexcept;
// The arguments with the default of every `kFactory` field left out made
// by its factory (owned references in `made`, `n_made` of them); false with
// the factory's error set.
bool make_factory_defaults(const RecordInfo &info, PyObject *const *values, PyObject **out, PyObject **made,
                           size_t &n_made) noexcept;
// Gives the `kFactory` field `field` of the record class `cls` its factory.
void set_record_factory(nb::handle cls, const char *field, nb::handle factory);
PyObject *text_result(const std::string &s) noexcept;
[[noreturn]] void already_initialized(PyObject *self);
[[noreturn]] void foreign_instance(const RecordInfo &info, PyObject *self);

// ---- per class ----------------------------------------------------------------

template <typename T> struct RecordOf {
    static inline RecordInfo *info = nullptr;
    static inline const Record<T> *rec = nullptr;
};

// Finishes an instance whose storage `make` has filled: ready, and its
// reference count handed to the Python object.
template <typename T> int record_build(PyObject *self, PyObject *const *values) noexcept {
    const Record<T> &rec = *RecordOf<T>::rec;
    PyObject *with_defaults[kMaxRecordFields], *made[kMaxRecordFields];
    size_t n_made = 0;
    if (RecordOf<T>::info->has_factory) {
        if (!make_factory_defaults(*RecordOf<T>::info, values, with_defaults, made, n_made))
            return -1;
        values = with_defaults;
    }
    struct Release {
        PyObject **made;
        size_t &n;
        ~Release() {
            for (size_t i = 0; i < n; ++i)
                Py_DECREF(made[i]);
        }
    } release{made, n_made};
    T *p = nb::inst_ptr<T>(self);
    const void *klass = Py_TYPE(self) == RecordOf<T>::info->type ? nullptr : (const void *) Py_TYPE(self);
    try {
        rec.make(p, RecordArgs{values, self, klass});
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
    nb::inst_mark_ready(self);
    p->set_self_py(self);
    return 0;
}

template <typename T>
PyObject *record_vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) noexcept {
    PyObject *values[kMaxRecordFields];
    if (!parse_record_args(*RecordOf<T>::info, args, PyVectorcall_NARGS(nargsf), kwnames, values))
        return nullptr;
    PyObject *self;
    try {
        self = nb::inst_alloc(nb::handle(type)).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    if (record_build<T>(self, values) < 0) {
        Py_DECREF(self);
        return nullptr;
    }
    if constexpr (std::is_base_of_v<Node, T>)
        untrack_if_acyclic(self, RecordOf<T>::info->type);
    return self;
}

template <typename T> int record_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    const RecordInfo &info = *RecordOf<T>::info;
    if (!record_class_of(info, self) || nb::inst_ready(self)) {
        try {
            if (!record_class_of(info, self))
                foreign_instance(info, self);
            already_initialized(self);
        } catch (...) {
            set_error_from_current_exception();
            return -1;
        }
    }
    PyObject *values[kMaxRecordFields];
    if (!parse_record_args(*RecordOf<T>::info, args, kwargs, values))
        return -1;
    int r = record_build<T>(self, values);
    if constexpr (std::is_base_of_v<Node, T>)
        if (r == 0)
            untrack_if_acyclic(self, info.type);
    return r;
}

template <typename T> PyObject *record_getter(PyObject *self, void *closure) noexcept {
    try {
        return static_cast<const Field<T> *>(closure)->get(record_self<T>(self)).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <typename T> Py_hash_t record_hash(PyObject *self) noexcept {
    try {
        return py_hash(RecordOf<T>::rec->hash(record_self<T>(self)));
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

template <typename T> PyObject *record_richcompare(PyObject *self, PyObject *other, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other))
        Py_RETURN_NOTIMPLEMENTED;
    try {
        bool eq = RecordOf<T>::rec->equal(record_self<T>(self), record_self<T>(other));
        if ((op == Py_EQ) == eq)
            Py_RETURN_TRUE;
        Py_RETURN_FALSE;
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <typename T> PyObject *record_repr(PyObject *self) noexcept {
    try {
        return text_result(RecordOf<T>::rec->repr(record_self<T>(self)));
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <typename T> PyObject *record_str(PyObject *self) noexcept {
    try {
        return text_result(RecordOf<T>::rec->str(record_self<T>(self)));
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <typename T> int record_setattr_slot(PyObject *self, PyObject *name, PyObject *value) noexcept {
    return record_setattro(*RecordOf<T>::info, self, name, value);
}

// Creates the class. `Base` is the bound base record, if any; `extra` goes to
// `nb::class_` (e.g. `nb::is_final()`); the root of a hierarchy gets the
// reference-count hand-over. The record must outlive the module (keep it in
// static storage or leak it).
template <typename T, typename... Base, typename... Extra>
nb::class_<T, Base...> bind_frozen_record(nb::handle scope, const char *name, const Record<T> &rec,
                                          const Extra &...extra) {
    static_assert(sizeof...(Base) <= 1, "a record has at most one bound base");
    auto *r = new Record<T>(rec);  // lives as long as the class
    std::vector<const char *> names, types;
    std::vector<unsigned> flags;
    std::vector<nb::handle> defaults;
    std::vector<FieldDecl> decls;
    for (auto &f : r->fields) {
        names.push_back(f.name);
        types.push_back(f.type);
        flags.push_back(f.flags);
        defaults.push_back(f.default_value);
        decls.push_back({f.name, f.type, f.flags, f.default_value});
    }
    RecordOf<T>::rec = r;
    RecordOf<T>::info = new_record_info(name, names, types, flags, defaults, r->open_subclasses);
    RecordOf<T>::info->constructible = r->make != nullptr;
    // The defaults are host objects: released with everything else the
    // module keeps when the interpreter shuts down.
    at_teardown(+[] {
        for (auto &f : const_cast<Record<T> *>(RecordOf<T>::rec)->fields)
            f.default_value = nb::object();
    });

    // Properties of the class's own fields.
    auto *getset = new std::vector<PyGetSetDef>;
    for (auto &f : r->fields)
        if (!(f.flags & kInherited) && f.get)
            getset->push_back({f.name, &record_getter<T>, nullptr, nullptr, (void *) &f});
    // Instances with an attribute dictionary show it, as nanobind's own
    // table (replaced by this one) would.
    if constexpr ((std::is_same_v<Extra, nb::dynamic_attr> || ...))
        getset->push_back({"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr});
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    auto *slots = new std::vector<PyType_Slot>;
    slots->push_back({Py_tp_getset, getset->data()});
    slots->push_back({Py_tp_setattro, (void *) &record_setattr_slot<T>});
    if (r->equal)
        slots->push_back({Py_tp_richcompare, (void *) &record_richcompare<T>});
    if (r->hash)
        slots->push_back({Py_tp_hash, (void *) &record_hash<T>});
    if (r->repr)
        slots->push_back({Py_tp_repr, (void *) &record_repr<T>});
    if (r->str)
        slots->push_back({Py_tp_str, (void *) &record_str<T>});
    // Nodes report what their fields hold to the garbage collector (a host
    // value in a field may lead back to the node). They have no `tp_clear`:
    // fields never change, and every cycle runs through a mutable host
    // object, whose clearing breaks it.
    if (r->gc_slots) {
        for (const PyType_Slot *gs = r->gc_slots; gs->slot; ++gs)
            slots->push_back(*gs);
    } else if constexpr (std::is_base_of_v<Node, T>) {
        slots->push_back({Py_tp_traverse, (void *) &traverse_node});
    }
    if (r->make) {
        slots->push_back({Py_tp_init, (void *) &record_init<T>});
        slots->push_back({Py_tp_vectorcall, (void *) &record_vectorcall<T>});
    }
    slots->push_back({0, nullptr});

    auto make_class = [&]() {
        if constexpr (sizeof...(Base) == 0)
            return nb::class_<T>(scope, name, nb::type_slots(slots->data()), record_intrusive<T>(), extra...);
        else
            return nb::class_<T, Base...>(scope, name, nb::type_slots(slots->data()), extra...);
    };
    nb::class_<T, Base...> cls = make_class();
    RecordOf<T>::info->type = (PyTypeObject *) cls.ptr();
    finish_record_class(cls, r->doc, r->module, decls, r->declare_fields);
    if (r->make)
        set_record_signature(*RecordOf<T>::info);
    return cls;
}

// ---- raw functions --------------------------------------------------------------

// A module function of one argument (by position or by the keyword `param`)
// as a plain CPython fast-call function: no nanobind dispatch. `Fn` converts
// its argument and may throw core errors or `nb::python_error`; they are
// mapped as everywhere else.
using RawUnary = nb::object (*)(nb::handle);
PyObject *raw_unary_call(RawUnary fn, PyObject *self, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames) noexcept;
void add_raw_function(nb::module_ &m, PyMethodDef *def, const char *param);

template <RawUnary Fn>
PyObject *raw_unary_entry(PyObject *self, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) noexcept {
    return raw_unary_call(Fn, self, args, size_t(nargsf), kwnames);
}

template <RawUnary Fn> void def_raw(nb::module_ &m, const char *name, const char *param, const char *doc = nullptr) {
    static PyMethodDef def = {name, (PyCFunction) (void (*)()) &raw_unary_entry<Fn>, METH_FASTCALL | METH_KEYWORDS,
                              doc};
    add_raw_function(m, &def, param);
}

}  // namespace py
}  // namespace orv
