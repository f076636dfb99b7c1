// Native side of `SOLInstantiateRule.match_and_instantiate` in
// orvanta.prover.rules: the rule's algorithm (prover/sol_rules.h) over the
// operations as the host finds them. At every call it imports, in this
// order, ForallPred, ExistsPred and PredicateVariable from
// orvanta.sol.ast_ext, ho_pattern_unify and substitute_predicate from
// orvanta.sol.substitutions_ext, instantiate_induction from
// orvanta.sol.kb_ext and to_cnf from orvanta.prover.clausifier, and calls
// the objects found there (so a replacement a caller installs in one of
// those modules is used). Match results, matched values and the clausifier's
// results are host objects the rule only tests, indexes and passes on.
#include "convert.h"
#include "host.h"
#include "record.h"

#include "core/interrupt.h"
#include "prover/sol_rules.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// `from <module> import <names>`: the objects in order; ImportError for a
// missing name, as the host's import statement raises it.
void import_from(const char *module, std::initializer_list<const char *> names,
                 std::initializer_list<nb::object *> into) {
    guard_stack();
    nb::object fromlist = steal_checked(PyTuple_New(Py_ssize_t(names.size())));
    Py_ssize_t i = 0;
    for (const char *n : names)
        PyTuple_SET_ITEM(fromlist.ptr(), i++, steal_checked(PyUnicode_FromString(n)).release().ptr());
    nb::object mod = steal_checked(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.ptr(), 0));
    auto out = into.begin();
    for (const char *n : names) {
        nb::object v = optional_attr(mod, n);
        if (!v.is_valid()) {
            nb::object file = optional_attr(mod, "__file__");
            std::string where = file.is_valid() && PyUnicode_Check(file.ptr()) ? utf8(file) : "unknown location";
            nb::object msg = text(std::string("cannot import name '") + n + "' from '" + module + "' (" + where + ")");
            nb::object name = text(module);
            PyErr_SetImportError(msg.ptr(), name.ptr(), file.is_valid() ? file.ptr() : Py_None);
            throw nb::python_error();
        }
        **out++ = std::move(v);
    }
}

nb::object call(nb::handle f, std::initializer_list<nb::handle> args, const char *kw = nullptr,
                nb::handle kw_value = nb::handle()) {
    guard_stack();
    nb::object t = steal_checked(PyTuple_New(Py_ssize_t(args.size())));
    Py_ssize_t i = 0;
    for (nb::handle a : args)
        PyTuple_SET_ITEM(t.ptr(), i++, nb::borrow(a).release().ptr());
    nb::object kwargs;
    if (kw) {
        kwargs = steal_checked(PyDict_New());
        if (PyDict_SetItemString(kwargs.ptr(), kw, kw_value.ptr()) < 0)
            throw nb::python_error();
    }
    return steal_checked(PyObject_Call(f.ptr(), t.ptr(), kwargs.is_valid() ? kwargs.ptr() : nullptr));
}

nb::object one_entry(nb::handle key, nb::handle value) {
    nb::object d = steal_checked(PyDict_New());
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
    return d;
}

class HostSolOperations final : public SolOperations {
public:
    explicit HostSolOperations(nb::handle signature) : signature_(signature) {}

