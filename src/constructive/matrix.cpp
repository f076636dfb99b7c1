// Vertical paths and sizes of formula trees (see matrix.h).
#include "constructive/matrix.h"

#include "constructive/common.h"
#include "constructive/matrix_tree.h"
#include "core/ast.h"
#include "core/hash_table.h"
#include "core/printer.h"

#include <algorithm>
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

std::string signed_formula_text(const Object *f) {
    return is_falsum(f) ? std::string("_bot") : to_string(f, Notation::Infix);
}

std::string signed_text(std::string formula, std::string_view polarity, std::string_view prefix) {
    formula += '^';
    formula += polarity;
    formula += ':';
    formula += prefix;
    return formula;
}

std::string connection_text(std::string_view positive, std::string_view negative) {
    std::string out = "{";
    out += positive;
    out += " <-> ";
    out += negative;
    out += "}";
    return out;
}

void check_fits_memory(Count count, size_t bytes_each, const std::string &what, const std::string &items) {
    check_fits(what, count * bytes_each, [&] { return count_text(count) + " " + items + " cannot fit in memory"; });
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

PathSize PathMatrix::size(Id root) {
    // Children are numbered before their parents: a forward scan is a
    // bottom-up pass, and a node shared by several parents is counted once.
    // A splitting node sums its children's counts; a combining node
    // multiplies the path counts, each child's entries repeated once per
    // combination of the others.
    const size_t n = size_t(root) + 1;
    std::vector<PathSize> s(n, PathSize{1, 0});
    for (size_t i = 0; i < n; ++i) {
        poll_interrupt();
        const Node &c = nodes_[i];
        if (c.kind == Kind::Leaf)
            s[i].cells = 1;
        if (c.kind != Kind::Split && c.kind != Kind::Combine)
            continue;
        PathSize r = c.kind == Kind::Split ? PathSize{0, 0} : PathSize{1, 0};
        for (uint32_t j = 0; j < c.n; ++j) {
            const PathSize &k = s[kids_[c.first + j]];
            if (c.kind == Kind::Split)
                r = {r.paths + k.paths, r.cells + k.cells};
            else
                r = {r.paths * k.paths, r.cells * k.paths + k.cells * r.paths};
        }
        s[i] = r;
    }
    return s[root];
}

void PathMatrix::check_fits(Id root, size_t bytes_per_path, size_t bytes_per_cell, const std::string &what) {
    PathSize s = size(root);
    orv::check_fits(what, s.paths * bytes_per_path + s.cells * bytes_per_cell, [&] {
        std::string cells = s.cells.exact() ? " with " + count_text(s.cells) + " positions in all" : std::string();
        return count_text(s.paths) + " vertical paths" + cells + " cannot fit in memory";
    });
}

// ---- the size of a formula tree ----------------------------------------------

Count formula_tree_size(const std::vector<ObjRef> &premises, const ObjRef &target, uint64_t multiplicity) {
    // Sizes of shared sub-formulas are computed once: one table per polarity
    // (the children of a node take polarity 0 or 1, whatever its own).
    PointerMap<Count> known[2];
    struct Frame {
        const Object *f;
        int pol;
        bool expanded;
    };
    std::vector<Frame> stack;
    auto size_of = [&](const Object *root, int root_pol) -> Count {
        stack.push_back({root, root_pol, false});
        while (!stack.empty()) {
            poll_interrupt();
            Frame &fr = stack.back();
            if (known[fr.pol].get(fr.f)) {
                stack.pop_back();
                continue;
            }
            // The shape at polarity 0: whether a leaf introduces a symbol
            // does not change the count.
            const TreeShape s = tree_shape(fr.f, false);
            if (s == TreeShape::Leaf) {
                known[fr.pol].insert(fr.f, 1);
                stack.pop_back();
                continue;
            }
            const Binary *b = static_cast<const Binary *>(fr.f);
            int lp, rp;
            if (s == TreeShape::And || s == TreeShape::Or)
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
            Count pair = *known[lp].get(b->left.get()) + *known[rp].get(b->right.get());
            Count v = (s == TreeShape::Implies && fr.pol != 0) ? pair * multiplicity : pair;
            known[fr.pol].insert(fr.f, v + 1);
            stack.pop_back();
        }
        return *known[root_pol].get(root);
    };
    Count total = 0;
    for (const ObjRef &p : premises)
        total += size_of(p.get(), 1);
    total += size_of(target.get(), 0);
    if (!premises.empty())
        total += 1;
    return total;
}

}  // namespace orv
