// Construction of formula trees.
//
// The tree is the caller's object: its counters, lists and `tree_order` are
// its attributes, and each operation reads them when it starts and leaves
// them there when it ends. A tree whose class replaces none of the building
// methods is built in one native pass (explicit stack, any depth); otherwise
// every step goes through the object's own methods (`_next_id`,
// `_next_constant`, `_next_variable`, `_add_tree_symbol`, `_add_order_edge`,
// and `_decompose` for every child), as the replacements expect.
#include "limits.h"
#include "matrix_py.h"

#include "constructive/common.h"
#include "constructive/matrix.h"
#include "constructive/prefix.h"
#include "core/ast.h"
#include "core/hash_table.h"
#include "core/interrupt.h"

namespace orv {
namespace py {

namespace {

// Bytes a position costs with its record, its children tuple, its prefix
// and its symbol, for the size check made before a tree is built.
constexpr size_t kPositionBytes = 320;

struct TreeNames {
    PyObject *target, *premises, *multiplicity, *root, *positions, *leaves, *tree_order, *counter, *const_counter,
        *var_counter, *next_id, *next_constant, *next_variable, *add_tree_symbol, *add_order_edge, *decompose,
        *append, *symbols;
};
TreeNames N;
// The classes of the prefix module (kept alive by it).
PyObject *g_prefix_type = nullptr, *g_constant_type = nullptr, *g_variable_type = nullptr;

// A new value of one of the prefix classes built in its Python object's
// storage, as the record constructors do (no look-up of its class).
template <typename T, typename... A> nb::object make_in_place(PyObject *type, A &&...args) {
    nb::object o = nb::inst_alloc(nb::handle(type));
    new (nb::inst_ptr<T>(o)) T(std::forward<A>(args)...);
    nb::inst_mark_ready(o);
    nb::inst_ptr<T>(o)->set_self_py(o.ptr());
    return o;
}

// A new constant "c<n>" or variable "V<n>".
nb::object new_symbol(bool constant, int64_t n) {
    std::string name = (constant ? "c" : "V") + std::to_string(n);
    if (constant)
        return make_in_place<PrefixConstant>(g_constant_type, SymbolKind::Constant, std::move(name));
    return make_in_place<PrefixVariable>(g_variable_type, SymbolKind::Variable, std::move(name));
}

void set_attr(nb::handle o, PyObject *name, nb::handle v) {
    if (PyObject_SetAttr(o.ptr(), name, v.ptr()) < 0)
        throw nb::python_error();
}

nb::object call(nb::handle self, PyObject *name, std::initializer_list<nb::handle> args) {
    guard_stack();
    PyObject *argv[6];
    argv[0] = self.ptr();
    size_t n = 1;
    for (nb::handle a : args)
        argv[n++] = a.ptr();
    PyObject *r = PyObject_VectorcallMethod(name, argv, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r)
        throw nb::python_error();
    return nb::steal(r);
}

// A new position of the class itself, its fields stored in their slots
// directly (the record's constructor only stores them).
nb::object new_position(nb::handle id, nb::handle f, nb::handle pol, PositionKind kind, nb::handle prefix,
                        nb::handle parent, nb::handle children, nb::handle symbol) {
    PyTypeObject *t = (PyTypeObject *) g_matrix.position.ptr();
    PyObject *obj = t->tp_alloc(t, 0);
    if (!obj)
        throw nb::python_error();
    PyObject *values[8] = {id.ptr(),     f.ptr(),      pol.ptr(),      g_matrix.kinds[int(kind)].ptr(),
                           prefix.ptr(), parent.ptr(), children.ptr(), symbol.ptr()};
    for (int i = 0; i < 8; ++i) {
        Py_INCREF(values[i]);
        *(PyObject **) ((char *) obj + g_matrix.offsets[i]) = values[i];
    }
    return nb::steal(obj);
}

// The value of a counter attribute held as a plain integer of 64 bits.
bool plain_counter(nb::handle v, int64_t &out) {
    if (!PyLong_CheckExact(v.ptr()))
        return false;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = x;
    return true;
}

// The multiplicity as a count of copies (saturating; at least 1 is the
// caller's business: the constructor stores 1 for anything not above 1).
uint64_t copies_of(nb::handle m) {
    nb::object idx = nb::steal(PyNumber_Index(m.ptr()));
    if (!idx.is_valid())
        throw nb::python_error();
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred())
        throw nb::python_error();
    if (overflow > 0)
        return UINT64_MAX;
    return (overflow < 0 || x < 0) ? 0 : uint64_t(x);
}

enum class Shape { Leaf, TrueLeaf, And, Or, Implies };

Shape shape_of(const Object *f, bool pol1) {
    if (is_atomic(f))
        return (pol1 && !is_falsum(f) && !is_verum(f)) ? Shape::TrueLeaf : Shape::Leaf;
    const Node *n = as_node(f);
    if (n && n->kind == NodeKind::And)
        return Shape::And;
    if (n && n->kind == NodeKind::Or)
        return Shape::Or;
    if (n && n->kind == NodeKind::Implies)
        return Shape::Implies;
    return Shape::Leaf;
}

nb::handle small_int(int v) {
    static Held zero(+[] { return nb::object(nb::int_(0)); });
    static Held one(+[] { return nb::object(nb::int_(1)); });
    return v ? one.get() : zero.get();
}

// `prefix` extended by `sym`; a prefix of our own class directly, any other
// value through its own `append`.
nb::object extend(nb::handle prefix, const ObjRef &sym, nb::handle sym_obj) {
    if ((PyObject *) Py_TYPE(prefix.ptr()) == g_prefix_type) {
        const Prefix *p = nb::inst_ptr<Prefix>(prefix);
        Word w;
        w.reserve(p->size() + 1);
        w = p->symbols();
        w.push_back(sym);
        return make_in_place<Prefix>(g_prefix_type, std::move(w));
    }
    return call(prefix, N.append, {sym_obj});
}

// The last symbol of `prefix` (null when its word is empty).
nb::object last_symbol(nb::handle prefix) {
    if ((PyObject *) Py_TYPE(prefix.ptr()) == g_prefix_type) {
        const Prefix *p = nb::inst_ptr<Prefix>(prefix);
        return p->size() ? from_obj(p->at(p->size() - 1)) : nb::object();
    }
    nb::object syms = attr(prefix, N.symbols);
    Py_ssize_t n = PyObject_Length(syms.ptr());
    if (n < 0)
        throw nb::python_error();
    if (n == 0)
        return nb::object();
    nb::object last = nb::steal(PySequence_GetItem(syms.ptr(), n - 1));
    if (!last.is_valid())
        throw nb::python_error();
    return last;
}

// ---- the native pass ----------------------------------------------------------

// Builds whole subtrees on a tree whose class replaces no building method.
// The counters live here while it runs and go back to the tree's attributes
// when it ends, also when it ends with an error.
class Builder {
public:
    explicit Builder(nb::handle self) : self_(self) {
        positions_ = attr(self, N.positions);
        leaves_ = attr(self, N.leaves);
        order_ = attr(self, N.tree_order);
        ok_ = plain_counter(attr(self, N.counter), counter_) && plain_counter(attr(self, N.const_counter), consts_) &&
              plain_counter(attr(self, N.var_counter), vars_) && PyList_CheckExact(positions_.ptr()) &&
              PyList_CheckExact(leaves_.ptr()) && PyDict_CheckExact(order_.ptr());
    }
    // The tree's own state can be kept natively (plain integers, a list and
    // a dictionary).
    bool ok() const { return ok_; }
    ~Builder() {
        if (!ok_ || !started_)
            return;
        nb::error_scope keep;  // a pending error survives the writes
        write_counter(N.counter, counter_);
        write_counter(N.const_counter, consts_);
        write_counter(N.var_counter, vars_);
    }