    void load() override {
        nb::object exists_pred, predicate_variable;
        import_from("orvanta.sol.ast_ext", {"ForallPred", "ExistsPred", "PredicateVariable"},
                    {&forall_pred_, &exists_pred, &predicate_variable});
        import_from("orvanta.sol.substitutions_ext", {"ho_pattern_unify", "substitute_predicate"},
                    {&ho_pattern_unify_, &substitute_predicate_});
        import_from("orvanta.sol.kb_ext", {"instantiate_induction"}, {&instantiate_induction_});
        import_from("orvanta.prover.clausifier", {"to_cnf"}, {&to_cnf_});
    }
    bool is_forall_pred(const ObjRef &v) override {
        guard_stack();
        int r = PyObject_IsInstance(from_obj(v).ptr(), forall_pred_.ptr());
        if (r < 0)
            throw nb::python_error();
        return r == 1;
    }
    // The node classes of the syntax tree: a caller's subclass is a node of the same kind.
    bool is_implies(const ObjRef &v) override { return is_kind(v, NodeKind::Implies); }
    bool is_forall(const ObjRef &v) override { return is_kind(v, NodeKind::Forall); }
    ObjRef field(const ObjRef &v, const char *name) override {
        guard_stack();
        return to_obj(attr(from_obj(v), name));
    }
    bool match(const ObjRef &tmpl, const ObjRef &target, const ObjRef *bound_var, const ObjRef &pvar,
               ObjRef &value) override {
        nb::object t = from_obj(tmpl), g = from_obj(target), result;
        if (bound_var) {
            nb::object bound = steal_checked(PySet_New(nullptr));
            if (PySet_Add(bound.ptr(), from_obj(*bound_var).ptr()) < 0)
                throw nb::python_error();
            result = call(ho_pattern_unify_, {t, g}, "bound_vars", bound);
        } else {
            result = call(ho_pattern_unify_, {t, g});
        }
        if (!truthy(result))
            return false;
        nb::object key = from_obj(pvar);
        int has = PySequence_Contains(result.ptr(), key.ptr());
        if (has < 0)
            throw nb::python_error();
        if (!has)
            return false;
        value = to_obj(steal_checked(PyObject_GetItem(result.ptr(), key.ptr())));
        return true;
    }
    ObjRef template_of(const ObjRef &value) override {
        nb::object v = from_obj(value);
        if (!PyTuple_Check(v.ptr()))
            return value;
        nb::object one = steal_checked(PyLong_FromLong(1));
        return to_obj(steal_checked(PyObject_GetItem(v.ptr(), one.ptr())));
    }
    ObjRef substitute(const ObjRef &formula, const ObjRef &pvar, const ObjRef &value) override {
        nb::object mapping = one_entry(from_obj(pvar), from_obj(value));
        return to_obj(call(substitute_predicate_, {from_obj(formula), mapping}));
    }
    ObjRef substitute_abstraction(const ObjRef &formula, const ObjRef &pvar, const ObjRef &param,
                                  const ObjRef &tmpl) override {
        nb::object params = steal_checked(PyTuple_Pack(1, from_obj(param).ptr()));
        nb::object pair = steal_checked(PyTuple_Pack(2, params.ptr(), from_obj(tmpl).ptr()));
        nb::object mapping = one_entry(from_obj(pvar), pair);
        return to_obj(call(substitute_predicate_, {from_obj(formula), mapping}));
    }
    ObjRef induction(const ObjRef &body, const ObjRef &variable) override {
        return to_obj(call(instantiate_induction_, {from_obj(body), from_obj(variable)}));
    }
    void to_cnf(const ObjRef &formula, std::vector<ObjRef> &out) override {
        nb::object clauses = call(to_cnf_, {from_obj(formula)}, "signature", signature_);
        for_each_element(clauses, [&](nb::handle item) { out.push_back(to_obj(item)); });
    }

private:
    static bool is_kind(const ObjRef &v, NodeKind k) {
        const Node *n = as_node(v.get());
        return n && n->kind == k;
    }
    nb::handle signature_;
    nb::object forall_pred_, ho_pattern_unify_, substitute_predicate_, instantiate_induction_, to_cnf_;
};

nb::object py_match_and_instantiate(nb::handle axiom, nb::handle goal, nb::handle signature) {
    HostSolOperations ops(signature);
    std::vector<ObjRef> clauses = match_and_instantiate(ops, to_obj(axiom), to_obj(goal));
    nb::object list = steal_checked(PyList_New(Py_ssize_t(clauses.size())));
    for (size_t i = 0; i < clauses.size(); ++i)
        PyList_SET_ITEM(list.ptr(), Py_ssize_t(i), from_obj(clauses[i]).release().ptr());
    return list;
}

}  // namespace

void bind_sol_rules(nb::module_ &m) {
    m.def("_sol_match_and_instantiate", &py_match_and_instantiate, "sol_axiom"_a.none(), "target_goal"_a.none(),
          "signature"_a.none() = nb::none(),
          nb::sig("def _sol_match_and_instantiate(sol_axiom: Formula, target_goal: Formula, signature: Any = None) "
                  "-> List[Clause]"));
}

}  // namespace py
}  // namespace orv
