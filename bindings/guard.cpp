// The override guard. Every use of the interpreter's private type,
// descriptor, dict and instance-dict internals by the bindings is kept here
// and in guard.h.
#include "guard.h"

#include "convert.h"

#include <structmember.h>

#include <memory>

namespace orv {
namespace py {

#if PY_VERSION_HEX >= 0x030C0000
// Counts events from every dict watched through `watch_dict`, across all guards, because
// `on_dict_event` adds one for each event.
uint64_t guard_detail::dict_edits = 1;
#endif

namespace {

// Takes a new reference before `PyUnicode_InternInPlace`, which may swap `o` for the already
// interned object and drop the reference passed in. The caller owns the result, and names compared
// by identity elsewhere rely on it being the interned object.
PyObject *intern(nb::handle name) {
    if (!PyUnicode_CheckExact(name.ptr()))
        throw TypeError("a watched name must be a str");
    PyObject *o = name.ptr();
    Py_INCREF(o);
    PyUnicode_InternInPlace(&o);
    return o;
}

using guard_detail::dict_stamp;
using guard_detail::version_tag;

#if PY_VERSION_HEX < 0x030C0000

// Without dict watchers this registers nothing.
void watch_dict(PyObject *) {}

#else

// One watcher id shared by all guards, registered on the first `watch_dict`. It stays -1 after a
// failed registration, so the next call tries again.
int g_watcher = -1;

// Returns 0 so the dict operation that raised the event goes on without an error.
int on_dict_event(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) {
    ++guard_detail::dict_edits;
    return 0;
}

void watch_dict(PyObject *d) {
    if (g_watcher < 0) {
        g_watcher = PyDict_AddWatcher(&on_dict_event);
        if (g_watcher < 0)
            throw nb::python_error();
    }
    if (PyDict_Watch(g_watcher, d) < 0)
        throw nb::python_error();
}

#endif

// Two values of a table entry are the same: the same object, or equal text.
bool same_value(PyObject *a, PyObject *b) {
    // Identity, or two exact `str` objects with the same text. Two distinct "x" objects count as
    // the same, but two equal ints that are different objects do not.
    if (a == b)
        return true;
    return PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && PyUnicode_Compare(a, b) == 0;
}

// Allocated on the heap and never deleted, so the list outlives static destruction. Guards leave
// it only through `release_override_guards`.
std::vector<std::unique_ptr<OverrideGuard>> &guards() {
    static auto *v = new std::vector<std::unique_ptr<OverrideGuard>>();
    return *v;
}

}  // namespace

// A lookup along the class's MRO that returns a borrowed reference, or null when the name is
// absent.
PyObject *class_attribute(PyTypeObject *type, PyObject *name) { return _PyType_Lookup(type, name); }

// Returns -1 when the name is absent, names something other than a member descriptor, or names a
// member of any type but `T_OBJECT_EX`.
Py_ssize_t slot_offset(PyTypeObject *type, PyObject *name) {
    PyObject *d = class_attribute(type, name);
    if (!d || !PyObject_TypeCheck(d, &PyMemberDescr_Type))
        return -1;
    const PyMemberDef *m = ((PyMemberDescrObject *) d)->d_member;
    return m->type == T_OBJECT_EX ? m->offset : -1;
}

// Holds a strong reference to the class until `release`.
OverrideGuard::OverrideGuard(PyTypeObject *type, bool subclasses) : type_(type), subclasses_(subclasses) {
    Py_INCREF((PyObject *) type);
}

void OverrideGuard::reset() {
    // References are dropped only after the guard no longer holds them:
    // dropping one may run a finalizer that reaches the guard.
    std::vector<PyObject *> drop;
    for (auto &w : names_) {
        drop.push_back(w.name);
        drop.push_back(w.value);
    }
    for (auto &t : tables_) {
        drop.push_back(t.dict);
        for (auto &[k, v] : t.items) {
            drop.push_back(k);
            drop.push_back(v);
        }
    }
    names_.clear();
    tables_.clear();
    forget_tags();
    for (auto *o : drop)
        Py_XDECREF(o);
}

// Unlike `reset`, this also drops the namespace and the class, so the guard afterwards watches
// nothing and its `type()` is null.
void OverrideGuard::release() {
    reset();
    std::vector<PyObject *> drop{globals_, (PyObject *) type_};
    for (auto &w : global_names_) {
        drop.push_back(w.name);
        drop.push_back(w.value);
    }
    global_names_.clear();
    globals_ = nullptr;
    type_ = nullptr;
    for (auto *o : drop)
        Py_XDECREF(o);
}

// Zero marks an empty cache slot, and a tag of 0 never reaches the cache lookup in
// `class_names_unchanged`.
void OverrideGuard::forget_tags() {
    for (auto &t : good_tags_)
        t = 0;
    last_good_tag_ = 0;
    next_tag_ = 0;
    bad_tag_ = 0;
}

OverrideGuard &OverrideGuard::watch(const char *name) {
    nb::object n = nb::steal(interned(name));
    return watch(n);
}

// A name already watched is ignored. The recorded value is the class's attribute as it is now,
// null if absent. Cached tags are dropped because they were proven without this name.
OverrideGuard &OverrideGuard::watch(nb::handle name) {
    PyObject *n = intern(name);
    for (auto &w : names_)
        if (w.name == n) {
            Py_DECREF(n);
            return *this;
        }
    PyObject *v = class_attribute(type_, n);
    Py_XINCREF(v);
    names_.push_back({n, v});
    forget_tags();
    return *this;
}

// The name itself is watched as well, so replacing the dict on the class is also caught. The
// snapshot keeps strong references to every key and value, in iteration order.
OverrideGuard &OverrideGuard::watch_table(const char *name) {
    watch(name);
    nb::object n = nb::steal(interned(name));
    PyObject *d = class_attribute(type_, n.ptr());
    if (!d || !PyDict_CheckExact(d))
        throw TypeError("a watched table must be a dict");
    watch_dict(d);
    Table t{d, {}, dict_stamp(d), true};
    Py_INCREF(d);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d, &pos, &k, &v)) {
        Py_INCREF(k);
        Py_INCREF(v);
        t.items.emplace_back(k, v);
    }
    tables_.push_back(std::move(t));
    return *this;
}