    nb::object decompose(const ObjRef &f, nb::handle fobj, nb::handle pol, nb::handle prefix, nb::handle parent);

private:
    nb::handle self_;
    nb::object positions_, leaves_, order_;
    int64_t counter_ = 0, consts_ = 0, vars_ = 0;
    bool ok_ = false, started_ = false;
    uint64_t copies_ = 0;
    bool copies_known_ = false;
    PointerMap<size_t> known_;      // symbol -> its index in `held_`
    std::vector<nb::object> held_;  // symbol, successor set, ...
    uint64_t words_ = 0;  // symbols in all the prefixes made
    uint64_t next_check_ = 0;

    void check_words() {
        const Count bytes = Count(words_) * sizeof(void *) +
                            (Count(uint64_t(counter_)) + uint64_t(vars_) + uint64_t(consts_)) * kPositionBytes;
        check_fits("FormulaTree", bytes, [&] {
            return "the prefixes of its positions (" + count_text(words_) + " symbols after " +
                   std::to_string(counter_) + " positions) cannot fit in memory";
        });
    }

    void write_counter(PyObject *name, int64_t v) {
        nb::object o = nb::steal(PyLong_FromLongLong(v));
        if (!o.is_valid() || PyObject_SetAttr(self_.ptr(), name, o.ptr()) < 0)
            PyErr_Clear();
    }
    uint64_t copies() {
        if (!copies_known_) {
            copies_ = copies_of(attr(self_, N.multiplicity));
            copies_known_ = true;
        }
        return copies_;
    }
    // The successor set of `sym` in `tree_order`, made empty when `sym` is
    // not a key yet (an existing entry is left as it is). Sets met during
    // this pass are remembered: nothing else changes the dictionary
    // meanwhile.
    PyObject *successors(PyObject *sym) {
        if (const size_t *i = known_.get(sym))
            return held_[*i + 1].ptr();
        nb::object fresh = nb::steal(PySet_New(nullptr));
        if (!fresh.is_valid())
            throw nb::python_error();
        PyObject *set = PyDict_SetDefault(order_.ptr(), sym, fresh.ptr());
        if (!set)
            throw nb::python_error();
        known_.insert(sym, held_.size());
        held_.push_back(nb::borrow(sym));
        held_.push_back(nb::borrow(set));
        return set;
    }
    // A new constant or variable below the last symbol of `prefix`; the
    // extended prefix.
    nb::object introduce(bool constant, nb::handle prefix, nb::object &sym_obj) {
        int64_t n = constant ? ++consts_ : ++vars_;
        const bool ours = (PyObject *) Py_TYPE(prefix.ptr()) == g_prefix_type;
        // Every new symbol starts a new prefix one symbol longer than the
        // one it extends: a deep chain makes words whose lengths add up
        // quadratically, which is checked as they are made.
        if (ours) {
            words_ += nb::inst_ptr<Prefix>(prefix)->size() + 1;
            if (words_ >= next_check_) {
                check_words();
                next_check_ = words_ + 65536;
            }
        }
        sym_obj = new_symbol(constant, n);
        ObjRef sym(nb::inst_ptr<PrefixSymbol>(sym_obj));
        successors(sym_obj.ptr());
        nb::object last = last_symbol(prefix);
        if (last.is_valid()) {
            PyObject *set = successors(last.ptr());
            if (PySet_Check(set) ? PySet_Add(set, sym_obj.ptr()) < 0
                                 : !nb::steal(PyObject_CallMethod(set, "add", "O", sym_obj.ptr())).is_valid())
                throw nb::python_error();
        }
        return extend(prefix, sym, sym_obj);
    }
    void append(const nb::object &list, const nb::object &pos) {
        if (PyList_Append(list.ptr(), pos.ptr()) < 0)
            throw nb::python_error();
    }
};

nb::object Builder::decompose(const ObjRef &f0, nb::handle fobj0, nb::handle pol0, nb::handle prefix0,
                              nb::handle parent0) {
    started_ = true;
    // An inner position whose children are being made. And, Or and PSI
    // positions have two children, made with `child_pol` (And, Or) and
    // `child_prefix`; a PHI position makes a new variable below its own
    // prefix for every copy, then the copy's two children.
    struct Frame {
        ObjRef f;
        bool phi;
        int child_pol;  // And, Or: both children's polarity; -1 for an implication
        nb::object pos, own_prefix, child_prefix;
        int next = 0;  // children made in the current copy (0, 1, 2)
        uint64_t copy = 0;
        std::vector<nb::object> kids;
    };
    std::vector<Frame> stack;
    stack.reserve(64);
    const nb::object none = nb::none();
    const nb::object no_children = nb::steal(PyTuple_New(0));

    // Makes the position of `f`; a leaf is finished at once (true, in
    // `done`), an inner position is pushed.
    auto start = [&](const ObjRef &f, nb::handle fobj, nb::handle pol, bool pol0, bool pol1, nb::handle prefix,
                     nb::handle parent, nb::object &done) -> bool {
        nb::object id = nb::steal(PyLong_FromLongLong(++counter_));
        Shape s = shape_of(f.get(), pol1);
        nb::object fo = fobj.is_valid() ? nb::borrow(fobj) : from_obj(f);
        switch (s) {
        case Shape::TrueLeaf: {
            nb::object sym;
            nb::object p = introduce(false, prefix, sym);
            done = new_position(id, fo, pol, PositionKind::Atom, p, parent, no_children, sym);
            break;
        }
        case Shape::Leaf:
            done = new_position(id, fo, pol, PositionKind::Atom, prefix, parent, no_children, none);
            break;
        case Shape::And:
        case Shape::Or: {
            bool alpha = (s == Shape::And) == pol0;
            nb::object pos = new_position(id, fo, pol, alpha ? PositionKind::Alpha : PositionKind::Beta, prefix,
                                          parent, no_children, none);
            stack.push_back(Frame{f, false, pol0 ? 0 : 1, pos, nb::borrow(prefix), nb::borrow(prefix), 0, 0, {}});
            return false;
        }
        case Shape::Implies:
            if (pol0) {
                nb::object sym;
                nb::object p = introduce(true, prefix, sym);
                nb::object pos = new_position(id, fo, pol, PositionKind::Psi, p, parent, no_children, sym);
                stack.push_back(Frame{f, false, -1, pos, p, p, 0, 0, {}});
            } else {
                nb::object pos = new_position(id, fo, pol, PositionKind::Phi, prefix, parent, no_children, none);
                stack.push_back(Frame{f, true, -1, pos, nb::borrow(prefix), nb::object(), 0, 0, {}});
            }
            return false;
        }
        append(positions_, done);
        append(leaves_, done);
        return true;
    };

    nb::object done;
    if (start(f0, fobj0, pol0, host_equal(pol0, small_int(0)), host_equal(pol0, small_int(1)), prefix0, parent0,
              done))
        return done;
    nb::object result;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &fr = stack.back();
        if (fr.phi && fr.next == 2)
            fr.next = 0;  // the copy is complete
        bool finished = fr.phi ? (fr.next == 0 && fr.copy == copies()) : fr.next == 2;
        if (!finished) {
            if (fr.phi && fr.next == 0) {
                ++fr.copy;
                nb::object sym;
                fr.child_prefix = introduce(false, fr.own_prefix, sym);
            }
            const Binary *b = static_cast<const Binary *>(fr.f.get());
            const bool left = fr.next == 0;
            int pol = fr.child_pol >= 0 ? fr.child_pol : (fr.phi ? (left ? 0 : 1) : (left ? 1 : 0));
            ++fr.next;
            ObjRef c = left ? b->left : b->right;
            nb::object parent = fr.pos, prefix = fr.child_prefix;
            if (start(c, nb::handle(), small_int(pol), pol == 0, pol == 1, prefix, parent, done))
                stack.back().kids.push_back(std::move(done));
            continue;
        }
        nb::object kids = nb::steal(PyTuple_New(Py_ssize_t(fr.kids.size())));
        if (!kids.is_valid())
            throw nb::python_error();
        for (size_t i = 0; i < fr.kids.size(); ++i)
            PyTuple_SET_ITEM(kids.ptr(), Py_ssize_t(i), fr.kids[i].release().ptr());
        set_pos_slot(fr.pos.ptr(), 6, kids.ptr());
        append(positions_, fr.pos);
        nb::object pos = std::move(fr.pos);
        stack.pop_back();
        if (stack.empty())
            result = std::move(pos);
        else
            stack.back().kids.push_back(std::move(pos));
    }
    return result;
}

// ---- the step path --------------------------------------------------------------

// One level of the decomposition through the tree's own methods: the
// children are decomposed by `self._decompose`.
nb::object step_decompose(nb::handle self, nb::handle f, nb::handle pol, nb::handle prefix, nb::handle parent) {
    guard_stack();
    nb::object id = call(self, N.next_id, {});
    ObjRef fo = to_obj(f);
    const bool pol0 = host_equal(pol, small_int(0)), pol1 = host_equal(pol, small_int(1));
    Shape s = shape_of(fo.get(), pol1);
    const nb::object none = nb::none(), no_children = nb::steal(PyTuple_New(0));
    auto introduce = [&](bool constant, nb::object &sym) {
        sym = call(self, constant ? N.next_constant : N.next_variable, {});
        nb::object last = last_symbol(prefix);
        if (last.is_valid())
            call(self, N.add_order_edge, {last, sym});
        return call(prefix, N.append, {sym});
    };
    auto leaf = [&](nb::object pos) {
        nb::object positions = attr(self, N.positions), leaves = attr(self, N.leaves);
        call(positions, N.append, {pos});
        call(leaves, N.append, {pos});
        return pos;
    };
    if (s == Shape::TrueLeaf) {
        nb::object sym;
        nb::object p = introduce(false, sym);
        return leaf(new_position(id, f, pol, PositionKind::Atom, p, parent, no_children, sym));
    }
    if (s == Shape::Leaf)
        return leaf(new_position(id, f, pol, PositionKind::Atom, prefix, parent, no_children, none));
    const Binary *b = static_cast<const Binary *>(fo.get());
    nb::object left = from_obj(b->left), right = from_obj(b->right);
    std::vector<nb::object> kids;
    nb::object pos;
    if (s == Shape::And || s == Shape::Or) {
        bool alpha = (s == Shape::And) == pol0;
        nb::handle cp = small_int(pol0 ? 0 : 1);
        pos = new_position(id, f, pol, alpha ? PositionKind::Alpha : PositionKind::Beta, prefix, parent, no_children,
                           none);
        kids.push_back(call(self, N.decompose, {left, cp, prefix, pos}));
        kids.push_back(call(self, N.decompose, {right, cp, prefix, pos}));
    } else if (pol0) {
        nb::object sym;
        nb::object p = introduce(true, sym);
        pos = new_position(id, f, pol, PositionKind::Psi, p, parent, no_children, sym);
        kids.push_back(call(self, N.decompose, {left, small_int(1), p, pos}));
        kids.push_back(call(self, N.decompose, {right, small_int(0), p, pos}));
    } else {
        pos = new_position(id, f, pol, PositionKind::Phi, prefix, parent, no_children, none);
        nb::object m = attr(self, N.multiplicity);
        uint64_t n = copies_of(m);
        for (uint64_t i = 0; i < n; ++i) {
            poll_interrupt();
            nb::object sym;
            nb::object p = introduce(false, sym);
            kids.push_back(call(self, N.decompose, {left, small_int(0), p, pos}));
            kids.push_back(call(self, N.decompose, {right, small_int(1), p, pos}));
        }
    }
    nb::object t = nb::steal(PyTuple_New(Py_ssize_t(kids.size())));
    for (size_t i = 0; i < kids.size(); ++i)
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), kids[i].release().ptr());
    set_attr(pos, g_matrix.field_names[6], t);
    call(attr(self, N.positions), N.append, {pos});
    return pos;
}

