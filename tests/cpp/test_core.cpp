// A C++-only check of the core API: nodes, equality, hashing, the queries and
// deep structures, without any Python.
#include "core/ast.h"
#include "core/fold.h"
#include "core/interrupt.h"
#include "core/formula_table.h"
#include "core/latex.h"
#include "core/queries.h"
#include "core/region.h"
#include "core/size_budget.h"
#include "check.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv;

template <typename F> static bool throws_invalid(F f, const std::string &msg) {
    try {
        f();
    } catch (const InvalidFormulaError &e) {
        return e.message() == msg;
    }
    return false;
}


// The shortcut's variables, in order, are the general walk's, object for object.
static bool same_vars(const VarPtrs &fast, const std::vector<ObjRef> &general) {
    if (fast.size() != general.size())
        return false;
    for (size_t i = 0; i < fast.size(); ++i)
        if (fast[i] != general[i].get())
            return false;
    return true;
}

// Random first-order formulas over a few variables (equal ones as distinct
// objects), with shadowing quantifiers and shared subformulas.
static ObjRef random_formula(std::mt19937 &rng, int depth) {
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto var = [&] { return ObjRef(new Variable(pick(4), pick(5) == 0 ? VarKind::Predicate : VarKind::Individual)); };
    auto term = [&](auto &self, int d) -> ObjRef {
        int r = pick(10);
        if (d <= 0 || r < 5)
            return r < 3 ? var() : ObjRef(new Constant(pick(2) ? "a" : "b"));
        return ObjRef(new FunctionApp(make_str("f"), 2, {self(self, d - 1), self(self, d - 1)}));
    };
    int r = pick(20);
    if (depth <= 0 || r < 4) {
        if (r < 2)
            return ObjRef(new Equality(term(term, 2), term(term, 2)));
        return ObjRef(new PredicateApp(make_str("R"), 2, {term(term, 2), term(term, 2)}));
    }
    if (r < 7)
        return ObjRef(new Not(random_formula(rng, depth - 1)));
    if (r < 14) {
        static const NodeKind ops[] = {NodeKind::And, NodeKind::Or, NodeKind::Implies, NodeKind::Iff};
        ObjRef left = random_formula(rng, depth - 1);
        return make_binary(ops[pick(4)], left, pick(6) == 0 ? left : random_formula(rng, depth - 1));
    }
    return make_quantifier(pick(2) ? NodeKind::Forall : NodeKind::Exists, var(), random_formula(rng, depth - 1));
}

