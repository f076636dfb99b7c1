// Python face of prefixed resolution: `PrefixedResolutionProver` with
// `prove_prefixed_resolution`, `clausify_prefixed` and the two rules.
//
// The method is the core's (constructive/prefixed*.h). This file turns the
// caller's objects into the core's problem (the fields of literals and
// clauses, the positions and tree ordering of a formula tree) and the core's
// results back into records. The prover reads the formula tree natively when
// nothing of it is the caller's: the prover's class and the instance leave
// `_search_refutation` as it is, and `FormulaTree` is the module's own class
// with its own building methods. Otherwise every level goes through the
// Python-visible objects: a `FormulaTree`, the clause records and the
// prover's own `_search_refutation`.
#include "prefixed_py.h"

#include "guard.h"
#include "gil.h"
#include "limits.h"
#include "matrix_py.h"
#include "prefix_py.h"
#include "record.h"

#include "constructive/common.h"
#include "constructive/prefixed_derivation.h"
#include "constructive/prefixed_rules.h"
#include "core/interrupt.h"

#include <optional>

namespace orv {
namespace py {

using namespace nb::literals;
namespace pf = prefixed;

namespace {

// Functions and classes of the Python modules, looked up on first use.
constexpr const char *kPrefixModule = "orvanta.constructive.prefix";
Held g_unify_prefixes(kPrefixModule, "unify_prefixes");
Held g_is_admissible(kPrefixModule, "is_admissible");
Held g_formula_tree_class("orvanta.constructive.matrix", "FormulaTree");

// ---- reading literals, clauses and trees ---------------------------------------------

// The literal `(prefix, polarity, atom)`: `object` is the literal's own value
// (null for a leaf of a tree) and `lit` its object (invalid for a leaf).
uint32_t read_values(pf::ProblemReader &rd, nb::handle prefix, nb::handle pol, nb::handle atom, ObjRef object,
                     nb::handle lit) {
    ObjRef a = to_obj(atom), po = to_obj(pol);
    rd.start_literal(a, po);
    rd.set_polarity_one(host_equal(pol, small_int(1)));
    for (nb::handle s : attr(prefix, "symbols")) {
        poll_interrupt();
        rd.add_symbol(prefix_element(s));
    }
    if (!object) {
        if (int64_t n = rd.equal_leaf(); n >= 0)
            return uint32_t(n);
    }
    std::string t = lit.is_valid() ? member_text(lit) : values_text(a.get(), pol, prefix);
    return rd.finish_literal(std::move(object), prefix_value(prefix), std::move(po), std::move(a), std::move(t));
}

// Reads a literal object (its fields, through the attributes for anything
// but a literal record) into the reader, once per object; its number.
uint32_t read_literal(pf::ProblemReader &rd, nb::handle lit) {
    const PrefixedLiteral *l = native_literal(lit);
    ObjRef object = l ? ObjRef(const_cast<PrefixedLiteral *>(l)) : ObjRef(new PyForeign(lit));
    if (int64_t n = rd.known(object.get()); n >= 0)
        return uint32_t(n);
    if (l)
        return read_values(rd, from_obj(l->prefix), from_obj(l->polarity), from_obj(l->atom), object, lit);
    return read_values(rd, attr(lit, "prefix"), attr(lit, "polarity"), attr(lit, "atom"), object, lit);
}

void read_clause(pf::ProblemReader &rd, nb::handle clause) {
    std::vector<uint32_t> ls;
    for (nb::handle lit : attr(clause, "literals")) {
        poll_interrupt();
        ls.push_back(read_literal(rd, lit));
    }
    rd.add_clause(ls);
}

// A formula tree of the Python module as a source of the core's tree
// reading: its positions read through their attributes.
struct PyTreeSource {
    using Node = nb::object;
    pf::ProblemReader &rd;
    nb::handle tree;
    std::vector<nb::object> keep;  // the positions, alive while they are keys