bool native_tree(nb::handle self) { return g_matrix.tree_guard && g_matrix.tree_guard->admits(self); }

nb::object decompose(nb::handle self, nb::handle f, nb::handle pol, nb::handle prefix, nb::handle parent) {
    require_matrix_registered();
    if (native_tree(self)) {
        Builder b(self);
        if (b.ok()) {
            ObjRef fo = to_obj(f);
            CollectorPaused pause;
            return b.decompose(fo, f, pol, prefix, parent);
        }
    }
    return step_decompose(self, f, pol, prefix, parent);
}

// ---- the constructor ---------------------------------------------------------------

void build_tree(nb::handle self, nb::handle target, nb::handle premises, nb::handle multiplicity) {
    require_matrix_registered();
    // 1-3: the normalised formulas and the multiplicity.
    ObjRef t = normalize_formula(to_obj(target).get());
    std::vector<ObjRef> ps;
    if (!premises.is_none()) {
        for_each_element(premises, [&](nb::handle p) { ps.push_back(normalize_formula(to_obj(p).get())); });
    }
    nb::object target_obj = from_obj(t);
    nb::object prem = nb::steal(PyTuple_New(Py_ssize_t(ps.size())));
    if (!prem.is_valid())
        throw nb::python_error();
    for (size_t i = 0; i < ps.size(); ++i)
        PyTuple_SET_ITEM(prem.ptr(), Py_ssize_t(i), from_obj(ps[i]).release().ptr());
    nb::object m = raised_limit(multiplicity);
    const bool native = native_tree(self);
    if (native) {
        // Counted before anything is built: the copies of implications on
        // the premise side multiply at every nesting level.
        uint64_t copies = PyLong_Check(m.ptr()) ? copies_of(m) : 1;
        check_fits_memory(formula_tree_size(ps, t, copies), kPositionBytes, "FormulaTree", "positions");
    }
    // 4: the attributes, in the order of their declaration.
    set_attr(self, N.target, target_obj);
    set_attr(self, N.premises, prem);
    set_attr(self, N.multiplicity, m);
    set_attr(self, N.root, nb::none());  // in its place among the attributes; set at the end
    set_attr(self, N.positions, nb::steal(PyList_New(0)));
    set_attr(self, N.leaves, nb::steal(PyList_New(0)));
    set_attr(self, N.tree_order, nb::steal(PyDict_New()));
    set_attr(self, N.counter, small_int(0));
    set_attr(self, N.const_counter, small_int(0));
    set_attr(self, N.var_counter, small_int(0));
    // 5-6: the root world and the initial prefix.
    ObjRef c0 = make_prefix_symbol(SymbolKind::Constant, "c0");
    nb::object c0_obj = from_obj(c0);
    nb::object init = from_obj(make_prefix(Word{c0}));
    const nb::object none = nb::none();
    std::vector<nb::object> tops;
    if (native) {
        CollectorPaused pause;
        Builder b(self);
        PyObject *set = PySet_New(nullptr);
        if (!set || PyDict_SetItem(attr(self, N.tree_order).ptr(), c0_obj.ptr(), set) < 0) {
            Py_XDECREF(set);
            throw nb::python_error();
        }
        Py_DECREF(set);
        for (size_t i = 0; i < ps.size(); ++i)
            tops.push_back(b.decompose(ps[i], PyTuple_GET_ITEM(prem.ptr(), Py_ssize_t(i)), small_int(1), init, none));
        tops.push_back(b.decompose(t, target_obj, small_int(0), init, none));
    } else {
        call(self, N.add_tree_symbol, {c0_obj});
        for (size_t i = 0; i < ps.size(); ++i)
            tops.push_back(call(self, N.decompose, {PyTuple_GET_ITEM(prem.ptr(), Py_ssize_t(i)), small_int(1), init, none}));
        tops.push_back(call(self, N.decompose, {target_obj, small_int(0), init, none}));
    }
    // 7-8: the synthetic root over premises and target, or the target alone.
    if (ps.empty()) {
        set_attr(self, N.root, tops.back());
        return;
    }
    nb::object counter = attr(self, N.counter);
    nb::object id = nb::steal(PyNumber_Add(counter.ptr(), small_int(1).ptr()));
    if (!id.is_valid())
        throw nb::python_error();
    set_attr(self, N.counter, id);
    nb::object kids = nb::steal(PyTuple_New(Py_ssize_t(tops.size())));
    for (size_t i = 0; i < tops.size(); ++i)
        PyTuple_SET_ITEM(kids.ptr(), Py_ssize_t(i), tops[i].release().ptr());
    nb::object root = new_position(id, target_obj, small_int(0), PositionKind::Beta, init, none, kids, none);
    set_attr(self, N.root, root);
    nb::object positions = attr(self, N.positions);
    if (PyList_CheckExact(positions.ptr())) {
        if (PyList_Append(positions.ptr(), root.ptr()) < 0)
            throw nb::python_error();
    } else {
        call(positions, N.append, {root});
    }
}

