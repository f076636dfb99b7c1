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

// The core's tree as a host of the construction: positions, prefixes and
// symbols by number, the symbols of the prefix module's core classes.
struct NativeHost {
    using Pos = int64_t;       // an index, -1 for none
    using Prefix = uint32_t;   // in `t.prefixes`
    using Symbol = uint32_t;   // in `t.symbols`
    using Pol = bool;          // the polarity is 1
    static constexpr bool kDelegates = false;

    NativeHost(NativeFormulaTree &tree, uint64_t copies) : t(tree), copy_count(copies) {}

    NativeFormulaTree &t;
    uint64_t copy_count;
    int64_t counter = 0, consts = 0, vars = 0;
    PrefixWords words;

    Symbol new_symbol(bool constant, int64_t number, uint32_t above) {
        t.symbols.push_back({constant, uint32_t(number), above});
        return uint32_t(t.symbols.size() - 1);
    }

    int64_t next_id() { return ++counter; }
    Prefix introduce(bool constant, const Prefix &p, Symbol &sym) {
        const int64_t n = constant ? ++consts : ++vars;
        const NativeFormulaTree::PrefixLink link = t.prefixes[p];
        words.add(uint64_t(link.length) + 1, counter, vars, consts);
        if (uint64_t(n) > UINT32_MAX || t.prefixes.size() >= UINT32_MAX - 1)
            throw_too_large("FormulaTree", "more than 2**32 symbols");
        sym = new_symbol(constant, n, link.symbol);
        t.prefixes.push_back({p, sym, link.length + 1});
        return uint32_t(t.prefixes.size() - 1);
    }
    Pos position(int64_t id, const ObjRef &f, bool, const Pol &pol, PositionKind kind, const Prefix &prefix,
                 Pos parent, const Symbol *sym) {
        t.nodes.push_back({kind, pol, id, f.get(), prefix, sym ? *sym : NativeFormulaTree::kNone, parent, 0, 0});
        return int64_t(t.nodes.size() - 1);
    }
    void leaf(Pos p) {
        t.positions.push_back(uint32_t(p));
        t.leaves.push_back(uint32_t(p));
    }
    void finish(Pos p, std::vector<Pos> &&children) {
        NativeFormulaTree::Position &pos = t.nodes[size_t(p)];
        pos.first_child = uint32_t(t.children.size());
        pos.child_count = uint32_t(children.size());
        for (Pos c : children)
            t.children.push_back(uint32_t(c));
        t.positions.push_back(uint32_t(p));
    }
    uint64_t copies() { return copy_count; }
    Pol polarity(int v) { return v == 1; }
    Pos child(const ObjRef &, int, const Prefix &, Pos) { return -1; }

    Symbol root_world() { return new_symbol(true, 0, NativeFormulaTree::kNone); }
    Prefix initial_prefix(const Symbol &c0) {
        t.prefixes.push_back({NativeFormulaTree::kNone, c0, 1});
        return uint32_t(t.prefixes.size() - 1);
    }
    Pos top(const ObjRef &f, int pol, const Prefix &init) {
        return TreeDecomposer<NativeHost>(*this).decompose(f, pol == 1, pol == 0, pol == 1, init, -1);
    }
    Pos root(const ObjRef &target, const Prefix &init, std::vector<Pos> &&tops) {
        const int64_t id = ++counter;
        Pos r = position(id, target, true, false, PositionKind::Beta, init, -1, nullptr);
        finish(r, std::move(tops));
        return r;
    }
};

}  // namespace

NativeFormulaTree::NativeFormulaTree(const std::vector<ObjRef> &premises, const ObjRef &target,
                                     uint64_t multiplicity, ObjRef pol0, ObjRef pol1)
    : polarity_zero(std::move(pol0)), polarity_one(std::move(pol1)), formulas_(premises) {
    formulas_.push_back(target);
    check_tree_fits(premises, target, multiplicity);
    NativeHost host(*this, multiplicity);
    root = uint32_t(build_formula_tree(host, premises, target));
}

void NativeFormulaTree::word(uint32_t prefix, std::vector<uint32_t> &out) const {
    out.resize(prefix == kNone ? 0 : prefixes[prefix].length);
    for (size_t i = out.size(); i-- > 0; prefix = prefixes[prefix].extends)
        out[i] = prefixes[prefix].symbol;
}

namespace {

std::string symbol_text(bool constant, uint32_t number) {
    std::string name(1, constant ? 'c' : 'V');
    name += std::to_string(number);
    return name;
}

}  // namespace

std::string NativeFormulaTree::symbol_name(uint32_t s) const {
    return symbol_text(symbols[s].constant, symbols[s].number);
}

std::string NativeFormulaTree::prefix_text(uint32_t prefix) const {
    std::vector<uint32_t> w;
    word(prefix, w);
    if (w.empty())
        return "eps";
    std::string out;
    for (uint32_t s : w) {
        if (!out.empty())
            out += '.';
        out += symbol_name(s);
    }
    return out;
}

ObjRef NativeFormulaTree::symbol_object(bool constant, uint32_t number) {
    return make_prefix_symbol(constant ? SymbolKind::Constant : SymbolKind::Variable, symbol_text(constant, number));
}

}  // namespace orv