    nb::object root() { return attr(tree, "root"); }
    const void *identity(const nb::object &pos) {
        keep.push_back(pos);
        return pos.ptr();
    }
    pf::PathNode::Kind kind(const nb::object &pos) {
        nb::object t = attr(pos, "pos_type");
        auto is = [&](PositionKind k) {
            nb::handle member = g_matrix.kinds[int(k)];
            return t.is(member) || host_equal(t, member);
        };
        if (is(PositionKind::Atom))
            return pf::PathNode::Kind::Leaf;
        if (is(PositionKind::Alpha))
            return pf::PathNode::Kind::Split;
        if (is(PositionKind::Beta) || is(PositionKind::Psi))
            return pf::PathNode::Kind::Combine;
        if (is(PositionKind::Phi))
            return pf::PathNode::Kind::Pairs;
        return pf::PathNode::Kind::Other;
    }
    std::vector<nb::object> children(const nb::object &pos) {
        std::vector<nb::object> out;
        for (nb::handle c : attr(pos, "children"))
            out.push_back(nb::borrow(c));
        return out;
    }
    uint32_t literal(const nb::object &pos) {
        nb::object prefix = attr(pos, "prefix"), pol = attr(pos, "polarity"), formula = attr(pos, "formula");
        return read_values(rd, prefix, pol, formula, ObjRef(), nb::handle());
    }
};

// The clauses of the vertical paths of a Python formula tree.
void read_tree_paths(pf::ProblemReader &rd, nb::handle tree) {
    PyTreeSource src{rd, tree, {}};
    pf::PathNodes nodes;
    const uint32_t root = pf::read_tree(src, nodes);
    PathMatrix m;
    pf::read_path_clauses(rd, m, pf::path_matrix(nodes, root, m), pf::kDefaultMemoryBudget);
}

// The tree ordering of `tree.tree_order`, read when the search first needs it.
void read_tree_order(pf::ProblemReader &rd, nb::handle tree) {
    nb::object order = attr(tree, "tree_order");
    for (nb::handle item : call_method(order, "items")) {
        poll_interrupt();
        nb::object key = item[0], members = item[1];
        ObjRef k = prefix_element(key);
        std::vector<ObjRef> below;
        for (nb::handle m : members)
            below.push_back(prefix_element(m));
        rd.add_order(k, below);
    }
    rd.finish_order();
}

// ---- back to records ---------------------------------------------------------------------

// The records of a problem's literals, each made once (a literal of a tree
// is shared by every clause through it).
class Records {
public:
    explicit Records(const pf::ProblemReader &rd) : rd_(rd), lits_(rd.problem.lits.size()) {}

    nb::handle literal(uint32_t n) {
        if (!lits_[n].is_valid()) {
            const pf::ProblemReader::Values &v = rd_.values(n);
            lits_[n] = v.object ? from_obj(v.object) : new_literal(v.prefix, v.polarity, v.atom);
        }
        return lits_[n];
    }

    // The clause records of the problem's clauses, refused with
    // `MemoryError` when they would not fit in the memory budget.
    std::vector<nb::object> clauses() {
        pf::check_records_fit(rd_.problem, pf::kDefaultMemoryBudget);
        return with_memory_error("prefixed clausification", [&] {
            CollectorPaused pause(CollectorPaused::Yielding::Allowed);  // each clause is whole at the poll
            std::vector<nb::object> out;
            out.reserve(rd_.problem.clauses.size());
            for (size_t i = 0; i < rd_.problem.clauses.size(); ++i) {
                poll_interrupt();
                const std::span<const uint32_t> c = rd_.problem.clauses[i];
                // A new frozen set may be filled in place before anyone sees it.
                nb::object set = steal_checked(PyFrozenSet_New(nullptr));
                for (uint32_t l : c)
                    if (PySet_Add(set.ptr(), literal(l).ptr()) < 0)
                        throw nb::python_error();
                out.push_back(new_clause(std::move(set)));
            }
            return out;
        });
    }

