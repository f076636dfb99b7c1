// Python classes of the term and formula nodes, the second-order nodes and
// the structural queries.
#include "record.h"

#include "core/interrupt.h"

#include <cstring>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// Arguments of an application: a tuple is taken element by element; another
// sequence must have a length (checked against the arity first) and be
// hashable, as a stored field must be.
struct Args {
    nb::handle src;
    size_t size;
};

std::vector<ObjRef> args_values(const Args &a) {
    std::vector<ObjRef> out;
    if (PyTuple_Check(a.src.ptr())) {
        // A tuple's length is its own, so it can be trusted.
        out.reserve(a.size);
        for (size_t i = 0; i < a.size; ++i)
            out.push_back(to_obj(PyTuple_GET_ITEM(a.src.ptr(), Py_ssize_t(i))));
        return out;
    }
    if (PyObject_Hash(a.src.ptr()) == -1 && PyErr_Occurred())
        throw nb::python_error();
    // Another sequence's reported length says nothing about what it yields:
    // nothing is reserved from it.
    for (nb::handle item : a.src)
        out.push_back(to_obj(item));
    return out;
}

// An id or arity given by the caller, as a C++ integer. A value that is not
// an integer is first compared with 0 by the host, so a negative one gets the
// validation message (and an incomparable one the host's comparison error),
// and is then refused. A negative integer beyond 64 bits gets the validation
// message too; a positive one is marked `big`, for the caller to report.
struct Count {
    int64_t value;
    bool big;
};

Count to_count(nb::handle h, const char *negative_prefix, const char *what) {
    if (PyLong_CheckExact(h.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (!overflow && !(v == -1 && PyErr_Occurred()))
            return {v, false};
        PyErr_Clear();
    }
    nb::object number = nb::borrow(h);
    if (!PyLong_Check(h.ptr())) {
        nb::object zero = nb::int_(0);
        int lt = PyObject_RichCompareBool(h.ptr(), zero.ptr(), Py_LT);
        if (lt < 0)
            throw nb::python_error();
        if (lt)
            throw InvalidFormulaError(std::string(negative_prefix) + PyForeign(h).str() + ".");
        PyObject *idx = PyNumber_Index(h.ptr());
        if (!idx) {
            PyErr_Clear();
            throw TypeError(std::string(what) + " must be an integer, got " + PyForeign(h).class_text());
        }
        number = nb::steal(idx);
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        throw nb::python_error();
    if (overflow < 0)
        throw InvalidFormulaError(std::string(negative_prefix) + PyForeign(number).str() + ".");
    if (overflow > 0)
        return {INT64_MAX, true};
    return {v, false};
}

// The arity and argument checks of an application, in order: the symbol has
// been checked; then the arity's sign (before `args` is touched), the length
// of `args`, and its hash.
template <typename T>
std::vector<ObjRef> checked_args(const char *cls, const ObjRef &sym, nb::handle arity, const Count &n,
                                 nb::handle args) {
    if (!n.big && n.value < 0)
        T::check_counts(sym.get(), n.value, 0);
    Py_ssize_t len = PyObject_Length(args.ptr());
    if (len < 0)
        throw nb::python_error();
    if (n.big)
        throw InvalidFormulaError(arity_mismatch_message(cls, sym.get(), PyForeign(arity).str(), size_t(len)));
    T::check_counts(sym.get(), n.value, size_t(len));
    return args_values({args, size_t(len)});
}

nb::tuple args_tuple(const std::vector<ObjRef> &args) {
    nb::object t = nb::steal(PyTuple_New(Py_ssize_t(args.size())));
    if (!t.is_valid())
        throw nb::python_error();
    for (size_t i = 0; i < args.size(); ++i)
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), from_obj(args[i]).release().ptr());
    return nb::borrow<nb::tuple>(t);
}

nb::object frozen(const VarList &vars) {
    nb::object s = nb::steal(PyFrozenSet_New(nullptr));
    for (auto &v : vars)
        if (PySet_Add(s.ptr(), from_obj(v).ptr()) < 0)
            throw nb::python_error();
    return s;
}

nb::object py_set(const std::vector<ObjRef> &vars) {
    nb::object s = nb::steal(PySet_New(nullptr));
    for (auto &v : vars)
        if (PySet_Add(s.ptr(), from_obj(v).ptr()) < 0)
            throw nb::python_error();
    return s;
}

// ---- the node records -----------------------------------------------------------

