// Python face of the prefix module: the frozen records `PrefixSymbol`,
// `PrefixConstant`, `PrefixVariable` and `Prefix`, the operations of
// `PrefixSubstitution` (a record of the Python module whose `mapping` is
// read live), prefix unification and the admissibility test.
#include "prefix_py.h"

#include "cycles.h"
#include "guard.h"
#include "host.h"
#include "record.h"

#include "core/interrupt.h"

#include <unordered_map>

namespace orv {
namespace py {

namespace {

// The module name stored on every record built below, through r.module and pre.module.
constexpr const char *kModule = "orvanta.constructive.prefix";

// Holds the Python `PrefixSubstitution` class once `_prefix.register` has been called. Every
// function that builds a substitution goes through subst_class and fails until then.
Held g_subst_class;

// The bound classes, looked up once (a lookup by C++ type costs a hash of
// its name); forgotten at teardown.
struct Types {
    PyTypeObject *symbol = nullptr, *constant = nullptr, *variable = nullptr, *prefix = nullptr;
};
Types g_types;
// Fills all four pointers on the first call, keyed on `prefix` being null. The teardown in
// bind_prefix resets g_types, so a later call looks the classes up again. The four classes must
// already be bound.
const Types &types() {
    if (!g_types.prefix) {
        g_types.symbol = (PyTypeObject *) nb::type<PrefixSymbol>().ptr();
        g_types.constant = (PyTypeObject *) nb::type<PrefixConstant>().ptr();
        g_types.variable = (PyTypeObject *) nb::type<PrefixVariable>().ptr();
        g_types.prefix = (PyTypeObject *) nb::type<Prefix>().ptr();
    }
    return g_types;
}
PyTypeObject *symbol_type() { return types().symbol; }
PyTypeObject *prefix_type() { return types().prefix; }


// The bound class of a symbol's kind (the base of a caller's subclass).
PyTypeObject *kind_type(SymbolKind k) {
    // Plain symbols, and any kind not listed, map to the base PrefixSymbol class.
    switch (k) {
    case SymbolKind::Constant: return types().constant;
    case SymbolKind::Variable: return types().variable;
    default: return symbol_type();
    }
}

// What the class of a caller's subclass instance defines in place of ours.
int symbol_overrides(const PrefixSymbol *s) {
    // A symbol made by the core has no Python object and therefore no class that could replace
    // anything, so the answer is 0.
    void *self = s->self_py();
    if (!self)
        return 0;
    // The instance's actual class is compared with the bound class of its kind. A subclass of
    // PrefixConstant is therefore measured against PrefixConstant, not against PrefixSymbol.
    return replaced_protocol(Py_TYPE((PyObject *) self), kind_type(s->kind()));
}

// For core-made symbols the name object is built once from the core text and cached as the host
// name, so later reads return the same object. Symbols made from Python already carry the caller's
// name object.
nb::object symbol_name(const PrefixSymbol &s) {
    if (!s.host_name())
        s.set_host_name(ObjRef(new PyForeign(text(s.text()))));
    return from_obj(s.host_name());
}

// ---- collector slots -----------------------------------------------------------------

int traverse_symbol(PyObject *self, visitproc visit, void *arg) {
    // Instances of a heap type must visit their type. This happens before the readiness check, so
    // even a half-built instance reports it.
    Py_VISIT(Py_TYPE(self));
    // Until construction finishes, the C++ fields do not exist to be visited.
    if (!nb::inst_ready(self))
        return 0;
    return visit_fields({nb::inst_ptr<PrefixSymbol>(self)->host_name().get()}, visit, arg);
}

// Visits the instance dict first (the class takes dynamic attributes), then each symbol object,
// then the cached symbols tuple. It returns at the first nonzero visitor result, as the collector
// protocol requires.
int traverse_prefix(PyObject *self, visitproc visit, void *arg) {
    if (int r = visit_dict(self, visit, arg))
        return r;
    if (!nb::inst_ready(self))
        return 0;
    const Prefix *p = nb::inst_ptr<Prefix>(self);
    if (int r = visit_fields(p->symbols(), visit, arg))
        return r;
    return visit_fields({p->host_symbols().get()}, visit, arg);
}

// Only the dict is cleared. The symbol references and the cached tuple are left untouched.
int clear_prefix(PyObject *self) {
    clear_dict(self);
    return 0;
}

// Zero-terminated slot tables handed to the records. Symbols get no clear slot; their traverse
// visits only the name.
PyType_Slot g_symbol_slots[] = {{Py_tp_traverse, (void *) &traverse_symbol}, {0, nullptr}};
PyType_Slot g_prefix_slots[] = {
    {Py_tp_traverse, (void *) &traverse_prefix}, {Py_tp_clear, (void *) &clear_prefix}, {0, nullptr}};

// ---- symbols ----------------------------------------------------------------------------

template <typename T, SymbolKind K> void make_symbol(T *p, const RecordArgs &a) {
    // The name is always kept as given, as a host value, so a name that is not text round-trips
    // unchanged. Only an exact str name also gives the core a UTF-8 text.
    nb::handle name = a[0];
    ObjRef host(new PyForeign(name));
    if (PyUnicode_CheckExact(name.ptr()))
        new (p) T(K, utf8(name), std::move(host), a.klass);
    else
        new (p) T(K, std::move(host), a.klass);
    // A symbol of our own class named by a text holds nothing that could
    // lead back to it: the collector need not watch it.
    if (!a.klass && PyUnicode_CheckExact(name.ptr()) && PyObject_GC_IsTracked(a.self))
        PyObject_GC_UnTrack(a.self);
}

// `root` selects whether the record defines the `name` field itself (PrefixSymbol) or marks it
// inherited (the constant and variable kinds). Only the root therefore carries a getter.
template <typename T, SymbolKind K> Record<T> symbol_record(const char *doc, bool root) {
    Record<T> r;
    r.doc = doc;
    r.module = kModule;
    if (root)
        r.fields = {{"name", "str", [](const T &s) { return symbol_name(s); }}};
    else
        r.fields = {{"name", "str", nullptr, kInherited}};
    r.make = &make_symbol<T, K>;
    // Equality is delegated to symbol_equal. Per the PrefixSymbol docstring, it tells kinds apart
    // as well as names.
    r.equal = [](const T &a, const T &b) { return symbol_equal(&a, &b); };
    r.hash = [](const T &s) { return s.hash(); };
    r.repr = [](const T &s) { return s.repr(); };
    r.str = [](const T &s) { return s.str(); };
    r.gc_slots = g_symbol_slots;
    return r;
}

// ---- prefixes -----------------------------------------------------------------------------

nb::object new_tuple(const Word &items) {
    // Builds a tuple of the word's Python objects and polls for interrupts at each item. Each
    // item's reference is released into the tuple, because PyTuple_SET_ITEM steals it.
    nb::object t = steal_checked(PyTuple_New(Py_ssize_t(items.size())));
    for (size_t i = 0; i < items.size(); ++i) {
        poll_interrupt();
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), from_obj(items[i]).release().ptr());
    }
    return t;
}

// The tuple is built once and cached on the prefix. Repeated `symbols` reads, repr, pickling and
// indexing then share one object.
nb::object symbols_tuple(const Prefix &p) {
    if (!p.host_symbols())
        p.set_host_symbols(ObjRef(new PyForeign(new_tuple(p.symbols()))));
    return from_obj(p.host_symbols());
}

// The caller must pass a real tuple: PyTuple_GET_SIZE and PyTuple_GET_ITEM do no type check.
Word word_of_tuple(nb::handle t) {
    Py_ssize_t n = PyTuple_GET_SIZE(t.ptr());
    Word w;
    w.reserve(size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        poll_interrupt();
        w.push_back(prefix_element(PyTuple_GET_ITEM(t.ptr(), i)));
    }
    return w;
}

// Any iterable, walked once in its order.
Word word_of_iterable(nb::handle h) {
    // Tuples take the indexed path; any other iterable is walked through for_each_element.
    if (PyTuple_Check(h.ptr()))
        return word_of_tuple(h);
    Word w;
    for_each_element(h, [&](nb::handle e) { w.push_back(prefix_element(e)); });
    return w;
}

void make_prefix_record(Prefix *p, const RecordArgs &a) {
    nb::handle given = a[0];
    // Input that is not a tuple is first copied into one with PySequence_Tuple, so a list [a, b]
    // becomes (a, b). That tuple is then cached as the prefix's symbols, so reading `symbols`
    // returns it without rebuilding.
    nb::object t = PyTuple_Check(given.ptr()) ? nb::borrow(given) : steal_checked(PySequence_Tuple(given.ptr()));
    Word w = word_of_tuple(t);
    new (p) Prefix(std::move(w), a.klass);
    p->set_host_symbols(ObjRef(new PyForeign(t)));
}

// When `host_tuple` is valid, it must hold exactly the symbols of `w` in order, since it becomes
// the cached `symbols` value.
nb::object new_prefix(Word w, nb::handle host_tuple = nb::handle()) {
    Ref<Prefix> p = make_prefix(std::move(w));
    if (host_tuple.is_valid())
        p->set_host_symbols(ObjRef(new PyForeign(host_tuple)));
    return from_obj(p.get());
}

// `".".join(s.name for s in symbols)`, through the host for anything but
// text-named symbols of ours, so that its errors are the host's own.
nb::object prefix_text(const Prefix &p) {
    // The empty prefix prints as "eps", not as the empty string a join would give.
    if (p.size() == 0)
        return text("eps");
    // When every symbol is one of ours named by text, the core builds the text without touching
    // Python objects.
    if (p.plain_texts())
        return text(p.to_string());
    nb::object names = steal_checked(PyList_New(0));
    for (const ObjRef &o : p.symbols()) {
        poll_interrupt();
        nb::object e = from_obj(o);
        // Reading `name` through the host lets a subclass's property take effect. A name that is
        // not text reaches PyUnicode_Join, which raises its own TypeError.
        nb::object n = attr(e, "name");
        if (PyList_Append(names.ptr(), n.ptr()) < 0)
            throw nb::python_error();
    }
    return steal_checked(PyUnicode_Join(text(".").ptr(), names.ptr()));
}

nb::object kind_set(const Prefix &p, SymbolKind k) {
    nb::object s = steal_checked(PySet_New(nullptr));
    for (const ObjRef &o : p.symbols()) {
        poll_interrupt();
        // Host elements that are not symbols give null here and are skipped, so they never appear
        // in either set.
        const PrefixSymbol *sym = as_symbol(o.get());
        if (sym && sym->kind() == k && PySet_Add(s.ptr(), from_obj(o).ptr()) < 0)
            throw nb::python_error();
    }
    return s;
}

// ---- substitutions ----------------------------------------------------------------------

nb::object subst_class() {
    // Fails if the module's Python half never called `_prefix.register`.
    nb::handle c = g_subst_class.get();
    if (!c.is_valid())
        throw std::logic_error("orvanta: PrefixSubstitution is not registered");
    return nb::borrow(c);
}

// A new `PrefixSubstitution` over `mapping` (no `__init__` call: it would
// only store the field).
nb::object new_subst(nb::handle mapping) { return new_record(subst_class(), {{"mapping", mapping}}); }

nb::object mapping_of(nb::handle subst) { return attr(subst, "mapping"); }

// The (key, word) pairs of a mapping, in its order.
nb::object mapping_items(nb::handle mapping) {
    // Exact dicts use PyDict_Items directly. Any other mapping goes through its own items(),
    // copied into a list so that for_each_item can index it by position.
    if (PyDict_CheckExact(mapping.ptr()))
        return steal_checked(PyDict_Items(mapping.ptr()));
    nb::object items = steal_checked(PyObject_CallMethod(mapping.ptr(), "items", nullptr));
    return steal_checked(PySequence_List(items.ptr()));
}

template <typename Fn> void for_each_item(nb::handle mapping, Fn &&fn) {
    // Only exact dicts take the in-place path; dict subclasses go through their own items(), so an
    // override is honoured.
    if (PyDict_CheckExact(mapping.ptr())) {
        // Walked in place; a change made meanwhile (by a hash or equality
        // called back into) is refused as the host refuses it.
        Py_ssize_t pos = 0, size = PyDict_GET_SIZE(mapping.ptr());
        PyObject *k, *v;
        while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
            poll_interrupt();
            nb::object key = nb::borrow(k), value = nb::borrow(v);
            fn(key, value);
            // Checked after each callback, so a size change made inside `fn` raises before the
            // next PyDict_Next step.
            if (PyDict_GET_SIZE(mapping.ptr()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                throw nb::python_error();
            }
        }
        return;
    }
    nb::object items = mapping_items(mapping);
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        poll_interrupt();
        PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
        // Each item must be a sequence with at least two elements; the first is the key and the
        // second the word.
        nb::object key = steal_checked(PySequence_GetItem(pair, 0));
        nb::object value = steal_checked(PySequence_GetItem(pair, 1));
        fn(key, value);
    }
}