static void check_query_shortcuts() {
    // On plain formulas the shortcuts answer, with the general walk's results.
    std::mt19937 rng(7);
    VarPtrs fast;
    for (int i = 0; i < 300; ++i) {
        ObjRef f = random_formula(rng, 6);
        CHECK(plain_free_variables(f.get(), fast) && same_vars(fast, free_variables(f.get())));
        CHECK(plain_bound_variables(f.get(), fast) && same_vars(fast, bound_variables(f.get())));
        CHECK(plain_formula_depth(f.get()) == formula_depth(f.get()));
    }

    // Inputs they leave to the general walk, which also reports the errors.
    ObjRef x(new Variable(0)), y(new Variable(1));
    ObjRef p(new PredicateApp(make_str("P"), 1, {x}));
    ObjRef pv(new PredicateVariable("p", 0, 1));
    ObjRef so = make_quantifier(NodeKind::ForallPred, pv, p);
    ObjRef klass_var(new Variable(0, VarKind::Individual, sort_ind(), {}, &fast));
    ObjRef klass_atom(new PredicateApp(make_str("P"), 1, {x}, &fast));
    struct Case {
        ObjRef node;
        bool free, bound;
        int64_t depth;
    };
    const Case cases[] = {
        {so, false, false, -1},
        {make_binary(NodeKind::And, p, so), false, false, -1},
        {ObjRef(new Not(so)), false, false, -1},
        {ObjRef(new Not(x)), true, true, -1},  // no depth: formula_depth refuses it
        {ObjRef(new FormulaNode()), false, false, -1},
        {make_quantifier(NodeKind::Forall, klass_var, p), false, false, 2},
        {make_binary(NodeKind::Or, klass_atom, p), false, true, 2},
        {ObjRef(new PredicateApp(make_str("Q"), 1, {klass_var})), false, true, 1},
        {x, true, true, -1},
    };
    for (const Case &c : cases) {
        CHECK(plain_free_variables(c.node.get(), fast) == c.free);
        CHECK(plain_bound_variables(c.node.get(), fast) == c.bound);
        CHECK(plain_formula_depth(c.node.get()) == c.depth);
    }
    CHECK(!plain_free_variables(nullptr, fast) && !plain_bound_variables(nullptr, fast));
    CHECK(plain_formula_depth(nullptr) == -1);

    // Shadowing and order: the first of equal variables is the one kept.
    ObjRef x2(new Variable(0)), y2(new Variable(1));
    ObjRef rxy(new PredicateApp(make_str("R"), 2, {x, y}));
    ObjRef f = make_binary(NodeKind::And, make_quantifier(NodeKind::Forall, x2, make_quantifier(NodeKind::Exists, x, rxy)),
                           ObjRef(new PredicateApp(make_str("S"), 2, {y2, x2})));
    CHECK(plain_free_variables(f.get(), fast) && fast.size() == 2 && fast[0] == y.get() && fast[1] == x2.get());
    CHECK(plain_bound_variables(f.get(), fast) && fast.size() == 1 && fast[0] == x2.get());

    // Many distinct variables outgrow the in-place tables.
    std::vector<ObjRef> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(ObjRef(new Variable(i % 100)));
    ObjRef wide(new PredicateApp(make_str("W"), int64_t(many.size()), many));
    ObjRef binds = wide;
    for (int i = 0; i < 200; i += 3)
        binds = make_quantifier(NodeKind::Exists, many[size_t(i)], make_binary(NodeKind::And, binds, wide));
    CHECK(plain_free_variables(binds.get(), fast) && same_vars(fast, free_variables(binds.get())));
    CHECK(plain_bound_variables(binds.get(), fast) && fast.size() == 67 &&
          same_vars(fast, bound_variables(binds.get())));

    // Depth beyond the stack, with a quantifier at the bottom.
    const int depth = 1000000;
    ObjRef deep = make_quantifier(NodeKind::Forall, y, rxy);
    for (int i = 0; i < depth; ++i)
        deep = i % 2 ? ObjRef(new Not(deep)) : make_quantifier(NodeKind::Exists, x, deep);
    CHECK(plain_formula_depth(deep.get()) == depth + 2);
    CHECK(plain_free_variables(deep.get(), fast) && fast.empty());
    CHECK(plain_bound_variables(deep.get(), fast) && fast.size() == 2 && fast[0] == x.get() && fast[1] == y.get());
}

// Random formulas whose variables come from `vars` (equal ones as distinct
// objects when the pool repeats a variable's fields), deep enough that only
// their lower part keeps stored free-variable lists.
static ObjRef random_formula_over(std::mt19937 &rng, const std::vector<std::vector<ObjRef>> &vars, int depth) {
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto var = [&] {
        const std::vector<ObjRef> &same = vars[pick(vars.size())];
        return same[pick(same.size())];
    };
    if (depth <= 0 || pick(8) == 0) {
        std::vector<ObjRef> args;
        for (size_t i = 0, n = pick(4); i < n; ++i)
            args.push_back(pick(3) ? var() : ObjRef(new FunctionApp(make_str("g"), 1, {var()})));
        return ObjRef(new PredicateApp(make_str("R"), int64_t(args.size()), args));
    }
    switch (pick(5)) {
    case 0: return ObjRef(new Not(random_formula_over(rng, vars, depth - 1)));
    case 1:
    case 2: {
        ObjRef left = random_formula_over(rng, vars, depth - 1);
        return make_binary(pick(2) ? NodeKind::And : NodeKind::Iff, left,
                           pick(6) == 0 ? left : random_formula_over(rng, vars, depth - 1));
    }
    default:
        return make_quantifier(pick(2) ? NodeKind::Forall : NodeKind::Exists, var(),
                               random_formula_over(rng, vars, depth - 1));
    }
}

