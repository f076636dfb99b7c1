// C++-only checks of substitution and unification: the ordered map, the
// capture-avoiding walk with its restoring of the caller's map, the entry
// points, composition, unification with its failure codes, and deep input.
#include "core/substitutions.h"
#include "check.h"

#include <cstdio>
#include <string>

using namespace orv;

static ObjRef var(int64_t id, Sort *s = sort_ind()) { return ObjRef(new Variable(id, VarKind::Individual, s)); }
static ObjRef cst(const char *n, Sort *s = sort_ind()) { return ObjRef(new Constant(n, s)); }
static ObjRef app(const char *f, std::vector<ObjRef> args) {
    int64_t n = int64_t(args.size());
    return ObjRef(new FunctionApp(make_str(f), n, std::move(args)));
}
static ObjRef atom(const char *p, std::vector<ObjRef> args) {
    int64_t n = int64_t(args.size());
    return ObjRef(new PredicateApp(make_str(p), n, std::move(args)));
}
static ObjRef all(ObjRef v, ObjRef b) { return make_quantifier(NodeKind::Forall, std::move(v), std::move(b)); }
static bool eq(const ObjRef &a, const ObjRef &b) { return obj_equal(a.get(), b.get()); }

static std::vector<std::pair<ObjRef, ObjRef>> items(const Subst &s) {
    std::vector<std::pair<ObjRef, ObjRef>> out;
    for (auto &e : s)
        out.emplace_back(e.key, e.value);
    return out;
}

static bool same_items(const Subst &s, const std::vector<std::pair<ObjRef, ObjRef>> &want) {
    auto got = items(s);
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (!eq(got[i].first, want[i].first) || !eq(got[i].second, want[i].second))
            return false;
    return true;
}

static void test_map() {
    Subst s;
    ObjRef x = var(0), y = var(1), z = var(2), a = cst("a"), b = cst("b");
    s.set(x, a);
    s.set(y, b);
    s.set(z, a);
    CHECK(s.size() == 3 && eq(*s.find(var(1).get()), b));
    CHECK(!s.find(var(1, sort_nat()).get()));  // another sort is another key
    ObjRef v;
    CHECK(s.take(y.get(), &v) && eq(v, b) && s.size() == 2 && !s.contains(y.get()));
    s.set(y, b);  // appended again: now last
    CHECK(same_items(s, {{x, a}, {z, a}, {y, b}}));
    s.set(x, b);  // replaced in place
    CHECK(same_items(s, {{x, b}, {z, a}, {y, b}}));
    // Many removals and insertions keep order and lookups right.
    Subst big;
    for (int i = 0; i < 1000; ++i)
        big.set(var(i), cst("c"));
    for (int i = 0; i < 1000; i += 2)
        CHECK(big.take(var(i).get()));
    CHECK(big.size() == 500);
    int expect = 1;
    bool ordered = true;
    for (auto &e : big) {
        ordered = ordered && static_cast<const Variable *>(e.key.get())->id == expect;
        expect += 2;
    }
    CHECK(ordered);
    Subst copy = big;
    CHECK(copy.size() == 500 && copy.contains(var(999).get()) && !copy.contains(var(998).get()));
}

static void test_walk() {
    ObjRef x = var(0), y = var(1), z = var(2), u = var(5), c = cst("c"), d = cst("d");
    // {y -> f(x)} on forall x. P(x, y): x is renamed to id 2.
    {
        Subst m;
        m.set(y, app("f", {x}));
        ObjRef r = substitute_formula(all(x, atom("P", {x, y})), m);
        ObjRef w = var(2);
        CHECK(eq(r, all(w, atom("P", {w, app("f", {x})}))));
    }
    // A key that does not occur still forbids its id.
    {
        Subst m;
        m.set(y, app("f", {x}));
        m.set(z, c);
        ObjRef r = substitute_formula(all(x, atom("P", {x, y})), m);
        ObjRef w = var(3);
        CHECK(eq(r, all(w, atom("P", {w, app("f", {x})}))));
    }
    // The search starts at the bound variable's id.
    {
        Subst m;
        m.set(y, app("f", {u}));
        ObjRef r = substitute_formula(all(u, atom("P", {u, y})), m);
        ObjRef w = var(6);
        CHECK(eq(r, all(w, atom("P", {w, app("f", {u})}))));
    }
    // Enclosing bound variables are forbidden.
    {
        Subst m;
        m.set(y, app("f", {x}));
        ObjRef r = substitute_formula(all(z, all(x, atom("P", {x, y}))), m);
        ObjRef w = var(3);
        CHECK(eq(r, all(z, all(w, atom("P", {w, app("f", {x})})))));
    }
    // Withdrawn bindings come back at the end of the order.
    {
        Subst m;
        m.set(x, c);
        m.set(y, d);
        uint64_t mark = m.stamp();
        ObjRef r = substitute_formula(all(x, atom("P", {x, y})), m);
        CHECK(eq(r, all(x, atom("P", {x, d}))));
        CHECK(same_items(m, {{y, d}, {x, c}}));
        size_t moved = 0;
        for (auto &e : m)
            moved += e.seq >= mark;
        CHECK(moved == 1);
    }
    // Simultaneous replacement.
    {
        Subst m;
        m.set(x, y);
        m.set(y, c);
        CHECK(eq(substitute_formula(atom("P", {x, y}), m), atom("P", {y, c})));
    }
    // Atoms come back new; their constants are shared.
    {
        Subst m;
        m.set(x, c);
        ObjRef p = atom("P", {c});
        ObjRef r = substitute_formula(p, m);
        CHECK(r.get() != p.get() && eq(r, p));
        CHECK(static_cast<const PredicateApp *>(r.get())->args[0].get() == c.get());
    }
    // Empty mapping: the argument itself.
    {
        Subst m;
        ObjRef p = atom("P", {x});
        CHECK(substitute_formula(p, m).get() == p.get());
    }
}