// `mapping.get(key)`: the value, or an invalid object when absent.
nb::object mapping_get(nb::handle mapping, nb::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        // PyDict_GetItemWithError returns a borrowed reference, and null both when the key is
        // absent and on error. PyErr_Occurred tells the two apart.
        PyObject *v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (!v && PyErr_Occurred())
            throw nb::python_error();
        return v ? nb::borrow(v) : nb::object();
    }
    nb::object v = steal_checked(PyObject_CallMethod(mapping.ptr(), "get", "O", key.ptr()));
    // Through get(), a stored None cannot be told from absence; both come back as an invalid
    // object.
    return v.is_none() ? nb::object() : v;
}

bool mapping_contains(nb::handle mapping, nb::handle key) {
    // Other mappings answer through PySequence_Contains, i.e. their `in` operator.
    int r = PyDict_CheckExact(mapping.ptr()) ? PyDict_Contains(mapping.ptr(), key.ptr())
                                              : PySequence_Contains(mapping.ptr(), key.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

bool is_variable_object(nb::handle h) {
    // Instances of subclasses of PrefixVariable count as variables too.
    return PyObject_TypeCheck(h.ptr(), types().variable);
}

// A shallow copy: a new dict holding the same key and word objects, whatever mapping type the
// original used. PyDict_Merge is called with override set.
nb::object py_subst_copy(nb::handle self) {
    nb::object mapping = mapping_of(self);
    nb::object d = steal_checked(PyDict_New());
    if (PyDict_Merge(d.ptr(), mapping.ptr(), 1) < 0)
        throw nb::python_error();
    return new_subst(d);
}

nb::object py_subst_get(nb::handle self, nb::handle var) {
    nb::object v = mapping_get(mapping_of(self), var);
    return v.is_valid() ? v : nb::none();
}

// Builds a new substitution. In every existing word, each symbol equal to `var` is replaced by the
// symbols of `term`, spliced in; then `var` itself maps to `term`. Example: {X: (a, Y)} bound with
// Y to (b, c) gives {X: (a, b, c), Y: (b, c)}. The original mapping is left unchanged.
nb::object py_subst_bind(nb::handle self, nb::handle var, nb::handle term) {
    nb::object d = steal_checked(PyDict_New());
    for_each_item(mapping_of(self), [&](nb::handle key, nb::handle word) {
        nb::object out = steal_checked(PyList_New(0));
        for_each_element(word, [&](nb::handle sym) {
            if (host_equal(sym, var)) {
                nb::object t = steal_checked(PySequence_List(term.ptr()));
                // Setting the slice at PY_SSIZE_T_MAX appends all of `t`, like out.extend(t).
                if (PyList_SetSlice(out.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, t.ptr()) < 0)
                    throw nb::python_error();
            } else if (PyList_Append(out.ptr(), sym.ptr()) < 0) {
                throw nb::python_error();
            }
        });
        nb::object t = steal_checked(PyList_AsTuple(out.ptr()));
        if (PyDict_SetItem(d.ptr(), key.ptr(), t.ptr()) < 0)
            throw nb::python_error();
    });
    // Set last, so it replaces any earlier entry for `var`. `term` is stored as given, while the
    // rewritten words are new tuples.
    if (PyDict_SetItem(d.ptr(), var.ptr(), term.ptr()) < 0)
        throw nb::python_error();
    return new_subst(d);
}

// Only PrefixVariable instances present in the mapping are replaced; constants, unbound variables
// and foreign elements are copied through. Example: applying {X: (a, b)} to (c, X, Y) gives a
// Prefix of (c, a, b, Y).
nb::object py_subst_apply(nb::handle self, nb::handle prefix) {
    nb::object mapping = mapping_of(self);
    nb::object symbols = attr(prefix, "symbols");
    nb::object out = steal_checked(PyList_New(0));
    for_each_element(symbols, [&](nb::handle sym) {
        if (is_variable_object(sym) && mapping_contains(mapping, sym)) {
            nb::object word = steal_checked(PyObject_GetItem(mapping.ptr(), sym.ptr()));
            nb::object t = steal_checked(PySequence_List(word.ptr()));
            if (PyList_SetSlice(out.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, t.ptr()) < 0)
                throw nb::python_error();
        } else if (PyList_Append(out.ptr(), sym.ptr()) < 0) {
            throw nb::python_error();
        }
    });
    // The tuple is both read into the core word and cached as the new prefix's symbols.
    nb::object t = steal_checked(PyList_AsTuple(out.ptr()));
    return new_prefix(word_of_tuple(t), t);
}

// Keys and words are rendered through their `name` attributes. An empty word joins to "" here, not
// to "eps".
nb::object py_subst_to_dict(nb::handle self) {
    nb::object d = steal_checked(PyDict_New());
    nb::object dot = text(".");
    for_each_item(mapping_of(self), [&](nb::handle key, nb::handle word) {
        nb::object k = attr(key, "name");
        nb::object names = steal_checked(PyList_New(0));
        for_each_element(word, [&](nb::handle sym) {
            nb::object n = attr(sym, "name");
            if (PyList_Append(names.ptr(), n.ptr()) < 0)
                throw nb::python_error();
        });
        nb::object v = steal_checked(PyUnicode_Join(dot.ptr(), names.ptr()));
        if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) < 0)
            throw nb::python_error();
    });
    return d;
}