// ---- the small steps, for callers and for the step path -----------------------

nb::object bump(nb::handle self, PyObject *name) {
    require_matrix_registered();
    nb::object v = nb::steal(PyNumber_Add(attr(self, name).ptr(), small_int(1).ptr()));
    if (!v.is_valid())
        throw nb::python_error();
    set_attr(self, name, v);
    return v;
}

nb::object next_symbol(nb::handle self, bool constant) {
    require_matrix_registered();
    nb::object n = bump(self, constant ? N.const_counter : N.var_counter);
    std::string name = (constant ? "c" : "V") + utf8(nb::str(n));
    nb::object sym = from_obj(make_prefix_symbol(constant ? SymbolKind::Constant : SymbolKind::Variable, name));
    call(self, N.add_tree_symbol, {sym});
    return sym;
}

void add_tree_symbol(nb::handle self, nb::handle sym) {
    require_matrix_registered();
    nb::object order = attr(self, N.tree_order);
    int has = PySequence_Contains(order.ptr(), sym.ptr());
    if (has < 0)
        throw nb::python_error();
    if (!has) {
        nb::object s = nb::steal(PySet_New(nullptr));
        if (!s.is_valid() || PyObject_SetItem(order.ptr(), sym.ptr(), s.ptr()) < 0)
            throw nb::python_error();
    }
}

