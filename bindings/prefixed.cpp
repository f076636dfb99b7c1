// Python face of prefixed resolution: the native operations of the records
// `PrefixedLiteral`, `PrefixedClause`, `PrefixedResolutionStep` and
// `PrefixedResolutionProofResult` (Python classes of
// `orvanta.constructive.resolution`), `clausify_prefixed`, the two rules,
// and `PrefixedResolutionProver` with `prove_prefixed_resolution`.
//
// The search reads a clause list once into the numbered form of
// `constructive/prefixed.h` (symbols, atoms and polarities numbered by
// value) and runs there; only the derivation it finds is built as Python
// records.
#include "convert.h"
#include "guard.h"
#include "record.h"

#include "constructive/common.h"
#include "constructive/prefixed.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/printer.h"

#include <algorithm>
#include <new>
#include <numeric>

namespace orv {
namespace py {

using namespace nb::literals;
namespace pf = prefixed;

namespace {

// ---- the classes it works with ------------------------------------------------------

struct Classes {
    Held literal, clause, step, result;
};
Classes g_cls;

nb::object prefix_module_attr(const char *name) {
    return nb::module_::import_("orvanta.constructive.prefix").attr(name);
}
nb::handle prefix_variable_class() {
    static Held c(+[] { return prefix_module_attr("PrefixVariable"); });
    return c.get();
}
nb::handle prefix_substitution_class() {
    static Held c(+[] { return prefix_module_attr("PrefixSubstitution"); });
    return c.get();
}
nb::handle unify_prefixes_fn() {
    static Held c(+[] { return prefix_module_attr("unify_prefixes"); });
    return c.get();
}
nb::handle is_admissible_fn() {
    static Held c(+[] { return prefix_module_attr("is_admissible"); });
    return c.get();
}
nb::handle formula_tree_class() {
    static Held c(+[] { return nb::object(nb::module_::import_("orvanta.constructive.matrix").attr("FormulaTree")); });
    return c.get();
}

void require_registered() {
    if (!g_cls.literal.is_valid())
        throw TypeError("the prefixed resolution classes are not registered");
}

// ---- small host helpers ---------------------------------------------------------------

std::string str_of(nb::handle h) { return utf8(steal_checked(PyObject_Str(h.ptr()))); }

bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

bool host_eq(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

bool host_le(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LE);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

// The value when it is greater than 1, else the integer 1.
nb::object raised_limit(nb::handle value) {
    nb::object one = nb::int_(1);
    int gt = PyObject_RichCompareBool(value.ptr(), one.ptr(), Py_GT);
    if (gt < 0)
        throw nb::python_error();
    return gt ? nb::borrow(value) : one;
}

nb::object attr(nb::handle obj, const char *name) { return nb::getattr(obj, name); }

std::string method_text(nb::handle obj, const char *name) {
    nb::object r = attr(obj, name)();
    if (!PyUnicode_Check(r.ptr()))
        throw TypeError(std::string(name) + "() returned " + PyForeign(r).class_name() + ", not str");
    return utf8(r);
}

std::string formula_text(nb::handle f) { return to_string(to_obj(f).get(), Notation::Infix); }

// `sep.join(items)` with the host's own errors (an item that is no text).
std::string join_texts(const char *sep, nb::handle items) {
    nb::object s = nb::str(sep);
    return utf8(steal_checked(PyUnicode_Join(s.ptr(), items.ptr())));
}

// Catches a failed allocation of the core and reports it as `MemoryError`
// with the step that needed the memory.
template <typename F> auto guarded(const char *what, F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        throw MemoryError(std::string(what) + ": out of memory");
    }
}

// ---- texts of literals and clauses ----------------------------------------------------

// atom^polarity:prefix, falsum printed "_bot".
std::string literal_text(nb::handle lit) {
    nb::object atom = attr(lit, "atom");
    ObjRef a = to_obj(atom);
    std::string out = is_falsum(a.get()) ? std::string("_bot") : to_string(a.get(), Notation::Infix);
    out += '^';
    out += str_of(attr(lit, "polarity"));
    out += ':';
    out += str_of(attr(lit, "prefix"));
    return out;
}

// The text a literal shows in a clause: its own `to_string()` when it is
// not an instance of the literal class itself.
std::string member_text(nb::handle lit) {
    if (Py_TYPE(lit.ptr()) == (PyTypeObject *) g_cls.literal.ptr())
        return literal_text(lit);
    return method_text(lit, "to_string");
}

std::string clause_text(nb::handle clause) {
    require_registered();
    std::vector<std::string> texts;
    for (nb::handle lit : attr(clause, "literals")) {
        poll_interrupt();
        texts.push_back(member_text(lit));
    }
    if (texts.empty())
        return "[]";
    std::sort(texts.begin(), texts.end());  // bytes of UTF-8: code point order
    std::string out = "[ ";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ", ";
        out += texts[i];
    }
    out += " ]";
    return out;
}

// ---- the numbered form of a clause list -------------------------------------------------

// Reads clauses (any objects with `literals`, whose members have `prefix`,
// `polarity` and `atom`) into a numbered problem. A clause's literals are
// taken in the order of their texts (the order the clause prints them in),
// ties broken by the kinds of the prefix symbols and then by the order the
// collection gives; so the search does not depend on the order in which a
// set yields its members.
struct Reader {
    using Sym = pf::Sym;
    pf::Problem p;
    ValueMap<uint32_t> syms, atoms, pols;
    PointerMap<uint32_t> lit_of;  // literal object -> literal number
    std::vector<nb::object> lit_objs;
    std::vector<std::string> lit_texts;
    std::vector<std::vector<uint8_t>> lit_kinds;
    nb::object one = nb::int_(1);