// ---- unification and admissibility ---------------------------------------------------

bool plain_subst(nb::handle s) {
    // Requires the exact registered class, so a subclass of PrefixSubstitution is never plain and
    // its own copy and apply are used.
    if (Py_TYPE(s.ptr()) != (PyTypeObject *) subst_class().ptr())
        return false;
    // An operation assigned on the instance itself.
    PyObject **dict = _PyObject_GetDictPtr(s.ptr());
    if (!dict || !*dict)
        return true;
    for (const char *n : {"copy", "apply"}) {
        PyObject *v = PyDict_GetItemWithError(*dict, attr_name(n));
        if (v)
            return false;
        if (PyErr_Occurred())
            throw nb::python_error();
    }
    return true;
}

nb::object py_unify(nb::handle p1, nb::handle p2, nb::handle subst) {
    nb::object start_py;
    // A missing start becomes an empty substitution, a plain one is copied natively, and any other
    // is asked for its own copy().
    if (subst.is_none())
        start_py = new_subst(steal_checked(PyDict_New()));
    else if (plain_subst(subst))
        start_py = py_subst_copy(subst);
    else
        start_py = steal_checked(PyObject_CallMethod(subst.ptr(), "copy", nullptr));
    std::shared_ptr<const PrefixSubst> start;
    Word w1, w2;
    // Checked again on the copy, since a custom copy() may or may not return a plain substitution.
    if (plain_subst(start_py)) {
        start = std::make_shared<const PrefixSubst>(subst_from_py(start_py));
        auto applied = [&](nb::handle p) {
            // Prefix objects of ours, subclasses included, are read without conversion; other
            // objects are read through their `symbols`.
            if (PyObject_TypeCheck(p.ptr(), prefix_type())) {
                require_ready(p);
                return start->apply(nb::inst_ptr<Prefix>(p)->symbols());
            }
            return start->apply(word_of_prefix(p));
        };
        w1 = applied(p1);
        w2 = applied(p2);
    } else {
        // Another kind of start instantiates the prefixes its own way, first.
        w1 = word_of_prefix(steal_checked(PyObject_CallMethod(start_py.ptr(), "apply", "O", p1.ptr())));
        w2 = word_of_prefix(steal_checked(PyObject_CallMethod(start_py.ptr(), "apply", "O", p2.ptr())));
        start = std::make_shared<const PrefixSubst>(subst_from_py(start_py));
    }
    // Both words are already instantiated by the start, which is handed to unify_words as shared
    // state.
    UnifyResult r = unify_words(std::move(w1), std::move(w2), start);

    // `start_py` is passed so that a result that is the start comes back as the start object
    // itself.
    return unifiers_to_py(r, start_py);
}