    // A substitution of the search as the prefix module's record.
    nb::object substitution(const pf::Subst &s) {
        nb::dict mapping;
        for (const pf::Binding &b : s.bindings) {
            nb::object t = steal_checked(PyTuple_New(Py_ssize_t(b.word.size())));
            for (size_t i = 0; i < b.word.size(); ++i)
                PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), from_obj(rd_.symbol(b.word[i])).release().ptr());
            mapping[from_obj(rd_.symbol(b.var))] = t;
        }
        return g_prefixed.substitution.get()("mapping"_a = mapping);
    }

private:
    const pf::ProblemReader &rd_;
    std::vector<nb::object> lits_;
};

// The derivation of a refutation as the result record. `clauses` are the
// records of the problem's clauses, in order.
nb::object result_record(Records &rec, const pf::Refutation &r, const std::vector<nb::object> &clauses,
                         nb::handle target, nb::handle premises, nb::handle multiplicity) {
    CollectorPaused pause;
    const std::vector<pf::PlannedStep> plan = pf::plan_derivation(clauses.size(), r);
    std::vector<nb::object> steps;
    steps.reserve(plan.size());
    nb::object empty_clause, current;
    auto ids = [](const std::vector<std::string> &texts) {
        nb::object t = steal_checked(PyTuple_New(Py_ssize_t(texts.size())));
        for (size_t i = 0; i < texts.size(); ++i)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), text(texts[i]).release().ptr());
        return t;
    };
    for (const pf::PlannedStep &s : plan) {
        poll_interrupt();
        nb::object rule = nb::str(pf::rule_name(s.rule));
        if (s.rule == pf::PlannedStep::Rule::Initial) {
            steps.push_back(new_step(text(s.id), rule, ids(s.premises), clauses[s.index], new_substitution(),
                                     nb::none()));
            continue;
        }
        if (!empty_clause.is_valid()) {
            empty_clause = new_clause(steal_checked(PyFrozenSet_New(nullptr)));
            current = new_substitution();
        }
        if (s.rule == pf::PlannedStep::Rule::Resolution) {
            const pf::Connection &c = r.connections[s.index];
            current = rec.substitution(c.subst);
            nb::object parents = nb::make_tuple(rec.literal(c.pos), rec.literal(c.neg));
            steps.push_back(new_step(text(s.id), rule, ids(s.premises), empty_clause, current, parents));
        } else {
            steps.push_back(new_step(text(s.id), rule, ids(s.premises), empty_clause, current, nb::none()));
        }
    }
    nb::object step_tuple = steal_checked(PyTuple_New(Py_ssize_t(steps.size())));
    for (size_t i = 0; i < steps.size(); ++i)
        PyTuple_SET_ITEM(step_tuple.ptr(), Py_ssize_t(i), steps[i].release().ptr());
    return g_prefixed.result.get()("is_valid"_a = true, "target"_a = target, "premises"_a = premises,
                                   "steps"_a = step_tuple, "empty_clause_id"_a = text(plan.back().id),
                                   "substitution"_a = current, "multiplicity"_a = multiplicity);
}

// The search of one level over given clause records: the result, or None.
nb::object search_refutation(nb::handle target, nb::handle premises, nb::handle initial_clauses, nb::handle tree,
                             nb::handle multiplicity) {
    require_prefixed_registered();
    pf::ProblemReader rd;
    std::vector<nb::object> clauses;
    for (nb::handle c : initial_clauses) {
        poll_interrupt();
        clauses.push_back(nb::borrow(c));
        read_clause(rd, c);
    }
    rd.order_clauses(false);
    std::optional<pf::Refutation> r =
        pf::search_problem(rd, [&](pf::ProblemReader &reader) { read_tree_order(reader, tree); });
    if (!r)
        return nb::none();
    Records rec(rd);
    return result_record(rec, *r, clauses, target, premises, multiplicity);
}

// ---- clausification ---------------------------------------------------------------------

// The formula tree of normalised formulas at a multiplicity (a new
// `FormulaTree`), read with its vertical paths.
struct Level {
    nb::object tree;
    pf::ProblemReader rd;
};

void clausify_level(Level &lv, nb::handle norm_target, nb::handle norm_premises, nb::handle m) {
    nb::list prem_list;
    for (nb::handle p : norm_premises)
        prem_list.append(p);
    lv.tree = g_formula_tree_class.get()("target"_a = norm_target, "premises"_a = prem_list, "multiplicity"_a = m);
    with_memory_error("prefixed clausification", [&] {
        read_tree_paths(lv.rd, lv.tree);
        return 0;
    });
}

nb::object clausify(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    require_prefixed_registered();
    nb::object norm_target = from_obj(normalize_formula(to_obj(target).get()));
    nb::list norm_premises;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises)
            norm_premises.append(from_obj(normalize_formula(to_obj(p).get())));
    Level lv;
    clausify_level(lv, norm_target, norm_premises, raised_limit(multiplicity));
    Records rec(lv.rd);
    nb::list clauses;
    for (nb::object &c : rec.clauses())
        clauses.append(c);
    return nb::make_tuple(clauses, lv.tree);
}

