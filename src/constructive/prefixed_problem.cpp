// Reading clause sets and formula trees into the numbered form (see
// prefixed_problem.h).
#include "constructive/prefixed_problem.h"

#include "constructive/common.h"
#include "constructive/prefix.h"
#include "core/host_path.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace orv {
namespace prefixed {

// ---- literals -------------------------------------------------------------------------

Sym ProblemReader::number_symbol(const ObjRef &s) {
    // Symbols are numbered by value. A repeated value gets its earlier number back, and a new one
    // gets the next number. Only new symbols append a kind, so `is_var` stays indexed by symbol
    // number.
    auto [idx, inserted] = syms_.insert(s, uint32_t(syms_.size()));
    if (inserted)
        problem.syms.is_var.push_back(uint8_t(is_prefix_variable(s.get())));
    return uint32_t(idx);
}

int64_t ProblemReader::known(const Object *object) const {
    const uint32_t *n = by_object_.get(identity_of(object));
    // Gives -1 for an object that no `finish_literal` call entered.
    return n ? int64_t(*n) : -1;
}

void ProblemReader::start_literal(const ObjRef &atom, const ObjRef &polarity) {
    current_ = Literal();
    current_.atom = uint32_t(atoms_.insert(atom, uint32_t(atoms_.size())).first);
    // Polarities are numbered by value in the same way as atoms, so equal polarity values compare
    // as equal integers.
    current_.polarity = uint32_t(pols_.insert(polarity, uint32_t(pols_.size())).first);
    current_atom_falsum_ = is_falsum(atom.get());
    current_word_.clear();
}

void ProblemReader::set_polarity_one(bool one) {
    current_.polarity_one = one;
    // This must follow `start_literal`, because it reads that call's falsum test of the atom. A
    // literal is a true falsum only when its polarity is 1 and its atom is falsum.
    current_.true_falsum = one && current_atom_falsum_;
}

void ProblemReader::add_symbol(const ObjRef &symbol) { current_word_.push_back(number_symbol(symbol)); }

uint64_t ProblemReader::leaf_hash(uint32_t atom, uint32_t polarity, std::span<const Sym> word) const {
    // The atom, the polarity and each symbol in order are mixed in, so equal literals hash alike.
    // `prefix_of` passes 0 and 0 to hash a word alone.
    uint64_t h = hash_mix(hash_mix(0x1EAF, atom), polarity);
    for (Sym x : word)
        h = hash_mix(h, x);
    return h;
}

int64_t ProblemReader::equal_leaf() const {
    if (leaves_.empty())
        return -1;
    // The mask needs a power-of-two size, which `index_leaf` keeps by starting at 1024 and
    // doubling.
    const size_t mask = leaves_.size() - 1;
    for (size_t i = leaf_hash(current_.atom, current_.polarity, current_word_) & mask;; i = (i + 1) & mask) {
        const uint32_t k = leaves_[i];
        // Slots hold a literal number plus one, so 0 marks an empty slot. Linear probing ends at
        // the first empty slot, and the half-full rule guarantees one exists.
        if (k == 0)
            return -1;
        const Literal &l = problem.lits[k - 1];
        const std::span<const Sym> w = problem.word(k - 1);
        if (l.atom == current_.atom && l.polarity == current_.polarity &&
            std::equal(w.begin(), w.end(), current_word_.begin(), current_word_.end()))
            return int64_t(k - 1);
    }
}

// Enters a leaf (not in yet) into `leaves_`, which is at most half full.
void ProblemReader::index_leaf(uint32_t literal) {
    // The table grows before an entry would push it past half full. For example, 1024 slots hold
    // 512 leaves, and the 513th doubles the table to 2048. The old entries are reinserted by calls
    // that cannot grow it again, since the new table holds at most a quarter of them.
    if (2 * (leaf_count_ + 1) > leaves_.size()) {
        std::vector<uint32_t> old = std::move(leaves_);
        leaves_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
        leaf_count_ = 0;
        for (uint32_t k : old) {
            poll_interrupt();
            if (k)
                index_leaf(k - 1);
        }
    }
    const Literal &l = problem.lits[literal];
    const size_t mask = leaves_.size() - 1;
    size_t i = leaf_hash(l.atom, l.polarity, problem.word(literal)) & mask;
    while (leaves_[i])
        i = (i + 1) & mask;
    leaves_[i] = literal + 1;
    ++leaf_count_;
}

uint32_t ProblemReader::finish_literal(ObjRef object, ObjRef prefix, ObjRef polarity, ObjRef atom,
                                       std::string text) {
    const uint32_t n = uint32_t(problem.lits.size());
    // The word is appended to the shared `words`, and the literal records its offset and length
    // there.
    current_.word_at = problem.words.size();
    current_.word_size = uint32_t(current_word_.size());
    problem.words.insert(problem.words.end(), current_word_.begin(), current_word_.end());
    problem.lits.push_back(current_);
    // Literals with an object are found again by the object's identity, and literals without one
    // (leaves) by value through `leaves_`.
    if (object)
        by_object_.insert(identity_of(object.get()), n);
    else
        index_leaf(n);
    values_.push_back(Values{std::move(object), std::move(prefix), std::move(polarity), std::move(atom)});
    // `leaf_literal` sets this flag to true right after, so `values` builds a leaf's objects on
    // first request.
    later_.push_back(false);
    // An empty text is stored as a null pointer with length 0. The bytes live in the region, so
    // the views in `texts_` stay valid as more texts arrive.
    char *stored = text.empty() ? nullptr : static_cast<char *>(text_region_.allocate(text.size()));
    std::copy(text.begin(), text.end(), stored);
    texts_.emplace_back(stored, text.size());
    return n;
}

void ProblemReader::take_symbols(std::vector<uint8_t> is_var, std::function<ObjRef(Sym)> make) {
    // Symbols are taken whole from the caller. Their objects are made by `make` on first request
    // in `symbol` and cached here.
    made_symbols_.assign(is_var.size(), ObjRef());
    problem.syms.is_var = std::move(is_var);
    make_symbol_ = std::move(make);
}

uint32_t ProblemReader::leaf_literal(std::span<const Sym> word, const std::string &prefix_text,
                                     const ObjRef &polarity, bool polarity_one, const ObjRef &atom) {
    start_literal(atom, polarity);
    set_polarity_one(polarity_one);
    current_word_.assign(word.begin(), word.end());
    // A leaf equal in atom, polarity and word to an earlier one returns that literal, so equal
    // leaves share one literal. Nothing is appended in that case.
    if (int64_t n = equal_leaf(); n >= 0)
        return uint32_t(n);
    std::string text = signed_text(signed_formula_text(atom.get()), obj_str(polarity.get()), prefix_text);
    const uint32_t n = finish_literal(ObjRef(), ObjRef(), ObjRef(), ObjRef(), std::move(text));
    later_[n] = true;
    return n;
}

// The prefix object of a leaf's literal: the one made for an earlier
// literal with the same word, else a new one.
ObjRef ProblemReader::prefix_of(uint32_t literal) const {
    const std::span<const Sym> word = problem.word(literal);
    const auto hash = [&](std::span<const Sym> w) { return leaf_hash(0, 0, w); };
    // The same half-full rule as for `leaves_` applies, starting at 64 slots, with the rehash done
    // inline.
    if (2 * (prefixes_count_ + 1) > prefixes_made_.size()) {
        std::vector<uint32_t> old = std::move(prefixes_made_);
        prefixes_made_.assign(old.empty() ? 64 : 2 * old.size(), 0);
        for (uint32_t k : old)
            if (k) {
                size_t i = hash(problem.word(k - 1)) & (prefixes_made_.size() - 1);
                while (prefixes_made_[i])
                    i = (i + 1) & (prefixes_made_.size() - 1);
                prefixes_made_[i] = k;
            }
    }
    const size_t mask = prefixes_made_.size() - 1;
    size_t i = hash(word) & mask;
    for (; prefixes_made_[i]; i = (i + 1) & mask) {
        const std::span<const Sym> w = problem.word(prefixes_made_[i] - 1);
        // An earlier literal with the same word already has a prefix object, so that object is
        // reused.
        if (std::equal(w.begin(), w.end(), word.begin(), word.end()))
            return values_[prefixes_made_[i] - 1].prefix;
    }
    orv::Word symbols;
    symbols.reserve(word.size());
    for (Sym s : word)
        symbols.push_back(symbol(s));
    ObjRef made = make_prefix(std::move(symbols));
    // Slot `i` is the empty slot where the probing stopped. `values` stores `made` into this
    // literal's `prefix`, so later words equal to this one find it there.
    prefixes_made_[i] = literal + 1;
    ++prefixes_count_;
    return made;
}

void ProblemReader::reserve(size_t literals, size_t symbols) {
    // Room is reserved for `literals` more literals in each of the parallel per-literal vectors,
    // which grow together.
    const size_t n = problem.lits.size() + literals;
    problem.lits.reserve(n);
    values_.reserve(n);
    later_.reserve(n);
    texts_.reserve(n);
    problem.words.reserve(problem.words.size() + symbols);
}

const ProblemReader::Values &ProblemReader::values(uint32_t literal) const {
    Values &v = values_[literal];
    // A leaf's objects are built once. A null `atom` marks that they have not been built yet.
    if (later_[literal] && !v.atom) {
        const Literal &l = problem.lits[literal];
        v.prefix = prefix_of(literal);
        v.polarity = pols_.key(l.polarity);
        v.atom = atoms_.key(l.atom);
    }
    return v;
}

const ObjRef &ProblemReader::symbol(Sym s) const {
    // Without `take_symbols`, a symbol's object is the value `number_symbol` numbered.
    if (!make_symbol_)
        return syms_.key(s);
    if (!made_symbols_[s])
        made_symbols_[s] = make_symbol_(s);
    return made_symbols_[s];
}

void ProblemReader::order_clauses(bool merge) {
    std::vector<uint32_t> by(problem.lits.size());
    std::iota(by.begin(), by.end(), 0u);
    // Ties of texts by the kinds of the prefixes' symbols, compared as
    // sequences.
    auto kinds_before = [&](uint32_t x, uint32_t y) {
        const std::span<const Sym> a = problem.word(x), b = problem.word(y);
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](Sym s, Sym t) {
            return problem.syms.is_var[s] < problem.syms.is_var[t];
        });
    };
    // Millions of literals take a while to sort: the comparison polls.
    std::sort(by.begin(), by.end(), [&](uint32_t x, uint32_t y) {
        poll_interrupt();
        const std::string_view tx = text(x), ty = text(y);
        if (tx != ty)
            return tx < ty;  // bytes of UTF-8: code point order
        if (kinds_before(x, y))
            return true;
        if (kinds_before(y, x))
            return false;
        // The last tie-break on the literal number makes the order strict and total, so every
        // literal gets a distinct rank.
        return x < y;
    });
    std::vector<uint32_t> rank(problem.lits.size(), 0);
    for (size_t i = 0; i < by.size(); ++i)
        rank[by[i]] = uint32_t(i);
    problem.clauses.rewrite([&](std::span<uint32_t> c) {
        poll_interrupt();
        std::sort(c.begin(), c.end(), [&](uint32_t x, uint32_t y) { return rank[x] < rank[y]; });
        // After sorting by rank, repeated occurrences of one literal sit side by side. With
        // `merge`, `std::unique` keeps one of each.
        return merge ? size_t(std::unique(c.begin(), c.end()) - c.begin()) : c.size();
    });
}

