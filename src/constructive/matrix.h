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

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The five kinds of position, in the order the host enumeration lists them.
enum class PositionKind : uint8_t { Alpha, Beta, Phi, Psi, Atom };
constexpr int kPositionKinds = 5;
const char *position_kind_name(PositionKind k);

// The number of paths and of path entries, exact below 2**64;
// `saturated` / `cells_saturated` once they are not (the double keeps the
// magnitude of the path count for messages).
struct PathSize {
    uint64_t paths = 0, cells = 0;
    double approx_paths = 0;
    bool saturated = false, cells_saturated = false;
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
    // caller has checked the size first).
    template <typename Sink> void for_each_path(Id root, Sink &&sink);

private:
    enum class Kind : uint8_t { Empty, Leaf, Split, Combine };
    struct Node {
        Kind kind;
        uint32_t leaf = 0;       // Leaf
        uint32_t first = 0, n = 0;  // children in `kids_` (raw), then in `flat_` once compiled
    };
    std::vector<Node> nodes_;
    std::vector<Id> kids_;
    // The compiled form: nested nodes of the same kind merged into one.
    std::vector<Node> cnodes_;
    std::vector<Id> flat_;
    std::vector<uint64_t> weight_;  // per flat child: cumulative counts (split) or suffix products (combine)
    std::vector<uint64_t> count_;   // per compiled node
    Id croot_ = 0;
    Id prepared_root_ = UINT32_MAX;
    PathSize size_;

    Id compile(Id root);
    void prepare(Id root);
    void decode(uint64_t index, std::vector<uint32_t> &out, std::vector<std::pair<Id, uint64_t>> &stack) const;
};

// The number of positions of a formula tree, counted on the normalised
// formulas before it is built; saturates at UINT64_MAX.
uint64_t formula_tree_size(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t multiplicity);
// Throws `MemoryError` when `count` items of `bytes_each` do not fit in the
// memory of this machine; the message names `what` and the count.
void check_fits_memory(uint64_t count, size_t bytes_each, const std::string &what, const std::string &items);
// Bytes of memory a single result may take: half of the physical memory, or
// of the address-space limit when that is lower.
uint64_t memory_budget();

}  // namespace orv

#include "core/interrupt.h"

namespace orv {

template <typename Sink> void PathMatrix::for_each_path(Id root, Sink &&sink) {
    prepare(root);
    std::vector<uint32_t> path;
    std::vector<std::pair<Id, uint64_t>> stack;
    const uint64_t total = count_[croot_];
    for (uint64_t i = 0; i < total; ++i) {
        poll_interrupt();
        path.clear();
        decode(i, path, stack);
        sink(path.data(), path.size());
    }
}

}  // namespace orv