// ---- the rules ----------------------------------------------------------------------------

// The literals of clauses in the reader's order, with the prefix module's
// unifier and admissibility test and the literals' own `substitute`.
class PyRuleHost final : public pf::RuleHost {
public:
    PyRuleHost(nb::handle subst, nb::handle tree) : tree_(tree) {
        start_ = subst.is_none() ? new_substitution() : call_method(subst, "copy");
    }

    // Adds a clause's literals in the order the search takes them; the
    // numbers that tell its objects apart.
    std::vector<uint32_t> add_clause(nb::handle clause) {
        pf::ProblemReader rd;
        read_clause(rd, clause);
        rd.order_clauses(false);
        const std::span<const uint32_t> first = rd.problem.clauses[0];
        std::vector<uint32_t> ids(first.begin(), first.end());
        for (uint32_t i : ids)
            lits_.push_back(from_obj(rd.values(i).object));
        return ids;
    }

    bool same_atom(size_t a, size_t b) override { return host_equal(attr(lits_[a], "atom"), attr(lits_[b], "atom")); }
    bool same_polarity(size_t a, size_t b) override {
        return host_equal(attr(lits_[a], "polarity"), attr(lits_[b], "polarity"));
    }
    size_t unify(size_t a, size_t b) override {
        unifiers_.clear();
        for (nb::handle u : g_unify_prefixes.get()(attr(lits_[a], "prefix"), attr(lits_[b], "prefix"), start_))
            unifiers_.push_back(nb::borrow(u));
        return unifiers_.size();
    }
    bool admissible(size_t u) override {
        return tree_.is_none() || truthy(g_is_admissible.get()(tree_, unifiers_[u]));
    }
    void conclude(const std::vector<size_t> &keep, size_t u, size_t a, size_t b) override {
        nb::object set = steal_checked(PySet_New(nullptr));
        for (size_t k : keep)
            if (PySet_Add(set.ptr(), attr(lits_[k], "substitute")(unifiers_[u]).ptr()) < 0)
                throw nb::python_error();
        nb::object clause = new_clause(steal_checked(PyFrozenSet_New(set.ptr())));
        results.append(nb::make_tuple(clause, unifiers_[u], lits_[a], lits_[b]));
    }

    nb::list results;

private:
    nb::handle tree_;
    nb::object start_;
    std::vector<nb::object> lits_, unifiers_;
};

nb::object resolve(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
    require_prefixed_registered();
    PyRuleHost host(subst, tree);
    std::vector<uint32_t> first = host.add_clause(c1), second = host.add_clause(c2);
    pf::resolve(host, first, second);
    return std::move(host.results);
}

nb::object factor(nb::handle clause, nb::handle subst, nb::handle tree) {
    require_prefixed_registered();
    PyRuleHost host(subst, tree);
    pf::factor(host, host.add_clause(clause).size());
    return std::move(host.results);
}

// ---- the prover ---------------------------------------------------------------------------

struct PrefixedProverState {
    nb::object max_multiplicity, max_steps;
};

OverrideGuard *g_prover_guard = nullptr;
PyObject *g_search_name;  // "_search_refutation"
void forget_guard() { g_prover_guard = nullptr; }

bool own_search(nb::handle self) {
    return !self.is_valid() || !g_prover_guard || !g_prover_guard->overrides(self, g_search_name);
}

// The formula tree the prover would build is the module's own: its class is
// the registered one, unchanged (building methods and constructor).
bool native_tree() {
    nb::handle cls = g_formula_tree_class.get();
    if (!g_matrix.tree.is_valid() || !cls.is(g_matrix.tree) || !g_matrix.tree_guard ||
        !g_matrix.tree_guard->class_unchanged() || !g_matrix.tree_init.is_valid())
        return false;
    return class_attribute((PyTypeObject *) cls.ptr(), attr_name("__init__")) == g_matrix.tree_init.ptr();
}

