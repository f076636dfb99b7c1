// C++-only checks of the prefix core: symbols and prefixes made without a
// host, substitutions, the order of the unifiers, the admissibility test and
// the tree ordering numbered once, the same answers over numbered symbols
// (as the prefixed search has them), and deep input.
#include "constructive/prefix.h"
#include "constructive/prefixed.h"
#include "check.h"

#include <cstdio>
#include <random>
#include <string>

using namespace orv;

// Builds a constant prefix symbol; a constant and a variable with the same name are told apart by
// symbol_equal, though they hash alike.
static ObjRef cst(const std::string &n) { return make_prefix_symbol(SymbolKind::Constant, n); }
static ObjRef var(const std::string &n) { return make_prefix_symbol(SymbolKind::Variable, n); }
// Wraps a word in a shared const pointer, the form PrefixSubst::add and bind take.
static WordRef word(Word w) { return std::make_shared<const Word>(std::move(w)); }
// Appends the decimal index to the stem, e.g. numbered("V", 3) gives "V3".
static std::string numbered(const char *stem, size_t i) {
    std::string s(stem);
    s += std::to_string(i);
    return s;
}

// Renders a substitution as space-separated var=word pairs in its own binding order, e.g.
// "V1=c1.V2"; an empty word prints as eps. The checks compare these strings, so the binding order
// matters.
static std::string text(const PrefixSubst &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i)
            out += ' ';
        out += as_symbol(s.var_at(i).get())->text();
        out += '=';
        out += Prefix(*s.word_at(i)).to_string();
    }
    return out;
}

// Copies the start into a shared pointer so the caller's substitution is left alone; no start
// means unifying from nothing. Returns each unifier's text in the order unify_prefixes yields
// them.
static std::vector<std::string> unifiers(Word a, Word b, const PrefixSubst *start = nullptr) {
    auto s = start ? std::make_shared<const PrefixSubst>(*start) : nullptr;
    UnifyResult r = unify_prefixes(Prefix(std::move(a)), Prefix(std::move(b)), s);
    std::vector<std::string> out;
    for (auto &u : r.substs)
        out.push_back(text(*u));
    return out;
}

static void test_symbols_and_prefixes() {
    ObjRef c1 = cst("c1"), c1b = cst("c1"), v1 = var("c1");
    CHECK(symbol_equal(c1.get(), c1b.get()) && !symbol_equal(c1.get(), v1.get()));
    // The hash ignores the kind: c1 the constant and c1 the variable hash equal, and only
    // symbol_equal separates them.
    CHECK(obj_hash(c1.get()) == obj_hash(v1.get()));
    CHECK(obj_repr(c1.get()) == "PrefixConstant(name='c1')");
    CHECK(is_prefix_constant(c1.get()) && is_prefix_variable(v1.get()) && !is_prefix_variable(c1.get()));
    Ref<Prefix> p = make_prefix({cst("c0")});
    // append returns a new prefix; p still reads "c0" in the next check.
    Ref<Prefix> q = p->append(var("V1"));
    CHECK(p->to_string() == "c0" && q->to_string() == "c0.V1" && make_prefix({})->to_string() == "eps");
    // Prefix equality compares the kind of each symbol as well as its name.
    CHECK(prefix_equal(*q, Prefix({cst("c0"), var("V1")})) && !prefix_equal(*q, Prefix({cst("c0"), cst("V1")})));
    CHECK(q->hash() == Prefix({cst("c0"), var("V1")}).hash());
}

static void test_substitutions() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), c2 = cst("c2"), v1 = var("V1"), v2 = var("V2");
    PrefixSubst s;
    s.add(v1, word({c1, v2}));
    // bind returns a new substitution and leaves s as it was, and it substitutes into earlier
    // words: V1 = c1.V2 becomes c1.c2.c0.
    PrefixSubst t = s.bind(v2, word({c2, c0}));
    CHECK(text(t) == "V1=c1.c2.c0 V2=c2.c0" && text(s) == "V1=c1.V2");
    PrefixSubst r = t.bind(v1, word({c2}));
    CHECK(text(r) == "V1=c2 V2=c2.c0");  // a rebinding keeps its place
    // Each variable is replaced by its word: c0, then V1 -> c2, then V2 -> c2.c0, giving
    // c0.c2.c2.c0.
    CHECK(Prefix(r.apply({c0, v1, v2})).to_string() == "c0.c2.c2.c0");
    // Lookup goes by kind as well as name, so a constant named V1 finds nothing.
    CHECK(r.get(cst("V1").get()) == nullptr && r.get(var("V1").get()) != nullptr);
}

