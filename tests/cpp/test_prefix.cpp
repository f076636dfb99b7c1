// C++-only checks of the prefix core: symbols and prefixes made without a
// host, substitutions, the order of the unifiers, the admissibility test and
// the tree ordering numbered once, and deep input.
#include "constructive/prefix.h"
#include "check.h"

#include <cstdio>
#include <string>

using namespace orv;

static ObjRef cst(const std::string &n) { return make_prefix_symbol(SymbolKind::Constant, n); }
static ObjRef var(const std::string &n) { return make_prefix_symbol(SymbolKind::Variable, n); }
static WordRef word(Word w) { return std::make_shared<const Word>(std::move(w)); }
static std::string numbered(const char *stem, size_t i) {
    std::string s(stem);
    s += std::to_string(i);
    return s;
}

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
    CHECK(obj_hash(c1.get()) == obj_hash(v1.get()));
    CHECK(obj_repr(c1.get()) == "PrefixConstant(name='c1')");
    CHECK(is_prefix_constant(c1.get()) && is_prefix_variable(v1.get()) && !is_prefix_variable(c1.get()));
    Ref<Prefix> p = make_prefix({cst("c0")});
    Ref<Prefix> q = p->append(var("V1"));
    CHECK(p->to_string() == "c0" && q->to_string() == "c0.V1" && make_prefix({})->to_string() == "eps");
    CHECK(prefix_equal(*q, Prefix({cst("c0"), var("V1")})) && !prefix_equal(*q, Prefix({cst("c0"), cst("V1")})));
    CHECK(q->hash() == Prefix({cst("c0"), var("V1")}).hash());
}

static void test_substitutions() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), c2 = cst("c2"), v1 = var("V1"), v2 = var("V2");
    PrefixSubst s;
    s.add(v1, word({c1, v2}));
    PrefixSubst t = s.bind(v2, word({c2, c0}));
    CHECK(text(t) == "V1=c1.c2.c0 V2=c2.c0" && text(s) == "V1=c1.V2");
    PrefixSubst r = t.bind(v1, word({c2}));
    CHECK(text(r) == "V1=c2 V2=c2.c0");  // a rebinding keeps its place
    CHECK(Prefix(r.apply({c0, v1, v2})).to_string() == "c0.c2.c2.c0");
    CHECK(r.get(cst("V1").get()) == nullptr && r.get(var("V1").get()) != nullptr);
}

static void test_unify_order() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), v1 = var("V1"), v2 = var("V2");
    CHECK((unifiers({c0, v1, v2}, {c0, c1}) == std::vector<std::string>{"V1=eps V2=c1", "V1=c1 V2=eps"}));
    CHECK((unifiers({v1}, {v2}) == std::vector<std::string>{"V1=eps V2=eps", "V1=V2"}));
    CHECK((unifiers({c0, c1, v1}, {c0, v1, v2}) ==
           std::vector<std::string>{"V1=eps V2=c1", "V1=eps V2=c1.V1", "V1=c1 V2=c1"}));
    CHECK(unifiers({v1}, {c1, v1}).empty());
    PrefixSubst start;
    start.add(v1, word({c1}));
    auto s = std::make_shared<const PrefixSubst>(start);
    UnifyResult r = unify_prefixes(Prefix({c0, v1}), Prefix({c0, c1}), s);
    CHECK(r.substs.size() == 1 && r.is_start[0] && r.substs[0] == s);
}

static void test_admissibility() {
    ObjRef c0 = cst("c0"), c1 = cst("c1"), c2 = cst("c2"), v1 = var("V1"), v2 = var("V2");
    TreeOrder t;
    t.entries = {{c0, {c1}}, {c1, {v1, c2}}, {c2, {v2}}, {v1, {}}, {v2, {}}};
    OrderGraph g(t);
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
    CHECK(!both({{v1, {v2}}, {v2, {v1}}}));
    CHECK(both({{v1, {c0, c1}}}));
    CHECK(!both({{c1, {v2}}}));
    CHECK(both({{v1, {cst("new")}}}));
    CHECK(both({{v2, {v1}}, {v1, {c2}}}));
    CHECK(!both({{c0, {v2}}}) && both({{v2, {c0}}}));  // the graph is reused
    TreeOrder loop;
    loop.entries = {{c0, {c0}}};
    CHECK(!is_admissible(loop, PrefixSubst()) && !OrderGraph(loop).admits(PrefixSubst()));
}

static void test_deep() {
    const size_t n = 200000;
    Word chain;
    TreeOrder t;
    for (size_t i = 0; i < n; ++i)
        chain.push_back(cst(numbered("c", i)));
    for (size_t i = 0; i + 1 < n; ++i)
        t.entries.push_back({chain[i], {chain[i + 1]}});
    PrefixSubst top, bottom;
    top.add(var("V"), word({chain[0]}));
    bottom.add(chain[0], word({chain[n - 1]}));
    OrderGraph g(t);
    CHECK(is_admissible(t, top) && g.admits(top) && !is_admissible(t, bottom) && !g.admits(bottom));
    Word a = chain, b = chain;
    a.push_back(var("V"));
    b.push_back(cst("z"));
    auto r = unify_prefixes(Prefix(a), Prefix(b));
    CHECK(r.substs.size() == 1 && text(*r.substs[0]) == "V=z");
    bool raised = false;
    try {
        Word vs, cs;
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
    test_deep();
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("prefix checks passed\n");
    return 0;
}