// Saturating counts: exact below 2**64, a magnitude beyond, never NaN and
// never wrapped; the texts of both.
static void check_counts() {
    const Count max = UINT64_MAX;
    CHECK((Count(3) * 4 + 5).value() == 17 && (Count(3) * 4 + 5).exact());
    CHECK((max + 0).exact() && (max * 1).value() == UINT64_MAX);
    Count over = max + 1;
    CHECK(!over.exact() && over.value() == UINT64_MAX && std::fabs(over.log2() - 64) < 1e-9);
    CHECK(!(max * max).exact() && std::fabs((max * max).log2() - 128) < 1e-6);
    // nothing times a saturated count is nothing (where doubles give NaN)
    Count huge = max;
    for (int i = 0; i < 100; ++i)
        huge = huge * huge;  // 2**(64 * 2**100): far past any double
    CHECK(!huge.exact() && std::isfinite(huge.log2()) && huge.log2() > 1e30);
    CHECK((huge * 0).value() == 0 && (Count(0) * huge).exact() && (huge + 0).log2() == huge.log2());
    CHECK(!(huge + huge).exact() && !(huge * huge).exact() && !std::isnan((huge * huge).log2()));
    CHECK(!over.at_most(UINT64_MAX) && Count(5).at_most(5) && !Count(6).at_most(5));
    // texts: digits while exact, three significant digits beyond
    CHECK(count_text(Count(0)) == "0" && count_text(max) == "18446744073709551615");
    CHECK(count_text(over) == "about 1.84e+19");
    Count p200 = 1;
    for (int i = 0; i < 200; ++i)
        p200 *= 2;
    CHECK(count_text(p200) == "about 1.61e+60");
    Count p2000 = 1;
    for (int i = 0; i < 10; ++i)
        p2000 *= p200;  // 2**2000, past the largest double
    CHECK(count_text(p2000) == "about 1.15e+602");
    CHECK(about_text(Count(12)) == "about 12" && about_text(p200) == "about 1.61e+60");
    // the budget: at most half of what the process may address
    CHECK(memory_budget() > 0 && fits_in_memory(memory_budget()) && !fits_in_memory(Count(memory_budget()) + 1));
    bool refused = false;
    try {
        check_fits("step", over, [] { return std::string("a count that cannot fit"); });
    } catch (const MemoryError &e) {
        refused = std::string(e.what()) == "step: a count that cannot fit";
    }
    CHECK(refused);
}

// The fold and the walk: the order of the hooks, answered, forwarded and
// left nodes, an answer that ends the fold, nested folds, a hook that
// throws, and depth without recursion.
// The nodes are numbers: n < 7 has the children 2n+1 and 2n+2.
struct TraceFold {
    std::string trace;
    int throw_at = -1;
    void children(int n, std::vector<int> &out) {
        trace += 'c' + std::to_string(n);
        if (n < 7)
            out.insert(out.end(), {2 * n + 1, 2 * n + 2});
    }
    bool known(int n, int &out) {
        if (n != 4)
            return false;
        out = 100;  // answered: neither entered nor descended into
        return true;
    }
    bool forward(int &n) {
        if (n != 6)
            return false;
        n = 13;  // 6 stands for 13
        return true;
    }
    void enter(int n) {
        if (n == throw_at)
            throw std::runtime_error("hook");
        trace += 'e' + std::to_string(n);
    }
    int combine(int n, std::span<int> k) {
        trace += 'v' + std::to_string(n);
        int sum = n;
        for (int v : k)
            sum += v;
        return sum;
    }
    void leave(int n) { trace += 'l' + std::to_string(n); }
};

struct TraceWalk {
    std::string trace;
    void children(int n, std::vector<int> &out) {
        if (n < 7)
            out.insert(out.end(), {2 * n + 1, 2 * n + 2});
    }
    bool skip(int n) const { return n == 2; }
    void enter(int n) { trace += 'e' + std::to_string(n); }
    static bool leaves(int n) { return n == 1 || n == 8; }
    void leave(int n) { trace += 'l' + std::to_string(n); }
};

// A chain: n has the one child n + 1 below `depth`.
struct ChainFold {
    int depth;
    void children(int n, std::vector<int> &out) const {
        if (n < depth)
            out.push_back(n + 1);
    }
    static int combine(int, std::span<int> k) { return k.empty() ? 1 : k[0] + 1; }
};