void ProblemReader::add_order(const ObjRef &key, const std::vector<ObjRef> &below) {
    // The key and its successors are numbered with the same numbers as the prefixes' symbols, so
    // the ordering and the words agree.
    const Sym k = number_symbol(key);
    std::vector<Sym> successors;
    successors.reserve(below.size());
    for (const ObjRef &m : below)
        successors.push_back(number_symbol(m));
    ordering_.set_successors(k, std::move(successors));
}

// ---- paths ----------------------------------------------------------------------------

PathMatrix::Id path_matrix(const PathNodes &tree, uint32_t root, PathMatrix &m) {
    const std::vector<PathNode> &nodes = tree.nodes;
    // There are two sentinels in `made`. `kOnPath` marks a node on the current stack and `kUnmade`
    // a node not yet visited.
    constexpr PathMatrix::Id kOnPath = UINT32_MAX, kUnmade = UINT32_MAX - 1;
    std::vector<PathMatrix::Id> made(nodes.size(), kUnmade);
    struct Frame {
        uint32_t node;
        size_t next;
        std::vector<PathMatrix::Id> kids;
    };
    // This is a depth-first walk on an explicit stack. Each frame collects its children's ids in
    // child order.
    std::vector<Frame> stack{{root, 0, {}}};
    made[root] = kOnPath;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &fr = stack.back();
        const PathNode &n = nodes[fr.node];
        // a pairing node leaves out an unpaired last child
        const std::span<const uint32_t> children = tree.children_of(n);
        // For example, a pairing node with 5 children uses the first 4.
        const size_t used = n.kind == PathNode::Kind::Pairs ? children.size() / 2 * 2 : children.size();
        if (fr.next < used) {
            const uint32_t c = children[fr.next++];
            // Meeting a child that is still on the stack means the tree reaches itself, which is
            // reported as `RecursionError`.
            if (made[c] == kOnPath)
                throw RecursionError("maximum recursion depth exceeded: a position lies below itself");
            // A node reached again through another parent reuses its id, so a shared subtree is
            // built once.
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
        // An `Other` node gives `PathMatrix::kEmpty`, though its children were still walked.
        case PathNode::Kind::Other: break;
        }
        made[fr.node] = id;
        stack.pop_back();
        // The finished id goes to the parent's list, in the order of the parent's children.
        if (!stack.empty())
            stack.back().kids.push_back(id);
    }
    return made[root];
}

