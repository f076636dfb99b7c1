// Construction of polarised formula trees, stated once.
//
// `TreeDecomposer<Host>` lays a formula out as positions: the type of each
// position from its connective and polarity, the polarities and prefixes of
// its children, the symbols it introduces (a constant at a goal-side
// implication, a variable at a premise-side atom and at every copy of a
// premise-side implication) and the copies themselves; `build_formula_tree`
// puts the premises and the target under one synthetic root. What a
// position, a prefix and a symbol are is the host's: the core's own tree
// (`NativeFormulaTree`, below) and the host's position records are hosts of
// the same construction, which makes ids, symbols, prefixes and orders the
// same whoever builds the tree.
//
// A host provides the types `Pos`, `Prefix`, `Symbol` and `Pol` and:
//   Id-like next_id();                        // the next position's id
//   Prefix introduce(bool constant, const Prefix &p, Symbol &sym);
//                                             // a new symbol below the last of p; p extended by it
//   Pos position(id, const ObjRef &f, bool top, const Pol &pol, PositionKind,
//                const Prefix &, const Pos &parent, const Symbol *sym);
//   void leaf(const Pos &);                   // a finished leaf (listed as a position and a leaf)
//   void finish(const Pos &, std::vector<Pos> &&children);  // an inner position's children
//   uint64_t copies();                        // the copies of a premise-side implication
//   Pol polarity(int);                        // the polarity value of a child (0 or 1)
//   static constexpr bool kDelegates;         // children go to `child` instead of this walk
//   Pos child(const ObjRef &f, int pol, const Prefix &, const Pos &parent);  // when delegating
// and, for `build_formula_tree`:
//   Symbol root_world();                      // "c0", entered in the tree ordering
//   Prefix initial_prefix(const Symbol &c0);
//   Pos top(const ObjRef &f, int pol, const Prefix &init);  // a premise's or the target's position
//   Pos root(const ObjRef &target, const Prefix &init, std::vector<Pos> &&tops);
// Nothing recurses (an explicit stack of the positions whose children are
// being made), and every step polls for Ctrl-C.
#pragma once

#include "constructive/matrix.h"
#include "constructive/prefix.h"
#include "core/ast.h"
#include "core/interrupt.h"
#include "core/size_budget.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orv {

// Bytes a position of a formula tree is counted at (its record, its
// children, its prefix and its symbol) when a tree is checked against the
// memory budget before it is built.
constexpr size_t kPositionBytes = 320;

// How a formula is laid out at a polarity: a leaf (a premise-side atom
// other than falsum and verum introduces a variable), or a connective.
enum class TreeShape : uint8_t { Leaf, TrueLeaf, And, Or, Implies };
TreeShape tree_shape(const Object *f, bool pol1);

// Throws `MemoryError` naming the count when the tree of the normalised
// formulas at `copies` copies would not fit in memory (counted on the
// formulas, before anything is built).
void check_tree_fits(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t copies);

// The symbols in all the prefixes a construction makes, counted as they are
// made: a deep goal-side implication chain makes words whose lengths add up
// quadratically. `add` throws `MemoryError` once they, with the positions
// and symbols made so far, cannot fit in memory.
class PrefixWords {
public:
    void add(uint64_t length, int64_t positions, int64_t variables, int64_t constants);

private:
    uint64_t words_ = 0, next_check_ = 0;
};