// A sort field's value: the default sort is met at almost every construction.
PyObject *g_ind = nullptr;
inline ObjRef sort_value(nb::handle h) { return h.ptr() == g_ind ? ObjRef(sort_ind()) : to_obj(h); }

template <typename T> Record<T> node_record(const char *doc, const char *module, std::vector<Field<T>> fields,
                                            void (*make)(T *, const RecordArgs &)) {
    Record<T> r;
    r.doc = doc;
    r.module = module;
    r.fields = std::move(fields);
    r.make = make;
    r.equal = [](const T &a, const T &b) { return node_equal(&a, &b); };
    r.hash = [](const T &n) { return n.hash(); };
    r.repr = [](const T &n) { return node_repr(&n); };
    return r;
}

const char *const kAst = "orvanta.core.ast";
const char *const kSol = "orvanta.sol.ast_ext";

template <typename T> Field<T> hash_cache_field(bool with_property = true) {
    if (!with_property)
        return {"_hash_cache", "int", nullptr, kCache};
    return {"_hash_cache", "int", [](const T &n) -> nb::object { return nb::int_(py_hash(n.hash())); }, kCache};
}

template <typename T> Field<T> free_vars_field() {
    return {"_free_vars", "FrozenSet[Variable]", [](const T &n) { return frozen(n.free_vars()); }, kCache};
}

template <typename T> Field<T> inherited_sort(nb::handle ind) {
    return {"sort", "Sort", nullptr, kKwOnly | kInherited, nb::borrow(ind)};
}

template <typename Q> void bind_quantifier(nb::module_ &m, const char *name, const char *doc, bool first_order) {
    Record<Q> r = node_record<Q>(
        doc, first_order ? kAst : kSol,
        {{"variable", "Variable", [](const Q &q) { return from_obj(q.variable); }},
         {"body", "Formula", [](const Q &q) { return from_obj(q.body); }},
         hash_cache_field<Q>(first_order)},
        [](Q *p, const RecordArgs &a) { new (p) Q(to_obj(a[0]), to_obj(a[1]), a.klass); });
    r.declare_fields = first_order;
    bind_frozen_record<Q, FormulaNode>(m, name, r);
}

template <typename B> void bind_binary(nb::module_ &m, const char *name, const char *doc) {
    bind_frozen_record<B, FormulaNode>(
        m, name,
        node_record<B>(doc, kAst,
                       {{"left", "Formula", [](const B &b) { return from_obj(b.left); }},
                        {"right", "Formula", [](const B &b) { return from_obj(b.right); }},
                        hash_cache_field<B>()},
                       [](B *p, const RecordArgs &a) { new (p) B(to_obj(a[0]), to_obj(a[1]), a.klass); }));
}

template <typename S> void bind_symvar(nb::module_ &m, const char *name, const char *doc) {
    Record<S> r;
    r.doc = doc;
    r.module = kSol;
    r.fields = {{"name", "str", [](const S &s) -> nb::object { return text(s.name); }},
                {"index", "int", [](const S &s) -> nb::object { return nb::int_(s.index); }, kField, nb::int_(0)},
                {"arity", "int", [](const S &s) -> nb::object { return nb::int_(s.arity); }, kField, nb::int_(0)}};
    r.make = [](S *p, const RecordArgs &a) {
        if (!PyUnicode_Check(a[0].ptr()))
            throw TypeError("A symbol variable's name must be a str, got " + PyForeign(a[0]).class_text());
        std::string name = utf8(a[0]);
        if (name.empty())
            throw ValueError("A symbol variable needs a name.");
        Count ci = to_count(a[1], "Symbol variable index must be non-negative, got ", "index");
        Count ca = to_count(a[2], "Symbol variable arity must be non-negative, got ", "arity");
        if (ci.big || ca.big)
            throw OverflowError("Symbol variable index and arity must be less than 2**63.");
        int64_t i = ci.value, n = ca.value;
        if (i < 0)
            throw ValueError("Symbol variable index must be non-negative, got " + std::to_string(i) + ".");
        if (n < 0)
            throw ValueError("Symbol variable arity must be non-negative, got " + std::to_string(n) + ".");
        new (p) S(std::move(name), i, n);
    };
    r.equal = [](const S &a, const S &b) { return obj_equal(&a, &b); };
    r.hash = [](const S &s) { return s.hash(); };
    r.repr = [](const S &s) { return s.repr(); };
    r.str = [](const S &s) { return s.name; };
    r.declare_fields = false;
    r.open_subclasses = false;
    bind_frozen_record<S>(m, name, r);
}