static void test_unify_order() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), v1 = var("V1"), v2 = var("V2");
    // After c0 matches, c1 is split between V1 and V2; the unifier with V1 empty comes first.
    CHECK((unifiers({c0, v1, v2}, {c0, c1}) == std::vector<std::string>{"V1=eps V2=c1", "V1=c1 V2=eps"}));
    CHECK((unifiers({v1}, {v2}) == std::vector<std::string>{"V1=eps V2=eps", "V1=V2"}));
    CHECK((unifiers({c0, c1, v1}, {c0, v1, v2}) ==
           std::vector<std::string>{"V1=eps V2=c1", "V1=eps V2=c1.V1", "V1=c1 V2=c1"}));
    // The checks expect no unifier for V1 against c1.V1.
    CHECK(unifiers({v1}, {c1, v1}).empty());
    PrefixSubst start;
    start.add(v1, word({c1}));
    auto s = std::make_shared<const PrefixSubst>(start);
    // The start already binds V1 to c1, so c0.V1 meets c0.c1 with nothing new: the single result
    // is the start pointer itself, marked by is_start.
    UnifyResult r = unify_prefixes(Prefix({c0, v1}), Prefix({c0, c1}), s);
    CHECK(r.substs.size() == 1 && r.is_start[0] && r.substs[0] == s);
}

static void test_admissibility() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), c2 = cst("c2"), v1 = var("V1"), v2 = var("V2");
    TreeOrder t;
    // c0 is above c1, c1 above V1 and c2, c2 above V2; V1 and V2 have nothing below.
    t.entries = {{c0, {c1}}, {c1, {v1, c2}}, {c2, {v2}}, {v1, {}}, {v2, {}}};
    // The graph is built once from t and reused for every substitution checked below.
    OrderGraph g(t);
    // Runs both tests on the same substitution, checks that they agree and returns the shared
    // answer.
    auto both = [&](std::vector<std::pair<ObjRef, Word>> entries) {
        PrefixSubst s;
        for (auto &[v, w] : entries)
            s.add(v, word(w));
        bool a = is_admissible(t, s), b = g.admits(s);
        CHECK(a == b);
        return a;
    };
    CHECK(both({}));
    CHECK(both({{v1, {v1}}}));
    // Two variables bound to each other are refused.
    CHECK(!both({{v1, {v2}}, {v2, {v1}}}));
    CHECK(both({{v1, {c0, c1}}}));
    CHECK(!both({{c1, {v2}}}));
    // A constant that is absent from the tree is admitted.
    CHECK(both({{v1, {cst("new")}}}));
    CHECK(both({{v2, {v1}}, {v1, {c2}}}));
    CHECK(!both({{c0, {v2}}}) && both({{v2, {c0}}}));  // the graph is reused
    TreeOrder loop;
    // c0 lies below itself, so even the empty substitution is refused.
    loop.entries = {{c0, {c0}}};
    CHECK(!is_admissible(loop, PrefixSubst()) && !OrderGraph(loop).admits(PrefixSubst()));
}

