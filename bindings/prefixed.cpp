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
#include "cycles.h"
#include "guard.h"
#include "host.h"
#include "limits.h"
#include "record.h"

#include "constructive/common.h"
#include "constructive/prefixed.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/printer.h"

#include <algorithm>
#include <map>
#include <new>
#include <numeric>

namespace orv {
namespace py {

using namespace nb::literals;
namespace pf = prefixed;

namespace {

// ---- the classes it works with ------------------------------------------------------

struct Classes {
    Held clause, step, result;
};
Classes g_cls;

// Functions and classes of the Python modules, looked up on first use.
constexpr const char *kPrefixModule = "orvanta.constructive.prefix";
Held g_prefix_variable_class(kPrefixModule, "PrefixVariable");
Held g_prefix_substitution_class(kPrefixModule, "PrefixSubstitution");
Held g_unify_prefixes(kPrefixModule, "unify_prefixes");
Held g_is_admissible(kPrefixModule, "is_admissible");
Held g_formula_tree_class("orvanta.constructive.matrix", "FormulaTree");

void require_classes() { require_registered(g_cls.clause.is_valid(), "prefixed resolution"); }

std::string formula_text(nb::handle f) { return to_string(to_obj(f).get(), Notation::Infix); }

// ---- texts of literals and clauses ----------------------------------------------------

// The literal record behind an instance of the literal class (a caller's
// subclass included), or null.
const PrefixedLiteral *native_literal(nb::handle h) {
    if (!nb::isinstance<PrefixedLiteral>(h))
        return nullptr;
    return &record_self<PrefixedLiteral>(h.ptr());
}

std::string values_text(const Object *atom, nb::handle polarity, nb::handle prefix) {
    std::string out = is_falsum(atom) ? std::string("_bot") : to_string(atom, Notation::Infix);
    out += '^';
    out += str_of(polarity);
    out += ':';
    out += str_of(prefix);
    return out;
}

// atom^polarity:prefix, falsum printed "_bot".
std::string literal_text(nb::handle lit) {
    if (const PrefixedLiteral *l = native_literal(lit))
        return values_text(l->atom.get(), from_obj(l->polarity), from_obj(l->prefix));
    nb::object atom = attr(lit, "atom");
    return values_text(to_obj(atom).get(), attr(lit, "polarity"), attr(lit, "prefix"));
}

nb::object new_literal(nb::handle prefix, nb::handle polarity, nb::handle atom) {
    return from_obj(ObjRef(new PrefixedLiteral(to_obj(prefix), to_obj(polarity), to_obj(atom))));
}

// The text a literal shows in a clause: its own `to_string()` when it is
// not an instance of the literal class itself.
std::string member_text(nb::handle lit) {
    if (Py_TYPE(lit.ptr()) == (PyTypeObject *) nb::type<PrefixedLiteral>().ptr())
        return literal_text(lit);
    return method_text(lit, "to_string");
}

std::string clause_text(nb::handle clause) {
    require_classes();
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

nb::handle position_type(const char *member) {
    static Held cls("orvanta.constructive.matrix", "PositionType");
    return nb::getattr(cls.get(), member).release();  // the members live as long as their class
}

// Reads clauses (any objects with `literals`, whose members have `prefix`,
// `polarity` and `atom`), or the vertical paths of a formula tree, into a
// numbered problem. A clause's literals are taken in the order of their
// texts (the order the clause prints them in), ties broken by the kinds of
// the prefix symbols and then by the order in which the literals were first
// met; so the search does not depend on the order in which a set yields its
// members.
struct Reader {
    using Sym = pf::Sym;
    pf::Problem p;
    ValueMap<uint32_t> syms, atoms, pols;
    PointerMap<uint32_t> lit_of;  // literal object -> literal number
    std::map<std::vector<uint32_t>, uint32_t> lit_by_value;  // (atom, polarity, word...) -> number
    // Per literal: its object (made when first needed), the values it is
    // made of, its text and the kinds of its prefix symbols.
    std::vector<nb::object> lit_objs, lit_prefix, lit_pol, lit_atom;
    std::vector<std::string> lit_texts;
    std::vector<std::vector<uint8_t>> lit_kinds;
    std::vector<uint32_t> rank;  // the literals' order, once all are read
    nb::object one = nb::int_(1);

    uint32_t symbol(nb::handle s) {
        ObjRef o = to_obj(s);
        auto [idx, inserted] = syms.insert(o, uint32_t(syms.size()));
        if (inserted) {
            int v = PyObject_IsInstance(s.ptr(), g_prefix_variable_class.get().ptr());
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

    // A literal from its three values; `obj` is the literal object when
    // there is one (then the literal is its own, else equal values share).
    uint32_t literal(nb::handle prefix, nb::handle pol, nb::handle atom, nb::handle obj) {
        pf::Literal l;
        ObjRef a = to_obj(atom), po = to_obj(pol);
        l.atom = uint32_t(atoms.insert(a, uint32_t(atoms.size())).first);
        l.polarity = uint32_t(pols.insert(po, uint32_t(pols.size())).first);
        l.polarity_one = host_equal(pol, one);
        l.true_falsum = l.polarity_one && is_falsum(a.get());
        std::vector<uint8_t> kinds;
        l.word = word(prefix, kinds);
        const uint32_t n = uint32_t(p.lits.size());
        if (!obj.is_valid()) {
            std::vector<uint32_t> key{l.atom, l.polarity};
            key.insert(key.end(), l.word.begin(), l.word.end());
            auto [it, inserted] = lit_by_value.emplace(std::move(key), n);
            if (!inserted)
                return it->second;
        }
        p.lits.push_back(std::move(l));
        lit_objs.push_back(obj.is_valid() ? nb::borrow(obj) : nb::object());
        lit_prefix.push_back(nb::borrow(prefix));
        lit_pol.push_back(nb::borrow(pol));
        lit_atom.push_back(nb::borrow(atom));
        if (obj.is_valid() && Py_TYPE(obj.ptr()) != (PyTypeObject *) nb::type<PrefixedLiteral>().ptr())
            lit_texts.push_back(member_text(obj));
        else
            lit_texts.push_back(values_text(a.get(), pol, prefix));
        lit_kinds.push_back(std::move(kinds));
        return n;
    }

    uint32_t literal_object(nb::handle lit) {
        if (const uint32_t *known = lit_of.get(lit.ptr()))
            return *known;
        uint32_t n;
        if (const PrefixedLiteral *l = native_literal(lit))
            n = literal(from_obj(l->prefix), from_obj(l->polarity), from_obj(l->atom), lit);
        else
            n = literal(attr(lit, "prefix"), attr(lit, "polarity"), attr(lit, "atom"), lit);
        lit_of.insert(lit_objs[n].ptr(), n);
        return n;
    }

    void clause(nb::handle c) {
        std::vector<uint32_t> ls;
        for (nb::handle lit : attr(c, "literals")) {
            poll_interrupt();
            ls.push_back(literal_object(lit));
        }
        p.clauses.push_back(std::move(ls));
    }

    // Ranks the literals and puts every clause in that order (for paths,
    // also without repeated literals).
    void order_clauses(bool merge) {
        std::vector<uint32_t> by(p.lits.size());
        std::iota(by.begin(), by.end(), 0u);
        std::sort(by.begin(), by.end(), [&](uint32_t x, uint32_t y) {
            if (lit_texts[x] != lit_texts[y])
                return lit_texts[x] < lit_texts[y];  // bytes of UTF-8: code point order
            if (lit_kinds[x] != lit_kinds[y])
                return lit_kinds[x] < lit_kinds[y];
            return x < y;
        });
        rank.assign(p.lits.size(), 0);
        for (size_t i = 0; i < by.size(); ++i)
            rank[by[i]] = uint32_t(i);
        for (auto &c : p.clauses) {
            poll_interrupt();
            std::sort(c.begin(), c.end(), [&](uint32_t x, uint32_t y) { return rank[x] < rank[y]; });
            if (merge)
                c.erase(std::unique(c.begin(), c.end()), c.end());
        }
    }

    // The tree's positions as path nodes, from its root, without recursion;
    // a leaf's literal is numbered by value.
    std::vector<pf::PathNode> nodes;
    uint32_t read_tree(nb::handle tree) {
        nb::handle atom = position_type("ATOM"), alpha = position_type("ALPHA"), beta = position_type("BETA"),
                   psi = position_type("PSI"), phi = position_type("PHI");
        PointerMap<uint32_t> seen;
        std::vector<nb::object> keep;  // the positions, alive while they are keys
        auto node_of = [&](nb::handle pos, std::vector<std::pair<uint32_t, nb::object>> &todo) {
            if (const uint32_t *k = seen.get(pos.ptr()))
                return *k;
            const uint32_t k = uint32_t(nodes.size());
            nodes.emplace_back();
            keep.push_back(nb::borrow(pos));
            seen.insert(pos.ptr(), k);
            todo.push_back({k, nb::borrow(pos)});
            return k;
        };
        std::vector<std::pair<uint32_t, nb::object>> todo;
        const uint32_t root = node_of(attr(tree, "root"), todo);
        auto is = [](nb::handle t, nb::handle member) { return t.is(member) || host_equal(t, member); };
        while (!todo.empty()) {
            poll_interrupt();
            auto [k, pos] = std::move(todo.back());
            todo.pop_back();
            nb::object t = attr(pos, "pos_type");
            pf::PathNode n;
            if (is(t, atom)) {
                n.kind = pf::PathKind::Leaf;
                n.lit = literal(attr(pos, "prefix"), attr(pos, "polarity"), attr(pos, "formula"), nb::handle());
            } else {
                n.kind = is(t, alpha)                 ? pf::PathKind::Alpha
                         : is(t, beta) || is(t, psi) ? pf::PathKind::Combine
                         : is(t, phi)                ? pf::PathKind::Phi
                                                      : pf::PathKind::Other;
                if (n.kind != pf::PathKind::Other)
                    for (nb::handle c : attr(pos, "children"))
                        n.children.push_back(node_of(c, todo));
            }
            nodes[k] = std::move(n);
        }
        return root;
    }

    // The clauses of the tree's vertical paths, in path order.
    void read_paths(nb::handle tree) {
        uint32_t root = read_tree(tree);
        p.clauses = pf::vertical_paths(nodes, root, pf::kDefaultMemoryBudget);
        order_clauses(true);
    }

    pf::Ordering ordering;
    void read_order(nb::handle tree) {
        nb::object order = attr(tree, "tree_order");
        for (nb::handle item : call_method(order, "items")) {
            poll_interrupt();
            nb::object key = item[0], members = item[1];
            Sym k = symbol(key);
            std::vector<Sym> below;
            for (nb::handle m : members)
                below.push_back(symbol(m));
            ordering.set_successors(k, std::move(below));
        }
        ordering.finish();
    }

    // ---- back to Python records

    nb::handle literal_obj(uint32_t n) {
        if (!lit_objs[n].is_valid())
            lit_objs[n] = new_literal(lit_prefix[n], lit_pol[n], lit_atom[n]);
        return lit_objs[n];
    }

    // The clause records of the problem's clauses (the literals of a tree
    // shared between them); refused with `MemoryError` when they would not
    // fit in the memory budget.
    std::vector<nb::object> clause_objects() {
        Count occurrences = 0;
        for (const auto &c : p.clauses)
            occurrences += c.size();
        const Count bytes = Count(p.clauses.size()) * 700 + occurrences * 40;
        const uint64_t budget = std::min<uint64_t>(pf::kDefaultMemoryBudget, memory_budget());
        if (!bytes.at_most(budget))
            throw_too_large("prefixed clausification", std::to_string(p.clauses.size()) + " clauses with " +
                                                           count_text(occurrences) +
                                                           " literals in all would take more than " +
                                                           std::to_string(budget >> 20) + " MB as records");
        CollectorPaused pause;
        std::vector<nb::object> out;
        out.reserve(p.clauses.size());
        for (const auto &c : p.clauses) {
            poll_interrupt();
            // A new frozen set may be filled in place before anyone sees it.
            nb::object set = steal_checked(PyFrozenSet_New(nullptr));
            for (uint32_t l : c)
                if (PySet_Add(set.ptr(), literal_obj(l).ptr()) < 0)
                    throw nb::python_error();
            out.push_back(new_record(g_cls.clause, {{"literals", set}}));
        }
        return out;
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
        return g_prefix_substitution_class.get()("mapping"_a = mapping);
    }
};

// The derivation of a refutation as the result record. `clause_objs` are
// the records of the problem's clauses, in order.
nb::object build_result(Reader &rd, const pf::Refutation &r, const std::vector<nb::object> &clause_objs,
                        nb::handle target, nb::handle premises, nb::handle multiplicity) {
    CollectorPaused pause;
    std::vector<nb::object> steps;
    steps.reserve(clause_objs.size() + r.connections.size() + 1);
    std::vector<std::string> ids;
    nb::object empty_tuple = nb::tuple();
    for (size_t i = 0; i < clause_objs.size(); ++i) {
        poll_interrupt();
        ids.push_back("init_" + std::to_string(i + 1));
        steps.push_back(new_record(g_cls.step, {{"id", text(ids.back())},
                                                {"rule_name", nb::str("initial")},
                                                {"premise_ids", empty_tuple},
                                                {"clause", clause_objs[i]},
                                                {"substitution", g_prefix_substitution_class.get()()},
                                                {"parent_literals", nb::none()}}));
    }
    nb::object empty_clause = g_cls.clause();
    nb::object current = g_prefix_substitution_class.get()();
    for (const pf::Connection &c : r.connections) {
        current = rd.substitution(c.subst);
        ids.push_back("s" + std::to_string(c.number));
        steps.push_back(new_record(g_cls.step, {{"id", text(ids.back())},
                                                {"rule_name", nb::str("resolution")},
                                                {"premise_ids", nb::make_tuple(text(ids[c.clause]))},
                                                {"clause", empty_clause},
                                                {"substitution", current},
                                                {"parent_literals", nb::make_tuple(rd.literal_obj(c.pos),
                                                                                   rd.literal_obj(c.neg))}}));
    }
    nb::list last;
    for (size_t i = ids.size() >= 2 ? ids.size() - 2 : 0; i < ids.size(); ++i)
        last.append(text(ids[i]));
    const std::string final_id = "s" + std::to_string(r.final_number);
    steps.push_back(new_record(g_cls.step, {{"id", text(final_id)},
                                            {"rule_name", nb::str("empty_clause")},
                                            {"premise_ids", nb::tuple(last)},
                                            {"clause", empty_clause},
                                            {"substitution", current},
                                            {"parent_literals", nb::none()}}));
    nb::object step_tuple = steal_checked(PyTuple_New(Py_ssize_t(steps.size())));
    for (size_t i = 0; i < steps.size(); ++i)
        PyTuple_SET_ITEM(step_tuple.ptr(), Py_ssize_t(i), steps[i].release().ptr());
    return g_cls.result("is_valid"_a = true, "target"_a = target, "premises"_a = premises, "steps"_a = step_tuple,
                        "empty_clause_id"_a = text(final_id), "substitution"_a = current,
                        "multiplicity"_a = multiplicity);
}

std::optional<pf::Refutation> run_search(Reader &rd, nb::handle tree) {
    bool order_read = false;
    std::function<const pf::Ordering &()> ordering = [&]() -> const pf::Ordering & {
        if (!order_read) {
            rd.read_order(tree);
            order_read = true;
        }
        return rd.ordering;
    };
    return with_memory_error("prefixed refutation search",
                             [&] { return pf::search(rd.p, ordering, pf::kDefaultMemoryBudget); });
}

// The search of one level over given clause records: the result, or None.
nb::object search_refutation(nb::handle target, nb::handle premises, nb::handle initial_clauses, nb::handle tree,
                             nb::handle multiplicity) {
    require_classes();
    Reader rd;
    std::vector<nb::object> clause_objs;
    for (nb::handle c : initial_clauses) {
        poll_interrupt();
        clause_objs.push_back(nb::borrow(c));
        rd.clause(c);
    }
    rd.order_clauses(false);
    std::optional<pf::Refutation> r = run_search(rd, tree);
    if (!r)
        return nb::none();
    return build_result(rd, *r, clause_objs, target, premises, multiplicity);
}

// ---- clausification ---------------------------------------------------------------------

struct Level {
    nb::object tree;
    Reader rd;
};

// The formula tree of normalised formulas at a multiplicity, read with its
// vertical paths.
void clausify_level(Level &lv, nb::handle norm_target, nb::handle norm_premises, nb::handle m) {
    nb::list prem_list;
    for (nb::handle p : norm_premises)
        prem_list.append(p);
    lv.tree = g_formula_tree_class.get()("target"_a = norm_target, "premises"_a = prem_list, "multiplicity"_a = m);
    with_memory_error("prefixed clausification", [&] {
        lv.rd.read_paths(lv.tree);
        return 0;
    });
}

nb::object clausify(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    require_classes();
    nb::object norm_target = from_obj(normalize_formula(to_obj(target).get()));
    nb::list norm_premises;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises)
            norm_premises.append(from_obj(normalize_formula(to_obj(p).get())));
    Level lv;
    clausify_level(lv, norm_target, norm_premises, raised_limit(multiplicity));
    nb::list clauses;
    for (nb::object &c : with_memory_error("prefixed clausification", [&] { return lv.rd.clause_objects(); }))
        clauses.append(c);
    return nb::make_tuple(clauses, lv.tree);
}

// ---- the rules ----------------------------------------------------------------------------

// The literals of a clause in the search's order (see `Reader`).
std::vector<nb::object> ordered_literals(nb::handle clause) {
    Reader rd;
    rd.clause(clause);
    rd.order_clauses(false);
    std::vector<nb::object> out;
    for (uint32_t i : rd.p.clauses[0])
        out.push_back(rd.lit_objs[i]);
    return out;
}

nb::object start_subst(nb::handle subst) {
    if (subst.is_none())
        return g_prefix_substitution_class.get()();
    return call_method(subst, "copy");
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
    require_classes();
    nb::object start = start_subst(subst);
    std::vector<nb::object> l1s = ordered_literals(c1), l2s = ordered_literals(c2);
    nb::list results;
    for (const nb::object &l1 : l1s) {
        for (const nb::object &l2 : l2s) {
            poll_interrupt();
            if (!host_equal(attr(l1, "atom"), attr(l2, "atom")) ||
                host_equal(attr(l1, "polarity"), attr(l2, "polarity")))
                continue;
            nb::object unifs = g_unify_prefixes.get()(attr(l1, "prefix"), attr(l2, "prefix"), start);
            for (nb::handle u : unifs) {
                if (!tree.is_none() && !truthy(g_is_admissible.get()(tree, u)))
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
    require_classes();
    nb::object start = start_subst(subst);
    std::vector<nb::object> lits = ordered_literals(clause);
    nb::list results;
    for (size_t i = 0; i < lits.size(); ++i) {
        for (size_t j = i + 1; j < lits.size(); ++j) {
            poll_interrupt();
            const nb::object &l1 = lits[i], &l2 = lits[j];
            if (!host_equal(attr(l1, "atom"), attr(l2, "atom")) ||
                !host_equal(attr(l1, "polarity"), attr(l2, "polarity")))
                continue;
            nb::object unifs = g_unify_prefixes.get()(attr(l1, "prefix"), attr(l2, "prefix"), start);
            for (nb::handle u : unifs) {
                if (!tree.is_none() && !truthy(g_is_admissible.get()(tree, u)))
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
    d["substitution"] = call_method(attr(step, "substitution"), "to_dict");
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
    d["substitution"] = call_method(attr(r, "substitution"), "to_dict");
    nb::list steps;
    for (nb::handle s : attr(r, "steps")) {
        poll_interrupt();
        steps.append(call_method(s, "to_dict"));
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
        for (nb::handle item : call_method(mapping, "items")) {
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

// The collector's view of a literal: its type and the references its
// fields hold (a host value in a field may lead back to the literal).
int traverse_literal(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self))
        return 0;
    const PrefixedLiteral *l = nb::inst_ptr<PrefixedLiteral>(self);
    return visit_fields({l->prefix.get(), l->polarity.get(), l->atom.get()}, visit, arg);
}
PyType_Slot g_literal_slots[] = {{Py_tp_traverse, (void *) &traverse_literal}, {0, nullptr}};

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
    require_classes();
    nb::object norm_target = from_obj(normalize_formula(to_obj(target).get()));
    nb::list prem_list;
    if (!premises.is_none() && truthy(premises))
        for (nb::handle p : premises)
            prem_list.append(from_obj(normalize_formula(to_obj(p).get())));
    nb::object norm_premises = nb::tuple(prem_list);
    nb::object limit = self.is_valid() ? attr(self, "max_multiplicity") : nb::borrow(max_mult);
    for (long long k = 1;; ++k) {
        nb::object mult = nb::int_(k);
        if (!host_compare(mult, limit, Py_LE))
            break;
        Level lv;
        clausify_level(lv, norm_target, norm_premises, mult);
        if (own_search(self)) {
            // Records are made only for a refutation found.
            std::optional<pf::Refutation> r = run_search(lv.rd, lv.tree);
            if (r) {
                std::vector<nb::object> clause_objs =
                    with_memory_error("prefixed clausification", [&] { return lv.rd.clause_objects(); });
                return build_result(lv.rd, *r, clause_objs, norm_target, norm_premises, mult);
            }
            continue;
        }
        nb::list clauses;
        for (nb::object &c : with_memory_error("prefixed clausification", [&] { return lv.rd.clause_objects(); }))
            clauses.append(c);
        nb::object r = attr(self, "_search_refutation")("target"_a = norm_target, "premises"_a = norm_premises,
                                                        "initial_clauses"_a = clauses, "tree"_a = lv.tree,
                                                        "multiplicity"_a = mult);
        if (!r.is_none())
            return r;
    }
    return nb::none();
}

}  // namespace

void bind_prefixed(nb::module_ &m) {
    // ---- PrefixedLiteral
    Record<PrefixedLiteral> lr;
    lr.doc = "An atom with a polarity (1 true, 0 false) under a world prefix; prints as \"P^1:c0.V1\" "
             "(falsum as \"_bot\", the empty prefix as \"eps\").";
    lr.module = "orvanta.constructive.resolution";
    lr.fields = {
        {"prefix", "Prefix", [](const PrefixedLiteral &l) { return from_obj(l.prefix); }},
        {"polarity", "int", [](const PrefixedLiteral &l) { return from_obj(l.polarity); }},
        {"atom", "Formula", [](const PrefixedLiteral &l) { return from_obj(l.atom); }},
    };
    lr.make = [](PrefixedLiteral *p, const RecordArgs &a) {
        ObjRef prefix = to_obj(a[0]), polarity = to_obj(a[1]), atom = to_obj(a[2]);
        new (p) PrefixedLiteral(std::move(prefix), std::move(polarity), std::move(atom), a.klass);
    };
    lr.equal = [](const PrefixedLiteral &x, const PrefixedLiteral &y) { return x.equals(y); };
    lr.hash = [](const PrefixedLiteral &l) { return l.hash(); };
    lr.repr = [](const PrefixedLiteral &l) { return l.repr(); };
    lr.gc_slots = g_literal_slots;
    auto literal = bind_frozen_record<PrefixedLiteral>(m, "PrefixedLiteral", lr);
    // The Python classes the signatures name (the stub imports them).
#define PREFIX "orvanta.constructive.prefix."
#define MATRIX "orvanta.constructive.matrix."
#define RESOLUTION "orvanta.constructive.resolution."
    literal.def(
        "negate",
        [](nb::handle self) {
            const PrefixedLiteral &l = record_self<PrefixedLiteral>(self.ptr());
            nb::object one = nb::int_(1);
            nb::object pol = steal_checked(PyNumber_Subtract(one.ptr(), from_obj(l.polarity).ptr()));
            return new_literal(from_obj(l.prefix), pol, from_obj(l.atom));
        },
        nb::sig("def negate(self) -> PrefixedLiteral"),
        "The complementary literal: the same prefix and atom, polarity 1 - polarity.");
    literal.def(
        "substitute",
        [](nb::handle self, nb::handle subst) {
            const PrefixedLiteral &l = record_self<PrefixedLiteral>(self.ptr());
            nb::object prefix = attr(subst, "apply")(from_obj(l.prefix));
            return new_literal(prefix, from_obj(l.polarity), from_obj(l.atom));
        },
        "subst"_a.none(), nb::sig("def substitute(self, subst: " PREFIX "PrefixSubstitution) -> PrefixedLiteral"),
        "The literal with its prefix instantiated by subst (one pass).");
    literal.def("variables", [](nb::handle self) {
        return call_method(from_obj(record_self<PrefixedLiteral>(self.ptr()).prefix), "variables");
    }, nb::sig("def variables(self) -> Set[PrefixVariable]"), "The prefix variables of the prefix, as a new set.");
    literal.def("constants", [](nb::handle self) {
        return call_method(from_obj(record_self<PrefixedLiteral>(self.ptr()).prefix), "constants");
    }, nb::sig("def constants(self) -> Set[PrefixConstant]"), "The prefix constants of the prefix, as a new set.");
    literal.def("to_string", [](nb::handle self) { return literal_text(self); }, "The one-line text.");
    literal.def("__str__", [](nb::handle self) -> nb::object {
        if (Py_TYPE(self.ptr()) == (PyTypeObject *) nb::type<PrefixedLiteral>().ptr())
            return text(literal_text(self));
        return call_method(self, "to_string");
    }, nb::sig("def __str__(self) -> str"));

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
                "List[" RESOLUTION "PrefixedClause], tree: " MATRIX "FormulaTree, multiplicity: int) -> "
                "Optional[" RESOLUTION "PrefixedResolutionProofResult]"),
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
        nb::sig("def prove_prefixed_resolution(formula: Formula, premises: Optional[List[Formula]] = None, "
                "max_multiplicity: int = 3, max_steps: int = 1000) -> "
                "Optional[" RESOLUTION "PrefixedResolutionProofResult]"),
        "Proves formula from premises with a new PrefixedResolutionProver; the result, or None.");

#undef PREFIX
#undef MATRIX
#undef RESOLUTION

    nb::module_ t = m.def_submodule("_prefixed", "Native operations of the prefixed resolution records.");
    t.def("register", [](nb::handle clause, nb::handle step, nb::handle result) {
        g_cls.clause = nb::borrow(clause);
        g_cls.step = nb::borrow(step);
        g_cls.result = nb::borrow(result);
    });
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
