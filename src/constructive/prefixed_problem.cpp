// Reading clause sets and formula trees into the numbered form (see
// prefixed_problem.h).
#include "constructive/prefixed_problem.h"

#include "constructive/common.h"
#include "constructive/prefix.h"
#include "core/host_path.h"

#include <algorithm>
#include <numeric>

namespace orv {
namespace prefixed {

// ---- literals -------------------------------------------------------------------------

Sym ProblemReader::number_symbol(const ObjRef &s) {
    auto [idx, inserted] = syms_.insert(s, uint32_t(syms_.size()));
    if (inserted)
        problem.syms.is_var.push_back(uint8_t(is_prefix_variable(s.get())));
    return uint32_t(idx);
}

int64_t ProblemReader::known(const Object *object) const {
    const uint32_t *n = by_object_.get(identity_of(object));
    return n ? int64_t(*n) : -1;
}

void ProblemReader::start_literal(const ObjRef &atom, const ObjRef &polarity) {
    current_ = Literal();
    current_.atom = uint32_t(atoms_.insert(atom, uint32_t(atoms_.size())).first);
    current_.polarity = uint32_t(pols_.insert(polarity, uint32_t(pols_.size())).first);
    current_atom_falsum_ = is_falsum(atom.get());
    current_kinds_.clear();
}

void ProblemReader::set_polarity_one(bool one) {
    current_.polarity_one = one;
    current_.true_falsum = one && current_atom_falsum_;
}

void ProblemReader::add_symbol(const ObjRef &symbol) {
    const Sym x = number_symbol(symbol);
    current_.word.push_back(x);
    current_kinds_.push_back(problem.syms.is_var[x]);
}

std::vector<uint32_t> ProblemReader::leaf_key() const {
    std::vector<uint32_t> key{current_.atom, current_.polarity};
    key.insert(key.end(), current_.word.begin(), current_.word.end());
    return key;
}

int64_t ProblemReader::equal_leaf() const {
    auto it = by_value_.find(leaf_key());
    return it == by_value_.end() ? -1 : int64_t(it->second);
}

uint32_t ProblemReader::finish_literal(ObjRef object, ObjRef prefix, ObjRef polarity, ObjRef atom,
                                       std::string text) {
    const uint32_t n = uint32_t(problem.lits.size());
    if (object)
        by_object_.insert(identity_of(object.get()), n);
    else
        by_value_.emplace(leaf_key(), n);
    problem.lits.push_back(std::move(current_));
    values_.push_back(Values{std::move(object), std::move(prefix), std::move(polarity), std::move(atom)});
    texts_.push_back(std::move(text));
    kinds_.push_back(current_kinds_);
    return n;
}

uint32_t ProblemReader::leaf_literal(const ObjRef &prefix, const ObjRef &polarity, bool polarity_one,
                                     const ObjRef &atom) {
    start_literal(atom, polarity);
    set_polarity_one(polarity_one);
    for (const ObjRef &s : static_cast<const Prefix *>(prefix.get())->symbols()) {
        poll_interrupt();
        add_symbol(s);
    }
    if (int64_t n = equal_leaf(); n >= 0)
        return uint32_t(n);
    std::string text = signed_formula_text(atom.get());
    const std::string pol = obj_str(polarity.get());
    text = signed_text(std::move(text), pol, obj_str(prefix.get()));
    return finish_literal(ObjRef(), prefix, polarity, atom, std::move(text));
}

void ProblemReader::order_clauses(bool merge) {
    std::vector<uint32_t> by(problem.lits.size());
    std::iota(by.begin(), by.end(), 0u);
    std::sort(by.begin(), by.end(), [&](uint32_t x, uint32_t y) {
        if (texts_[x] != texts_[y])
            return texts_[x] < texts_[y];  // bytes of UTF-8: code point order
        if (kinds_[x] != kinds_[y])
            return kinds_[x] < kinds_[y];
        return x < y;
    });
    std::vector<uint32_t> rank(problem.lits.size(), 0);
    for (size_t i = 0; i < by.size(); ++i)
        rank[by[i]] = uint32_t(i);
    for (auto &c : problem.clauses) {
        poll_interrupt();
        std::sort(c.begin(), c.end(), [&](uint32_t x, uint32_t y) { return rank[x] < rank[y]; });
        if (merge)
            c.erase(std::unique(c.begin(), c.end()), c.end());
    }
}

void ProblemReader::add_order(const ObjRef &key, const std::vector<ObjRef> &below) {
    const Sym k = number_symbol(key);
    std::vector<Sym> successors;
    successors.reserve(below.size());
    for (const ObjRef &m : below)
        successors.push_back(number_symbol(m));
    ordering_.set_successors(k, std::move(successors));
}

// ---- paths ----------------------------------------------------------------------------

PathMatrix::Id path_matrix(const std::vector<PathNode> &nodes, uint32_t root, PathMatrix &m) {
    constexpr PathMatrix::Id kOnPath = UINT32_MAX, kUnmade = UINT32_MAX - 1;
    std::vector<PathMatrix::Id> made(nodes.size(), kUnmade);
    struct Frame {
        uint32_t node;
        size_t next;
        std::vector<PathMatrix::Id> kids;
    };
    std::vector<Frame> stack{{root, 0, {}}};
    made[root] = kOnPath;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &fr = stack.back();
        const PathNode &n = nodes[fr.node];
        // a pairing node leaves out an unpaired last child
        const size_t used = n.kind == PathNode::Kind::Pairs ? n.children.size() / 2 * 2 : n.children.size();
        if (fr.next < used) {
            const uint32_t c = n.children[fr.next++];
            if (made[c] == kOnPath)
                throw RecursionError("maximum recursion depth exceeded: a position lies below itself");
            if (made[c] != kUnmade) {
                fr.kids.push_back(made[c]);
            } else {
                made[c] = kOnPath;
                stack.push_back({c, 0, {}});
            }
            continue;
        }
        PathMatrix::Id id = PathMatrix::kEmpty;
        switch (n.kind) {
        case PathNode::Kind::Leaf: id = m.leaf(n.lit); break;
        case PathNode::Kind::Split: id = m.split(fr.kids.data(), fr.kids.size()); break;
        case PathNode::Kind::Combine: id = m.combine(fr.kids.data(), fr.kids.size()); break;
        case PathNode::Kind::Pairs: id = m.pairs(fr.kids.data(), fr.kids.size()); break;
        case PathNode::Kind::Other: break;
        }
        made[fr.node] = id;
        stack.pop_back();
        if (!stack.empty())
            stack.back().kids.push_back(id);
    }
    return made[root];
}

void read_path_clauses(ProblemReader &r, PathMatrix &m, PathMatrix::Id root, size_t budget) {
    const PathSize c = m.size(root);
    const uint64_t limit = std::min<uint64_t>(budget, memory_budget());
    const Count bytes =
        c.paths * (sizeof(std::vector<uint32_t>) + 2 * sizeof(uint64_t)) + c.cells * (2 * sizeof(uint32_t));
    if (!bytes.at_most(limit))
        throw_too_large("prefixed clausification", count_text(c.paths) + " vertical paths with " +
                                                       count_text(c.cells) + " literals in all would take more than " +
                                                       std::to_string(limit >> 20) + " MB");
    r.problem.clauses.reserve(r.problem.clauses.size() + size_t(c.paths.value()));
    m.for_each_path(root, [&](const uint32_t *lits, size_t n) { r.add_clause(std::vector<uint32_t>(lits, lits + n)); });
    r.order_clauses(true);
}

namespace {

// The core's tree as a source of `read_tree`.
struct NativeSource {
    using Node = uint32_t;
    const NativeFormulaTree &t;
    ProblemReader &r;