    uint32_t symbol(nb::handle s) {
        ObjRef o = to_obj(s);
        auto [idx, inserted] = syms.insert(o, uint32_t(syms.size()));
        if (inserted) {
            int v = PyObject_IsInstance(s.ptr(), prefix_variable_class().ptr());
            if (v < 0)
                throw nb::python_error();
            p.syms.is_var.push_back(uint8_t(v));
        }
        return uint32_t(idx);
    }

    pf::Word word(nb::handle prefix, std::vector<uint8_t> &kinds) {
        pf::Word w;
        kinds.clear();
        for (nb::handle s : attr(prefix, "symbols")) {
            poll_interrupt();
            Sym x = symbol(s);
            w.push_back(x);
            kinds.push_back(p.syms.is_var[x]);
        }
        return w;
    }

    uint32_t literal(nb::handle lit) {
        if (const uint32_t *known = lit_of.get(lit.ptr()))
            return *known;
        pf::Literal l;
        nb::object atom = attr(lit, "atom"), pol = attr(lit, "polarity"), prefix = attr(lit, "prefix");
        ObjRef a = to_obj(atom), po = to_obj(pol);
        l.atom = uint32_t(atoms.insert(a, uint32_t(atoms.size())).first);
        l.polarity = uint32_t(pols.insert(po, uint32_t(pols.size())).first);
        l.polarity_one = host_eq(pol, one);
        l.true_falsum = l.polarity_one && is_falsum(a.get());
        std::vector<uint8_t> kinds;
        l.word = word(prefix, kinds);
        const uint32_t n = uint32_t(p.lits.size());
        p.lits.push_back(std::move(l));
        lit_objs.push_back(nb::borrow(lit));
        lit_texts.push_back(member_text(lit));
        lit_kinds.push_back(std::move(kinds));
        lit_of.insert(lit_objs.back().ptr(), n);
        return n;
    }

    // The literals of one clause, in the order described above.
    std::vector<uint32_t> literals(nb::handle clause) {
        std::vector<uint32_t> ls;
        for (nb::handle lit : attr(clause, "literals")) {
            poll_interrupt();
            ls.push_back(literal(lit));
        }
        std::stable_sort(ls.begin(), ls.end(), [&](uint32_t x, uint32_t y) {
            if (lit_texts[x] != lit_texts[y])
                return lit_texts[x] < lit_texts[y];
            return lit_kinds[x] < lit_kinds[y];
        });
        return ls;
    }

    void clause(nb::handle c) { p.clauses.push_back(literals(c)); }

    pf::Ordering ordering;
    void read_order(nb::handle tree) {
        nb::object order = attr(tree, "tree_order");
        for (nb::handle item : attr(order, "items")()) {
            poll_interrupt();
            nb::object key = item[0], members = item[1];
            Sym k = symbol(key);
            for (nb::handle m : members)
                ordering.add_edge(k, symbol(m));
        }
    }

