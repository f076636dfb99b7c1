// C++-only checks of the clause rules as a saturation engine calls them: the
// single steps on clauses already apart, the whole-clause rules with their
// shared unifiers, and subterm replacement sharing what it does not touch.
#include "prover/rules.h"
#include "check.h"
#include "nodes.h"

#include <cstdio>

using namespace orv;

static Ref<Clause> clause(std::vector<std::pair<ObjRef, bool>> lits) {
    std::vector<Ref<Literal>> v;
    for (auto &[a, sign] : lits)
        v.push_back(make_literal(a, sign));
    return make_clause(std::move(v));
}
static bool eq(const Object *a, const Object *b) { return obj_equal(a, b); }

static void test_steps() {
    ObjRef x = var(0), y = var(1), a = cst("a"), b = cst("b");
    // P(x) | Q(x)  and  ~P(a) | Q(b): one resolvent Q(a) | Q(b).
    Ref<Clause> c1 = clause({{atom("P", {x}), true}, {atom("Q", {x}), true}});
    Ref<Clause> c2 = clause({{atom("P", {a}), false}, {atom("Q", {b}), true}});
    size_t i = 0, j = 0;
    while (!eq((*c1)[i].atom().get(), atom("P", {x}).get()))
        ++i;
    while (!eq((*c2)[j].atom().get(), atom("P", {a}).get()))
        ++j;
    Subst mgu;
    Ref<Clause> out;
    CHECK(resolve_pair(*c1, i, *c2, j, mgu, out));
    CHECK(mgu.size() == 1 && eq(mgu.find(x.get())->get(), a.get()));
    CHECK(clause_equal(*out, *clause({{atom("Q", {a}), true}, {atom("Q", {b}), true}})));
    // Same sign: nothing, nothing thrown.
    CHECK(!resolve_pair(*c1, 0, *c1, 1, mgu, out));
    // Factoring P(x) | P(a) | Q(y): P(a) | Q(y).
    Ref<Clause> c3 = clause({{atom("P", {x}), true}, {atom("P", {a}), true}, {atom("Q", {y}), true}});
    bool found = false;
    for (size_t p = 0; p < c3->size(); ++p)
        for (size_t q = p + 1; q < c3->size(); ++q)
            if (factor_pair(*c3, p, q, mgu, out)) {
                found = true;
                CHECK(clause_equal(*out, *clause({{atom("P", {a}), true}, {atom("Q", {y}), true}})));
            }
    CHECK(found);
}

static void test_whole_clause_rules() {
    ObjRef x = var(0), a = cst("a"), b = cst("b");
    // x = a into P(f(b), f(b)): the two occurrences of f(b) share one unifier.
    Ref<Clause> c1 = clause({{equation(x, a), true}});
    Ref<Clause> c2 = clause({{atom("P", {app("f", {b}), app("f", {b})}), true}});
    std::vector<Derived> got = paramodulate(c1, c2);
    CHECK(got.size() == 4);
    if (got.size() == 4) {
        CHECK(got[0].mgu == got[1].mgu && got[2].mgu == got[3].mgu && got[0].mgu != got[2].mgu);
        CHECK(clause_equal(*got[0].clause, *clause({{atom("P", {a, app("f", {b})}), true}})));
    }
    // Resolving P(x) with ~P(x): the second clause is renamed apart.
    Ref<Clause> p = clause({{atom("P", {x}), true}}), n = clause({{atom("P", {x}), false}});
    Standardized st = standardize_clause_variables(p, n);
    CHECK(st.c1 == p && st.renaming.size() == 1 && eq(st.renaming.find(x.get())->get(), var(1).get()));
    std::vector<Resolvent> rs = resolve_clauses(p, n);
    CHECK(rs.size() == 1 && rs[0].clause->is_empty() && rs[0].l1 == p->literal_ref(0));
    CHECK(factor_clause(p).empty());
}

static void test_replacement_sharing() {
    ObjRef a = cst("a"), b = cst("b"), c = cst("c");
    ObjRef t = app("f", {a, app("g", {b})});
    std::vector<ObjRef> r = replace_subterm(t, b, c);
    CHECK(r.size() == 1);
    if (r.size() == 1) {
        auto *f = static_cast<const FunctionApp *>(r[0].get());
        CHECK(f->args[0].get() == a.get());
        CHECK(static_cast<const FunctionApp *>(f->args[1].get())->args[0].get() == c.get());
    }
    CHECK(extract_subterms(t).size() == 4);
}

int main() {
    test_steps();
    test_whole_clause_rules();
    test_replacement_sharing();
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("rule checks passed\n");
    return 0;
}