// A guard accepts only one namespace. Watching a name again replaces its recorded value with the
// current one.
OverrideGuard &OverrideGuard::watch_global(nb::handle globals, const char *name) {
    if (!PyDict_Check(globals.ptr()))
        throw TypeError("a module namespace must be a dict");
    if (globals_ && globals_ != globals.ptr())
        throw ValueError("a guard watches one namespace");
    if (!globals_) {
        watch_dict(globals.ptr());
        globals_ = globals.ptr();
        Py_INCREF(globals_);
    }
    PyObject *n = interned(name);
    PyObject *v = PyDict_GetItemWithError(globals_, n);
    if (!v && PyErr_Occurred()) {
        Py_DECREF(n);
        throw nb::python_error();
    }
    Py_XINCREF(v);
    Watched *slot = nullptr;
    for (auto &w : global_names_)
        if (w.name == n)
            slot = &w;
    if (slot) {
        PyObject *old = slot->value;
        slot->value = v;
        Py_DECREF(n);
        Py_XDECREF(old);
    } else {
        global_names_.push_back({n, v});
    }
    // Compared again at the next check.
    globals_stamp_ = 0;
    globals_same_ = false;
    return *this;
}

// The good tags form a ring of `kTags` entries: `next_tag_` wraps to 0, so the oldest entry is
// overwritten. A single bad tag is remembered.
bool OverrideGuard::class_names_unchanged(PyTypeObject *type) {
    if (type != type_ && !(subclasses_ && PyType_IsSubtype(type, type_)))
        return false;
    // A tag of 0 means the class has no valid tag, so every watched name is looked up again.
    unsigned int tag = version_tag(type);
    if (tag) {
        for (unsigned int t : good_tags_)
            if (t == tag)
                return true;
        if (tag == bad_tag_)
            return false;
    }
    for (auto &w : names_)
        if (class_attribute(type, w.name) != w.value) {
            // Read after the lookups, which may have just given the class a tag.
            bad_tag_ = version_tag(type);
            return false;
        }
    // The lookups give the class a valid tag if it can have one.
    if (unsigned int now = version_tag(type)) {
        good_tags_[next_tag_] = now;
        next_tag_ = (next_tag_ + 1) % kTags;
    }
    return true;
}

bool OverrideGuard::class_unchanged_slow(PyTypeObject *type) {
    if (!class_names_unchanged(type))
        return false;
    last_good_tag_ = version_tag(type);
    return tables_unchanged();
}