nb::object py_is_admissible(nb::handle tree, nb::handle subst) {
    // The order graph is built from `tree.tree_order` and queried once with this substitution.
    OrderGraph g = order_graph_from_py(tree);
    return nb::bool_(g.admits(subst_from_py(subst)));
}

}  // namespace

// ---- conversions for other binding files ----------------------------------------------

ObjRef prefix_element(nb::handle h) {
    // Our symbols, subclasses included, are shared as the same core object once construction has
    // finished. Anything else is wrapped as a host value.
    if (PyObject_TypeCheck(h.ptr(), symbol_type())) {
        require_ready(h);
        return ObjRef(nb::inst_ptr<PrefixSymbol>(h));
    }
    return ObjRef(new PyForeign(h));
}

nb::object prefix_to_py(const Prefix *p) { return from_obj(p); }

ObjRef prefix_value(nb::handle h) {
    // Requires the exact class, unlike prefix_from_py, so a subclass is kept as a host value with
    // its own equality and hash.
    if (Py_TYPE(h.ptr()) == prefix_type()) {
        require_ready(h);
        return ObjRef(nb::inst_ptr<Prefix>(h));
    }
    return to_obj(h);
}

Ref<Prefix> prefix_from_py(nb::handle h) {
    // Subclasses pass this check and are used as core prefixes.
    if (!PyObject_TypeCheck(h.ptr(), prefix_type()))
        throw TypeError("expected a Prefix, got " + PyForeign(h).class_text());
    require_ready(h);
    return Ref<Prefix>(nb::inst_ptr<Prefix>(h));
}