void add_order_edge(nb::handle self, nb::handle parent, nb::handle child) {
    require_matrix_registered();
    call(self, N.add_tree_symbol, {parent});
    call(self, N.add_tree_symbol, {child});
    nb::object order = attr(self, N.tree_order);
    nb::object set = nb::steal(PyObject_GetItem(order.ptr(), parent.ptr()));
    if (!set.is_valid())
        throw nb::python_error();
    call(set, interned("add"), {child});
}

}  // namespace

void register_tree_class(nb::handle tree) {
    N = TreeNames{interned("target"),        interned("premises"),      interned("multiplicity"),
                  interned("root"),          interned("positions"),     interned("leaves"),
                  interned("tree_order"),    interned("_counter"),      interned("_const_counter"),
                  interned("_var_counter"),  interned("_next_id"),      interned("_next_constant"),
                  interned("_next_variable"), interned("_add_tree_symbol"), interned("_add_order_edge"),
                  interned("_decompose"),    interned("append"),        interned("symbols")};
    g_prefix_type = nb::type<Prefix>().ptr();
    g_constant_type = nb::type<PrefixConstant>().ptr();
    g_variable_type = nb::type<PrefixVariable>().ptr();
    OverrideGuard &g = override_guard(tree, true);
    g.reset();
    for (const char *n : {"_next_id", "_next_constant", "_next_variable", "_add_tree_symbol", "_add_order_edge",
                          "_decompose"})
        g.watch(n);
    g_matrix.tree_guard = &g;
}

void bind_matrix_tree(nb::module_ &sub) {
    sub.def("build_tree", &build_tree, "tree"_a, "target"_a.none(), "premises"_a.none(), "multiplicity"_a.none());
    sub.def("decompose", &decompose, "tree"_a, "f"_a.none(), "polarity"_a.none(), "prefix"_a.none(),
            "parent"_a.none());
    sub.def("next_id", [](nb::handle self) { return bump(self, N.counter); }, "tree"_a);
    sub.def("next_constant", [](nb::handle self) { return next_symbol(self, true); }, "tree"_a);
    sub.def("next_variable", [](nb::handle self) { return next_symbol(self, false); }, "tree"_a);
    sub.def("add_tree_symbol", &add_tree_symbol, "tree"_a, "sym"_a.none());
    sub.def("add_order_edge", &add_order_edge, "tree"_a, "parent"_a.none(), "child"_a.none());
}

}  // namespace py
}  // namespace orv