// ---- the structural queries, as raw entry points --------------------------------

// The free variables of a first-order formula built only of plain nodes (no
// caller's subclass, no host value anywhere), added straight to a host set in
// the order of the general walk; false, with nothing built, for every other
// input, which then takes the general walk.
// A stack that lives in place while small.
template <typename T, size_t N> class SmallStack {
public:
    void push_back(const T &v) {
        if (n_ < N)
            buf_[n_] = v;
        else
            more_.push_back(v);
        ++n_;
    }
    T pop() {
        --n_;
        if (n_ < N)
            return buf_[n_];
        T v = more_.back();
        more_.pop_back();
        return v;
    }
    T &operator[](size_t i) { return i < N ? buf_[i] : more_[i - N]; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

private:
    T buf_[N];
    std::vector<T> more_;
    size_t n_ = 0;
};

// A plain variable: an exact `Variable` whose hash is stored.
inline const Variable *plain_var(const Object *o) {
    const Node *v = as_node(o);
    return v && v->kind == NodeKind::Variable && !v->klass && v->hash_ready() ? static_cast<const Variable *>(v)
                                                                                : nullptr;
}

// Equal variables hash alike: the stored hashes sort out nearly every pair,
// and two plain variables of one sort object compare field by field.
inline bool same_var(const Variable *a, uint64_t ha, const Variable *b, uint64_t hb) {
    if (a == b)
        return true;
    if (ha != hb)
        return false;
    if (a->id == b->id && a->vkind == b->vkind && !a->kind_obj && !b->kind_obj && a->sort() == b->sort())
        return true;
    return node_equal(a, b);
}

// The distinct plain variables met so far, by stored hash, so that a host set
// receives each one once; past its capacity it only answers lookups and the
// host set sorts out the rest.
class SeenVars {
public:
    SeenVars() { std::memset(static_cast<void *>(slots_), 0, sizeof slots_); }
    // True when `v` (hash `h`) was met before.
    bool seen(const Variable *v, uint64_t h) {
        size_t i = size_t(h) & (kCap - 1);
        while (slots_[i].var) {
            if (same_var(slots_[i].var, slots_[i].hash, v, h))
                return true;
            i = (i + 1) & (kCap - 1);
        }
        if (used_ * 2 < kCap) {
            slots_[i] = {v, h};
            ++used_;
        }
        return false;
    }

private:
    static constexpr size_t kCap = 32;
    struct Entry {
        const Variable *var;
        uint64_t hash;
    };
    Entry slots_[kCap];
    size_t used_ = 0;
};

void add_to_set(nb::object &set, const Variable *v) {
    if (PySet_Add(set.ptr(), from_obj(v).ptr()) < 0)
        throw nb::python_error();
}

nb::object new_set() {
    nb::object set = nb::steal(PySet_New(nullptr));
    if (!set.is_valid())
        throw nb::python_error();
    return set;
}

bool plain_free_variables(const Object *root, nb::object &out) {
    const Node *r = as_node(root);
    if (!r || r->holds_host_values())
        return false;
    struct Item {
        const Node *n;
        int64_t unbind;  // >= 0: leave the scope of bound[unbind]
    };
    struct Bound {
        const Variable *var;
        uint64_t hash;
        int64_t count;
    };
    SmallStack<Item, 64> st;
    SmallStack<Bound, 16> bound;
    SeenVars seen;
    st.push_back({r, -1});
    nb::object set = new_set();
    size_t live = 0;
    auto add = [&](const Object *o) {
        const Variable *v = plain_var(o);
        if (!v)
            return false;
        uint64_t h = v->hash();
        if (live)
            for (size_t k = 0; k < bound.size(); ++k) {
                const Bound &b = bound[k];
                if (b.count > 0 && same_var(b.var, b.hash, v, h))
                    return true;
            }
        if (!seen.seen(v, h))
            add_to_set(set, v);
        return true;
    };
    auto add_all = [&](const VarList &vars) {
        for (auto &v : vars)
            if (!add(v.get()))
                return false;
        return true;
    };
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.pop();
        if (it.unbind >= 0) {
            bound[size_t(it.unbind)].count--;
            --live;
            continue;
        }
        const Node *n = it.n;
        if (!n || n->klass)
            return false;
        switch (n->kind) {
        case NodeKind::FunctionApp:
            if (!add_all(static_cast<const FunctionApp *>(n)->free_vars()))
                return false;
            continue;
        case NodeKind::PredicateApp:
            if (!add_all(static_cast<const PredicateApp *>(n)->free_vars()))
                return false;
            continue;
        case NodeKind::Equality:
            if (!add_all(static_cast<const Equality *>(n)->free_vars()))
                return false;
            continue;
        case NodeKind::Variable:
            if (!add(n))
                return false;
            continue;
        case NodeKind::Constant: continue;
        case NodeKind::Not: st.push_back({as_node(static_cast<const Not *>(n)->operand.get()), -1}); continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            st.push_back({as_node(b->right.get()), -1});
            st.push_back({as_node(b->left.get()), -1});
            continue;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            const Variable *v = plain_var(q->variable.get());
            if (!v)
                return false;
            uint64_t h = v->hash();
            size_t k = 0;
            while (k < bound.size() && !same_var(bound[k].var, bound[k].hash, v, h))
                ++k;
            if (k == bound.size())
                bound.push_back({v, h, 0});
            bound[k].count++;
            ++live;
            st.push_back({nullptr, int64_t(k)});
            st.push_back({as_node(q->body.get()), -1});
            continue;
        }
        default: return false;
        }
    }
    out = std::move(set);
    return true;
}