Word word_of_prefix(nb::handle h) {
    if (PyObject_TypeCheck(h.ptr(), prefix_type())) {
        require_ready(h);
        return nb::inst_ptr<Prefix>(h)->symbols();
    }
    // Any other object is read through its `symbols` attribute, which may be any iterable.
    nb::object symbols = attr(h, "symbols");
    return word_of_iterable(symbols);
}

OrderGraph order_graph_from_py(nb::handle tree) {
    nb::object order = attr(tree, "tree_order");
    OrderGraph g;
    // `succ` is reused across keys to save reallocations. finish() is called once, after every
    // key's successors are set.
    std::vector<uint32_t> succ;
    for_each_item(order, [&](nb::handle key, nb::handle below) {
        uint32_t k = g.node(prefix_element(key));
        succ.clear();
        for_each_element(below, [&](nb::handle e) { succ.push_back(g.node(prefix_element(e))); });
        g.set_successors(k, succ);
    });
    g.finish();
    return g;
}

nb::object unifiers_to_py(const UnifyResult &r, nb::handle start_py) {
    nb::object out = steal_checked(PyList_New(0));
    // Words shared between unifiers become one tuple each.
    std::unordered_map<const Word *, nb::object> tuples;
    // `r.substs` and `r.is_start` are walked in parallel by index, so they must be the same
    // length.
    for (size_t i = 0; i < r.substs.size(); ++i) {
        poll_interrupt();
        nb::object s;
        // Without `start_py`, a unifier marked as the start is converted like any other.
        if (r.is_start[i] && start_py.is_valid()) {
            s = nb::borrow(start_py);
        } else {
            const PrefixSubst &c = *r.substs[i];
            nb::object d = steal_checked(PyDict_New());
            for (size_t k = 0; k < c.size(); ++k) {
                const WordRef &w = c.word_at(k);
                // Keyed by word address: words the core shares between unifiers through the same
                // pointer become one tuple. Equal words at different addresses still get separate
                // tuples.
                nb::object &t = tuples[w.get()];
                if (!t.is_valid())
                    t = new_tuple(*w);
                if (PyDict_SetItem(d.ptr(), from_obj(c.var_at(k)).ptr(), t.ptr()) < 0)
                    throw nb::python_error();
            }
            s = new_subst(d);
        }
        if (PyList_Append(out.ptr(), s.ptr()) < 0)
            throw nb::python_error();
    }
    return out;
}