// The unifier and the admissibility test over numbered symbols answer as
// over symbol objects: random words over c0..c2 and V1..V4, unified from the
// empty substitution and again from each unifier found (a start that meets
// the search's contract), every unifier tested against a random tree.
static void test_numbered_symbols_agree() {
    // Indexes 0..2 are c0..c2 and 3..6 are V1..V4; is_var runs parallel to objs, so index x in a
    // numbered word stands for objs[x].
    std::vector<ObjRef> objs;
    prefixed::Symbols syms;
    for (int i = 0; i < 3; ++i) {
        objs.push_back(cst(numbered("c", size_t(i))));
        syms.is_var.push_back(0);
    }
    for (int i = 1; i <= 4; ++i) {
        objs.push_back(var(numbered("V", size_t(i))));
        syms.is_var.push_back(1);
    }
    const prefixed::NumberedRep rep{&syms};
    // Maps a numbered substitution back to symbol objects so it can be rendered and compared with
    // text.
    auto text_of = [&](const prefixed::Subst &s) {
        PrefixSubst o;
        for (const auto &b : s.bindings) {
            Word w;
            for (uint32_t x : b.word)
                w.push_back(objs[x]);
            o.add(objs[b.var], word(w));
        }
        return text(o);
    };
    std::mt19937 rng(12345);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    size_t compared = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every word begins with c0 (index 0), followed by up to three random symbols, since
        // pick(4) returns 0..3.
        prefixed::Word a{0}, b{0};
        for (size_t n = pick(4); n > 0; --n)
            a.push_back(uint32_t(pick(objs.size())));
        for (size_t n = pick(4); n > 0; --n)
            b.push_back(uint32_t(pick(objs.size())));
        auto objects = [&](const prefixed::Word &w) {
            Word o;
            for (uint32_t x : w)
                o.push_back(objs[x]);
            return o;
        };
        // A random acyclic tree: edges from earlier to later symbols of a shuffled order.
        std::vector<uint32_t> order(objs.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        TreeOrder tree;
        prefixed::Ordering numbered_order;
        for (size_t i = 0; i < order.size(); ++i) {
            std::vector<ObjRef> below;
            std::vector<uint32_t> below_n;
            for (size_t j = i + 1; j < order.size(); ++j)
                if (pick(4) == 0) {
                    below.push_back(objs[order[j]]);
                    below_n.push_back(order[j]);
                }
            tree.entries.push_back({objs[order[i]], below});
            // The numbered ordering receives the same successors as the object tree; finish is
            // called once all are set, before any admits.
            numbered_order.set_successors(order[i], below_n);
        }
        numbered_order.finish();
        OrderGraph graph(tree);
        // The first round starts from the empty substitution, and the second from each unifier the
        // first round found.
        std::vector<prefixed::Subst> starts{prefixed::Subst{}};
        for (size_t round2 = 0; round2 < 2; ++round2) {
            std::vector<prefixed::Subst> found;
            for (const prefixed::Subst &start : starts) {
                PrefixSubst start_o;
                for (const auto &bd : start.bindings)
                    start_o.add(objs[bd.var], word(objects(bd.word)));
                UnifyResult expected = unify_prefixes(Prefix(objects(a)), Prefix(objects(b)),
                                                      std::make_shared<const PrefixSubst>(start_o));
                // The unifiers come one at a time from next; k pairs each with the expected
                // unifier at the same position, and the final check requires equal counts.
                auto u = prefixed::Unifier::from_raw(rep, a, b, start);
                prefixed::Subst s;
                size_t k = 0;
                while (u.next(s)) {
                    CHECK(k < expected.substs.size() && text_of(s) == text(*expected.substs[k]));
                    // The identity mapping is passed because here a numbered symbol is its own
                    // index.
                    const bool admitted = numbered_order.admits(rep, s, [](uint32_t x) { return x; });
                    CHECK(k < expected.substs.size() && admitted == graph.admits(*expected.substs[k]));
                    rejected += !admitted;
                    ++k;
                    ++compared;
                    found.push_back(std::move(s));
                }
                CHECK(k == expected.substs.size());
            }
            starts = std::move(found);
            // The second round unifies the words swapped.
            std::swap(a, b);
        }
    }
    // Lower bounds make sure many unifiers, and some refusals, were actually compared.
    CHECK(compared > 2000 && rejected > 200);
}

static void test_deep() {
    // A chain of 200,000 constants, each above the next, checked without deep recursion.
    const size_t n = 200000;
    Word chain;
    TreeOrder t;
    for (size_t i = 0; i < n; ++i)
        chain.push_back(cst(numbered("c", i)));
    for (size_t i = 0; i + 1 < n; ++i)
        t.entries.push_back({chain[i], {chain[i + 1]}});
    PrefixSubst top, bottom;
    top.add(var("V"), word({chain[0]}));
    // top binds V to the chain's first constant and is admitted; bottom binds c0 to the last
    // constant, which lies below it, and is refused.
    bottom.add(chain[0], word({chain[n - 1]}));
    OrderGraph g(t);
    CHECK(is_admissible(t, top) && g.admits(top) && !is_admissible(t, bottom) && !g.admits(bottom));
    // The two words share the whole chain and differ only at the end, leaving the single unifier
    // V=z.
    Word a = chain, b = chain;
    a.push_back(var("V"));
    b.push_back(cst("z"));
    auto r = unify_prefixes(Prefix(a), Prefix(b));
    CHECK(r.substs.size() == 1 && text(*r.substs[0]) == "V=z");
    bool raised = false;
    try {
        Word vs, cs;
        // Sixteen variables against sixteen constants: the check expects unify_prefixes to raise
        // MemoryError.
        for (int i = 0; i < 16; ++i) {
            vs.push_back(var(numbered("X", size_t(i))));
            cs.push_back(cst(numbered("k", size_t(i))));
        }
        unify_prefixes(Prefix(vs), Prefix(cs));
    } catch (const MemoryError &) {
        raised = true;
    }
    CHECK(raised);
}

int main() {
    test_symbols_and_prefixes();
    test_substitutions();
    test_unify_order();
    test_admissibility();
    test_numbered_symbols_agree();
    test_deep();
    // failures is counted by CHECK; any failure gives exit status 1.
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("prefix checks passed\n");
    return 0;
}