    // Substitutions back to the prefix module's records.
    nb::object word_tuple(const pf::Word &w) {
        nb::object t = steal_checked(PyTuple_New(Py_ssize_t(w.size())));
        for (size_t i = 0; i < w.size(); ++i) {
            nb::object s = from_obj(syms.key(w[i]));
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), s.release().ptr());
        }
        return t;
    }
    nb::object substitution(const pf::Subst &s) {
        nb::dict mapping;
        for (const pf::Binding &b : s.bindings)
            mapping[from_obj(syms.key(b.var))] = word_tuple(b.word);
        return prefix_substitution_class()("mapping"_a = mapping);
    }
};

nb::object new_step(const std::string &id, const char *rule, nb::handle premise_ids, nb::handle clause,
                    nb::handle subst, nb::handle parents) {
    if (subst.is_valid())
        return g_cls.step("id"_a = text(id), "rule_name"_a = rule, "premise_ids"_a = premise_ids,
                          "clause"_a = clause, "substitution"_a = subst, "parent_literals"_a = parents);
    return g_cls.step("id"_a = text(id), "rule_name"_a = rule, "premise_ids"_a = premise_ids, "clause"_a = clause,
                      "parent_literals"_a = parents);
}

// The search of one level: the result record, or None.
nb::object search_refutation(nb::handle target, nb::handle premises, nb::handle initial_clauses, nb::handle tree,
                             nb::handle multiplicity) {
    require_registered();
    Reader rd;
    std::vector<nb::object> clause_objs;
    for (nb::handle c : initial_clauses) {
        poll_interrupt();
        clause_objs.push_back(nb::borrow(c));
        rd.clause(c);
    }
    bool order_read = false;
    std::function<const pf::Ordering &()> ordering = [&]() -> const pf::Ordering & {
        if (!order_read) {
            rd.read_order(tree);
            order_read = true;
        }
        return rd.ordering;
    };
    std::optional<pf::Refutation> r =
        guarded("prefixed refutation search", [&] { return pf::search(rd.p, ordering, pf::kDefaultMemoryBudget); });
    if (!r)
        return nb::none();

    // The derivation: the initial steps, one step per connection, the final step.
    nb::list steps;
    std::vector<std::string> ids;
    nb::object empty_tuple = nb::tuple();
    for (size_t i = 0; i < clause_objs.size(); ++i) {
        poll_interrupt();
        ids.push_back("init_" + std::to_string(i + 1));
        steps.append(new_step(ids.back(), "initial", empty_tuple, clause_objs[i], nb::handle(), nb::none()));
    }
    nb::object empty_clause = g_cls.clause();
    nb::object current = prefix_substitution_class()();
    for (const pf::Connection &c : r->connections) {
        current = rd.substitution(c.subst);
        ids.push_back("s" + std::to_string(c.number));
        nb::object premise = nb::make_tuple(text(ids[c.clause]));
        nb::object parents = nb::make_tuple(rd.lit_objs[c.pos], rd.lit_objs[c.neg]);
        steps.append(new_step(ids.back(), "resolution", premise, empty_clause, current, parents));
    }
    std::vector<nb::object> last;
    for (size_t i = ids.size() >= 2 ? ids.size() - 2 : 0; i < ids.size(); ++i)
        last.push_back(text(ids[i]));
    nb::object final_premises = steal_checked(PyTuple_New(Py_ssize_t(last.size())));
    for (size_t i = 0; i < last.size(); ++i)
        PyTuple_SET_ITEM(final_premises.ptr(), Py_ssize_t(i), last[i].release().ptr());
    const std::string final_id = "s" + std::to_string(r->final_number);
    steps.append(new_step(final_id, "empty_clause", final_premises, empty_clause, current, nb::none()));
    return g_cls.result("is_valid"_a = true, "target"_a = target, "premises"_a = premises,
                        "steps"_a = nb::tuple(steps), "empty_clause_id"_a = text(final_id),
                        "substitution"_a = current, "multiplicity"_a = multiplicity);
}

// ---- clausification ---------------------------------------------------------------------