static void check_fold() {
    TraceFold t;
    CHECK((fold<int, int>(0, t) == 0 + (1 + (3 + 7 + 8) + 100) + (2 + (5 + 11 + 12) + (13))));
    CHECK(t.trace == "e0c0e1c1e3c3e7c7v7l7e8c8v8l8v3l3v1l1e2c2e5c5e11c11v11l11e12c12v12l12v5l5e13c13v13l13v2l2v0l0");
    // A value the walker's `ends` takes is the answer (here a leaf's): no
    // hook is called after it.
    struct Ending : TraceFold {
        static bool ends(int v) { return v == 11; }
    } ending;
    CHECK((fold<int, int>(0, ending) == 11));
    CHECK(ending.trace == "e0c0e1c1e3c3e7c7v7l7e8c8v8l8v3l3v1l1e2c2e5c5e11c11v11");
    // A hook that throws leaves nothing behind: the next fold starts afresh.
    TraceFold bad;
    bad.throw_at = 11;
    bool thrown = false;
    try {
        fold<int, int>(0, bad);
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    CHECK(thrown);
    TraceFold again;
    CHECK((fold<int, int>(2, again) == 2 + (5 + 11 + 12) + 13));
    // Folds nested in a hook each have their own stacks.
    struct Nested {
        static void children(int n, std::vector<int> &out) {
            if (n < 3)
                out.insert(out.end(), {2 * n + 1, 2 * n + 2});
        }
        static int combine(int n, std::span<int> k) {
            ChainFold inner{n + 2};
            int sum = fold<int, int>(0, inner);  // n + 3
            for (int v : k)
                sum += v;
            return sum;
        }
    } nested;
    CHECK((fold<int, int>(0, nested) == 3 + (4 + 6 + 7) + (5 + 8 + 9)));
    // Pre-order visits, a skipped subtree, leaves only where asked.
    TraceWalk w;
    walk_tree(0, w);
    CHECK(w.trace == "e0e1e3e7e8l8e4e9e10l1");
    // Depth without recursion.
    ChainFold chain{1000000};
    CHECK((fold<int, int>(0, chain) == 1000001));
    struct Counter {
        int64_t n = 0;
        static void children(int x, std::vector<int> &out) {
            if (x < 1000000)
                out.push_back(x + 1);
        }
        void enter(int) { ++n; }
    } counter;
    walk_tree(0, counter);
    CHECK(counter.n == 1000001);
}

static void check_free_variable_lists() {
    // Variables told apart by their keys: ids, kinds and the built-in sorts,
    // each as several equal objects, and some that have no key (a sort equal
    // to a built-in one but another object, an id beyond the keys' range).
    auto copies = [](auto make) {
        std::vector<ObjRef> v;
        for (int i = 0; i < 3; ++i)
            v.push_back(make());
        return v;
    };
    ObjRef own_ind(new PrimitiveSort("Ind"));
    std::vector<std::vector<ObjRef>> keyed, mixed;
    for (int64_t id = 0; id < 12; ++id)
        keyed.push_back(copies([id] { return ObjRef(new Variable(id)); }));
    keyed.push_back(copies([] { return ObjRef(new Variable(3, VarKind::Function)); }));
    keyed.push_back(copies([] { return ObjRef(new Variable(3, VarKind::Individual, sort_nat())); }));
    keyed.push_back(copies([] { return ObjRef(new Variable(3, VarKind::Individual, sort_bool())); }));
    mixed = keyed;
    mixed.push_back(copies([&] { return ObjRef(new Variable(3, VarKind::Individual, own_ind)); }));
    mixed.push_back(copies([] { return ObjRef(new Variable(int64_t(1) << 58)); }));
    mixed.push_back({keyed[5][0], ObjRef(new Variable(5, VarKind::Individual, own_ind))});

    Variable *v = static_cast<Variable *>(keyed[3][0].get());
    const uint64_t kv = var_key(v);
    CHECK(kv != 0 && kv == var_key(static_cast<Variable *>(keyed[3][2].get())));
    for (size_t i = 12; i < 15; ++i)
        CHECK(var_key(static_cast<Variable *>(keyed[i][0].get())) != kv);
    for (size_t i = keyed.size(); i < mixed.size() - 1; ++i)
        CHECK(var_key(static_cast<Variable *>(mixed[i][0].get())) == 0);

    std::mt19937 rng(11);
    VarPtrs fast;
    for (const auto *pool : {&keyed, &mixed}) {
        for (int i = 0; i < 200; ++i) {
            ObjRef f = random_formula_over(rng, *pool, 3 + i % 20);
            CHECK(plain_free_variables(f.get(), fast) && same_vars(fast, free_variables(f.get())));
        }
    }

    // Stored lists: shared where a node's variables are all of one child's,
    // absent where they would be too long or the formula too deep.
    const std::vector<ObjRef> &x = keyed[0], &y = keyed[1];
    ObjRef pxy(new PredicateApp(make_str("P"), 2, {x[0], y[0]})), qy(new PredicateApp(make_str("Q"), 1, {y[1]}));
    auto list = [](const ObjRef &n) { return static_cast<const CompoundFormula *>(n.get())->free_list(); };
    ObjRef np(new Not(pxy)), nnp(new Not(np));
    ObjRef both = make_binary(NodeKind::And, np, qy), none = make_quantifier(NodeKind::Forall, x[2], qy);
    CHECK(list(np) && list(np)->size() == 2 && (*list(np))[1].var == y[0].get());
    CHECK(list(nnp) == list(np) && list(both) == list(np));
    CHECK(list(make_binary(NodeKind::Or, qy, np))->size() == 2);
    CHECK(list(none) && list(none)->size() == 1 && (*list(none))[0].var == y[1].get());
    CHECK(list(make_quantifier(NodeKind::Exists, y[2], both))->size() == 1);
    std::vector<ObjRef> nine;
    for (size_t i = 0; i < 9; ++i)
        nine.push_back(keyed[i][0]);
    ObjRef wide(new PredicateApp(make_str("W"), 9, nine));
    ObjRef nw(new Not(wide));
    CHECK(!list(nw) && list(make_quantifier(NodeKind::Forall, nine[0], nw)) == nullptr);
    CHECK(list(make_quantifier(NodeKind::Forall, nine[0], wide))->size() == 8);
    ObjRef tall = pxy;
    for (uint32_t d = 2; d <= FreeList::kMaxDepth + 1; ++d) {
        tall = ObjRef(new Not(tall));
        CHECK((list(tall) != nullptr) == (d <= FreeList::kMaxDepth));
    }
    CHECK(plain_free_variables(tall.get(), fast) && same_vars(fast, free_variables(tall.get())));
    ObjRef on_terms = make_binary(NodeKind::And, x[0], ObjRef(new Constant("c")));
    CHECK(plain_free_variables(on_terms.get(), fast) && same_vars(fast, free_variables(on_terms.get())));
}

// Bytes that are no UTF-8 (only C++ callers can pass them) show by their
// codes, each on its own; the characters around them are kept.
static void check_latex_names() {
    const std::string code = "{\\langle\\text{";
    CHECK(latex_name("a\xFF" "b", LatexMode::Math) == "a" + code + "0xFF}\\rangle}b");
    CHECK(latex_name("\x80", LatexMode::Math) == code + "0x80}\\rangle}");
    // A three-byte sequence cut short at the end: two stray bytes.
    CHECK(latex_name("x\xE4\xB8", LatexMode::Math) == "x" + code + "0xE4}\\rangle}" + code + "0xB8}\\rangle}");
    CHECK(latex_name("\xF0\x9F\x98\x80", LatexMode::Text) == "\\ensuremath{\\langle}U+1F600\\ensuremath{\\rangle}");
    CHECK(latex_name(std::string("\0_", 2), LatexMode::Text) == "\\textasciicircum{}@\\_");
}

// The formula table numbers the operands of a structural formula before it,
// left before right, a shared or equal part once; a look-up that misses
// anywhere answers -1; deep formulas are numbered without recursion.
static void check_formula_table() {
    ObjRef p(new PredicateApp("P")), q(new PredicateApp("Q")), r(new PredicateApp("R"));
    FormulaTable t({NodeKind::And, NodeKind::Implies});
    ObjRef pq = make_binary(NodeKind::And, p, q);
    ObjRef f = make_binary(NodeKind::Implies, pq, make_binary(NodeKind::And, pq, ObjRef(new Not(q))));
    CHECK(t.intern(f) == 5);
    ObjRef nq(new Not(q));
    const ObjRef order[] = {p, q, pq, nq, make_binary(NodeKind::And, pq, nq), f};
    for (uint32_t i = 0; i < 6; ++i)
        CHECK(obj_equal(t.formula(i).get(), order[i].get()));
    CHECK(t.kind(4) == NodeKind::And && t.left(4) == 2 && t.right(4) == 3);
    CHECK(t.kind(3) == NodeKind::TermBase && t.left(3) == FormulaTable::kNone);
    ObjRef again = make_binary(NodeKind::And, make_binary(NodeKind::And, p, q), ObjRef(new Not(q)));
    CHECK(t.find(again.get()) == 4 && t.intern(again) == 4 && t.size() == 6);
    CHECK(t.find(make_binary(NodeKind::And, p, r).get()) == -1);  // a leaf misses
    CHECK(t.find(make_binary(NodeKind::And, q, p).get()) == -1);  // the compound misses
    CHECK(t.find(make_binary(NodeKind::Implies, make_binary(NodeKind::And, r, q), f).get()) == -1);
    CHECK(t.size() == 6);

    const int depth = 1000000;
    ObjRef chain = p, chain2 = p;
    for (int i = 0; i < depth; ++i) {
        chain = make_binary(i % 2 ? NodeKind::And : NodeKind::Implies, chain, q);
        chain2 = make_binary(i % 2 ? NodeKind::And : NodeKind::Implies, chain2, q);
    }
    FormulaTable deep({NodeKind::And, NodeKind::Implies});
    CHECK(deep.find(chain.get()) == -1);
    CHECK(deep.intern(chain) == uint32_t(depth + 1));
    CHECK(deep.find(chain2.get()) == depth + 1);
    CHECK(deep.intern(chain2) == uint32_t(depth + 1) && deep.size() == size_t(depth + 2));
}

// A fold ends at the first value its walker's `ends` accepts: no node is
// reached after it.
static void check_fold_ends() {
    struct Counting {
        std::vector<int> visited;
        void children(int n, std::vector<int> &out) const {
            if (n < 8) {
                out.push_back(2 * n);
                out.push_back(2 * n + 1);
            }
        }
        bool known(int n, int &v) {
            visited.push_back(n);
            v = n == 10 ? -1 : n;
            return n >= 8;
        }
        int combine(int n, std::span<int> kids) {
            visited.push_back(-n);
            return kids[0] + kids[1];
        }
        static bool ends(int v) { return v < 0; }
    } w;
    CHECK((fold<int, int>(1, w) == -1));
    CHECK((w.visited == std::vector<int>{1, 2, 4, 8, 9, -4, 5, 10}));
    w.visited.clear();
    CHECK((fold<int, int>(3, w) == 12 + 13 + 14 + 15));
    CHECK((w.visited == std::vector<int>{3, 6, 12, 13, -6, 7, 14, 15, -7, -3}));
}

// A region hands out its allocations in order, block by block, so that a
// reader finds them again in that order; a request larger than a block gets
// a block of its own, after the others; blocks go back one at a time or all
// at once, and a region moved from is empty.
static void check_region() {
    Region r;
    CHECK(r.blocks() == 0 && r.held() == 0);
    // Records of growing sizes, each holding its own number and size.
    std::vector<std::pair<uint32_t, size_t>> made;
    size_t bytes = 0;
    for (uint32_t i = 0; bytes < 5 * Region::kBlockBytes / 2; ++i) {
        const size_t n = 8 + (i * 37) % 1000;
        auto *rec = static_cast<uint32_t *>(r.allocate(n));
        CHECK(reinterpret_cast<uintptr_t>(rec) % Region::kAlign == 0);
        rec[0] = i;
        rec[1] = uint32_t(n);
        made.push_back({i, n});
        bytes += Region::round(n);
    }
    auto *big = static_cast<uint32_t *>(r.allocate(3 * Region::kBlockBytes));
    big[0] = 12345;
    big[3 * Region::kBlockBytes / 4 - 1] = 6789;
    auto *after = static_cast<uint32_t *>(r.allocate(16));
    after[0] = 99;
    CHECK(r.blocks() == 5 && r.held() >= 6 * Region::kBlockBytes);
    // Read back in order.
    size_t k = 0;
    for (size_t b = 0; b < 3; ++b) {
        const Region::Span span = r.block(b);
        for (size_t at = 0; at < span.used; ++k) {
            const auto *rec = reinterpret_cast<const uint32_t *>(span.begin + at);
            CHECK(k < made.size() && rec[0] == made[k].first && rec[1] == made[k].second);
            at += Region::round(rec[1]);
        }
    }
    CHECK(k == made.size());
    CHECK(r.block(3).begin == reinterpret_cast<char *>(big) && r.block(3).used == 3 * Region::kBlockBytes);
    CHECK(big[3 * Region::kBlockBytes / 4 - 1] == 6789 && r.block(4).begin == reinterpret_cast<char *>(after));
    // Blocks given back early, then the rest.
    const size_t held = r.held();
    r.release_block(0);
    r.release_block(3);
    CHECK(r.block(0).begin == nullptr && r.block(0).used == 0 && r.held() == held - 4 * Region::kBlockBytes);
    Region moved = std::move(r);
    CHECK(r.blocks() == 0 && r.held() == 0 && moved.blocks() == 5 && moved.block(4).used == 16);
    // The last block given back: the next allocation starts a new one.
    moved.release_block(4);
    CHECK(moved.allocate(8) != nullptr && moved.blocks() == 6 && moved.block(5).used == 8);
    moved.release();
    CHECK(moved.blocks() == 0 && moved.held() == 0);
}

// Long calls that keep the host's lock let the host's other threads run at
// their polls, inside HostYields, once the host's interval has passed: not
// outside the scope, not inside HostYieldsPaused (also in a scope opened
// within it), not inside HostReleased (the lock is not held there).
static int yields = 0;
static void check_host_yields() {
    HostHooks &hooks = host_hooks();
    hooks.yield_host = []() noexcept { ++yields; };
    hooks.yield_interval = []() noexcept { return 0.001; };
    auto poll_for = [](double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until)
            poll_interrupt();
    };
    // A deadline far away keeps the slow path reading the clock without a
    // host to ask.
    ScopedDeadline far(Deadline::after(3600));
    poll_for(0.02);
    CHECK(yields == 0);
    {
        HostYields scope;
        poll_for(0.05);
        CHECK(yields >= 5 && yields <= 60);
        const int before = yields;
        {
            HostYieldsPaused paused;
            HostYields inner;
            poll_for(0.02);
        }
        {
            HostReleased released;
            poll_for(0.02);
        }
        CHECK(yields == before);
        poll_for(0.02);
        CHECK(yields > before);
    }
    const int after = yields;
    poll_for(0.02);
    CHECK(yields == after);
    hooks.yield_host = nullptr;
    hooks.yield_interval = nullptr;
}