void read_path_clauses(ProblemReader &r, PathMatrix &m, PathMatrix::Id root, size_t budget) {
    const PathSize c = m.size(root);
    // The limit is the smaller of the caller's budget and the overall memory budget.
    const uint64_t limit = std::min<uint64_t>(budget, memory_budget());
    // Each path costs a vector header plus two 64-bit words, and each cell two 32-bit numbers. For
    // example, with 24-byte vectors, 1000 paths with 5000 cells come to 1000*40 + 5000*8 = 80000
    // bytes.
    const Count bytes =
        c.paths * (sizeof(std::vector<uint32_t>) + 2 * sizeof(uint64_t)) + c.cells * (2 * sizeof(uint32_t));
    if (!bytes.at_most(limit))
        throw_too_large("prefixed clausification", count_text(c.paths) + " vertical paths with " +
                                                       count_text(c.cells) + " literals in all would take more than " +
                                                       std::to_string(limit >> 20) + " MB");
    r.problem.clauses.reserve(r.problem.clauses.size() + size_t(c.paths.value()));
    // Each vertical path becomes one clause. `order_clauses(true)` then sorts the literals of each
    // clause and merges repeated ones.
    m.for_each_path(root, [&](const uint32_t *lits, size_t n) { r.add_clause({lits, n}); });
    r.order_clauses(true);
}