template <typename Host> class TreeDecomposer {
public:
    using Pos = typename Host::Pos;
    using Prefix = typename Host::Prefix;
    using Symbol = typename Host::Symbol;
    using Pol = typename Host::Pol;

    explicit TreeDecomposer(Host &host) : h_(host) {}

    // The position of `f` at the polarity `pol` (`pol0`, `pol1`: whether it
    // equals 0, 1) under `prefix`, below `parent`, with everything below it.
    Pos decompose(const ObjRef &f, const Pol &pol, bool pol0, bool pol1, const Prefix &prefix, const Pos &parent) {
        Pos done{};
        if (start(f, true, pol, pol0, pol1, prefix, parent, done))
            return done;
        Pos result{};
        while (!stack_.empty()) {
            poll_interrupt();
            Frame &fr = stack_.back();
            if (fr.phi && fr.next == 2)
                fr.next = 0;  // the copy is complete
            const bool finished = fr.phi ? (fr.next == 0 && fr.copy == fr.copies) : fr.next == 2;
            if (!finished) {
                next_child(fr);
                continue;
            }
            h_.finish(fr.pos, std::move(fr.kids));
            Pos pos = std::move(fr.pos);
            stack_.pop_back();
            if (stack_.empty())
                result = std::move(pos);
            else
                stack_.back().kids.push_back(std::move(pos));
        }
        return result;
    }

private:
    // An inner position whose children are being made. And, Or and PSI
    // positions have two children, made with `child_pol` (And, Or) and
    // `child_prefix`; a PHI position makes a new variable below its own
    // prefix for every copy, then the copy's two children.
    struct Frame {
        ObjRef f;
        bool phi;
        int child_pol;  // And, Or: both children's polarity; -1 for an implication
        Pos pos;
        Prefix own_prefix, child_prefix;
        int next = 0;  // children made in the current copy (0, 1, 2)
        uint64_t copy = 0, copies = 0;
        std::vector<Pos> kids;

        Frame(ObjRef f, bool phi, int child_pol, Pos pos, Prefix own, Prefix child)
            : f(std::move(f)), phi(phi), child_pol(child_pol), pos(std::move(pos)), own_prefix(std::move(own)),
              child_prefix(std::move(child)) {}
    };

    Host &h_;
    std::vector<Frame> stack_;

    // Makes the position of `f`: a leaf is finished at once (true, in
    // `done`), an inner position is pushed.
    bool start(const ObjRef &f, bool top, const Pol &pol, bool pol0, bool pol1, const Prefix &prefix,
               const Pos &parent, Pos &done) {
        auto id = h_.next_id();
        const TreeShape shape = tree_shape(f.get(), pol1);
        switch (shape) {
        case TreeShape::TrueLeaf: {
            Symbol sym;
            Prefix p = h_.introduce(false, prefix, sym);
            done = h_.position(id, f, top, pol, PositionKind::Atom, p, parent, &sym);
            h_.leaf(done);
            return true;
        }
        case TreeShape::Leaf:
            done = h_.position(id, f, top, pol, PositionKind::Atom, prefix, parent, nullptr);
            h_.leaf(done);
            return true;
        case TreeShape::And:
        case TreeShape::Or: {
            const bool alpha = (shape == TreeShape::And) == pol0;
            Pos pos = h_.position(id, f, top, pol, alpha ? PositionKind::Alpha : PositionKind::Beta, prefix, parent,
                                  nullptr);
            stack_.emplace_back(f, false, pol0 ? 0 : 1, std::move(pos), prefix, prefix);
            return false;
        }
        case TreeShape::Implies:
            if (pol0) {
                Symbol sym;
                Prefix p = h_.introduce(true, prefix, sym);
                Pos pos = h_.position(id, f, top, pol, PositionKind::Psi, p, parent, &sym);
                stack_.emplace_back(f, false, -1, std::move(pos), p, p);
            } else {
                Pos pos = h_.position(id, f, top, pol, PositionKind::Phi, prefix, parent, nullptr);
                stack_.emplace_back(f, true, -1, std::move(pos), prefix, Prefix());
                stack_.back().copies = h_.copies();
            }
            return false;
        }
        return false;
    }

    // Makes the next child of the position on top of the stack (for a PHI
    // position, first the copy's variable).
    void next_child(Frame &fr) {
        if (fr.phi && fr.next == 0) {
            ++fr.copy;
            Symbol sym;
            fr.child_prefix = h_.introduce(false, fr.own_prefix, sym);
        }
        const Binary *b = static_cast<const Binary *>(fr.f.get());
        const bool left = fr.next == 0;
        const int pol = fr.child_pol >= 0 ? fr.child_pol : (fr.phi ? (left ? 0 : 1) : (left ? 1 : 0));
        ++fr.next;
        const ObjRef c = left ? b->left : b->right;
        // Copies: a child pushed below invalidates `fr`.
        const Pos parent = fr.pos;
        const Prefix prefix = fr.child_prefix;
        if constexpr (Host::kDelegates) {
            Pos kid = h_.child(c, pol, prefix, parent);
            stack_.back().kids.push_back(std::move(kid));
        } else {
            Pos done{};
            if (start(c, false, h_.polarity(pol), pol == 0, pol == 1, prefix, parent, done))
                stack_.back().kids.push_back(std::move(done));
        }
    }
};

// The tree of a target and its premises (normalised): the root world's
// constant "c0" with an empty set of successors, every premise at polarity
// 1 and then the target at polarity 0, each under the prefix "c0"; with
// premises, a synthetic root (the host's `root`) over their positions and
// the target's, else the target's position itself. Returns the root.
template <typename Host>
typename Host::Pos build_formula_tree(Host &h, const std::vector<ObjRef> &premises, const ObjRef &target) {
    typename Host::Symbol c0 = h.root_world();
    typename Host::Prefix init = h.initial_prefix(c0);
    std::vector<typename Host::Pos> tops;
    tops.reserve(premises.size() + 1);
    for (const ObjRef &p : premises)
        tops.push_back(h.top(p, 1, init));
    tops.push_back(h.top(target, 0, init));
    if (premises.empty())
        return std::move(tops.back());
    return h.root(target, init, std::move(tops));
}

// ---- the core's own formula tree ------------------------------------------------

