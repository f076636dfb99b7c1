// Vertical paths and sizes of formula trees (see matrix.h).
#include "constructive/matrix.h"

#include "constructive/common.h"
#include "core/ast.h"
#include "core/hash_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <tuple>
#include <unordered_map>

namespace orv {

const char *position_kind_name(PositionKind k) {
    switch (k) {
    case PositionKind::Alpha: return "ALPHA";
    case PositionKind::Beta: return "BETA";
    case PositionKind::Phi: return "PHI";
    case PositionKind::Psi: return "PSI";
    case PositionKind::Atom: return "ATOM";
    }
    return "ATOM";
}

namespace {

constexpr uint64_t kMax = UINT64_MAX;

uint64_t sat_add(uint64_t a, uint64_t b, bool &sat) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        sat = true;
        return kMax;
    }
    return r;
}

uint64_t sat_mul(uint64_t a, uint64_t b, bool &sat) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        sat = true;
        return kMax;
    }
    return r;
}

std::string approx_text(double v) {
    char buf[64];
    if (v < 1e18)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (std::isinf(v))
        std::snprintf(buf, sizeof buf, "more than 1e308");
    else
        std::snprintf(buf, sizeof buf, "about %.3g", v);
    return buf;
}

}  // namespace

uint64_t memory_budget() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    uint64_t phys = (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : (uint64_t(1) << 36);
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && uint64_t(rl.rlim_cur) < phys)
        phys = uint64_t(rl.rlim_cur);
    // The estimates count only what the result itself holds; the rest of
    // the process and the work space need the other half.
    return phys / 2;
}

void check_fits_memory(uint64_t count, size_t bytes_each, const std::string &what, const std::string &items) {
    bool sat = false;
    uint64_t bytes = sat_mul(count, bytes_each, sat);
    if (!sat && bytes <= memory_budget())
        return;
    std::string n = count == kMax ? "more than 18446744073709551614" : std::to_string(count);
    throw MemoryError(what + ": " + n + " " + items + " cannot fit in memory");
}

// ---- the path matrix ------------------------------------------------------------

PathMatrix::PathMatrix() { nodes_.push_back(Node{Kind::Empty}); }

PathMatrix::Id PathMatrix::leaf(uint32_t leaf) {
    nodes_.push_back(Node{Kind::Leaf, leaf});
    return Id(nodes_.size() - 1);
}

PathMatrix::Id PathMatrix::split(const Id *children, size_t n) {
    if (n == 0)
        return kEmpty;
    if (n == 1)
        return children[0];
    Node node{Kind::Split, 0, uint32_t(kids_.size()), uint32_t(n)};
    kids_.insert(kids_.end(), children, children + n);
    nodes_.push_back(node);
    return Id(nodes_.size() - 1);
}

PathMatrix::Id PathMatrix::combine(const Id *children, size_t n) {
    // A child with the one empty path adds nothing to any concatenation.
    size_t first = kids_.size(), kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (children[i] != kEmpty) {
            kids_.push_back(children[i]);
            ++kept;
        }
    if (kept <= 1) {
        Id only = kept ? kids_.back() : kEmpty;
        kids_.resize(first);
        return only;
    }
    nodes_.push_back(Node{Kind::Combine, 0, uint32_t(first), uint32_t(kept)});
    return Id(nodes_.size() - 1);
}

PathMatrix::Id PathMatrix::pairs(const Id *children, size_t n) {
    std::vector<Id> sides;
    sides.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2)
        sides.push_back(split(children + i, 2));
    return combine(sides.data(), sides.size());
}

namespace {

// Counts of one node from its children's (split: sums; combine: products,
// each child's entries repeated once per combination of the others).
template <typename Get>
void count_node(bool combine, uint32_t n, Get child, uint64_t &cnt, uint64_t &cl, double &a, bool &sat,
                bool &sat_cells) {
    if (!combine) {
        cnt = 0, cl = 0, a = 0;
        for (uint32_t j = 0; j < n; ++j) {
            auto [c, e, x] = child(j);
            cnt = sat_add(cnt, c, sat);
            cl = sat_add(cl, e, sat_cells);
            a += x;
        }
        return;
    }
    cnt = 1, a = 1;
    for (uint32_t j = 0; j < n; ++j) {
        auto [c, e, x] = child(j);
        cnt = sat_mul(cnt, c, sat);
        a *= x;
    }
    cl = 0;
    for (uint32_t j = 0; j < n && !sat && !sat_cells; ++j) {
        auto [c, e, x] = child(j);
        (void) x;
        cl = sat_add(cl, sat_mul(e, c ? cnt / c : 0, sat_cells), sat_cells);
    }
    if (sat || sat_cells)
        cl = kMax, sat_cells = true;
}

}  // namespace