nb::object clausify(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    require_registered();
    nb::object norm_target = from_obj(normalize_formula(to_obj(target).get()));
    nb::list norm_premises;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises)
            norm_premises.append(from_obj(normalize_formula(to_obj(p).get())));
    nb::object m = raised_limit(multiplicity);
    nb::object tree =
        formula_tree_class()("target"_a = norm_target, "premises"_a = norm_premises, "multiplicity"_a = m);
    nb::object paths = attr(tree, "get_paths")();
    // One literal object per leaf position, shared by the clauses of every
    // path through it (the records are immutable).
    PointerMap<uint32_t> seen;
    std::vector<nb::object> lits;
    nb::list clauses;
    for (nb::handle path : paths) {
        poll_interrupt();
        nb::object set = steal_checked(PySet_New(nullptr));
        for (nb::handle pos : path) {
            const uint32_t *k = seen.get(pos.ptr());
            if (!k) {
                lits.push_back(g_cls.literal("prefix"_a = attr(pos, "prefix"), "polarity"_a = attr(pos, "polarity"),
                                             "atom"_a = attr(pos, "formula")));
                seen.insert(pos.ptr(), uint32_t(lits.size() - 1));
                k = seen.get(pos.ptr());
            }
            if (PySet_Add(set.ptr(), lits[*k].ptr()) < 0)
                throw nb::python_error();
        }
        nb::object frozen = steal_checked(PyFrozenSet_New(set.ptr()));
        clauses.append(g_cls.clause("literals"_a = frozen));
    }
    return nb::make_tuple(clauses, tree);
}

// ---- the rules ----------------------------------------------------------------------------

// The literals of a clause in the search's order (see `Reader`).
std::vector<nb::object> ordered_literals(nb::handle clause) {
    Reader rd;
    std::vector<uint32_t> order = rd.literals(clause);
    std::vector<nb::object> out;
    for (uint32_t i : order)
        out.push_back(rd.lit_objs[i]);
    return out;
}

nb::object start_subst(nb::handle subst) {
    if (subst.is_none())
        return prefix_substitution_class()();
    return attr(subst, "copy")();
}

// The conclusion: every literal of `keep` instantiated with `unif`.
nb::object conclusion(const std::vector<nb::object> &keep, nb::handle unif) {
    nb::object set = steal_checked(PySet_New(nullptr));
    for (const nb::object &lit : keep)
        if (PySet_Add(set.ptr(), attr(lit, "substitute")(unif).ptr()) < 0)
            throw nb::python_error();
    return g_cls.clause(steal_checked(PyFrozenSet_New(set.ptr())));
}

nb::object resolve(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
    require_registered();
    nb::object start = start_subst(subst);
    std::vector<nb::object> l1s = ordered_literals(c1), l2s = ordered_literals(c2);
    nb::list results;
    for (const nb::object &l1 : l1s) {
        for (const nb::object &l2 : l2s) {
            poll_interrupt();
            if (!host_eq(attr(l1, "atom"), attr(l2, "atom")) || host_eq(attr(l1, "polarity"), attr(l2, "polarity")))
                continue;
            nb::object unifs = unify_prefixes_fn()(attr(l1, "prefix"), attr(l2, "prefix"), start);
            for (nb::handle u : unifs) {
                if (!tree.is_none() && !truthy(is_admissible_fn()(tree, u)))
                    continue;
                // The union of both parents without the resolved literals.
                std::vector<nb::object> keep;
                for (const nb::object &x : l1s)
                    if (!x.is(l1))
                        keep.push_back(x);
                for (const nb::object &x : l2s)
                    if (!x.is(l2))
                        keep.push_back(x);
                results.append(nb::make_tuple(conclusion(keep, u), u, l1, l2));
            }
        }
    }
    return results;
}

nb::object factor(nb::handle clause, nb::handle subst, nb::handle tree) {
    require_registered();
    nb::object start = start_subst(subst);
    std::vector<nb::object> lits = ordered_literals(clause);
    nb::list results;
    for (size_t i = 0; i < lits.size(); ++i) {
        for (size_t j = i + 1; j < lits.size(); ++j) {
            poll_interrupt();
            const nb::object &l1 = lits[i], &l2 = lits[j];
            if (!host_eq(attr(l1, "atom"), attr(l2, "atom")) || !host_eq(attr(l1, "polarity"), attr(l2, "polarity")))
                continue;
            nb::object unifs = unify_prefixes_fn()(attr(l1, "prefix"), attr(l2, "prefix"), start);
            for (nb::handle u : unifs) {
                if (!tree.is_none() && !truthy(is_admissible_fn()(tree, u)))
                    continue;
                std::vector<nb::object> keep;
                for (size_t k = 0; k < lits.size(); ++k)
                    if (k != j)
                        keep.push_back(lits[k]);
                results.append(nb::make_tuple(conclusion(keep, u), u, l1, l2));
            }
        }
    }
    return results;
}

// ---- renderings of steps and results --------------------------------------------------