    Node root() const { return t.root; }
    const void *identity(Node n) const { return &t.nodes[n]; }
    PathNode::Kind kind(Node n) const {
        switch (t.nodes[n].kind) {
        case PositionKind::Atom: return PathNode::Kind::Leaf;
        case PositionKind::Alpha: return PathNode::Kind::Split;
        case PositionKind::Beta:
        case PositionKind::Psi: return PathNode::Kind::Combine;
        case PositionKind::Phi: return PathNode::Kind::Pairs;
        }
        return PathNode::Kind::Other;
    }
    std::vector<Node> children(Node n) const { return t.nodes[n].children; }
    uint32_t literal(Node n) {
        const NativeFormulaTree::Position &p = t.nodes[n];
        // The tree's polarities are the two values it was given, the second
        // one for 1.
        return r.leaf_literal(p.prefix, p.polarity, p.polarity.get() == one, p.formula);
    }
    const Object *one;
};

}  // namespace

void read_native_tree(ProblemReader &r, const NativeFormulaTree &tree, size_t budget) {
    NativeSource src{tree, r, tree.polarity_one.get()};
    std::vector<PathNode> nodes;
    const uint32_t root = read_tree(src, nodes);
    PathMatrix m;
    read_path_clauses(r, m, path_matrix(nodes, root, m), budget);
}

void read_native_order(ProblemReader &r, const NativeFormulaTree &tree) {
    for (const auto &[key, below] : tree.order.entries) {
        poll_interrupt();
        r.add_order(key, below);
    }
    r.finish_order();
}

void check_records_fit(const Problem &p, size_t budget) {
    Count occurrences = 0;
    for (const auto &c : p.clauses)
        occurrences += c.size();
    const Count bytes = Count(p.clauses.size()) * 700 + occurrences * 40;
    const uint64_t limit = std::min<uint64_t>(budget, memory_budget());
    if (!bytes.at_most(limit))
        throw_too_large("prefixed clausification", std::to_string(p.clauses.size()) + " clauses with " +
                                                       count_text(occurrences) + " literals in all would take more than " +
                                                       std::to_string(limit >> 20) + " MB as records");
}

}  // namespace prefixed
}  // namespace orv