// One level of `prove`: the result of the multiplicity `k`, or None.
nb::object prove_level(nb::handle self, const ObjRef &target, const std::vector<ObjRef> &premises,
                       nb::handle norm_target, nb::handle norm_premises, uint64_t k) {
    nb::object mult = steal_checked(PyLong_FromUnsignedLongLong(k));
    const bool own = own_search(self);
    if (own && native_tree()) {
        pf::ProblemReader rd;
        const ObjRef left = to_obj(small_int(0)), right = to_obj(small_int(1));
        const std::optional<pf::Refutation> r =
            yielding([&] { return pf::search_tree_level(rd, premises, target, k, left, right); });
        if (!r)
            return nb::none();
        Records rec(rd);
        // The records' state is the call's.
        const std::vector<nb::object> clauses = yielding([&] { return rec.clauses(); });
        return result_record(rec, *r, clauses, norm_target, norm_premises, mult);
    }
    Level lv;
    clausify_level(lv, norm_target, norm_premises, mult);
    if (own) {
        // Records are made only for a refutation found.
        std::optional<pf::Refutation> r =
            pf::search_problem(lv.rd, [&](pf::ProblemReader &rd) { read_tree_order(rd, lv.tree); });
        if (!r)
            return nb::none();
        Records rec(lv.rd);
        return result_record(rec, *r, rec.clauses(), norm_target, norm_premises, mult);
    }
    nb::list clauses;
    Records rec(lv.rd);
    for (nb::object &c : rec.clauses())
        clauses.append(c);
    return attr(self, "_search_refutation")("target"_a = norm_target, "premises"_a = norm_premises,
                                            "initial_clauses"_a = clauses, "tree"_a = lv.tree,
                                            "multiplicity"_a = mult);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises, nb::handle max_mult) {
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    require_prefixed_registered();
    const ObjRef t = normalize_formula(to_obj(target).get());
    nb::object norm_target = from_obj(t);
    std::vector<ObjRef> ps;
    nb::list prem_list;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises) {
            ps.push_back(normalize_formula(to_obj(p).get()));
            prem_list.append(from_obj(ps.back()));
        }
    nb::object norm_premises = nb::tuple(prem_list);
    nb::object limit = self.is_valid() ? attr(self, "max_multiplicity") : nb::borrow(max_mult);
    nb::object found = nb::none();
    pf::run_levels(
        [&](uint64_t k) { return host_compare(steal_checked(PyLong_FromUnsignedLongLong(k)), limit, Py_LE); },
        [&](uint64_t k) {
            found = prove_level(self, t, ps, norm_target, norm_premises, k);
            return !found.is_none();
        });
    return found;
}

#define MATRIX "orvanta.constructive.matrix."
#define RESOLUTION "orvanta.constructive.resolution."

