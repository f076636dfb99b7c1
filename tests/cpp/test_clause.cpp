// C++-only checks of literals and clauses: construction and its caches, the
// canonical order of a clause's literals, merging, tautologies,
// substitution, texts, the structural order, and deep atoms.
#include "prover/clause.h"
#include "check.h"
#include "nodes.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace orv;

static Ref<Literal> pos(ObjRef a) { return make_literal(std::move(a), true); }
static Ref<Literal> neg(ObjRef a) { return make_literal(std::move(a), false); }

// The literals of a clause, as texts, in the clause's own order.
static std::vector<std::string> order_of(const Clause &c) {
    std::vector<std::string> out;
    for (auto &l : c)
        out.push_back(l->to_string());
    return out;
}

static void test_literals() {
    ObjRef x = var(0), a = cst("a");
    Ref<Literal> p = pos(atom("P", {x})), q = pos(atom("P", {var(0)}));
    CHECK(literal_equal(*p, *q) && p->hash_value() == q->hash_value() && p.get() != q.get());
    Ref<Literal> n = p->negate();
    CHECK(!n->positive() && n->atom().get() == p->atom().get() && !literal_equal(*p, *n));
    Ref<Literal> nn = n->negate();
    CHECK(literal_equal(*nn, *p) && nn.get() != p.get());
    // Free variables: the atom's, both sides of an equation, none for ground.
    Ref<Literal> e = neg(equation(app("f", {x, var(1)}), var(1)));
    CHECK(e->free_vars().size() == 2 && e->is_equation());
    CHECK(pos(atom("Q", {a}))->free_vars().empty());
    // Texts.
    CHECK(e->to_string().find(" \u2260 ") != std::string::npos && e->to_string().find("\u00AC") == std::string::npos);
    CHECK(n->to_string().rfind("\u00ACPredicateApp(", 0) == 0);
    // Any node is taken; a missing atom is refused.
    CHECK(pos(x)->free_vars().size() == 1);
    bool threw = false;
    try {
        make_literal(ObjRef());
    } catch (const InvalidFormulaError &) {
        threw = true;
    }
    CHECK(threw);
}

static void test_clauses() {
    ObjRef x = var(0), y = var(1), a = cst("a"), b = cst("b");
    std::vector<Ref<Literal>> lits = {neg(atom("Q", {x})), pos(atom("P", {y})), pos(equation(a, b)),
                                      pos(atom("P", {x})), neg(atom("P", {x}))};
    Ref<Clause> c = make_clause(lits);
    CHECK(c->size() == 5 && c->is_tautology());
    // The same order whatever order the literals come in, repeats merged.
    std::vector<std::string> first = order_of(*c);
    std::vector<size_t> perm = {0, 1, 2, 3, 4};
    bool same = true, same_hash = true;
    do {
        std::vector<Ref<Literal>> shuffled;
        for (size_t i : perm)
            shuffled.push_back(lits[i]);
        shuffled.push_back(lits[perm[0]]);  // a repeat
        Ref<Clause> d = make_clause(shuffled);
        same = same && order_of(*d) == first && clause_equal(*c, *d);
        same_hash = same_hash && d->hash_value() == c->hash_value();
    } while (std::next_permutation(perm.begin(), perm.end()));
    CHECK(same && same_hash);
    // The order: by atom (P before Q, predicates before equations), then sign.
    CHECK(order_of(*c)[0].find("pred='P'") != std::string::npos && c->literal_ref(0)->positive());
    CHECK(c->literal_ref(4)->is_equation());
    CHECK(c->free_var_count() == 2);

    // Tautologies: atoms as written only.
    CHECK(!make_clause({pos(atom("P", {x})), neg(atom("P", {y}))})->is_tautology());
    CHECK(!make_clause({pos(equation(a, b)), neg(equation(b, a))})->is_tautology());
    CHECK(!make_clause({pos(equation(a, a))})->is_tautology());

    Ref<Clause> empty = make_clause({});
    CHECK(empty->is_empty() && !empty->is_unit() && empty->to_string() == "\u25A1" && empty->free_vars().empty());
    CHECK(make_clause({pos(atom("P", {x})), pos(atom("P", {var(0)}))})->is_unit());

    // Text: sorted by bytes, joined by " ∨ "; negative predicate literals last.
    Ref<Clause> t = make_clause({neg(atom("Q", {x})), pos(atom("P", {x}))});
    std::string s = t->to_string();
    CHECK(s.rfind("PredicateApp(pred='P'", 0) == 0 && s.find(" \u2228 \u00ACPredicateApp(pred='Q'") != std::string::npos);

    // Many literals take the hashed merge path.
    std::vector<Ref<Literal>> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(pos(atom("R", {var(i % 50)})));
    Ref<Clause> m = make_clause(many);
    CHECK(m->size() == 50 && m->free_var_count() == 50);
    bool ascending = true;
    for (size_t i = 1; i < m->size(); ++i)
        ascending = ascending && compare_literals((*m)[i - 1], (*m)[i]) < 0;
    CHECK(ascending);
}