// The bound variables of a formula whose quantifiers all bind plain
// variables, in the order of the general walk; false for every other input.
bool plain_bound_variables(const Object *root, nb::object &out) {
    SmallStack<const Node *, 64> st;
    SeenVars seen;
    nb::object set = new_set();
    st.push_back(as_node(root));
    while (!st.empty()) {
        poll_interrupt();
        const Node *n = st.pop();
        if (!n)
            return false;
        switch (n->kind) {
        case NodeKind::Variable:
        case NodeKind::Constant:
        case NodeKind::FunctionApp:
        case NodeKind::PredicateApp:
        case NodeKind::Equality: continue;
        case NodeKind::Not: st.push_back(as_node(static_cast<const Not *>(n)->operand.get())); continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
            st.push_back(as_node(static_cast<const Binary *>(n)->right.get()));
            st.push_back(as_node(static_cast<const Binary *>(n)->left.get()));
            continue;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            const Variable *v = plain_var(q->variable.get());
            if (!v)
                return false;
            if (!seen.seen(v, v->hash()))
                add_to_set(set, v);
            st.push_back(as_node(q->body.get()));
            continue;
        }
        default: return false;
        }
    }
    out = std::move(set);
    return true;
}

// The depth of a formula of first-order nodes (any classes); -1 for every
// other input.
int64_t plain_formula_depth(const Object *root) {
    struct Item {
        const Node *n;
        int64_t d;
    };
    int64_t best = 0;
    SmallStack<Item, 64> st;
    st.push_back({as_node(root), 1});
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.pop();
        const Node *n = it.n;
        if (!n)
            return -1;
        switch (n->kind) {
        case NodeKind::PredicateApp:
        case NodeKind::Equality:
            if (it.d > best)
                best = it.d;
            continue;
        case NodeKind::Not: st.push_back({as_node(static_cast<const Not *>(n)->operand.get()), it.d + 1}); continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
            st.push_back({as_node(static_cast<const Binary *>(n)->left.get()), it.d + 1});
            st.push_back({as_node(static_cast<const Binary *>(n)->right.get()), it.d + 1});
            continue;
        case NodeKind::Forall:
        case NodeKind::Exists:
            st.push_back({as_node(static_cast<const Quantifier *>(n)->body.get()), it.d + 1});
            continue;
        default: return -1;
        }
    }
    return best;
}

nb::object query_free_variables(nb::handle node) {
    ObjRef o = to_obj(node);
    nb::object out;
    if (plain_free_variables(o.get(), out))
        return out;
    return py_set(free_variables(o.get()));
}
nb::object query_bound_variables(nb::handle node) {
    ObjRef o = to_obj(node);
    nb::object out;
    if (plain_bound_variables(o.get(), out))
        return out;
    return py_set(bound_variables(o.get()));
}
nb::object query_formula_depth(nb::handle f) {
    ObjRef o = to_obj(f);
    int64_t d = plain_formula_depth(o.get());
    return nb::steal(PyLong_FromLongLong(d >= 0 ? d : formula_depth(o.get())));
}
nb::object query_formula_size(nb::handle f) { return nb::steal(PyLong_FromLongLong(formula_size(to_obj(f).get()))); }
nb::object query_canonicalize(nb::handle f) { return from_obj(canonicalize_bound_variables(to_obj(f).get())); }

}  // namespace