void bind_prover_class(nb::module_ &m) {
    nb::class_<PrefixedProverState> prover(m, "PrefixedResolutionProver", nb::dynamic_attr());
    prover.def(
        "__init__",
        [](PrefixedProverState *p, nb::handle max_multiplicity, nb::handle max_steps) {
            nb::object mm = raised_limit(max_multiplicity), ms = raised_limit(max_steps);
            new (p) PrefixedProverState{mm, ms};
        },
        "max_multiplicity"_a = nb::int_(3), "max_steps"_a = nb::int_(1000),
        nb::sig("def __init__(self, max_multiplicity: int = 3, max_steps: int = 1000) -> None"));
    prover.def_prop_rw(
        "max_multiplicity", [](PrefixedProverState &p) { return p.max_multiplicity; },
        [](PrefixedProverState &p, nb::object v) { p.max_multiplicity = std::move(v); },
        nb::for_getter(nb::sig("def max_multiplicity(self, /) -> int")),
        nb::for_setter(nb::sig("def max_multiplicity(self, value: int, /) -> None")));
    prover.def_prop_rw(
        "max_steps", [](PrefixedProverState &p) { return p.max_steps; },
        [](PrefixedProverState &p, nb::object v) { p.max_steps = std::move(v); },
        nb::for_getter(nb::sig("def max_steps(self, /) -> int")),
        nb::for_setter(nb::sig("def max_steps(self, value: int, /) -> None")));
    prover.def(
        "prove", [](nb::handle self, nb::handle target, nb::handle premises) {
            return prove(self, target, premises, nb::handle());
        },
        "target"_a.none(), "premises"_a.none() = nb::none(),
        nb::sig("def prove(self, target: Formula, premises: Optional[List[Formula]] = None) -> "
                "Optional[" RESOLUTION "PrefixedResolutionProofResult]"),
        "The first refutation found at multiplicity 1, 2, ..., max_multiplicity, or None.");
    prover.def(
        "_search_refutation",
        [](nb::handle, nb::handle target, nb::handle premises, nb::handle initial_clauses, nb::handle tree,
           nb::handle multiplicity) { return search_refutation(target, premises, initial_clauses, tree, multiplicity); },
        "target"_a.none(), "premises"_a.none(), "initial_clauses"_a.none(), "tree"_a.none(),
        "multiplicity"_a.none(),
        nb::sig("def _search_refutation(self, target: Formula, premises: Tuple[Formula, ...], initial_clauses: "
                "List[PrefixedClause], tree: " MATRIX "FormulaTree, multiplicity: int) -> "
                "Optional[" RESOLUTION "PrefixedResolutionProofResult]"),
        "Closes every clause under one admissible prefix substitution: the result record, or None.");
    nb::dict ann;
    ann["max_multiplicity"] = nb::handle((PyObject *) &PyLong_Type);
    ann["max_steps"] = nb::handle((PyObject *) &PyLong_Type);
    set_attr(prover, "__annotations__", ann);
    g_search_name = interned("_search_refutation");
    g_prover_guard = &override_guard(prover, /*subclasses=*/true);
    g_prover_guard->reset();
    g_prover_guard->watch(g_search_name);
    at_teardown(&forget_guard);
    set_attr(prover, "__module__", nb::str("orvanta.constructive.resolution"));
    nb::str doc(
        "Prefixed resolution for intuitionistic propositional logic.\n\n"
        "``prove`` normalises the target and the premises, then for each multiplicity from 1\n"
        "to ``max_multiplicity`` lays them out as prefixed clauses, one per vertical path of\n"
        "the formula tree, and searches for one admissible prefix substitution that closes\n"
        "every clause; the first refutation found is returned, else None. ``max_steps`` is\n"
        "kept for callers and not read by the search. Both limits are stored as given when\n"
        "greater than 1, and as 1 otherwise.\n\n"
        "The method is incomplete: a valid formula may need more copies of its premise-side\n"
        "implications than ``max_multiplicity`` allows, and then None is returned.");
    set_attr(prover, "__doc__", doc);
}

void bind_prover_functions(nb::module_ &m, nb::module_ &sub) {
    m.def(
        "prove_prefixed_resolution",
        [](nb::handle formula, nb::handle premises, nb::handle max_multiplicity, nb::handle max_steps) {
            // A new prover with these limits, run once.
            nb::object limit = raised_limit(max_multiplicity);
            (void) raised_limit(max_steps);
            return prove(nb::handle(), formula, premises, limit);
        },
        "formula"_a.none(), "premises"_a.none() = nb::none(), "max_multiplicity"_a = nb::int_(3),
        "max_steps"_a = nb::int_(1000),
        nb::sig("def prove_prefixed_resolution(formula: Formula, premises: Optional[List[Formula]] = None, "
                "max_multiplicity: int = 3, max_steps: int = 1000) -> "
                "Optional[" RESOLUTION "PrefixedResolutionProofResult]"),
        "Proves formula from premises with a new PrefixedResolutionProver; the result, or None.");
    sub.def(
        "clausify",
        [](nb::handle target, nb::handle premises, nb::handle multiplicity) {
            return clausify(target, premises, multiplicity);
        },
        "target"_a.none(), "premises"_a.none(), "multiplicity"_a.none());
    sub.def("resolve", [](nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
        return resolve(c1, c2, subst, tree);
    }, "c1"_a.none(), "c2"_a.none(), "subst"_a.none(), "tree"_a.none());
    sub.def("factor", [](nb::handle clause, nb::handle subst, nb::handle tree) { return factor(clause, subst, tree); },
            "clause"_a.none(), "subst"_a.none(), "tree"_a.none());
}

#undef MATRIX
#undef RESOLUTION

}  // namespace

void bind_prefixed(nb::module_ &m) {
    nb::module_ sub = m.def_submodule("_prefixed", "Native operations of the prefixed resolution records.");
    bind_prefixed_records(m, sub);
    bind_prover_class(m);
    bind_prover_functions(m, sub);
}

}  // namespace py
}  // namespace orv
