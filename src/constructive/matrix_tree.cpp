// The shapes and sizes of formula trees and the core's own tree (see
// matrix_tree.h).
#include "constructive/matrix_tree.h"

#include "constructive/common.h"
#include "core/hash_table.h"

#include <string>

namespace orv {

TreeShape tree_shape(const Object *f, bool pol1) {
    if (is_atomic(f))
        return (pol1 && !is_falsum(f) && !is_verum(f)) ? TreeShape::TrueLeaf : TreeShape::Leaf;
    const Node *n = as_node(f);
    if (n && n->kind == NodeKind::And)
        return TreeShape::And;
    if (n && n->kind == NodeKind::Or)
        return TreeShape::Or;
    if (n && n->kind == NodeKind::Implies)
        return TreeShape::Implies;
    return TreeShape::Leaf;
}

void check_tree_fits(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t copies) {
    check_fits_memory(formula_tree_size(premises, target, copies), kPositionBytes, "FormulaTree", "positions");
}

void PrefixWords::add(uint64_t length, int64_t positions, int64_t variables, int64_t constants) {
    words_ += length;
    if (words_ < next_check_)
        return;
    const Count bytes = Count(words_) * sizeof(void *) +
                        (Count(uint64_t(positions)) + uint64_t(variables) + uint64_t(constants)) * kPositionBytes;
    check_fits("FormulaTree", bytes, [&] {
        return "the prefixes of its positions (" + count_text(words_) + " symbols after " +
               std::to_string(positions) + " positions) cannot fit in memory";
    });
    next_check_ = words_ + 65536;
}

namespace {

// The core's tree as a host of the construction: positions by index,
// symbols and prefixes of the prefix module's core classes.
struct NativeHost {
    using Pos = int64_t;  // an index, -1 for none
    using Prefix = Ref<orv::Prefix>;
    using Symbol = ObjRef;
    using Pol = ObjRef;
    static constexpr bool kDelegates = false;

    NativeHost(NativeFormulaTree &tree, ObjRef pol0, ObjRef pol1, uint64_t copies)
        : t(tree), pols{std::move(pol0), std::move(pol1)}, copy_count(copies) {}

    NativeFormulaTree &t;
    ObjRef pols[2];
    uint64_t copy_count;
    int64_t counter = 0, consts = 0, vars = 0;
    PrefixWords words;
    PointerMap<size_t> order_index;  // symbol -> its entry in `t.order`

    std::vector<ObjRef> &successors(const ObjRef &sym) {
        if (const size_t *i = order_index.get(sym.get()))
            return t.order.entries[*i].second;
        order_index.insert(sym.get(), t.order.entries.size());
        t.order.entries.push_back({sym, {}});
        return t.order.entries.back().second;
    }

    int64_t next_id() { return ++counter; }
    Prefix introduce(bool constant, const Prefix &p, Symbol &sym) {
        const int64_t n = constant ? ++consts : ++vars;
        words.add(p->size() + 1, counter, vars, consts);
        std::string name(1, constant ? 'c' : 'V');
        name += std::to_string(n);
        sym = make_prefix_symbol(constant ? SymbolKind::Constant : SymbolKind::Variable, std::move(name));
        successors(sym);
        if (p->size()) {
            const ObjRef last(const_cast<Object *>(p->at(p->size() - 1)));
            successors(last).push_back(sym);
        }
        return p->append(sym);
    }
    Pos position(int64_t id, const ObjRef &f, bool, const Pol &pol, PositionKind kind, const Prefix &prefix,
                 Pos parent, const Symbol *sym) {
        t.nodes.push_back({kind, id, f, pol, prefix, sym ? *sym : ObjRef(), parent, {}});
        return int64_t(t.nodes.size() - 1);
    }
    void leaf(Pos p) {
        t.positions.push_back(uint32_t(p));
        t.leaves.push_back(uint32_t(p));
    }
    void finish(Pos p, std::vector<Pos> &&children) {
        auto &kids = t.nodes[size_t(p)].children;
        kids.reserve(children.size());
        for (Pos c : children)
            kids.push_back(uint32_t(c));
        t.positions.push_back(uint32_t(p));
    }
    uint64_t copies() { return copy_count; }
    Pol polarity(int v) { return pols[v]; }
    Pos child(const ObjRef &, int, const Prefix &, Pos) { return -1; }

    Symbol root_world() {
        ObjRef c0 = make_prefix_symbol(SymbolKind::Constant, "c0");
        successors(c0);
        return c0;
    }
    Prefix initial_prefix(const Symbol &c0) { return make_prefix(Word{c0}); }
    Pos top(const ObjRef &f, int pol, const Prefix &init) {
        return TreeDecomposer<NativeHost>(*this).decompose(f, pols[pol], pol == 0, pol == 1, init, -1);
    }
    Pos root(const ObjRef &target, const Prefix &init, std::vector<Pos> &&tops) {
        const int64_t id = ++counter;
        Pos r = position(id, target, true, pols[0], PositionKind::Beta, init, -1, nullptr);
        finish(r, std::move(tops));
        return r;
    }
};

}  // namespace

NativeFormulaTree::NativeFormulaTree(const std::vector<ObjRef> &premises, const ObjRef &target,
                                     uint64_t multiplicity, ObjRef pol0, ObjRef pol1)
    : polarity_zero(std::move(pol0)), polarity_one(std::move(pol1)) {
    check_tree_fits(premises, target, multiplicity);
    NativeHost host(*this, polarity_zero, polarity_one, multiplicity);
    root = uint32_t(build_formula_tree(host, premises, target));
}

}  // namespace orv
