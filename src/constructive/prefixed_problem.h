// Reading clause sets and formula trees into the numbered form of the
// prefixed search (constructive/prefixed.h).
//
// `ProblemReader` numbers prefix symbols, atoms and polarities by value and
// each literal once, and keeps every literal's values and text. A clause's
// literals are taken in the order of their texts (the order the clause
// prints them in), ties broken by the kinds of the prefix symbols and then
// by the order in which the literals were first met; so the search does not
// depend on the order in which a set yields its members. The host reads its
// objects into it (the fields of a literal, the positions of a tree) and
// gets the values back when it builds the records of a derivation.
#pragma once

#include "constructive/matrix.h"
#include "constructive/matrix_tree.h"
#include "constructive/prefixed.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/region.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {
namespace prefixed {

class ProblemReader {
public:
    Problem problem;

    // ---- literals, read one at a time

    // The number of the literal whose own value is `object` (by identity)
    // when it was read before, else -1.
    int64_t known(const Object *object) const;
    // Starts a literal: its atom and polarity, numbered by value.
    void start_literal(const ObjRef &atom, const ObjRef &polarity);
    // Whether its polarity is 1 (the host's equality).
    void set_polarity_one(bool one);
    // The next symbol of its prefix (numbered by value; a variable when it is
    // a prefix variable).
    void add_symbol(const ObjRef &symbol);
    // For a literal without a value of its own (a leaf of a formula tree):
    // the number of an equal literal read before, else -1.
    int64_t equal_leaf() const;
    // Numbers the literal started last: its own value (null for a leaf; then
    // equal values share its number), its prefix, polarity and atom, and the
    // text it prints.
    uint32_t finish_literal(ObjRef object, ObjRef prefix, ObjRef polarity, ObjRef atom, std::string text);

    // ---- the leaves of a tree whose symbols are numbered already

    // Takes the tree's symbols as this reader's, numbered as the tree numbers
    // them, before any literal is read: `is_var[s]` tells each one's kind,
    // and `make(s)` makes its object when the values of a literal or a
    // substitution first need it.
    void take_symbols(std::vector<uint8_t> is_var, std::function<ObjRef(Sym)> make);
    // A leaf's literal: the word of its prefix and the prefix's text, its
    // polarity (`polarity_one`: the value of 1) and atom. Its text is made
    // by the core (`obj_str` of the polarity); its values, the prefix's
    // object among them, when `values` first asks for them.
    uint32_t leaf_literal(std::span<const Sym> word, const std::string &prefix_text, const ObjRef &polarity,
                          bool polarity_one, const ObjRef &atom);
    // Room for `literals` more literals whose words have `symbols` symbols
    // in all (at most), so that the arrays do not grow by copies.
    void reserve(size_t literals, size_t symbols);

    // ---- clauses

    void add_clause(std::span<const uint32_t> literals) { problem.clauses.push_back(literals); }
    // Ranks the literals and puts every clause in that order; with `merge`,
    // also without repeated literals (the clauses of paths).
    void order_clauses(bool merge);

    // ---- the tree ordering, for the admissibility test

    // A symbol and the symbols directly below it; `finish_order` once every
    // entry is in.
    void add_order(const ObjRef &key, const std::vector<ObjRef> &below);
    // The same for symbols numbered already (`take_symbols`).
    void add_order(Sym key, std::vector<Sym> below) { ordering_.set_successors(key, std::move(below)); }
    void finish_order() { ordering_.finish(); }
    const Ordering &ordering() const { return ordering_; }

    // ---- back to values

    struct Values {
        ObjRef object, prefix, polarity, atom;
    };
    const Values &values(uint32_t literal) const;
    const ObjRef &symbol(Sym s) const;

private:
    ValueMap<uint32_t> syms_, atoms_, pols_;
    PointerMap<uint32_t> by_object_;  // literal value -> number
    // The leaves (literals without a value of their own) by atom, polarity
    // and word: open addressing over their numbers + 1.
    std::vector<uint32_t> leaves_;
    size_t leaf_count_ = 0;
    Literal current_;
    std::vector<Sym> current_word_;
    bool current_atom_falsum_ = false;
    // The values of each literal; those of a numbered tree's leaf are made
    // when first asked for (`later_`).
    mutable std::vector<Values> values_;
    std::vector<bool> later_;
    // The literals whose prefix objects were made, by word (open addressing
    // over their numbers + 1): literals with equal words share the object.
    mutable std::vector<uint32_t> prefixes_made_;
    mutable size_t prefixes_count_ = 0;
    // The literals' texts, each stored whole in a region (no copy as they
    // grow in number).
    Region text_region_;
    std::vector<std::string_view> texts_;
    std::function<ObjRef(Sym)> make_symbol_;
    mutable std::vector<ObjRef> made_symbols_;
    Ordering ordering_;