namespace {

// The core's tree as a source of `read_tree`.
struct NativeSource {
    using Node = uint32_t;
    const NativeFormulaTree &t;
    ProblemReader &r;
    // This buffer is reused from leaf to leaf, and `t.word` refills it for each leaf.
    std::vector<uint32_t> word;  // a leaf's prefix

    Node root() const { return t.root; }
    size_t index(Node n) const { return n; }
    size_t count() const { return t.nodes.size(); }
    PathNode::Kind kind(Node n) const {
        switch (t.nodes[n].kind) {
        case PositionKind::Atom: return PathNode::Kind::Leaf;
        case PositionKind::Alpha: return PathNode::Kind::Split;
        case PositionKind::Beta:
        case PositionKind::Psi: return PathNode::Kind::Combine;
        // Beta and Psi positions both combine their children. Only Phi positions pair theirs.
        case PositionKind::Phi: return PathNode::Kind::Pairs;
        }
        return PathNode::Kind::Other;
    }
    std::vector<Node> children(Node n) const {
        const std::span<const uint32_t> c = t.children_of(t.nodes[n]);
        return {c.begin(), c.end()};
    }
    uint32_t literal(Node n) {
        const NativeFormulaTree::Position &p = t.nodes[n];
        t.word(p.prefix, word);
        // Going through `leaf_literal` makes equal leaves share one literal.
        return r.leaf_literal(word, t.prefix_text(p.prefix), t.polarity(p), p.polarity_one,
                              ObjRef(const_cast<Object *>(p.formula)));
    }
};

}  // namespace