// The enumeration and its three members, made once (held until teardown).
static Held g_kind_class(+[] {
    nb::object enum_mod = nb::module_::import_("enum");
    nb::list members;
    for (const char *n : {"INDIVIDUAL", "PREDICATE", "FUNCTION"})
        members.append(nb::make_tuple(nb::str(n), nb::str(n)));
    nb::object c = enum_mod.attr("Enum")("VariableKind", members, "module"_a = "orvanta.core.ast",
                                         "qualname"_a = "VariableKind");
    c.attr("__doc__") = nb::str("Distinguishes variable usage in logic expressions.");
    return c;
});
static Held g_kind_members[3] = {
    Held(+[] { return nb::object(g_kind_class.get().attr("INDIVIDUAL")); }),
    Held(+[] { return nb::object(g_kind_class.get().attr("PREDICATE")); }),
    Held(+[] { return nb::object(g_kind_class.get().attr("FUNCTION")); }),
};

nb::object variable_kind_class() { return nb::borrow(g_kind_class.get()); }

nb::object variable_kind_member(VarKind k) { return nb::borrow(g_kind_members[int(k)].get()); }

int variable_kind_index(nb::handle h) {
    for (int i = 0; i < 3; ++i)
        if (h.ptr() == g_kind_members[i].get().ptr())
            return i;
    return -1;
}