    Sym number_symbol(const ObjRef &s);
    std::string_view text(uint32_t literal) const { return texts_[literal]; }
    uint64_t leaf_hash(uint32_t atom, uint32_t polarity, std::span<const Sym> word) const;
    void index_leaf(uint32_t literal);
    ObjRef prefix_of(uint32_t literal) const;
};

// ---- formula trees ----------------------------------------------------------------

// A formula tree as the path enumeration reads it: each node a leaf (with
// its literal's number), a splitting (`ALPHA`), combining (`BETA`, `PSI`)
// or pairing (`PHI`) node with its children, or a node of another type
// (one empty path). The children of all nodes lie in one list.
struct PathNode {
    enum class Kind : uint8_t { Leaf, Split, Combine, Pairs, Other };
    Kind kind = Kind::Other;
    uint32_t lit = 0;
    uint32_t first = 0, count = 0;  // children in `PathNodes::children`
};
struct PathNodes {
    std::vector<PathNode> nodes;
    std::vector<uint32_t> children;
    std::span<const uint32_t> children_of(const PathNode &n) const { return {children.data() + n.first, n.count}; }
};

// Reads the positions below a tree's root into path nodes, each position
// once (by identity): depth first from the root, the last child first; a
// leaf's literal is read (`Source::literal`) when it is reached, so the
// leaves are numbered in that order. Returns the root's node.
//
// `Source` provides `Node`, `Node root()`, `const void *identity(const Node
// &)`, `PathNode::Kind kind(const Node &)`, `std::vector<Node> children(const
// Node &)` (not asked for a leaf or a node of another type) and `uint32_t
// literal(const Node &)`. A source whose nodes are numbers below a bound
// gives `size_t index(const Node &)` and `size_t count()` instead of
// `identity`: they are looked up in an array made at once, which never
// grows by copies.
template <typename Source> uint32_t read_tree(Source &src, PathNodes &out) {
    using Node = typename Source::Node;
    constexpr bool numbered = requires(Source &s, const Node &n) {
        s.index(n);
        s.count();
    };
    constexpr uint32_t kUnseen = UINT32_MAX;
    std::vector<PathNode> &nodes = out.nodes;
    PointerMap<uint32_t> seen;
    std::vector<uint32_t> seen_at;
    if constexpr (numbered)
        seen_at.assign(src.count(), kUnseen);
    std::vector<std::pair<uint32_t, Node>> todo;
    auto node_of = [&](Node pos) {
        const uint32_t k = uint32_t(nodes.size());
        if constexpr (numbered) {
            uint32_t &at = seen_at[src.index(pos)];
            if (at != kUnseen)
                return at;
            at = k;
        } else {
            const void *key = src.identity(pos);
            if (const uint32_t *known = seen.get(key))
                return *known;
            seen.insert(key, k);
        }
        nodes.emplace_back();
        todo.push_back({k, std::move(pos)});
        return k;
    };
    const uint32_t root = node_of(src.root());
    while (!todo.empty()) {
        poll_interrupt();
        auto [k, pos] = std::move(todo.back());
        todo.pop_back();
        PathNode n;
        n.kind = src.kind(pos);
        if (n.kind == PathNode::Kind::Leaf) {
            n.lit = src.literal(pos);
        } else if (n.kind != PathNode::Kind::Other) {
            std::vector<Node> kids = src.children(pos);
            n.first = uint32_t(out.children.size());
            n.count = uint32_t(kids.size());
            // Room first: `node_of` may add to the nodes, not to this list.
            out.children.resize(out.children.size() + kids.size());
            for (size_t i = 0; i < kids.size(); ++i)
                out.children[n.first + i] = node_of(std::move(kids[i]));
        }
        nodes[k] = n;
    }
    return root;
}

// The path matrix of path nodes (a node shared by several parents made
// once); `RecursionError` for a node below itself.
PathMatrix::Id path_matrix(const PathNodes &nodes, uint32_t root, PathMatrix &m);

// Reads the vertical paths below `root` as the reader's clauses, in path
// order, each in the literal order and without repeated literals: counted
// first, and refused with `MemoryError` naming the counts when they would
// take more than `budget` bytes (or the process's budget when that is lower).
void read_path_clauses(ProblemReader &r, PathMatrix &m, PathMatrix::Id root, size_t budget);

// The core's own tree read into `r`: its leaves' literals and the clauses of
// its paths, as the host's tree of the same formulas is read.
void read_native_tree(ProblemReader &r, const NativeFormulaTree &tree, size_t budget);
// Its tree ordering, for the admissibility test.
void read_native_order(ProblemReader &r, const NativeFormulaTree &tree);

// Throws `MemoryError` when the host's records of the problem's clauses
// (each its own frozen set of shared literals) would not fit in `budget`
// bytes (or the process's budget when that is lower).
void check_records_fit(const Problem &p, size_t budget);

}  // namespace prefixed
}  // namespace orv
