// Python classes of the term and formula nodes, the second-order nodes and
// the structural queries.
#include "convert.h"


namespace orv {
namespace py {

using namespace nb::literals;

namespace {

const void *klass_of(nb::handle self) {
    return nb::inst_python_derived(self) ? (const void *) Py_TYPE(self.ptr()) : nullptr;
}

// Arguments of an application: a tuple is taken element by element; another
// sequence must have a length (checked against the arity first) and be
// hashable, as a stored field must be.
struct Args {
    nb::handle src;
    size_t size;
};

std::vector<ObjRef> args_values(const Args &a) {
    if (!PyTuple_Check(a.src.ptr())) {
        if (PyObject_Hash(a.src.ptr()) == -1 && PyErr_Occurred())
            throw nb::python_error();
    }
    std::vector<ObjRef> out;
    out.reserve(a.size);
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

Count to_count(nb::handle h, const std::string &negative_prefix, const char *what) {
    nb::object number = nb::borrow(h);
    if (!PyLong_Check(h.ptr())) {
        nb::object zero = nb::int_(0);
        int lt = PyObject_RichCompareBool(h.ptr(), zero.ptr(), Py_LT);
        if (lt < 0)
            throw nb::python_error();
        if (lt)
            throw InvalidFormulaError(negative_prefix + PyForeign(h).str() + ".");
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
        throw InvalidFormulaError(negative_prefix + PyForeign(number).str() + ".");
    if (overflow > 0)
        return {INT64_MAX, true};
    return {v, false};
}

// The arity and argument checks of an application, in order: the symbol has
// been checked; then the arity's sign, the length of `args`, and its hash.
template <typename T>
std::vector<ObjRef> checked_args(const char *cls, const ObjRef &sym, nb::handle arity, const Count &n,
                                 nb::handle args) {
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

// ---- the record protocol shared by every node class ----------------------------

// Equality and hashing are type slots (not methods) so that sets and
// dictionaries of nodes hash and compare without a Python-level call.
const Node *node_of(PyObject *o) {
    require_ready(o);
    return static_cast<const Node *>(static_cast<const Object *>(nb::inst_ptr<void>(o)));
}

Py_hash_t node_tp_hash(PyObject *self) {
    try {
        return py_hash(node_of(self)->hash());
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

PyObject *node_tp_richcompare(PyObject *self, PyObject *other, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other))
        Py_RETURN_NOTIMPLEMENTED;
    try {
        bool eq = node_equal(node_of(self), node_of(other));
        if ((op == Py_EQ) == eq)
            Py_RETURN_TRUE;
        Py_RETURN_FALSE;
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyType_Slot node_slots[] = {
    {Py_tp_hash, (void *) node_tp_hash},
    {Py_tp_richcompare, (void *) node_tp_richcompare},
    {0, nullptr},
};

// Frozen records refuse every assignment and deletion on the class itself;
// on a caller's subclass only the fields are refused.
template <typename T, typename... B> void record_protocol(nb::class_<T, B...> &cls, std::vector<std::string> fields,
                                           std::vector<std::string> match_args, const char *doc) {
    nb::handle cls_obj = cls;
    auto refused = [cls_obj, fields](nb::handle self, nb::handle name) {
        if ((PyObject *) Py_TYPE(self.ptr()) == cls_obj.ptr())
            return true;
        if (!PyUnicode_Check(name.ptr()))
            return false;
        std::string n = utf8(name);
        for (auto &f : fields)
            if (n == f)
                return true;
        return false;
    };
    cls.def("__setattr__", [refused](nb::handle self, nb::handle name, nb::handle value) {
        if (refused(self, name))
            raise_frozen("assign to", name);
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            throw nb::python_error();
    }, "name"_a, "value"_a.none());
    cls.def("__delattr__", [refused](nb::handle self, nb::handle name) {
        if (refused(self, name))
            raise_frozen("delete", name);
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), nullptr) < 0)
            throw nb::python_error();
    }, "name"_a);
    cls.def("__repr__", [](nb::handle self) { return node_repr(node_of(self.ptr())); });
    nb::list ma;
    for (auto &a : match_args)
        ma.append(text(a));
    cls.attr("__match_args__") = nb::tuple(ma);
    cls.attr("__doc__") = nb::str(doc);
}

template <typename T, typename... B> void hash_cache(nb::class_<T, B...> &cls) {
    cls.def_prop_ro("_hash_cache", [](const T &n) { return py_hash(n.hash()); });
}

template <typename T, typename... B> void free_vars_cache(nb::class_<T, B...> &cls) {
    cls.def_prop_ro("_free_vars", [](const T &n) { return frozen(n.free_vars()); });
}

nb::object term_sort(const TermNode &t) { return from_obj(t.sort()); }

template <typename Q> void bind_quantifier(nb::module_ &m, const char *name, const char *doc, bool first_order) {
    nb::class_<Q, FormulaNode> cls(m, name, nb::type_slots(node_slots));
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Q> v, nb::handle variable, nb::handle body) {
            new (v.p) Q(to_obj(variable), to_obj(body), klass_of(v.h));
        },
        "variable"_a.none(), "body"_a.none());
    cls.def_prop_ro("variable", [](const Q &q) { return from_obj(q.variable); });
    cls.def_prop_ro("body", [](const Q &q) { return from_obj(q.body); });
    record_protocol(cls, {"variable", "body", "_hash_cache"}, {"variable", "body"}, doc);
    if (first_order)
        hash_cache(cls);
}

template <typename B> void bind_binary(nb::module_ &m, const char *name, const char *doc) {
    nb::class_<B, FormulaNode> cls(m, name, nb::type_slots(node_slots));
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<B> v, nb::handle left, nb::handle right) {
            new (v.p) B(to_obj(left), to_obj(right), klass_of(v.h));
        },
        "left"_a.none(), "right"_a.none());
    cls.def_prop_ro("left", [](const B &b) { return from_obj(b.left); });
    cls.def_prop_ro("right", [](const B &b) { return from_obj(b.right); });
    record_protocol(cls, {"left", "right", "_hash_cache"}, {"left", "right"}, doc);
    hash_cache(cls);
}

template <typename S> void bind_symvar(nb::module_ &m, const char *name, const char *doc) {
    nb::class_<S> cls(m, name, doc, nb::intrusive_ptr<S>([](S *o, PyObject *po) noexcept { o->set_self_py(po); }));
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<S> v, std::string name, nb::handle index, nb::handle arity) {
            if (name.empty())
                throw ValueError("A symbol variable needs a name.");
            Count ci = to_count(index, "Symbol variable index must be non-negative, got ", "index");
            Count ca = to_count(arity, "Symbol variable arity must be non-negative, got ", "arity");
            if (ci.big || ca.big)
                throw OverflowError("Symbol variable index and arity must be less than 2**63.");
            int64_t i = ci.value, a = ca.value;
            if (i < 0)
                throw ValueError("Symbol variable index must be non-negative, got " + std::to_string(i) + ".");
            if (a < 0)
                throw ValueError("Symbol variable arity must be non-negative, got " + std::to_string(a) + ".");
            new (v.p) S(std::move(name), i, a);
        },
        "name"_a, "index"_a = 0, "arity"_a = 0);
    cls.def_prop_ro("name", [](const S &s) { return s.name; });
    cls.def_prop_ro("index", [](const S &s) { return s.index; });
    cls.def_prop_ro("arity", [](const S &s) { return s.arity; });
    cls.def("__repr__", [](const S &s) { return s.repr(); });
    cls.def("__str__", [](const S &s) { return s.name; });
    cls.def("__hash__", [](const S &s) { return py_hash(s.hash()); });
    cls.def("__eq__", [](nb::handle self, nb::handle other) -> nb::object {
        if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr()))
            return nb::borrow(Py_NotImplemented);
        require_ready(self);
        require_ready(other);
        return nb::bool_(obj_equal(nb::inst_ptr<S>(self), nb::inst_ptr<S>(other)));
    }, "other"_a.none());
    cls.def("__setattr__", [](nb::handle, nb::handle name, nb::handle) { raise_frozen("assign to", name); },
            "name"_a, "value"_a.none());
    cls.def("__delattr__", [](nb::handle, nb::handle name) { raise_frozen("delete", name); });
}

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

    // Term and Formula are the roots of the node classes.
    nb::class_<TermNode> term(m, "Term", nb::type_slots(node_slots), nb::intrusive_ptr<TermNode>([](TermNode *o, PyObject *po) noexcept {
                                  o->set_self_py(po);
                              }));
    term.def(
        "__init__",
        [](nb::pointer_and_handle<TermNode> v, nb::handle sort) { new (v.p) TermNode(to_obj(sort), klass_of(v.h)); },
        nb::kw_only(), "sort"_a.none() = ind);
    term.def_prop_ro("sort", &term_sort);
    record_protocol(term, {"sort"}, {}, "Abstract Base Class for all term AST nodes.");

    nb::class_<FormulaNode> formula(m, "Formula", nb::type_slots(node_slots),
                                    nb::intrusive_ptr<FormulaNode>([](FormulaNode *o, PyObject *po) noexcept {
                                        o->set_self_py(po);
                                    }));
    formula.def("__init__", [](nb::pointer_and_handle<FormulaNode> v) { new (v.p) FormulaNode(klass_of(v.h)); });
    record_protocol(formula, {}, {}, "Abstract Base Class for all formula AST nodes.");

    nb::class_<Variable, TermNode> var(m, "Variable", nb::type_slots(node_slots));
    var.def(
        "__init__",
        [](nb::pointer_and_handle<Variable> v, nb::handle id, nb::handle kind, nb::handle sort) {
            Count c = to_count(id, "Variable ID must be non-negative, got ", "Variable id");
            if (c.big)
                throw OverflowError("Variable ID must be less than 2**63, got " + PyForeign(id).str() + ".");
            int64_t i = c.value;
            int k = variable_kind_index(kind);
            if (k >= 0)
                new (v.p) Variable(i, VarKind(k), to_obj(sort), {}, klass_of(v.h));
            else
                new (v.p) Variable(i, VarKind::Individual, to_obj(sort), to_obj(kind), klass_of(v.h));
        },
        "id"_a.none(), "kind"_a.none() = individual, nb::kw_only(), "sort"_a.none() = ind);
    var.def_prop_ro("id", [](const Variable &v) { return v.id; });
    var.def_prop_ro("kind", [](const Variable &v) {
        return v.kind_obj ? from_obj(v.kind_obj) : variable_kind_member(v.vkind);
    });
    record_protocol(var, {"sort", "id", "kind"}, {"id", "kind"},
                    "Represents an individual variable v_id with an integer index, sort, and kind.");

    nb::class_<Constant, TermNode> cst(m, "Constant", nb::type_slots(node_slots));
    cst.def(
        "__init__",
        [](nb::pointer_and_handle<Constant> v, nb::handle name, nb::handle sort) {
            new (v.p) Constant(to_obj(name), to_obj(sort), klass_of(v.h));
        },
        "name"_a.none(), nb::kw_only(), "sort"_a.none() = ind);
    cst.def_prop_ro("name", [](const Constant &c) { return from_obj(c.name); });
    record_protocol(cst, {"sort", "name"}, {"name"}, "Represents a constant symbol c_name with a sort annotation.");

    nb::class_<FunctionApp, TermNode> fn(m, "FunctionApp", nb::type_slots(node_slots));
    fn.def(
        "__init__",
        [](nb::pointer_and_handle<FunctionApp> v, nb::handle func, nb::handle arity, nb::handle args,
           nb::handle return_sort, nb::handle /*sort*/) {
            ObjRef f = to_obj(func);
            FunctionApp::check_symbol(f.get());
            Count n = to_count(arity, "Function arity must be non-negative, got ", "Function arity");
            auto values = checked_args<FunctionApp>("FunctionApp", f, arity, n, args);
            new (v.p) FunctionApp(std::move(f), n.value, std::move(values), to_obj(return_sort), klass_of(v.h), true);
        },
        "func"_a.none(), "arity"_a.none(), "args"_a.none(), "return_sort"_a.none() = ind, nb::kw_only(),
        "sort"_a.none() = ind);
    fn.def_prop_ro("func", [](const FunctionApp &f) { return from_obj(f.func); });
    fn.def_prop_ro("arity", [](const FunctionApp &f) { return f.arity; });
    fn.def_prop_ro("args", [](const FunctionApp &f) { return args_tuple(f.args); });
    fn.def_prop_ro("return_sort", [](const FunctionApp &f) { return from_obj(f.return_sort()); });
    record_protocol(fn, {"sort", "func", "arity", "args", "return_sort", "_hash_cache", "_free_vars"},
                    {"func", "arity", "args", "return_sort"}, "Represents function application f(t_1, ..., t_k).");
    hash_cache(fn);
    free_vars_cache(fn);

    nb::class_<PredicateApp, FormulaNode> pr(m, "PredicateApp", nb::type_slots(node_slots));
    pr.def(
        "__init__",
        [](nb::pointer_and_handle<PredicateApp> v, nb::handle pred, nb::handle arity, nb::handle args) {
            ObjRef p = to_obj(pred);
            PredicateApp::check_symbol(p.get());
            Count n = to_count(arity, "Predicate arity must be non-negative, got ", "Predicate arity");
            auto values = checked_args<PredicateApp>("PredicateApp", p, arity, n, args);
            new (v.p) PredicateApp(std::move(p), n.value, std::move(values), klass_of(v.h), true);
        },
        "pred"_a.none(), "arity"_a.none(), "args"_a.none());
    pr.def_prop_ro("pred", [](const PredicateApp &p) { return from_obj(p.pred); });
    pr.def_prop_ro("arity", [](const PredicateApp &p) { return p.arity; });
    pr.def_prop_ro("args", [](const PredicateApp &p) { return args_tuple(p.args); });
    record_protocol(pr, {"pred", "arity", "args", "_hash_cache", "_free_vars"}, {"pred", "arity", "args"},
                    "Represents predicate application P(t_1, ..., t_k).");
    hash_cache(pr);
    free_vars_cache(pr);

    nb::class_<Equality, FormulaNode> eq(m, "Equality", nb::type_slots(node_slots));
    eq.def(
        "__init__",
        [](nb::pointer_and_handle<Equality> v, nb::handle left, nb::handle right) {
            new (v.p) Equality(to_obj(left), to_obj(right), klass_of(v.h));
        },
        "left"_a.none(), "right"_a.none());
    eq.def_prop_ro("left", [](const Equality &e) { return from_obj(e.left); });
    eq.def_prop_ro("right", [](const Equality &e) { return from_obj(e.right); });
    record_protocol(eq, {"left", "right", "_hash_cache", "_free_vars"}, {"left", "right"},
                    "Represents term equality t_1 = t_2.");
    hash_cache(eq);
    free_vars_cache(eq);

    nb::class_<Not, FormulaNode> neg(m, "Not", nb::type_slots(node_slots));
    neg.def(
        "__init__",
        [](nb::pointer_and_handle<Not> v, nb::handle operand) { new (v.p) Not(to_obj(operand), klass_of(v.h)); },
        "operand"_a.none());
    neg.def_prop_ro("operand", [](const Not &n) { return from_obj(n.operand); });
    record_protocol(neg, {"operand", "_hash_cache"}, {"operand"}, "Represents logical negation ~operand.");
    hash_cache(neg);

    bind_binary<And>(m, "And", "Represents logical conjunction left & right.");
    bind_binary<Or>(m, "Or", "Represents logical disjunction left | right.");
    bind_binary<Implies>(m, "Implies", "Represents logical implication left => right.");
    bind_binary<Iff>(m, "Iff", "Represents logical equivalence left <=> right.");
    bind_quantifier<Forall>(m, "Forall", "Represents universal quantification forall variable. body.", true);
    bind_quantifier<Exists>(m, "Exists", "Represents existential quantification exists variable. body.", true);

    for (const char *n : {"Term", "Formula", "Variable", "Constant", "FunctionApp", "PredicateApp", "Equality", "Not",
                          "And", "Or", "Implies", "Iff", "Forall", "Exists"})
        m.attr(n).attr("__module__") = nb::str("orvanta.core.ast");

    // Second-order nodes and symbol variables.
    bind_quantifier<ForallPred>(m, "ForallPred", "Universal quantification over a predicate variable.", false);
    bind_quantifier<ExistsPred>(m, "ExistsPred", "Existential quantification over a predicate variable.", false);
    bind_quantifier<ForallFunc>(m, "ForallFunc", "Universal quantification over a function variable.", false);
    bind_quantifier<ExistsFunc>(m, "ExistsFunc", "Existential quantification over a function variable.", false);

    bind_symvar<PredicateVariable>(m, "PredicateVariable", "A second-order predicate variable.");
    bind_symvar<FunctionVariable>(m, "FunctionVariable", "A second-order function variable.");
    for (const char *n : {"ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc", "PredicateVariable", "FunctionVariable"})
        m.attr(n).attr("__module__") = nb::str("orvanta.sol.ast_ext");

    // Structural queries.
    m.def("free_variables", [](nb::handle node) { return py_set(free_variables(to_obj(node).get())); },
          "node"_a.none());
    m.def("bound_variables", [](nb::handle node) { return py_set(bound_variables(to_obj(node).get())); },
          "node"_a.none());
    m.def("formula_depth", [](nb::handle f) { return formula_depth(to_obj(f).get()); }, "formula"_a.none());
    m.def("formula_size", [](nb::handle f) { return formula_size(to_obj(f).get()); }, "formula"_a.none());
    m.def(
        "canonicalize_bound_variables",
        [](nb::handle f) { return from_obj(canonicalize_bound_variables(to_obj(f).get())); }, "formula"_a.none());
}

}  // namespace py
}  // namespace orv
