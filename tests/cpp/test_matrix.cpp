// C++-only checks of the path matrix (order of the paths, counts, the memory
// check, deep and shared shapes), of the size count of formula trees and of
// the core's own formula tree.
#include "constructive/matrix.h"
#include "constructive/matrix_tree.h"
#include "core/ast.h"
#include "check.h"

#include <string>
#include <vector>

using namespace orv;
using Id = PathMatrix::Id;

static std::vector<std::vector<uint32_t>> paths(PathMatrix &m, Id root) {
    std::vector<std::vector<uint32_t>> out;
    m.for_each_path(root, [&](const uint32_t *l, size_t n) { out.emplace_back(l, l + n); });
    return out;
}

static ObjRef atom(const char *p) { return ObjRef(new PredicateApp(make_str(p), 0, {})); }
static ObjRef bin(NodeKind k, ObjRef l, ObjRef r) {
    switch (k) {
    case NodeKind::And: return ObjRef(new And(std::move(l), std::move(r)));
    case NodeKind::Or: return ObjRef(new Or(std::move(l), std::move(r)));
    default: return ObjRef(new Implies(std::move(l), std::move(r)));
    }
}

static void order_and_counts() {
    PathMatrix m;
    Id a = m.leaf(0), b = m.leaf(1), c = m.leaf(2), d = m.leaf(3);
    Id s1[] = {a, b}, s2[] = {c, d};
    Id x = m.split(s1, 2), y = m.split(s2, 2);
    Id both[] = {x, y};
    Id root = m.combine(both, 2);
    // the first child's paths vary slowest
    CHECK((paths(m, root) == std::vector<std::vector<uint32_t>>{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
    PathSize s = m.size(root);
    CHECK(s.paths == 4 && s.cells == 8 && s.paths.exact());
    // PHI: pairs split, pairs combine; an unpaired last child is left out
    Id four[] = {a, b, c, d, a};
    CHECK((paths(m, m.pairs(four, 5)) == std::vector<std::vector<uint32_t>>{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
    // childless inner nodes have one empty path, which adds nothing to a product
    CHECK((paths(m, m.split(nullptr, 0)) == std::vector<std::vector<uint32_t>>{{}}));
    Id with_empty[] = {PathMatrix::kEmpty, a, PathMatrix::kEmpty};
    CHECK((paths(m, m.combine(with_empty, 3)) == std::vector<std::vector<uint32_t>>{{0}}));
    Id alt[] = {PathMatrix::kEmpty, a};
    CHECK((paths(m, m.split(alt, 2)) == std::vector<std::vector<uint32_t>>{{}, {0}}));
}

static void blow_up_and_sharing() {
    // 2**70 paths through a shared split: counted without unfolding, refused
    PathMatrix m;
    Id a = m.leaf(0), b = m.leaf(1);
    Id ab[] = {a, b};
    const Id x = m.split(ab, 2);
    Id cur = x, squared = x;
    for (int i = 0; i < 69; ++i) {
        Id two[] = {cur, x}, self[] = {squared, squared};
        cur = m.combine(two, 2);
        squared = m.combine(self, 2);
    }
    CHECK(!m.size(squared).paths.exact() && m.size(squared).paths.log2() > 1024);
    PathSize s = m.size(cur);
    CHECK(!s.paths.exact() && s.paths.log2() > 69 && s.paths.log2() < 71);
    bool refused = false;
    try {
        m.check_fits(cur, 64, 8, "paths");
    } catch (const MemoryError &e) {
        refused = std::string(e.what()).find("about 1.18e+21 vertical paths") != std::string::npos;
    }
    CHECK(refused);
}

static void deep_chains() {
    // 200,000 nested splits and combines: no recursion anywhere
    const int n = 200000;
    PathMatrix m;
    Id cur = m.leaf(0);
    for (int i = 1; i <= n; ++i) {
        Id pair[] = {m.leaf(uint32_t(i)), cur};
        cur = (i % 2) ? m.split(pair, 2) : m.combine(pair, 2);
    }
    PathSize s = m.size(cur);
    CHECK(s.paths == uint64_t(n / 2 + 1));
    uint64_t count = 0, cells = 0;
    m.for_each_path(cur, [&](const uint32_t *, size_t k) { ++count, cells += k; });
    CHECK(count == s.paths && cells == s.cells);
}

static void tree_sizes() {
    ObjRef p = atom("P"), q = atom("Q");
    // goal p -> p: PSI and two leaves
    CHECK(formula_tree_size({}, bin(NodeKind::Implies, p, p), 1) == 3);
    // premise a -> b at multiplicity 2: PHI with four leaves; target; root
    CHECK(formula_tree_size({bin(NodeKind::Implies, p, q)}, q, 2) == 7);
    // nested premise-side implications multiply at every level; shared
    // sub-formulas are counted once
    ObjRef f = p;
    uint64_t want = 1;
    for (int i = 0; i < 30; ++i) {
        f = bin(NodeKind::Implies, q, f);
        want = 1 + 3 * (1 + want);
    }
    CHECK(formula_tree_size({f}, p, 3) == want + 2);
    CHECK(!formula_tree_size({f}, p, 1000).exact());
    ObjRef deep = p;
    for (int i = 0; i < 300000; ++i)
        deep = bin(NodeKind::And, q, deep);
    CHECK(formula_tree_size({}, deep, 1) == 600001);
}

// The core's tree of premise a -> b and target b at two copies, as the
// host's tree lays it out.
static void native_tree() {
    ObjRef a = atom("a"), b = atom("b");
    NativeFormulaTree t({bin(NodeKind::Implies, a, b)}, b, 2, make_str("0"), make_str("1"));
    std::vector<std::string> shown;
    for (uint32_t i : t.positions) {
        const auto &p = t.nodes[i];
        std::string s = std::to_string(p.id);
        s += ':';
        s += position_kind_name(p.kind);
        s += ':';
        s += t.prefix_text(p.prefix);
        if (p.symbol != NativeFormulaTree::kNone) {
            s += '[';
            s += t.symbol_name(p.symbol);
            s += ']';
        }
        shown.push_back(s);
    }
    CHECK((shown == std::vector<std::string>{"2:ATOM:c0.V1", "3:ATOM:c0.V1.V2[V2]", "4:ATOM:c0.V3",
                                             "5:ATOM:c0.V3.V4[V4]", "1:PHI:c0", "6:ATOM:c0", "7:BETA:c0"}));
    CHECK(t.nodes[t.root].id == 7 && t.leaves.size() == 5 && t.nodes[t.leaves[0]].parent == 0);
    std::string order;
    t.each_order_entry([&](uint32_t sym, std::span<const uint32_t> below) {
        order += t.symbol_name(sym);
        order += ':';
        for (uint32_t s : below) {
            order += t.symbol_name(s);
            order += ',';
        }
        order += ' ';
    });
    CHECK(order == "c0:V1,V3, V1:V2, V2: V3:V4, V4: ");
    // its paths: one side of every copy, then the target
    PathMatrix m;
    Id root = t.path_matrix(m, [&](uint32_t i) { return uint32_t(t.nodes[i].id); });
    CHECK((paths(m, root) == std::vector<std::vector<uint32_t>>{{2, 4, 6}, {2, 5, 6}, {3, 4, 6}, {3, 5, 6}}));
}

int main() {
    order_and_counts();
    blow_up_and_sharing();
    deep_chains();
    native_tree();
    tree_sizes();
    if (failures)
        std::fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
