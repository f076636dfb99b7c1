// Native side of orvanta.prover.rules: the rule record `InferenceRule`, the
// subterm functions and the clause rules.
//
// `InferenceRule` is a frozen record of four host values (name, description,
// rule type and the callable `apply`). It compares, hashes and shows itself
// as the host's record facility would for such a record: the fields as a
// tuple, the hash asked for at each call, the representation guarded
// against recursion (a record whose `apply` is a bound method of itself).
// Its fields may lead back to it, so it reports them to the collector and
// drops them when the collector clears a cycle.
#include "convert.h"
#include "host.h"
#include "record.h"

#include "core/interrupt.h"
#include "prover/rules.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// ---- InferenceRule ----------------------------------------------------------------------

// The core value behind an `InferenceRule`: host values only, never handed to
// the core's algorithms.
class InferenceRuleValue final : public Object {
public:
    static constexpr size_t kFields = 4;
    explicit InferenceRuleValue(const RecordArgs &a) : Object(ObjType::Foreign) {
        for (size_t i = 0; i < kFields; ++i)
            fields[i] = nb::borrow(a[i]);
    }
    nb::object fields[kFields];  // name, description, rule_type, apply
};

nb::object field_value(const InferenceRuleValue &r, size_t i) {
    return r.fields[i].is_valid() ? r.fields[i] : nb::none();
}
template <size_t I> nb::object rule_field(const InferenceRuleValue &r) { return field_value(r, I); }

bool rule_equal(const InferenceRuleValue &a, const InferenceRuleValue &b) {
    return fields_equal(a.fields, b.fields, InferenceRuleValue::kFields);
}

const char *const kRuleFields[] = {"name", "description", "rule_type", "apply"};

uint64_t rule_hash(const InferenceRuleValue &r) { return fields_hash(r.fields, InferenceRuleValue::kFields); }

// "InferenceRule(name='...', description='...', rule_type='...', apply=...)".
std::string rule_repr(const InferenceRuleValue &r) {
    return fields_repr(static_cast<PyObject *>(r.self_py()), kRuleFields, r.fields, InferenceRuleValue::kFields);
}

void bind_inference_rule(nb::module_ &m) {
    Record<InferenceRuleValue> r;
    r.doc = "An inference rule: its name, a one-line description, its type and the callable that applies it.";
    r.module = "orvanta.prover.rules";
    r.fields = {
        {"name", "str", &rule_field<0>},
        {"description", "str", &rule_field<1>},
        {"rule_type", "str", &rule_field<2>},
        {"apply", "Callable", &rule_field<3>},
    };
    r.make = [](InferenceRuleValue *p, const RecordArgs &a) { new (p) InferenceRuleValue(a); };
    r.equal = &rule_equal;
    r.hash = &rule_hash;
    r.repr = &rule_repr;
    r.gc_slots = host_fields_slots<InferenceRuleValue>();
    bind_frozen_record<InferenceRuleValue>(m, "InferenceRule", r);
}

// ---- subterms ---------------------------------------------------------------------------

nb::object to_list(const std::vector<ObjRef> &items) {
    nb::object list = steal_checked(PyList_New(Py_ssize_t(items.size())));
    for (size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.ptr(), Py_ssize_t(i), from_obj(items[i]).release().ptr());
    return list;
}

nb::object py_extract_subterms(nb::handle term) { return to_list(extract_subterms(to_obj(term))); }
nb::object py_extract_atom_subterms(nb::handle atom) { return to_list(extract_atom_subterms(to_obj(atom))); }

nb::object py_replace_subterm(nb::handle term, nb::handle target, nb::handle replacement) {
    return to_list(replace_subterm(to_obj(term), to_obj(target), to_obj(replacement)));
}
nb::object py_replace_atom_subterm(nb::handle atom, nb::handle target, nb::handle replacement) {
    return to_list(replace_atom_subterm(to_obj(atom), to_obj(target), to_obj(replacement)));
}

// ---- clause rules -------------------------------------------------------------------------

// The clause behind an argument. Anything else fails where the rule would
// first read it (`what`: the attribute it reads).
Ref<Clause> clause_arg(nb::handle h, const char *what) {
    if (!nb::isinstance<Clause>(h))
        throw AttributeError(std::string("'") + Py_TYPE(h.ptr())->tp_name + "' object has no attribute '" + what +
                             "'");
    require_ready(h);
    return Ref<Clause>(nb::inst_ptr<Clause>(h));
}

nb::object subst_dict(const Subst &s) {
    nb::object d = steal_checked(PyDict_New());
    for (auto &e : s) {
        poll_interrupt();
        if (PyDict_SetItem(d.ptr(), from_obj(e.key).ptr(), from_obj(e.value).ptr()) < 0)
            throw nb::python_error();
    }
    return d;
}