// A table is compared again only when its stamp has moved. The comparison goes in order, so
// deleting a key and inserting it again, which moves it to the end, counts as a change.
bool OverrideGuard::tables_unchanged() {
    for (auto &t : tables_) {
        uint64_t stamp = dict_stamp(t.dict);
        if (stamp != t.stamp) {
            bool same = PyDict_GET_SIZE(t.dict) == Py_ssize_t(t.items.size());
            PyObject *k, *v;
            Py_ssize_t pos = 0;
            for (size_t i = 0; same && PyDict_Next(t.dict, &pos, &k, &v); ++i)
                same = k == t.items[i].first && same_value(v, t.items[i].second);
            t.same = same;
            t.stamp = stamp;
        }
        if (!t.same)
            return false;
    }
    return true;
}

// The first loop matches by identity. The last one compares text, for a `str` subclass or a text
// that is not interned.
bool OverrideGuard::watched_name(PyObject *key) const {
    for (auto &w : names_)
        if (w.name == key)
            return true;
    // Two interned texts are equal only when they are the same object.
    if (PyUnicode_CheckExact(key) && PyUnicode_CHECK_INTERNED(key))
        return false;
    if (!PyUnicode_Check(key))
        return false;
    for (auto &w : names_)
        if (PyUnicode_Compare(key, w.name) == 0)
            return true;
    return false;
}

// Finds the entry by identity, then by text; raises ValueError for a name that is not watched.
const OverrideGuard::Watched &OverrideGuard::watched(PyObject *name) const {
    for (auto &w : names_)
        if (w.name == name)
            return w;
    for (auto &w : names_)
        if (PyUnicode_Compare(name, w.name) == 0)
            return w;
    throw ValueError("not a watched name");
}

// True also when exactly one side is absent, for example when the class defines a name that the
// guarded class lacked.
bool OverrideGuard::class_overrides(PyTypeObject *type, PyObject *name) {
    return class_attribute(type, name) != watched(name).value;
}

// False when the instance has no dict slot or the slot is empty. A lookup error is raised as a
// Python error.
bool OverrideGuard::instance_holds(PyObject *self, PyObject *name) {
    PyObject **dp = instance_dict_slot(self);
    if (!dp || !*dp)
        return false;
    if (PyDict_GetItemWithError(*dp, name))
        return true;
    if (PyErr_Occurred())
        throw nb::python_error();
    return false;
}

// Picks the cheaper direction. With 3 names and a dict of 10 keys, it makes 3 lookups. With a dict
// of 2 keys, it walks those 2 keys and tests each with `watched_name`.
bool OverrideGuard::dict_plain(PyObject *d) const {
    if (PyDict_GET_SIZE(d) > Py_ssize_t(names_.size())) {
        for (auto &w : names_) {
            PyObject *v = PyDict_GetItemWithError(d, w.name);
            if (v)
                return false;
            if (PyErr_Occurred())
                throw nb::python_error();
        }
        return true;
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d, &pos, &key, &value))
        if (watched_name(key))
            return false;
    return true;
}

// Cached per stamp. Values are compared by identity only, unlike the tables.
bool OverrideGuard::globals_unchanged() {
    if (!globals_)
        return true;
    uint64_t stamp = dict_stamp(globals_);
    if (stamp != globals_stamp_) {
        bool same = true;
        for (auto &w : global_names_) {
            PyObject *v = PyDict_GetItemWithError(globals_, w.name);
            if (!v && PyErr_Occurred())
                throw nb::python_error();
            if (v != w.value) {
                same = false;
                break;
            }
        }
        globals_same_ = same;
        globals_stamp_ = stamp;
    }
    return globals_same_;
}

// One guard per class. A guard that already exists is returned as it is, and its `subclasses` flag
// is not changed.
OverrideGuard &override_guard(nb::handle cls, bool subclasses) {
    if (!PyType_Check(cls.ptr()))
        throw TypeError("a class is required");
    auto *t = (PyTypeObject *) cls.ptr();
    if (OverrideGuard *g = find_override_guard(t))
        return *g;
    guards().push_back(std::make_unique<OverrideGuard>(t, subclasses));
    return *guards().back();
}

// The list is emptied before any reference is dropped, so code run by a finalizer finds no guard.
void release_override_guards() {
    std::vector<std::unique_ptr<OverrideGuard>> gone;
    gone.swap(guards());
    for (auto &g : gone)
        g->release();
}

// A linear search by class identity. Released guards hold a null class.
OverrideGuard *find_override_guard(PyTypeObject *type) {
    for (auto &g : guards())
        if (g->type() == type)
            return g.get();
    return nullptr;
}

}  // namespace py
}  // namespace orv