nb::object step_to_dict(nb::handle step) {
    nb::dict d;
    d["id"] = attr(step, "id");
    d["rule"] = attr(step, "rule_name");
    d["premises"] = nb::list(attr(step, "premise_ids"));
    d["clause"] = text(method_text(attr(step, "clause"), "to_string"));
    d["substitution"] = attr(attr(step, "substitution"), "to_dict")();
    return d;
}

nb::object result_to_dict(nb::handle r) {
    nb::dict d;
    d["is_valid"] = attr(r, "is_valid");
    d["target"] = text(formula_text(attr(r, "target")));
    nb::list premises;
    for (nb::handle p : attr(r, "premises"))
        premises.append(text(formula_text(p)));
    d["premises"] = premises;
    d["multiplicity"] = attr(r, "multiplicity");
    d["empty_clause_id"] = attr(r, "empty_clause_id");
    d["substitution"] = attr(attr(r, "substitution"), "to_dict")();
    nb::list steps;
    for (nb::handle s : attr(r, "steps")) {
        poll_interrupt();
        steps.append(attr(s, "to_dict")());
    }
    d["steps"] = steps;
    return d;
}

std::string result_to_string(nb::handle r) {
    std::vector<std::string> lines;
    lines.push_back("=== Prefixed Resolution Proof (IPC) ===");
    lines.push_back("Target: " + formula_text(attr(r, "target")));
    nb::object premises = attr(r, "premises");
    if (truthy(premises)) {
        std::string line = "Premises: ";
        bool first = true;
        for (nb::handle p : premises) {
            if (!first)
                line += ", ";
            first = false;
            line += formula_text(p);
        }
        lines.push_back(line);
    }
    lines.push_back(std::string("Status: ") +
                    (truthy(attr(r, "is_valid")) ? "VALID (Intuitionistically Proven)" : "UNPROVABLE"));
    lines.push_back("Multiplicity: " + str_of(attr(r, "multiplicity")));
    nb::object steps = attr(r, "steps");
    if (truthy(steps)) {
        lines.push_back("Derivation Steps:");
        for (nb::handle s : steps) {
            poll_interrupt();
            std::string line = "  [" + str_of(attr(s, "id")) + "] " + method_text(attr(s, "clause"), "to_string") +
                               " (" + str_of(attr(s, "rule_name"));
            nb::object ids = attr(s, "premise_ids");
            if (truthy(ids))
                line += " from " + join_texts(", ", ids);
            line += ")";
            lines.push_back(line);
        }
    }
    nb::object mapping = attr(attr(r, "substitution"), "mapping");
    if (truthy(mapping)) {
        lines.push_back("Prefix Substitution:");
        for (nb::handle item : attr(mapping, "items")()) {
            poll_interrupt();
            std::string line = "  sigma(" + str_of(attr(item[0], "name")) + ") = ";
            bool first = true;
            for (nb::handle sym : item[1]) {
                if (!first)
                    line += ".";
                first = false;
                line += str_of(attr(sym, "name"));
            }
            lines.push_back(line);
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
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

nb::object prove(nb::handle self, nb::handle target, nb::handle premises, nb::handle max_mult) {
    require_registered();
    nb::object norm_target = from_obj(normalize_formula(to_obj(target).get()));
    nb::list prem_list;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises)
            prem_list.append(from_obj(normalize_formula(to_obj(p).get())));
    nb::object norm_premises = nb::tuple(prem_list);
    nb::object limit = self.is_valid() ? attr(self, "max_multiplicity") : nb::borrow(max_mult);
    for (nb::object mult = nb::int_(1); host_le(mult, limit); mult = nb::int_(nb::cast<long long>(mult) + 1)) {
        nb::object pair = clausify(norm_target, norm_premises, mult);
        nb::object clauses = pair[0], tree = pair[1];
        nb::object r;
        if (own_search(self))
            r = search_refutation(norm_target, norm_premises, clauses, tree, mult);
        else
            r = attr(self, "_search_refutation")("target"_a = norm_target, "premises"_a = norm_premises,
                                                 "initial_clauses"_a = clauses, "tree"_a = tree,
                                                 "multiplicity"_a = mult);
        if (!r.is_none())
            return r;
    }
    return nb::none();
}

}  // namespace

void bind_prefixed(nb::module_ &m) {
    nb::class_<PrefixedProverState> prover(m, "PrefixedResolutionProver", nb::dynamic_attr());
    prover.def(
        "__init__",
        [](PrefixedProverState *p, nb::handle max_multiplicity, nb::handle max_steps) {
            nb::object mm = raised_limit(max_multiplicity), ms = raised_limit(max_steps);
            new (p) PrefixedProverState{mm, ms};
        },
        "max_multiplicity"_a = nb::int_(3), "max_steps"_a = nb::int_(1000));
    prover.def_prop_rw(
        "max_multiplicity", [](PrefixedProverState &p) { return p.max_multiplicity; },
        [](PrefixedProverState &p, nb::object v) { p.max_multiplicity = std::move(v); });
    prover.def_prop_rw(
        "max_steps", [](PrefixedProverState &p) { return p.max_steps; },
        [](PrefixedProverState &p, nb::object v) { p.max_steps = std::move(v); });
    prover.def(
        "prove", [](nb::handle self, nb::handle target, nb::handle premises) {
            return prove(self, target, premises, nb::handle());
        },
        "target"_a.none(), "premises"_a.none() = nb::none(),
        "The first refutation found at multiplicity 1, 2, ..., max_multiplicity, or None.");
    prover.def(
        "_search_refutation",
        [](nb::handle, nb::handle target, nb::handle premises, nb::handle initial_clauses, nb::handle tree,
           nb::handle multiplicity) { return search_refutation(target, premises, initial_clauses, tree, multiplicity); },
        "target"_a.none(), "premises"_a.none(), "initial_clauses"_a.none(), "tree"_a.none(),
        "multiplicity"_a.none(),
        "Closes every clause under one admissible prefix substitution: the result record, or None.");
    nb::dict ann;
    ann["max_multiplicity"] = nb::handle((PyObject *) &PyLong_Type);
    ann["max_steps"] = nb::handle((PyObject *) &PyLong_Type);
    prover.attr("__annotations__") = ann;
    g_search_name = interned("_search_refutation");
    g_prover_guard = &override_guard(prover, /*subclasses=*/true);
    g_prover_guard->reset();
    g_prover_guard->watch(g_search_name);
    at_teardown(&forget_guard);
    prover.attr("__module__") = "orvanta.constructive.resolution";
    prover.attr("__doc__") =
        "Prefixed resolution for intuitionistic propositional logic.\n\n"
        "``prove`` normalises the target and the premises, then for each multiplicity from 1\n"
        "to ``max_multiplicity`` lays them out as prefixed clauses, one per vertical path of\n"
        "the formula tree, and searches for one admissible prefix substitution that closes\n"
        "every clause; the first refutation found is returned, else None. ``max_steps`` is\n"
        "kept for callers and not read by the search. Both limits are stored as given when\n"
        "greater than 1, and as 1 otherwise.\n\n"
        "The method is incomplete: a valid formula may need more copies of its premise-side\n"
        "implications than ``max_multiplicity`` allows, and then None is returned.";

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
        "Proves formula from premises with a new PrefixedResolutionProver; the result, or None.");

    nb::module_ t = m.def_submodule("_prefixed", "Native operations of the prefixed resolution records.");
    t.def("register", [](nb::handle literal, nb::handle clause, nb::handle step, nb::handle result) {
        g_cls.literal = nb::borrow(literal);
        g_cls.clause = nb::borrow(clause);
        g_cls.step = nb::borrow(step);
        g_cls.result = nb::borrow(result);
    });
    t.def("literal_text", [](nb::handle lit) { return literal_text(lit); });
    t.def("clause_text", [](nb::handle clause) { return clause_text(clause); });
    t.def("step_to_dict", [](nb::handle step) { return step_to_dict(step); });
    t.def("result_to_dict", [](nb::handle r) { return result_to_dict(r); });
    t.def("result_to_string", [](nb::handle r) { return result_to_string(r); });
    t.def(
        "clausify",
        [](nb::handle target, nb::handle premises, nb::handle multiplicity) {
            return clausify(target, premises, multiplicity);
        },
        "target"_a.none(), "premises"_a.none(), "multiplicity"_a.none());
    t.def("resolve", [](nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
        return resolve(c1, c2, subst, tree);
    }, "c1"_a.none(), "c2"_a.none(), "subst"_a.none(), "tree"_a.none());
    t.def("factor", [](nb::handle clause, nb::handle subst, nb::handle tree) { return factor(clause, subst, tree); },
          "clause"_a.none(), "subst"_a.none(), "tree"_a.none());
}

}  // namespace py
}  // namespace orv