void bind_ast(nb::module_ &m) {
    nb::object kinds = variable_kind_class();
    m.attr("VariableKind") = kinds;
    nb::object individual = variable_kind_member(VarKind::Individual);
    nb::object ind = from_obj(sort_ind());
    g_ind = ind.ptr();  // the sorts module keeps it alive

    // Term and Formula are the roots of the node classes.
    bind_frozen_record<TermNode>(
        m, "Term",
        node_record<TermNode>("Abstract Base Class for all term AST nodes.", kAst,
                              {{"sort", "Sort", [](const TermNode &t) { return from_obj(t.sort()); }, kKwOnly, ind}},
                              [](TermNode *p, const RecordArgs &a) { new (p) TermNode(sort_value(a[0]), a.klass); }));
    bind_frozen_record<FormulaNode>(
        m, "Formula",
        node_record<FormulaNode>("Abstract Base Class for all formula AST nodes.", kAst, {},
                                 [](FormulaNode *p, const RecordArgs &a) { new (p) FormulaNode(a.klass); }));

    bind_frozen_record<Variable, TermNode>(
        m, "Variable",
        node_record<Variable>(
            "Represents an individual variable v_id with an integer index, sort, and kind.", kAst,
            {inherited_sort<Variable>(ind),
             {"id", "int", [](const Variable &v) -> nb::object { return nb::steal(PyLong_FromLongLong(v.id)); }},
             {"kind", "VariableKind",
              [](const Variable &v) { return v.kind_obj ? from_obj(v.kind_obj) : variable_kind_member(v.vkind); },
              kField, individual}},
            [](Variable *p, const RecordArgs &a) {
                Count c = to_count(a[1], "Variable ID must be non-negative, got ", "Variable id");
                if (c.big)
                    throw OverflowError("Variable ID must be less than 2**63, got " + PyForeign(a[1]).str() + ".");
                int k = variable_kind_index(a[2]);
                if (k >= 0)
                    new (p) Variable(c.value, VarKind(k), sort_value(a[0]), {}, a.klass);
                else
                    new (p) Variable(c.value, VarKind::Individual, sort_value(a[0]), to_obj(a[2]), a.klass);
            }));

    bind_frozen_record<Constant, TermNode>(
        m, "Constant",
        node_record<Constant>("Represents a constant symbol c_name with a sort annotation.", kAst,
                              {inherited_sort<Constant>(ind),
                               {"name", "str", [](const Constant &c) { return from_obj(c.name); }}},
                              [](Constant *p, const RecordArgs &a) {
                                  new (p) Constant(to_obj(a[1]), sort_value(a[0]), a.klass);
                              }));

    bind_frozen_record<FunctionApp, TermNode>(
        m, "FunctionApp",
        node_record<FunctionApp>(
            "Represents function application f(t_1, ..., t_k).", kAst,
            {inherited_sort<FunctionApp>(ind),
             {"func", "Union[str, Any]", [](const FunctionApp &f) { return from_obj(f.func); }},
             {"arity", "int", [](const FunctionApp &f) -> nb::object { return nb::steal(PyLong_FromLongLong(f.arity)); }},
             {"args", "Tuple[Term, ...]", [](const FunctionApp &f) -> nb::object { return args_tuple(f.args); }},
             {"return_sort", "Sort", [](const FunctionApp &f) { return from_obj(f.return_sort()); }, kField, ind},
             hash_cache_field<FunctionApp>(), free_vars_field<FunctionApp>()},
            [](FunctionApp *p, const RecordArgs &a) {
                ObjRef f = to_obj(a[1]);
                FunctionApp::check_symbol(f.get());
                Count n = to_count(a[2], "Function arity must be non-negative, got ", "Function arity");
                auto values = checked_args<FunctionApp>("FunctionApp", f, a[2], n, a[3]);
                new (p) FunctionApp(std::move(f), n.value, std::move(values), sort_value(a[4]), a.klass, true);
            }));

    bind_frozen_record<PredicateApp, FormulaNode>(
        m, "PredicateApp",
        node_record<PredicateApp>(
            "Represents predicate application P(t_1, ..., t_k).", kAst,
            {{"pred", "Union[str, Any]", [](const PredicateApp &p) { return from_obj(p.pred); }},
             {"arity", "int",
              [](const PredicateApp &p) -> nb::object { return nb::steal(PyLong_FromLongLong(p.arity)); }},
             {"args", "Tuple[Term, ...]", [](const PredicateApp &p) -> nb::object { return args_tuple(p.args); }},
             hash_cache_field<PredicateApp>(), free_vars_field<PredicateApp>()},
            [](PredicateApp *p, const RecordArgs &a) {
                ObjRef s = to_obj(a[0]);
                PredicateApp::check_symbol(s.get());
                Count n = to_count(a[1], "Predicate arity must be non-negative, got ", "Predicate arity");
                auto values = checked_args<PredicateApp>("PredicateApp", s, a[1], n, a[2]);
                new (p) PredicateApp(std::move(s), n.value, std::move(values), a.klass, true);
            }));

    bind_frozen_record<Equality, FormulaNode>(
        m, "Equality",
        node_record<Equality>("Represents term equality t_1 = t_2.", kAst,
                              {{"left", "Term", [](const Equality &e) { return from_obj(e.left); }},
                               {"right", "Term", [](const Equality &e) { return from_obj(e.right); }},
                               hash_cache_field<Equality>(), free_vars_field<Equality>()},
                              [](Equality *p, const RecordArgs &a) {
                                  new (p) Equality(to_obj(a[0]), to_obj(a[1]), a.klass);
                              }));

    bind_frozen_record<Not, FormulaNode>(
        m, "Not",
        node_record<Not>("Represents logical negation ~operand.", kAst,
                         {{"operand", "Formula", [](const Not &n) { return from_obj(n.operand); }},
                          hash_cache_field<Not>()},
                         [](Not *p, const RecordArgs &a) { new (p) Not(to_obj(a[0]), a.klass); }));

    bind_binary<And>(m, "And", "Represents logical conjunction left & right.");
    bind_binary<Or>(m, "Or", "Represents logical disjunction left | right.");
    bind_binary<Implies>(m, "Implies", "Represents logical implication left => right.");
    bind_binary<Iff>(m, "Iff", "Represents logical equivalence left <=> right.");
    bind_quantifier<Forall>(m, "Forall", "Represents universal quantification forall variable. body.", true);
    bind_quantifier<Exists>(m, "Exists", "Represents existential quantification exists variable. body.", true);

    // Second-order nodes and symbol variables.
    bind_quantifier<ForallPred>(m, "ForallPred", "Universal quantification over a predicate variable.", false);
    bind_quantifier<ExistsPred>(m, "ExistsPred", "Existential quantification over a predicate variable.", false);
    bind_quantifier<ForallFunc>(m, "ForallFunc", "Universal quantification over a function variable.", false);
    bind_quantifier<ExistsFunc>(m, "ExistsFunc", "Existential quantification over a function variable.", false);

    bind_symvar<PredicateVariable>(m, "PredicateVariable", "A second-order predicate variable.");
    bind_symvar<FunctionVariable>(m, "FunctionVariable", "A second-order function variable.");

    // Structural queries.
    def_raw<&query_free_variables>(m, "free_variables", "node");
    def_raw<&query_bound_variables>(m, "bound_variables", "node");
    def_raw<&query_formula_depth>(m, "formula_depth", "formula");
    def_raw<&query_formula_size>(m, "formula_size", "formula");
    def_raw<&query_canonicalize>(m, "canonicalize_bound_variables", "formula");
}

}  // namespace py
}  // namespace orv
