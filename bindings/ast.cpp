// Python classes of the term and formula nodes, the second-order nodes and
// the structural queries.
#include "host.h"
#include "record.h"

#include "core/queries.h"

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
    host_hash(a.src);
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
        if (host_compare(h, zero, Py_LT))
            throw InvalidFormulaError(std::string(negative_prefix) + PyForeign(h).str() + ".");
        PyObject *idx = PyNumber_Index(h.ptr());
        if (!idx) {
            // Only "not an integer" is ours to word; an error the value's own
            // __index__ raised (Ctrl-C among them) goes on as it is.
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                throw nb::python_error();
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

// `variable_type`: the declared type of the bound variable.
template <typename Q>
void bind_quantifier(nb::module_ &m, const char *name, const char *doc, bool first_order, const char *variable_type) {
    Record<Q> r = node_record<Q>(
        doc, first_order ? kAst : kSol,
        {{"variable", variable_type, [](const Q &q) { return from_obj(q.variable); }},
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

// A new host set of the distinct variables, added in their order.
nb::object set_of(const VarPtrs &vars) {
    nb::object set = nb::steal(PySet_New(nullptr));
    if (!set.is_valid())
        throw nb::python_error();
    for (const Variable *v : vars) {
        int rc;
        if (void *self = v->self_py())
            rc = PySet_Add(set.ptr(), static_cast<PyObject *>(self));
        else
            rc = PySet_Add(set.ptr(), from_obj(v).ptr());
        if (rc < 0)
            throw nb::python_error();
    }
    return set;
}

nb::object query_free_variables(nb::handle node) {
    ObjRef o = to_obj(node);
    VarPtrs vars;
    if (plain_free_variables(o.get(), vars))
        return set_of(vars);
    return py_set(free_variables(o.get()));
}
nb::object query_bound_variables(nb::handle node) {
    ObjRef o = to_obj(node);
    VarPtrs vars;
    if (plain_bound_variables(o.get(), vars))
        return set_of(vars);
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
    nb::object c = attr(enum_mod, "Enum")("VariableKind", members, "module"_a = "orvanta.core.ast",
                                          "qualname"_a = "VariableKind");
    set_attr(c, "__doc__", nb::str("Distinguishes variable usage in logic expressions."));
    return c;
});
static Held g_kind_members[3] = {
    Held(+[] { return attr(g_kind_class.get(), "INDIVIDUAL"); }),
    Held(+[] { return attr(g_kind_class.get(), "PREDICATE"); }),
    Held(+[] { return attr(g_kind_class.get(), "FUNCTION"); }),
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
    set_attr(m, "VariableKind", kinds);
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
    bind_quantifier<Forall>(m, "Forall", "Represents universal quantification forall variable. body.", true,
                            "Variable");
    bind_quantifier<Exists>(m, "Exists", "Represents existential quantification exists variable. body.", true,
                            "Variable");

    // Second-order nodes and symbol variables.
    bind_quantifier<ForallPred>(m, "ForallPred", "Universal quantification over a predicate variable.", false,
                                "PredicateVariable");
    bind_quantifier<ExistsPred>(m, "ExistsPred", "Existential quantification over a predicate variable.", false,
                                "PredicateVariable");
    bind_quantifier<ForallFunc>(m, "ForallFunc", "Universal quantification over a function variable.", false,
                                "FunctionVariable");
    bind_quantifier<ExistsFunc>(m, "ExistsFunc", "Existential quantification over a function variable.", false,
                                "FunctionVariable");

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