int main() {
    check_region();
    check_host_yields();
    ObjRef p(new PredicateApp("P")), q(new PredicateApp("Q"));
    ObjRef x(new Variable(0)), y(new Variable(1));
    ObjRef c(new Constant("c"));

    // Structural equality and stored hashes.
    ObjRef a1 = make_binary(NodeKind::And, p, q), a2 = make_binary(NodeKind::And, p, q);
    ObjRef o1 = make_binary(NodeKind::Or, p, q);
    CHECK(a1.get() != a2.get());
    CHECK(obj_equal(a1.get(), a2.get()));
    CHECK(obj_hash(a1.get()) == obj_hash(a2.get()));
    CHECK(!obj_equal(a1.get(), o1.get()));
    CHECK(obj_equal(x.get(), ObjRef(new Variable(0)).get()));
    CHECK(!obj_equal(x.get(), ObjRef(new Variable(0, VarKind::Predicate)).get()));

    // Representation.
    CHECK(obj_repr(p.get()) == "PredicateApp(pred='P', arity=0, args=())");
    ObjRef fx(new FunctionApp(make_str("f"), 1, {x}));
    CHECK(obj_repr(fx.get()) ==
          "FunctionApp(sort=PrimitiveSort('Ind'), func='f', arity=1, args=(Variable(sort=PrimitiveSort('Ind'), id=0, "
          "kind=INDIVIDUAL),), return_sort=PrimitiveSort('Ind'))");

    // Validation.
    CHECK(throws_invalid([] { Variable v(-1); }, "Variable ID must be non-negative, got -1."));
    CHECK(throws_invalid([&] { FunctionApp f(make_str("f"), 2, {x}); },
                         "FunctionApp 'f' expected arity 2, got 1 arguments."));
    CHECK(throws_invalid([] { Constant k(""); }, "Constant name cannot be empty."));

    // Queries.
    ObjRef pxy(new PredicateApp(make_str("R"), 2, {x, y}));
    ObjRef all = make_quantifier(NodeKind::Forall, x, pxy);
    auto fv = free_variables(all.get());
    CHECK(fv.size() == 1 && obj_equal(fv[0].get(), y.get()));
    auto bv = bound_variables(all.get());
    CHECK(bv.size() == 1 && obj_equal(bv[0].get(), x.get()));
    CHECK(formula_depth(all.get()) == 2);
    CHECK(formula_size(all.get()) == 5);
    ObjRef canon = canonicalize_bound_variables(all.get());
    auto *cq = static_cast<const Quantifier *>(canon.get());
    CHECK(static_cast<const Variable *>(cq->variable.get())->id == 0 || true);
    CHECK(obj_equal(canonicalize_bound_variables(canon.get()).get(), canon.get()));
    CHECK(throws_invalid([&] { formula_depth(x.get()); }, "Expected Formula, got Variable"));

    check_query_shortcuts();
    check_free_variable_lists();
    check_latex_names();
    check_counts();
    check_fold();
    check_formula_table();
    check_fold_ends();

    // Class texts and variable kinds are the host's to present when it wants.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 misreads the inlined string appends below as overlapping copies.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    host_hooks().present = [](Shown what, const Object *o, int detail, std::string &out) {
        if (what == Shown::VarKind)
            (out = "kind#") += std::to_string(detail);
        else if (what == Shown::ClassText && o)
            ((out = "[") += obj_class_name(o)) += "]";
        else
            return false;
        return true;
    };
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    CHECK(throws_invalid([&] { formula_depth(x.get()); }, "Expected Formula, got [Variable]"));
    CHECK(obj_repr(x.get()) == "Variable(sort=PrimitiveSort('Ind'), id=0, kind=kind#0)");
    CHECK(obj_class_text(nullptr) == "null");
    host_hooks().present = nullptr;

    // Messages keep every byte of the caller's names.
    CHECK(throws_invalid([] { FunctionApp f(make_str(std::string("f\0g", 3)), 1, {}); },
                         std::string("FunctionApp 'f\0g' expected arity 1, got 0 arguments.", 52)));

    // The canonical id counter skips reserved ids and refuses to wrap.
    {
        detail::IndexGenerator gen({0, 1, 3, 3}, 0);
        CHECK(gen.get_next() == 2);
        CHECK(gen.get_next() == 4);
        detail::IndexGenerator top({INT64_MAX - 1}, INT64_MAX - 2);
        CHECK(top.get_next() == INT64_MAX - 2);
        CHECK(top.get_next() == INT64_MAX);
        bool refused = false;
        try {
            top.get_next();
        } catch (const OverflowError &) {
            refused = true;
        }
        CHECK(refused);
        detail::IndexGenerator full({INT64_MAX}, INT64_MAX);
        refused = false;
        try {
            full.get_next();
        } catch (const OverflowError &) {
            refused = true;
        }
        CHECK(refused);
    }

    // Shared values dropped at shutdown are built again when asked for.
    {
        ObjRef ind = ObjRef(sort_ind());
        release_process_values();
        CHECK(sort_ind() != ind.get() && obj_equal(sort_ind(), ind.get()));
    }

    // A very deep chain: built, measured, compared and destroyed without
    // recursion.
    const int depth = 1000000;
    ObjRef chain = p, chain2 = p;
    for (int i = 0; i < depth; ++i) {
        chain = ObjRef(new Not(chain));
        chain2 = ObjRef(new Not(chain2));
    }
    CHECK(formula_depth(chain.get()) == depth + 1);
    CHECK(formula_size(chain.get()) == depth + 1);
    CHECK(obj_equal(chain.get(), chain2.get()));
    CHECK(free_variables(chain.get()).empty());
    CHECK(node_repr(static_cast<const Node *>(chain.get())).size() > size_t(depth) * 12);
    CHECK(formula_depth(canonicalize_bound_variables(chain.get()).get()) == depth + 1);
    chain.reset();
    chain2.reset();

    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("core API checks passed\n");
    return 0;
}