PathSize PathMatrix::size(Id root) {
    // Children are numbered before their parents: a forward scan is a
    // bottom-up pass, and a node shared by several parents is counted once.
    const size_t n = size_t(root) + 1;
    std::vector<uint64_t> cnt(n, 1), cells(n, 0);
    std::vector<double> approx(n, 1);
    bool sat = false, sat_cells = false;
    for (size_t i = 0; i < n; ++i) {
        poll_interrupt();
        const Node &c = nodes_[i];
        if (c.kind == Kind::Leaf)
            cells[i] = 1;
        if (c.kind != Kind::Split && c.kind != Kind::Combine)
            continue;
        auto child = [&](uint32_t j) {
            Id ch = kids_[c.first + j];
            return std::make_tuple(cnt[ch], cells[ch], approx[ch]);
        };
        count_node(c.kind == Kind::Combine, c.n, child, cnt[i], cells[i], approx[i], sat, sat_cells);
    }
    return PathSize{cnt[root], cells[root], approx[root], sat, sat_cells};
}

void PathMatrix::check_fits(Id root, size_t bytes_per_path, size_t bytes_per_cell, const std::string &what) {
    PathSize s = size(root);
    bool sat = s.saturated || s.cells_saturated;
    uint64_t bytes = sat_add(sat_mul(s.paths, bytes_per_path, sat), sat_mul(s.cells, bytes_per_cell, sat), sat);
    if (!sat && bytes <= memory_budget())
        return;
    std::string n = s.saturated ? approx_text(s.approx_paths) : std::to_string(s.paths);
    std::string cells = s.cells_saturated ? std::string() : " with " + std::to_string(s.cells) + " positions in all";
    throw MemoryError(what + ": " + n + " vertical paths" + cells + " cannot fit in memory");
}

// ---- the size of a formula tree ----------------------------------------------

namespace {

enum class Shape : uint8_t { Leaf, And, Or, Implies };

Shape shape_of(const Object *f) {
    if (is_atomic(f))
        return Shape::Leaf;
    const Node *n = as_node(f);
    if (!n)
        return Shape::Leaf;
    switch (n->kind) {
    case NodeKind::And: return Shape::And;
    case NodeKind::Or: return Shape::Or;
    case NodeKind::Implies: return Shape::Implies;
    default: return Shape::Leaf;
    }
}

}  // namespace

uint64_t formula_tree_size(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t multiplicity) {
    // Sizes of shared sub-formulas are computed once: one table per polarity
    // (the children of a node take polarity 0 or 1, whatever its own).
    PointerMap<uint64_t> known[2];
    struct Frame {
        const Object *f;
        int pol;
        bool expanded;
    };
    std::vector<Frame> stack;
    bool sat = false;
    auto size_of = [&](const Object *root, int root_pol) -> uint64_t {
        stack.push_back({root, root_pol, false});
        while (!stack.empty()) {
            poll_interrupt();
            Frame &fr = stack.back();
            if (known[fr.pol].get(fr.f)) {
                stack.pop_back();
                continue;
            }
            Shape s = shape_of(fr.f);
            if (s == Shape::Leaf) {
                known[fr.pol].insert(fr.f, 1);
                stack.pop_back();
                continue;
            }
            const Binary *b = static_cast<const Binary *>(fr.f);
            int lp, rp;
            if (s == Shape::And || s == Shape::Or)
                lp = rp = fr.pol;
            else if (fr.pol == 0)
                lp = 1, rp = 0;
            else
                lp = 0, rp = 1;
            if (!fr.expanded) {
                fr.expanded = true;
                const Object *l = b->left.get(), *r = b->right.get();
                stack.push_back({r, rp, false});
                stack.push_back({l, lp, false});
                continue;
            }
            uint64_t pair = sat_add(*known[lp].get(b->left.get()), *known[rp].get(b->right.get()), sat);
            uint64_t v = (s == Shape::Implies && fr.pol != 0) ? sat_mul(pair, multiplicity, sat) : pair;
            known[fr.pol].insert(fr.f, sat_add(v, 1, sat));
            stack.pop_back();
        }
        return *known[root_pol].get(root);
    };
    uint64_t total = 0;
    for (const ObjRef &p : premises)
        total = sat_add(total, size_of(p.get(), 1), sat);
    total = sat_add(total, size_of(target.get(), 0), sat);
    if (!premises.empty())
        total = sat_add(total, 1, sat);
    return total;
}

}  // namespace orv