// Unlike unifiers_to_py, every word gets its own new tuple, even when words are shared.
nb::object subst_to_py(const PrefixSubst &s) {
    nb::object d = steal_checked(PyDict_New());
    for (size_t k = 0; k < s.size(); ++k)
        if (PyDict_SetItem(d.ptr(), from_obj(s.var_at(k)).ptr(), new_tuple(*s.word_at(k)).ptr()) < 0)
            throw nb::python_error();
    return new_subst(d);
}

PrefixSubst subst_from_py(nb::handle s) {
    PrefixSubst out;
    for_each_item(mapping_of(s), [&](nb::handle key, nb::handle word) {
        // Each word becomes its own shared core word, and entries are added in the mapping's
        // order.
        out.add(prefix_element(key), std::make_shared<const Word>(word_of_iterable(word)));
    });
    return out;
}

void bind_prefix(nb::module_ &m) {
    // Installs the hook through which the core asks what a symbol's class overrides. Teardown
    // clears it together with the type cache, so neither outlives the module.
    prefix_symbol_overrides = &symbol_overrides;
    at_teardown(+[] {
        prefix_symbol_overrides = nullptr;
        g_types = Types{};
    });

    // Static, so each record lives for the rest of the program.
    static Record<PrefixSymbol> sym_rec = symbol_record<PrefixSymbol, SymbolKind::Plain>(
        "A prefix symbol: an immutable named world symbol, equal to another only of the same kind and name.",
        true);
    auto symbol = bind_frozen_record<PrefixSymbol>(m, "PrefixSymbol", sym_rec);
    // Copies and pickles are rebuilt from the name (the kinds inherit it).
    symbol.def("__reduce__", [](nb::handle self) {
        // Rebuilds by calling the instance's own class, subclass included, with the name alone.
        const PrefixSymbol &s = record_self<PrefixSymbol>(self.ptr());
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())), nb::make_tuple(symbol_name(s)));
    });
    static Record<PrefixConstant> const_rec = symbol_record<PrefixConstant, SymbolKind::Constant>(
        "A prefix constant: a fixed world.", false);
    bind_frozen_record<PrefixConstant, PrefixSymbol>(m, "PrefixConstant", const_rec);
    static Record<PrefixVariable> var_rec = symbol_record<PrefixVariable, SymbolKind::Variable>(
        "A prefix variable: a world that prefix unification may bind to a word of symbols.", false);
    bind_frozen_record<PrefixVariable, PrefixSymbol>(m, "PrefixVariable", var_rec);

    static Record<Prefix> pre;
    pre.doc = "A prefix: an immutable word of prefix symbols, first symbol first.";
    pre.module = kModule;
    // `symbols` defaults to an empty tuple.
    pre.fields = {{"symbols", "Tuple[PrefixSymbol, ...]", [](const Prefix &p) { return symbols_tuple(p); }, kField,
                   nb::steal(PyTuple_New(0))}};
    pre.make = &make_prefix_record;
    pre.equal = [](const Prefix &a, const Prefix &b) { return prefix_equal(a, b); };
    pre.hash = [](const Prefix &p) { return p.hash(); };
    // Shows the cached symbols tuple's repr after the class name, e.g. Prefix(symbols=(...)).
    pre.repr = [](const Prefix &p) {
        nb::object t = symbols_tuple(p);
        std::string out = host_text(Shown::QualName, &p, "Prefix");
        out += "(symbols=";
        out += utf8(steal_checked(PyObject_Repr(t.ptr())));
        out += ')';
        return out;
    };
    // The text form is `to_string()`: a caller's subclass may give its own.
    pre.str = [](const Prefix &p) {
        PyObject *self = (PyObject *) p.self_py();
        // Core-made prefixes and instances of Prefix itself use prefix_text. A subclass's
        // to_string() is called, so its override decides str().
        if (!self || Py_TYPE(self) == prefix_type())
            return utf8(prefix_text(p));
        nb::object r = steal_checked(PyObject_CallMethodNoArgs(self, attr_name("to_string")));
        // Matches the check the host itself makes on results from __str__.
        if (!PyUnicode_Check(r.ptr()))
            throw TypeError("__str__ returned non-string (type " + utf8(nb::handle((PyObject *) Py_TYPE(r.ptr())).attr("__name__")) + ")");
        return utf8(r);
    };
    pre.gc_slots = g_prefix_slots;
    // dynamic_attr gives instances a dict, which is why the traverse and clear slots handle it.
    auto prefix = bind_frozen_record<Prefix>(m, "Prefix", pre, nb::dynamic_attr());
    prefix.def("__reduce__", [](nb::handle self) {
        const Prefix &p = record_self<Prefix>(self.ptr());
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())), nb::make_tuple(symbols_tuple(p)));
    });
    prefix.def("__len__", [](nb::handle self) { return record_self<Prefix>(self.ptr()).size(); });
    prefix.def(
        "__getitem__",
        [](nb::handle self, nb::handle idx) -> nb::object {
            const Prefix &p = record_self<Prefix>(self.ptr());
            nb::object t = symbols_tuple(p);
            // Indexing goes through the cached tuple, so negative indices and slices behave as
            // they do for tuples. A slice result is wrapped back into a new Prefix that caches
            // that tuple.
            nb::object r = steal_checked(PyObject_GetItem(t.ptr(), idx.ptr()));
            if (PySlice_Check(idx.ptr()))
                return new_prefix(word_of_tuple(r), r);
            return r;
        },
        nb::arg("idx").none());
    prefix.def(
        "append",
        [](nb::handle self, nb::handle symbol) {
            // Returns a new core prefix; `self` is not changed.
            return from_obj(record_self<Prefix>(self.ptr()).append(prefix_element(symbol)).get());
        },
        nb::arg("symbol").none(), nb::sig("def append(self, symbol: PrefixSymbol) -> Prefix"),
        "A new prefix: this prefix's symbols followed by `symbol`.");
    prefix.def(
        "constants", [](nb::handle self) { return kind_set(record_self<Prefix>(self.ptr()), SymbolKind::Constant); },
        nb::sig("def constants(self) -> Set[PrefixConstant]"),
        "A new set of the word's constants.");
    prefix.def(
        "variables", [](nb::handle self) { return kind_set(record_self<Prefix>(self.ptr()), SymbolKind::Variable); },
        nb::sig("def variables(self) -> Set[PrefixVariable]"),
        "A new set of the word's variables.");
    prefix.def(
        "to_string", [](nb::handle self) { return prefix_text(record_self<Prefix>(self.ptr())); },
        nb::sig("def to_string(self) -> str"),
        "\"eps\" for the empty prefix, else the symbols' names joined by \".\".");

    nb::module_ sub = m.def_submodule("_prefix");
    // Must be called by the module's Python half before any substitution function is used. A later
    // call replaces the class.
    sub.def("register", [](nb::handle cls) { g_subst_class = nb::borrow(cls); });
    sub.def("subst_copy", &py_subst_copy);
    sub.def("subst_get", &py_subst_get, nb::arg("self"), nb::arg("var").none());
    sub.def("subst_bind", &py_subst_bind, nb::arg("self"), nb::arg("var").none(), nb::arg("term").none());
    sub.def("subst_apply", &py_subst_apply, nb::arg("self"), nb::arg("prefix").none());
    sub.def("subst_to_dict", &py_subst_to_dict);
    sub.def("unify", &py_unify, nb::arg("p1").none(), nb::arg("p2").none(), nb::arg("subst").none());
    sub.def("is_admissible", &py_is_admissible, nb::arg("tree").none(), nb::arg("subst").none());
}

}  // namespace py
}  // namespace orv
