// The matrix layout of intuitionistic propositional formulas: the kinds of
// position of a polarised formula tree, the shape of the tree as the
// vertical-path enumeration sees it, and the sizes of both computed before
// anything is built.
//
// The positions themselves are host records (callers read and change them);
// the core works on a numbered snapshot. `PathMatrix` takes a tree's shape,
// counts its vertical paths and lists them in the fixed order: a splitting
// node lists its children's paths one after the other, a combining node
// every concatenation of one path per child with the first child's paths
// varying slowest. Every walk is iterative and polls for interruption, so
// trees of any depth are handled without growing the C++ stack.
#pragma once

#include "core/object.h"
#include "core/size_budget.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The five kinds of position, in the order the host enumeration lists them.
enum class PositionKind : uint8_t { Alpha, Beta, Phi, Psi, Atom };
constexpr int kPositionKinds = 5;
const char *position_kind_name(PositionKind k);

// ---- texts ------------------------------------------------------------------------

// A formula as a position (and a prefixed literal) shows it: "_bot" for
// falsum, else the formula printer's infix text.
std::string signed_formula_text(const Object *f);
// A position (or a prefixed literal) from the texts of its formula, its
// polarity and its prefix: "formula^polarity:prefix", as "P^1:c0.V1".
std::string signed_text(std::string formula, std::string_view polarity, std::string_view prefix);
// A connection from the texts of its two positions: "{positive <-> negative}".
std::string connection_text(std::string_view positive, std::string_view negative);

// The number of paths and of path entries (saturating counts).
struct PathSize {
    Count paths, cells;
};

class PathMatrix {
public:
    using Id = uint32_t;
    // The node with one empty path (a childless inner position, an unknown
    // kind, a `PHI` node without a complete pair).
    static constexpr Id kEmpty = 0;

    PathMatrix();

    // A leaf: one path holding `leaf` (the caller's number for it).
    Id leaf(uint32_t leaf);
    // A splitting node (`ALPHA`): the children's paths one after the other.
    Id split(const Id *children, size_t n);
    // A combining node (`BETA`, `PSI`): every concatenation of one path per
    // child, the first child's paths varying slowest.
    Id combine(const Id *children, size_t n);
    // A `PHI` node: consecutive pairs of children, each pair splitting, the
    // pairs combined; an unpaired last child is left out.
    Id pairs(const Id *children, size_t n);

    // The number of paths below `root` and of entries in all of them.
    PathSize size(Id root);
    // Throws `MemoryError` when the paths below `root`, at the given cost per
    // path and per entry, do not fit in the memory of this machine; `what`
    // names the step in the message.
    void check_fits(Id root, size_t bytes_per_path, size_t bytes_per_cell, const std::string &what);

    // Calls `sink(leaves, n)` for every path below `root`, in order (the
    // caller has checked the size first; nodes numbered below 2**32 - 1).
    template <typename Sink> void for_each_path(Id root, Sink &&sink);

private:
    enum class Kind : uint8_t { Empty, Leaf, Split, Combine };
    struct Node {
        Kind kind;
        uint32_t leaf = 0;          // Leaf
        uint32_t first = 0, n = 0;  // children in `kids_`
    };
    std::vector<Node> nodes_;
    std::vector<Id> kids_;
};

// The number of positions of a formula tree, counted on the normalised
// formulas before it is built.
Count formula_tree_size(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t multiplicity);
// Throws `MemoryError` when `count` items of `bytes_each` do not fit in the
// memory budget; the message names `what` and the count.
void check_fits_memory(Count count, size_t bytes_each, const std::string &what, const std::string &items);

}  // namespace orv

#include "core/interrupt.h"

namespace orv {

// The paths are listed depth first over what is left to do: a list of nodes
// whose paths still have to be appended to the current one (shared tails,
// kept in an arena that shrinks with the stack). A leaf extends the current
// path, a combining node puts its children in front of the rest, a
// splitting node tries each child in front of the rest in turn. Work is
// proportional to the trie of the paths, not to their total length, and the
// path being built is handed out whole.
template <typename Sink> void PathMatrix::for_each_path(Id root, Sink &&sink) {
    struct Cons {
        Id node;
        uint32_t next;  // index in `cells`, or kNil
    };
    constexpr uint32_t kNil = UINT32_MAX;
    struct Frame {
        uint32_t todo;      // what is left to do
        uint32_t path_len;  // the current path's length for this frame
        uint32_t mark;      // the arena size when the frame was made
        Id split = kEmpty;  // a splitting node whose children are being tried
        uint32_t next_child = 0;
    };
    std::vector<Cons> cells;
    std::vector<Frame> stack;
    std::vector<uint32_t> path;
    cells.push_back({root, kNil});
    stack.push_back({0, 0, 0});
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.split != kEmpty) {
            const Node &s = nodes_[f.split];
            if (f.next_child == s.n) {
                uint32_t mark = f.mark;
                stack.pop_back();
                cells.resize(mark);
                continue;
            }
            // `f.todo` holds the rest after the splitting node
            uint32_t len = f.path_len, mark = uint32_t(cells.size());
            Id child = kids_[s.first + f.next_child++];
            uint32_t rest = f.todo;
            cells.push_back({child, rest});
            stack.push_back({mark, len, mark});
            continue;
        }
        if (f.todo == kNil) {
            path.resize(f.path_len);
            sink(path.data(), path.size());
            uint32_t mark = f.mark;
            stack.pop_back();
            cells.resize(mark);
            continue;
        }
        const Cons c = cells[f.todo];
        const Node &n = nodes_[c.node];
        switch (n.kind) {
        case Kind::Empty: f.todo = c.next; break;
        case Kind::Leaf:
            path.resize(f.path_len);
            path.push_back(n.leaf);
            ++f.path_len;
            f.todo = c.next;
            break;
        case Kind::Combine: {
            uint32_t rest = c.next;
            for (uint32_t j = n.n; j-- > 0;) {
                cells.push_back({kids_[n.first + j], rest});
                rest = uint32_t(cells.size() - 1);
            }
            f.todo = rest;
            break;
        }
        case Kind::Split:
            f.split = c.node;
            f.next_child = 0;
            f.todo = c.next;
            break;
        }
    }
}

}  // namespace orv