// One dictionary per unifier: results that share a unifier share its dict.
class Unifiers {
public:
    nb::object get(const SharedSubst &s) {
        if (s.get() != last_)
            last_ = s.get(), dict_ = subst_dict(*s);
        return dict_;
    }

private:
    const Subst *last_ = nullptr;
    nb::object dict_;
};

nb::object tuple_of(std::initializer_list<nb::handle> items) {
    nb::object t = steal_checked(PyTuple_New(Py_ssize_t(items.size())));
    Py_ssize_t i = 0;
    for (nb::handle h : items)
        PyTuple_SET_ITEM(t.ptr(), i++, nb::borrow(h).release().ptr());
    return t;
}

nb::object py_standardize(nb::handle c1, nb::handle c2) {
    Ref<Clause> a = clause_arg(c1, "free_variables"), b = clause_arg(c2, "free_variables");
    Standardized st = standardize_clause_variables(a, b);
    CollectorPaused pause;
    nb::object second = st.c2.get() == b.get() ? nb::borrow(c2) : from_obj(st.c2);
    return tuple_of({c1, second, subst_dict(st.renaming)});
}

nb::object py_resolve(nb::handle c1, nb::handle c2) {
    std::vector<Resolvent> rs = resolve_clauses(clause_arg(c1, "free_variables"), clause_arg(c2, "free_variables"));
    CollectorPaused pause;
    nb::object list = steal_checked(PyList_New(Py_ssize_t(rs.size())));
    Unifiers dicts;
    for (size_t i = 0; i < rs.size(); ++i) {
        poll_interrupt();
        nb::object pair = tuple_of({from_obj(rs[i].l1), from_obj(rs[i].l2)});
        PyList_SET_ITEM(list.ptr(), Py_ssize_t(i),
                        tuple_of({from_obj(rs[i].clause), dicts.get(rs[i].mgu), pair}).release().ptr());
    }
    return list;
}

nb::object derived_list(const std::vector<Derived> &ds) {
    CollectorPaused pause;
    nb::object list = steal_checked(PyList_New(Py_ssize_t(ds.size())));
    Unifiers dicts;
    for (size_t i = 0; i < ds.size(); ++i) {
        poll_interrupt();
        PyList_SET_ITEM(list.ptr(), Py_ssize_t(i), tuple_of({from_obj(ds[i].clause), dicts.get(ds[i].mgu)}).release().ptr());
    }
    return list;
}

nb::object py_factor(nb::handle c) { return derived_list(factor_clause(clause_arg(c, "literals"))); }

nb::object py_paramodulate(nb::handle c1, nb::handle c2) {
    return derived_list(paramodulate(clause_arg(c1, "free_variables"), clause_arg(c2, "free_variables")));
}

// ---- errors -----------------------------------------------------------------------------

Held g_unification_class("orvanta.core.exceptions", "UnificationError");

// A Python error in flight that is a `UnificationError` (or a subclass).
bool python_unification_error() {
    try {
        throw;
    } catch (const nb::python_error &e) {
        return e.matches(g_unification_class.get());
    } catch (...) {
        return false;
    }
}

}  // namespace

void bind_rules(nb::module_ &m) {
    set_host_unification_test(&python_unification_error);
    bind_inference_rule(m);
    def_raw<&py_extract_subterms>(m, "extract_subterms", "term");
    def_raw<&py_extract_atom_subterms>(m, "extract_atom_subterms", "atom");
    m.def("replace_subterm", &py_replace_subterm, "term"_a.none(), "target"_a.none(), "replacement"_a.none(),
          nb::sig("def replace_subterm(term: Term, target: Term, replacement: Term) -> List[Term]"));
    m.def("standardize_clause_variables", &py_standardize, "c1"_a.none(), "c2"_a.none(),
          nb::sig("def standardize_clause_variables(c1: Clause, c2: Clause) -> "
                  "Tuple[Clause, Clause, Dict[Variable, Variable]]"));
    m.def("resolve_clauses", &py_resolve, "c1"_a.none(), "c2"_a.none(),
          nb::sig("def resolve_clauses(c1: Clause, c2: Clause) -> "
                  "List[Tuple[Clause, Dict[Variable, Term], Tuple[Literal, Literal]]]"));
    def_raw<&py_factor>(m, "factor_clause", "c");
    m.def("paramodulate", &py_paramodulate, "c1"_a.none(), "c2"_a.none(),
          nb::sig("def paramodulate(c1: Clause, c2: Clause) -> List[Tuple[Clause, Dict[Variable, Term]]]"));
    m.def("replace_atom_subterm", &py_replace_atom_subterm, "atom"_a.none(), "target"_a.none(),
          "replacement"_a.none(),
          nb::sig("def replace_atom_subterm(atom: Formula, target: Term, replacement: Term) -> List[Formula]"));
}

}  // namespace py
}  // namespace orv