static void test_validation_and_compose() {
    ObjRef x = var(0), y = var(1), a = cst("a"), b = cst("b"), n3 = var(3);
    Subst m;
    m.set(y, a);
    m.set(n3, cst("k", sort_nat()));
    m.set(x, cst("j", sort_bool()));
    try {
        substitute_term(x, m);
        CHECK(false);
    } catch (const SortMismatchError &e) {
        CHECK(std::string(e.what()) ==
              "Sort mismatch in substitution: variable v3 has sort Ind, but replacement term has sort Nat.");
    }
    // compose: s2 = {x: f(y)}, s1 = {y: a, x: b} gives {x: f(a), y: a}.
    Subst s1, s2;
    s2.set(x, app("f", {y}));
    s1.set(y, a);
    s1.set(x, b);
    Subst r = compose_substitutions(s1, s2);
    CHECK(same_items(r, {{x, app("f", {a})}, {y, a}}));
    // x -> y after y -> x: x drops out.
    Subst p, q;
    q.set(x, y);
    p.set(y, x);
    CHECK(same_items(compose_substitutions(p, q), {{y, x}}));
}

static bool fails_with(UnifyFail code, const ObjRef &a, const ObjRef &b, const Subst *start = nullptr,
                       std::string *msg = nullptr) {
    Subst out;
    UnifyFailure why;
    bool ok = unify_terms(a, b, start, out, why);
    if (msg)
        *msg = unify_failure_message(why);
    return !ok && why.code == code;
}

static void test_unify() {
    ObjRef x = var(0), y = var(1), a = cst("a"), b = cst("b");
    Subst out;
    UnifyFailure why;
    CHECK(unify_terms(x, y, nullptr, out, why) && same_items(out, {{x, y}}));
    CHECK(unify_terms(app("f", {x, y}), app("f", {y, a}), nullptr, out, why) && same_items(out, {{x, a}, {y, a}}));
    CHECK(unify_terms(app("f", {x, b}), app("f", {a, y}), nullptr, out, why) && same_items(out, {{x, a}, {y, b}}));
    Subst start;
    start.set(x, y);
    CHECK(unify_terms(x, a, &start, out, why) && same_items(out, {{x, a}, {y, a}}));
    CHECK(same_items(start, {{x, y}}));

    std::string msg;
    CHECK(fails_with(UnifyFail::OccurCheck, x, app("f", {x}), nullptr, &msg));
    CHECK(msg.rfind("Occur-check failed: variable v0 occurs in FunctionApp(", 0) == 0);
    CHECK(fails_with(UnifyFail::ConstantName, app("f", {a}), app("f", {b}), nullptr, &msg));
    CHECK(msg == "Constant mismatch: 'a' vs 'b'");
    CHECK(fails_with(UnifyFail::FunctionSymbol, app("f", {a}), app("g", {a}), nullptr, &msg));
    CHECK(msg == "Function symbol/arity mismatch: 'f/1' vs 'g/1'");
    CHECK(fails_with(UnifyFail::Structure, a, app("f", {a}), nullptr, &msg));
    CHECK(msg == "Cannot unify incompatible term structures: Constant and FunctionApp");
    CHECK(fails_with(UnifyFail::VariableSort, var(0, sort_nat()), a, nullptr, &msg));
    CHECK(msg == "Sort mismatch unifying v0 (Nat) with term (Ind)");

    // Cyclic starting substitutions fail instead of looping.
    Subst loop;
    loop.set(x, x);
    CHECK(fails_with(UnifyFail::Cyclic, x, a, &loop, &msg));
    CHECK(msg == "Cyclic substitution: variable v0 depends on itself through the bindings of the substitution.");
    Subst loop2;
    loop2.set(x, y);
    loop2.set(y, x);
    CHECK(fails_with(UnifyFail::Cyclic, a, a, &loop2));
    // A binding that depends on itself through a term is taken as it is.
    Subst through;
    through.set(x, app("f", {y}));
    through.set(y, x);
    CHECK(unify_terms(a, a, &through, out, why) && same_items(out, {{x, app("f", {y})}, {y, x}}));

    // Atoms.
    CHECK(unify_formulas(atom("P", {x, b}), atom("P", {a, y}), out, why) && same_items(out, {{x, a}, {y, b}}));
    CHECK(!unify_formulas(atom("P", {x}), atom("Q", {x}), out, why) && why.code == UnifyFail::PredicateSymbol);
    CHECK(unify_failure_message(why) == "Predicate symbol/arity mismatch: 'P/1' vs 'Q/1'");
    ObjRef e1(new Equality(a, x)), e2(new Equality(x, a));
    CHECK(unify_formulas(e1, e2, out, why) && same_items(out, {{x, a}}));
    CHECK(!unify_formulas(e1, atom("P", {}), out, why) && why.code == UnifyFail::NotAtomic);
}