void read_native_tree(ProblemReader &r, const NativeFormulaTree &tree, size_t budget) {
    // The tree's symbols are the reader's, by the tree's numbers.
    std::vector<uint8_t> is_var(tree.symbols.size());
    // Each symbol's number and kind (the lowest bit: a constant), for making
    // its object once the tree is gone.
    auto names = std::make_shared<std::vector<uint64_t>>(tree.symbols.size());
    for (size_t s = 0; s < is_var.size(); ++s) {
        // The tree's `constant` flag is the opposite of the reader's variable kind.
        is_var[s] = uint8_t(!tree.symbols[s].constant);
        (*names)[s] = uint64_t(tree.symbols[s].number) << 1 | uint64_t(tree.symbols[s].constant);
    }
    // The shared vector is copied into the function by pointer, so symbol objects can still be
    // made after `tree` is gone. For example, constant 5 is stored as 11, which decodes back to a
    // constant numbered 5.
    r.take_symbols(std::move(is_var), [names](Sym s) {
        const uint64_t name = (*names)[s];
        return NativeFormulaTree::symbol_object((name & 1) != 0, uint32_t(name >> 1));
    });
    // Summing the prefix lengths over all leaves bounds the symbols to be appended, since equal
    // leaves add nothing.
    size_t symbols = 0;
    for (uint32_t leaf : tree.leaves)
        symbols += tree.prefixes[tree.nodes[leaf].prefix].length;
    r.reserve(tree.leaves.size(), symbols);
    NativeSource src{tree, r, {}};
    PathNodes nodes;
    nodes.nodes.reserve(tree.nodes.size());
    nodes.children.reserve(tree.children.size());
    // `read_tree` walks the source into `nodes`, and each leaf's literal comes from `src.literal`.
    const uint32_t root = read_tree(src, nodes);
    PathMatrix m;
    read_path_clauses(r, m, path_matrix(nodes, root, m), budget);
}

void read_native_order(ProblemReader &r, const NativeFormulaTree &tree) {
    // Every order entry goes in first, and then `finish_order` completes the ordering that
    // `r.ordering()` returns.
    tree.each_order_entry([&](uint32_t key, std::span<const uint32_t> below) {
        poll_interrupt();
        r.add_order(key, std::vector<Sym>(below.begin(), below.end()));
    });
    r.finish_order();
}

void check_records_fit(const Problem &p, size_t budget) {
    Count occurrences = 0;
    occurrences += p.clauses.items();
    // Each clause is estimated at 700 bytes and each literal occurrence at 40. For example, 10
    // clauses of 3 literals come to 7000 + 1200 = 8200 bytes.
    const Count bytes = Count(p.clauses.size()) * 700 + occurrences * 40;
    const uint64_t limit = std::min<uint64_t>(budget, memory_budget());
    // Passing the limit throws before any records are made.
    if (!bytes.at_most(limit))
        throw_too_large("prefixed clausification", std::to_string(p.clauses.size()) + " clauses with " +
                                                       count_text(occurrences) + " literals in all would take more than " +
                                                       std::to_string(limit >> 20) + " MB as records");
}

}  // namespace prefixed
}  // namespace orv