static void test_substitution() {
    ObjRef x = var(0), y = var(1), z = var(2);
    Ref<Clause> c = make_clause({pos(atom("P", {x})), pos(atom("P", {y}))});
    Subst none;
    CHECK(c->substitute(none).get() == c.get() && (*c)[0].substitute(none).get() == &(*c)[0]);
    Subst s;
    s.set(x, y);
    Ref<Clause> u = c->substitute(s);
    CHECK(u->is_unit() && u->free_var_count() == 1 && s.size() == 1);
    Ref<Clause> t = make_clause({pos(atom("P", {x})), neg(atom("P", {y}))})->substitute(s);
    CHECK(t->is_tautology());
    Subst other;
    other.set(z, x);
    Ref<Clause> same = c->substitute(other);
    CHECK(same.get() != c.get() && clause_equal(*same, *c));
    // A replacement of another sort is refused before anything is built.
    Subst bad;
    bad.set(x, ObjRef(new Constant("n", sort_nat())));
    bool threw = false;
    try {
        c->substitute(bad);
    } catch (const SortMismatchError &) {
        threw = true;
    }
    CHECK(threw);
    // A literal over a non-atomic formula fails the assertion.
    threw = false;
    try {
        make_literal(ObjRef(new Not(atom("P", {x}))))->substitute(s);
    } catch (const AssertionFailure &) {
        threw = true;
    }
    CHECK(threw);
}

static void test_order() {
    ObjRef x = var(0), y = var(1), px = atom("P", {x}), qx = atom("Q", {x});
    ObjRef p1(new PredicateVariable("p", 0, 1)), p2(new PredicateVariable("p", 1, 1));
    std::vector<ObjRef> vals = {x, y, cst("a"), cst("b"), app("f", {x}), app("f", {cst("a")}),
                                app("g", {x, x}), atom("P", {}), px, qx,
                                equation(x, cst("a")), equation(cst("a"), x), ObjRef(new Not(px)), ObjRef(make_str("s"))};
    // Connectives and quantifiers of every kind, each pair of one kind
    // apart in one child only (every child is compared).
    for (NodeKind k : {NodeKind::And, NodeKind::Or, NodeKind::Implies, NodeKind::Iff}) {
        vals.push_back(make_binary(k, px, qx));
        vals.push_back(make_binary(k, qx, px));
        vals.push_back(make_binary(k, px, px));
    }
    for (NodeKind k : {NodeKind::Forall, NodeKind::Exists}) {
        vals.push_back(make_quantifier(k, x, px));
        vals.push_back(make_quantifier(k, y, px));
        vals.push_back(make_quantifier(k, x, qx));
    }
    for (NodeKind k : {NodeKind::ForallPred, NodeKind::ExistsPred}) {
        vals.push_back(make_quantifier(k, p1, px));
        vals.push_back(make_quantifier(k, p2, px));
        vals.push_back(make_quantifier(k, p1, qx));
    }
    bool antisymmetric = true, transitive = true, reflexive = true, equal_as_nodes = true;
    for (auto &a : vals) {
        reflexive = reflexive && compare_values(a.get(), a.get()) == 0;
        for (auto &b : vals) {
            int ab = compare_values(a.get(), b.get()), ba = compare_values(b.get(), a.get());
            antisymmetric = antisymmetric && ab == -ba && (ab != 0 || a.get() == b.get());
            if (as_node(a.get()) && as_node(b.get()))
                equal_as_nodes = equal_as_nodes && node_equal(as_node(a.get()), as_node(b.get())) == (a.get() == b.get());
            for (auto &c : vals)
                if (ab < 0 && compare_values(b.get(), c.get()) < 0)
                    transitive = transitive && compare_values(a.get(), c.get()) < 0;
        }
    }
    CHECK(reflexive && antisymmetric && transitive && equal_as_nodes);
    CHECK(compare_values(atom("P", {x}).get(), atom("P", {var(0)}).get()) == 0);
    // Copies are equal, child by child.
    ObjRef all = make_quantifier(NodeKind::Forall, var(0), make_binary(NodeKind::Iff, atom("P", {var(0)}), qx));
    ObjRef copy = make_quantifier(NodeKind::Forall, var(0), make_binary(NodeKind::Iff, atom("P", {var(0)}), qx));
    CHECK(compare_values(all.get(), copy.get()) == 0 && node_equal(as_node(all.get()), as_node(copy.get())));
}

static void test_deep() {
    // Atoms 100,000 levels deep: built, compared, merged, printed, freed.
    auto deep = [](const char *leaf) {
        ObjRef t = cst(leaf);
        for (int i = 0; i < 100000; ++i)
            t = app("f", {t});
        return atom("P", {t});
    };
    ObjRef a = deep("a"), a2 = deep("a"), b = deep("b");
    CHECK(compare_values(a.get(), b.get()) < 0 && compare_values(a.get(), a2.get()) == 0);
    Ref<Clause> c = make_clause({pos(b), pos(a), neg(a2)});
    CHECK(c->size() == 3 && c->is_tautology() && c->literal_ref(0)->atom().get() == a.get());
    CHECK(c->to_string().size() > 200000);
}

int main() {
    test_literals();
    test_clauses();
    test_substitution();
    test_order();
    test_deep();
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("clause checks passed\n");
    return 0;
}