// f(x1, ..., xn) against f(g(x0, x0), ..., g(x(n-1), x(n-1))): the values
// double in size at every step; shared, they stay small.
static void test_exponential() {
    const int n = 200;
    std::vector<ObjRef> xs, gs;
    for (int i = 0; i <= n; ++i)
        xs.push_back(var(i));
    for (int i = 1; i <= n; ++i)
        gs.push_back(app("g", {xs[size_t(i - 1)], xs[size_t(i - 1)]}));
    std::vector<ObjRef> left(xs.begin() + 1, xs.end());
    // Right to left as well, so that every step rewrites the earlier values.
    std::vector<ObjRef> lrev(left.rbegin(), left.rend()), grev(gs.rbegin(), gs.rend());
    Subst out;
    UnifyFailure why;
    CHECK(unify_terms(app("f", left), app("f", gs), nullptr, out, why) && out.size() == size_t(n));
    CHECK(unify_terms(app("f", lrev), app("f", grev), nullptr, out, why) && out.size() == size_t(n));
    // Every value holds only x0.
    bool only_x0 = true;
    for (auto &e : out) {
        auto *fa = static_cast<const FunctionApp *>(e.value.get());
        only_x0 = only_x0 && fa->free_vars().size() == 1 && eq(fa->free_vars()[0], xs[0]);
    }
    CHECK(only_x0);
}

static void test_deep() {
    const int depth = 200000;
    ObjRef x = var(0), c = cst("c");
    ObjRef t = x, t2 = c;
    for (int i = 0; i < depth; ++i) {
        t = app("s", {t});
        t2 = app("s", {t2});
    }
    Subst m;
    m.set(x, c);
    CHECK(eq(substitute_term(t, m), t2));
    Subst out;
    UnifyFailure why;
    CHECK(unify_terms(t, t2, nullptr, out, why) && same_items(out, {{x, c}}));
    ObjRef f = atom("P", {x});
    for (int i = 0; i < depth; ++i)
        f = all(var(i % 7 + 1), ObjRef(new Not(f)));
    ObjRef g = substitute_formula(f, m);
    CHECK(formula_depth(g.get()) == formula_depth(f.get()));
    CHECK(same_items(m, {{x, c}}));
}

// An error in the middle of a walk leaves the caller's map with all its
// bindings (withdrawn ones appended again).
static void test_restore_on_error() {
    ObjRef x = var(0), y = var(1), c = cst("c"), d = cst("d");
    ObjRef odd(new TermNode(ObjRef(sort_ind())));  // not a formula kind that can be walked
    ObjRef inner = all(y, ObjRef(new Not(odd)));
    ObjRef f = all(x, make_binary(NodeKind::And, atom("P", {x}), inner));
    Subst m;
    m.set(x, c);
    m.set(y, d);
    bool raised = false;
    try {
        substitution_walk(f, m);
    } catch (const std::exception &) {
        raised = true;
    }
    CHECK(raised);
    CHECK(same_items(m, {{y, d}, {x, c}}) || same_items(m, {{x, c}, {y, d}}));
    CHECK(m.size() == 2);
    // A kind check that fails: an equation side replaced by a formula.
    Subst bad;
    bad.set(x, atom("Q", {}));
    raised = false;
    try {
        substitution_walk(all(y, ObjRef(new Equality(x, y))), bad);
    } catch (const AssertionFailure &) {
        raised = true;
    }
    CHECK(raised && bad.size() == 1);
}

int main() {
    test_restore_on_error();
    test_map();
    test_walk();
    test_validation_and_compose();
    test_unify();
    test_exponential();
    test_deep();
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("substitution checks passed\n");
    return 0;
}