// A formula tree without host objects, for the prefixed search: the same
// positions, ids, prefixes, symbols and orders as the host's `FormulaTree`
// built from the same formulas. Polarities are the two values the caller
// gives for 0 and 1 (the host's integers), so literals made from leaves hold
// what the host's positions hold.
//
// The tree is plain data but for its symbols: a position names its formula
// (held through the tree's own references to the formulas it was built
// from), tells its polarity by a flag, and its prefix is a number in
// `prefixes`, each prefix the one it extends by a symbol. Building a
// position costs no copy of its prefix's word, and dropping the tree costs
// a reference per symbol, not one per symbol of every position's word.
class NativeFormulaTree {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Position {
        PositionKind kind;
        bool polarity_one;  // its polarity is the value given for 1
        int64_t id;
        const Object *formula;
        uint32_t prefix;      // in `prefixes`
        uint32_t symbol;      // in `symbols`; kNone when it introduces none
        int64_t parent = -1;  // index, or -1
        uint32_t first_child = 0, child_count = 0;  // in `children`
    };
    // A prefix: the prefix it extends (kNone for a word of one symbol), its
    // last symbol and its length.
    struct PrefixLink {
        uint32_t extends, symbol, length;
    };
    // A symbol: a constant or a variable, named by its kind's letter and
    // `number` ("c0" for the root world's); `above`, the last symbol of the
    // prefix it was introduced below (kNone for "c0").
    struct Symbol {
        bool constant;
        uint32_t number, above;
    };

    // The tree of the normalised `target` and `premises` at `multiplicity`
    // copies: counted first (`MemoryError` naming the count when it cannot
    // fit), then built.
    NativeFormulaTree(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t multiplicity,
                      ObjRef pol0, ObjRef pol1);

    ObjRef polarity_zero, polarity_one;  // the values given for 0 and 1
    std::vector<Position> nodes;         // in order of creation
    uint32_t root = 0;
    std::vector<uint32_t> positions;  // post-order, as the host lists them
    std::vector<uint32_t> leaves;     // left to right
    std::vector<uint32_t> children;   // of each inner position, together
    std::vector<PrefixLink> prefixes;
    std::vector<Symbol> symbols;  // in order of creation

    const ObjRef &polarity(const Position &p) const { return p.polarity_one ? polarity_one : polarity_zero; }
    std::span<const uint32_t> children_of(const Position &p) const {
        return {children.data() + p.first_child, p.child_count};
    }
    // The symbols of a prefix's word, first to last, in `out`.
    void word(uint32_t prefix, std::vector<uint32_t> &out) const;
    // The name of a symbol, the text of a prefix ("c0.V1.c2").
    std::string symbol_name(uint32_t s) const;
    std::string prefix_text(uint32_t prefix) const;
    // The prefix module's object of a symbol of a tree (`constant`, `number`).
    static ObjRef symbol_object(bool constant, uint32_t number);
    // The tree ordering: calls `fn(symbol, below)` for each symbol in order
    // of creation, with the symbols introduced directly below it, in order
    // of creation.
    template <typename Fn> void each_order_entry(Fn &&fn) const;

    // The vertical paths of the tree as a path matrix whose leaves are
    // `leaf_number(position index)`; returns the root's node.
    template <typename LeafNumber> PathMatrix::Id path_matrix(PathMatrix &m, LeafNumber &&leaf_number) const;

private:
    std::vector<ObjRef> formulas_;  // the premises and the target
};

template <typename Fn> void NativeFormulaTree::each_order_entry(Fn &&fn) const {
    // The symbols below each one, together, in order of creation.
    std::vector<uint32_t> start(symbols.size() + 1, 0);
    for (const Symbol &s : symbols)
        if (s.above != kNone)
            ++start[s.above + 1];
    for (size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    std::vector<uint32_t> below(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t s = 0; s < symbols.size(); ++s)
        if (symbols[s].above != kNone)
            below[fill[symbols[s].above]++] = s;
    for (uint32_t s = 0; s < symbols.size(); ++s)
        fn(s, std::span<const uint32_t>(below.data() + start[s], start[s + 1] - start[s]));
}

template <typename LeafNumber>
PathMatrix::Id NativeFormulaTree::path_matrix(PathMatrix &m, LeafNumber &&leaf_number) const {
    // `positions` lists children before their parents (the root last), so
    // one forward pass finds every child's node made.
    std::vector<PathMatrix::Id> made(nodes.size(), PathMatrix::kEmpty);
    std::vector<PathMatrix::Id> kids;
    for (uint32_t i : positions) {
        poll_interrupt();
        const Position &p = nodes[i];
        kids.clear();
        for (uint32_t c : children_of(p))
            kids.push_back(made[c]);
        switch (p.kind) {
        case PositionKind::Atom: made[i] = m.leaf(leaf_number(i)); break;
        case PositionKind::Alpha: made[i] = m.split(kids.data(), kids.size()); break;
        case PositionKind::Beta:
        case PositionKind::Psi: made[i] = m.combine(kids.data(), kids.size()); break;
        case PositionKind::Phi: made[i] = m.pairs(kids.data(), kids.size()); break;
        }
    }
    return made[root];
}

}  // namespace orv
