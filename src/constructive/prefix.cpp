/*
 * Implements the prefix symbols (constants and variables), prefixes as words of symbols,
 * substitutions of words for variables, the unification of two words and the admissibility of a
 * substitution against a tree ordering. Symbols hash, compare and print by their own rules unless
 * a host class takes over hashing, equality or repr through `prefix_symbol_overrides`. A
 * substitution binds a variable to a shared word and copies a word only once something in it
 * changes. `unify_prefixes` applies the start substitution to both prefixes, then `unify_words`
 * collects every unifier under a symbol budget. `OrderGraph` numbers the tree ordering's symbols
 * and checks it alone for a cycle in `finish`; `admits` numbers any symbol outside the tree past
 * the tree's own before asking the order.
 */
#include "constructive/prefix.h"

#include "core/hash_table.h"
#include "core/interrupt.h"

#include <algorithm>

namespace orv {

// Null by default; when set, it returns for a symbol with a host class a bitmask of which of
// `kOwnHash`, `kOwnRepr` and `kOwnEquality` that class supplies itself.
int (*prefix_symbol_overrides)(const PrefixSymbol *) = nullptr;

namespace {

constexpr uint64_t kSymbolSeed = 0x5EB0C1A9F00Dull;
constexpr uint64_t kPrefixSeed = 0x9F1E7A3D5C2Bull;

// The fallback class name given to `host_text` for a kind; any kind other than constant or
// variable shows as the base class.
const char *kind_name(SymbolKind k) {
    switch (k) {
    case SymbolKind::Constant: return "PrefixConstant";
    case SymbolKind::Variable: return "PrefixVariable";
    default: return "PrefixSymbol";
    }
}

// Zero, meaning no override, when the symbol has no host class or no hook is installed.
int own_protocol_of(const PrefixSymbol *s) {
    return s->klass() && prefix_symbol_overrides ? prefix_symbol_overrides(s) : 0;
}

}  // namespace

// ---- symbols -------------------------------------------------------------------------

PrefixSymbol::PrefixSymbol(SymbolKind kind, std::string text, ObjRef host_name, const void *klass)
    : kind_(kind), text_name_(true), klass_(klass), text_(std::move(text)), name_(std::move(host_name)) {
    // A text-named symbol's hash is computed once, here, and reused by `hash()` and by
    // `symbol_equal` as a quick first test.
    hash_ = hash_mix(kSymbolSeed, hash_string(text_));
}

// A host-named symbol keeps no hash: `hash()` mixes its name's hash afresh on each call.
PrefixSymbol::PrefixSymbol(SymbolKind kind, ObjRef name, const void *klass)
    : kind_(kind), text_name_(false), klass_(klass), name_(std::move(name)) {}

PrefixSymbol::~PrefixSymbol() = default;

// The host name when one was given, even for a text-named symbol; otherwise a new string made from
// the text on each call.
ObjRef PrefixSymbol::name_value() const {
    if (name_)
        return name_;
    return ObjRef(make_str(text_));
}

// Checked in order: the host's hash when its class overrides hashing, then the cached text hash,
// then the name's hash mixed with the symbol seed.
uint64_t PrefixSymbol::hash() const {
    if (klass_ && (own_protocol_of(this) & kOwnHash))
        return host_hooks().host_hash(this);
    if (text_name_)
        return hash_;
    return hash_mix(kSymbolSeed, obj_hash(name_.get()));
}

bool PrefixSymbol::equals(const Object &other) const { return symbol_equal(this, &other); }

// Unless the host class prints it, this gives the class name followed by `(name=` and the repr of
// `name_value()`, then a closing bracket.
std::string PrefixSymbol::repr() const {
    if (klass_ && (own_protocol_of(this) & kOwnRepr)) {
        std::string out;
        host_hooks().host_repr(this, out);
        return out;
    }
    std::string out = host_text(Shown::QualName, this, kind_name(kind_));
    out += "(name=";
    ObjRef n = name_value();
    obj_repr(n.get(), out);
    out += ')';
    return out;
}

// Only a text-named symbol, or one whose name is a host text value, has a string form; any other
// name raises the same `TypeError` a host `__str__` would.
std::string PrefixSymbol::str() const {
    if (text_name_)
        return text_;
    if (name_->otype == ObjType::Foreign && static_cast<const Foreign *>(name_.get())->is_text())
        return obj_str(name_.get());
    throw TypeError("__str__ returned non-string (type " + obj_class_name(name_.get()) + ")");
}

std::string PrefixSymbol::class_text() const { return host_text(Shown::ClassText, this, kind_name(kind_)); }
std::string PrefixSymbol::class_name() const { return host_text(Shown::ClassName, this, kind_name(kind_)); }

// `name` is the only attribute; `get_attr` returns an empty reference for anything else.
bool PrefixSymbol::has_attr(const char *attr) const { return std::string_view(attr) == "name"; }

ObjRef PrefixSymbol::get_attr(const char *attr) const {
    if (std::string_view(attr) == "name")
        return name_value();
    return {};
}

// Picks the concrete class from the kind, so constants and variables are made as their own
// subclasses and any other kind as the base class.
Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, std::string name, ObjRef host_name, const void *klass) {
    switch (kind) {
    case SymbolKind::Constant: return Ref<PrefixSymbol>(new PrefixConstant(kind, std::move(name), std::move(host_name), klass));
    case SymbolKind::Variable: return Ref<PrefixSymbol>(new PrefixVariable(kind, std::move(name), std::move(host_name), klass));
    default: return Ref<PrefixSymbol>(new PrefixSymbol(kind, std::move(name), std::move(host_name), klass));
    }
}

Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, ObjRef name, const void *klass) {
    switch (kind) {
    case SymbolKind::Constant: return Ref<PrefixSymbol>(new PrefixConstant(kind, std::move(name), klass));
    case SymbolKind::Variable: return Ref<PrefixSymbol>(new PrefixVariable(kind, std::move(name), klass));
    default: return Ref<PrefixSymbol>(new PrefixSymbol(kind, std::move(name), klass));
    }
}

// Decided in order: identity; two non-symbols by general equality; a symbol against another value
// only through a host object; the host's equality when either class overrides it; then kind and
// class must match, and finally the texts or the names.
bool symbol_equal(const Object *a, const Object *b) {
    if (a == b)
        return true;
    const PrefixSymbol *x = as_symbol(a), *y = as_symbol(b);
    if (!x && !y)
        return obj_equal(a, b);
    if (!x || !y) {
        // A symbol and another value: the comparison as the host makes it
        // (asking the other value, which may be a host object with its own
        // equality); no other value of the core equals a symbol.
        const Object *other = x ? b : a;
        if (!other || other->otype != ObjType::Foreign)
            return false;
        // The host object is asked from the side it stands on, so `a == b` and `b == a` reach the
        // host the way the host would make each comparison.
        return x ? static_cast<const Foreign *>(b)->equals_from_left(*a) : static_cast<const Foreign *>(a)->equals(*b);
    }
    if ((x->klass() || y->klass()) && ((own_protocol_of(x) | own_protocol_of(y)) & kOwnEquality))
        return host_hooks().host_equal(a, b);
    if (x->kind() != y->kind() || x->klass() != y->klass())
        return false;
    // Comparing stored hashes first avoids comparing the texts when they cannot match.
    if (x->text_name() && y->text_name())
        return x->stored_hash() == y->stored_hash() && x->text() == y->text();
    // Otherwise the names are compared as values, so a text-named symbol equals a host-named one
    // of the same kind and class whose name equals its text.
    ObjRef n = x->name_value(), m = y->name_value();
    return obj_equal(n.get(), m.get());
}

uint64_t symbol_hash(const Object *o) { return obj_hash(o); }

// ---- prefixes ---------------------------------------------------------------------------

Prefix::Prefix(Word symbols, const void *klass) : symbols_(std::move(symbols)), klass_(klass) {}
Prefix::~Prefix() = default;

Ref<Prefix> make_prefix(Word symbols) { return Ref<Prefix>(new Prefix(std::move(symbols))); }

// Returns a new prefix one symbol longer; the receiver is left unchanged, and each append copies
// the whole word.
Ref<Prefix> Prefix::append(const ObjRef &symbol) const {
    Word w;
    w.reserve(symbols_.size() + 1);
    w = symbols_;
    w.push_back(symbol);
    return make_prefix(std::move(w));
}

// True when every symbol is a core symbol named by text; an empty prefix gives true.
bool Prefix::plain_texts() const {
    for (const ObjRef &o : symbols_) {
        const PrefixSymbol *s = as_symbol(o.get());
        if (!s || !s->text_name())
            return false;
    }
    return true;
}

std::string Prefix::to_string() const {
    return word_text(symbols_.size(), [&](size_t i) { return symbols_[i].get(); });
}

// The length goes in first, then each symbol's hash in order, so the same symbols in a different
// order give a different mix; long words poll for Ctrl-C at each symbol.
uint64_t word_hash(const Word &w) {
    uint64_t h = hash_mix(kPrefixSeed, w.size());
    for (const ObjRef &o : w) {
        poll_interrupt();
        h = hash_mix(h, obj_hash(o.get()));
    }
    return h;
}

uint64_t Prefix::hash() const { return word_hash(symbols_); }

// Prefixes of different classes or lengths are unequal; otherwise they are compared symbol by
// symbol with `symbol_equal`.
bool prefix_equal(const Prefix &a, const Prefix &b) {
    if (&a == &b)
        return true;
    if (a.klass() != b.klass() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        poll_interrupt();
        if (!symbol_equal(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

bool Prefix::equals(const Object &other) const {
    if (other.otype != ObjType::Foreign)
        return false;
    // Only an object whose dynamic type is exactly `Prefix` is compared here; a subclass or other
    // host object answers the comparison itself.
    if (&typeid(other) == &typeid(Prefix))
        return prefix_equal(*this, static_cast<const Prefix &>(other));
    // Another value (a host object, which may be a prefix of a caller's
    // class): the comparison as the host makes it.
    return static_cast<const Foreign &>(other).equals_from_left(*this);
}

std::string Prefix::repr() const {
    std::string out = host_text(Shown::QualName, this, "Prefix");
    out += "(symbols=(";
    for (size_t i = 0; i < symbols_.size(); ++i) {
        poll_interrupt();
        if (i)
            out += ", ";
        obj_repr(symbols_[i].get(), out);
    }
    // Printed like a tuple: one symbol keeps a trailing comma, as in `Prefix(symbols=(x,))`, and
    // no symbols give `Prefix(symbols=())`.
    out += symbols_.size() == 1 ? ",))" : "))";
    return out;
}

std::string Prefix::class_text() const { return host_text(Shown::ClassText, this, "Prefix"); }
std::string Prefix::class_name() const { return host_text(Shown::ClassName, this, "Prefix"); }
bool Prefix::has_attr(const char *attr) const { return std::string_view(attr) == "symbols"; }

// ---- substitutions -----------------------------------------------------------------------

namespace {

// One shared empty word, so binding a variable to the empty word allocates nothing.
const WordRef &empty_word() {
    static const WordRef e = std::make_shared<const Word>();
    return e;
}

// Symbol objects over `PrefixSubst`, for the substitution's operations.
struct SubstObjects : WordVectors<ObjRef> {
    using Sym = ObjRef;
    using Subst = PrefixSubst;
    using Built = PrefixSubst;
    // A bound word of a new substitution: the receiver's word, shared while
    // every symbol is kept (`kept` of them so far), else the word made.
    struct WordOut {
        // `from` is the word being rewritten; `kept` counts its leading symbols kept while nothing
        // has changed; `made` is allocated at the first insertion and then receives everything.
        const Word *from;
        size_t kept = 0;
        std::shared_ptr<Word> made;
    };

    bool is_var(const ObjRef &s) const { return is_prefix_variable(s.get()); }
    bool same(const ObjRef &a, const ObjRef &b) const { return symbol_equal(a.get(), b.get()); }
    const Word *get(const PrefixSubst &s, const ObjRef &v) const {
        const WordRef *w = s.get(v.get());
        return w ? w->get() : nullptr;
    }
    template <class Fn> void each_binding(const PrefixSubst &s, Fn &&fn) const {
        for (size_t i = 0; i < s.size(); ++i)
            fn(s.var_at(i), *s.word_at(i));
    }
    PrefixSubst begin_bind(const PrefixSubst &s) const { return s; }  // the words shared
    WordOut begin_word(const Word &w) const { return WordOut{&w, 0, nullptr}; }
    // While no insertion has happened, keeping a symbol only counts it, because the result is
    // still the original word.
    void keep(WordOut &o, const ObjRef &s) const {
        if (o.made)
            o.made->push_back(s);
        else
            ++o.kept;
    }
    // With the word `[a, X, b]` and the steps keep(a), insert([c, d]), keep(b): `kept` becomes 1,
    // the insertion copies `[a]` and appends `c, d`, and the last keep pushes `b`, giving `[a, c,
    // d, b]`.
    void insert(WordOut &o, const WordRef &term) const {
        if (!o.made) {
            o.made = std::make_shared<Word>();
            o.made->reserve(o.from->size() + term->size());
            o.made->insert(o.made->end(), o.from->begin(), o.from->begin() + std::ptrdiff_t(o.kept));
        }
        o.made->insert(o.made->end(), term->begin(), term->end());
    }
    // A word that was never changed is left as the copy made by `begin_bind`, which still shares
    // the original.
    void end_word(PrefixSubst &out, size_t i, const ObjRef &, WordOut &&o) const {
        if (o.made)
            out.set_word_at(i, std::move(o.made));
    }
    void end_bind(PrefixSubst &out, const ObjRef &var, const WordRef &term) const { out.add(var, term); }
};

}  // namespace

PrefixSubst PrefixSubst::bind(const ObjRef &var, WordRef term) const {
    return bind_variable(SubstObjects(), *this, var, term);
}

Word PrefixSubst::apply(const Word &w) const {
    Word out;
    out.reserve(w.size());
    instantiate(SubstObjects(), *this, w, out);
    return out;
}

// One cell per binding plus the length of each bound word: `{X↦[a, b], Y↦[]}` counts 2 + 2 + 0 =
// 4.
size_t PrefixSubst::cells() const noexcept {
    size_t n = map_.size();
    for (size_t i = 0; i < map_.size(); ++i)
        n += map_.value(i)->size();
    return n;
}

// ---- unification -------------------------------------------------------------------------

namespace {

// Symbol objects for the generic unifier and admissibility test; a
// substitution is held shared, so a unifier that made no binding is the
// start substitution itself.
struct ObjectRep : SubstObjects {
    using Subst = std::shared_ptr<const PrefixSubst>;

    using SubstObjects::get;
    const Word *get(const Subst &s, const ObjRef &v) const { return SubstObjects::get(*s, v); }
    // Each binding makes a new shared substitution and leaves the one it extends untouched; an
    // empty term reuses the shared empty word.
    Subst bind(const Subst &s, const ObjRef &v, const ObjRef *begin, const ObjRef *end) const {
        WordRef term = begin == end ? empty_word() : std::make_shared<const Word>(begin, end);
        return std::make_shared<const PrefixSubst>(s->bind(v, std::move(term)));
    }
    size_t size(const PrefixSubst &s) const { return s.size(); }
    size_t size(const Subst &s) const { return s->size(); }
    const ObjRef &var_at(const PrefixSubst &s, size_t i) const { return s.var_at(i); }
    const Word &word_at(const PrefixSubst &s, size_t i) const { return *s.word_at(i); }
    const Word &word_at(const Subst &s, size_t i) const { return *s->word_at(i); }
};

}  // namespace

UnifyResult unify_words(Word w1, Word w2, std::shared_ptr<const PrefixSubst> start) {
    // A null start is replaced by the empty substitution.
    if (!start)
        start = std::make_shared<const PrefixSubst>();
    const ObjectRep rep;
    PrefixUnifier<ObjectRep> unifier(rep, std::move(w1), std::move(w2), start);
    UnifyResult result;
    size_t cells = 0;
    std::shared_ptr<const PrefixSubst> s;
    while (unifier.next(s)) {
        // Each unifier counts its cells plus one, so even unifiers with no bindings use up the
        // budget and an endless run of them stops with `MemoryError`.
        cells += s->cells() + 1;
        if (cells > kUnifyResultBudget)
            throw MemoryError("prefix unification: the unifiers found hold more than " +
                              std::to_string(kUnifyResultBudget) + " symbols");
        // Compared by pointer: a unifier that made no binding is the start substitution object
        // itself.
        result.is_start.push_back(s == start);
        result.substs.push_back(std::move(s));
    }
    return result;
}

UnifyResult unify_prefixes(const Prefix &p1, const Prefix &p2, std::shared_ptr<const PrefixSubst> start) {
    if (!start)
        start = std::make_shared<const PrefixSubst>();
    // Both words are instantiated by the start substitution before unifying, so bindings already
    // in it are not solved again.
    Word a = start->apply(p1.symbols());
    Word b = start->apply(p2.symbols());
    return unify_words(std::move(a), std::move(b), std::move(start));
}

// ---- admissibility ---------------------------------------------------------------------

void ReductionOrder::set_successors(uint32_t node, std::vector<uint32_t> successors) {
    // Grows the list as needed; a node that never gets successors here keeps an empty list.
    if (succ_.size() <= node)
        succ_.resize(size_t(node) + 1);
    succ_[node] = std::move(successors);
}

// `tree_nodes_` covers every node seen as a key or as a successor. The search then runs with no
// extra edges and every node as a root, so `tree_cyclic_` records whether the tree ordering alone
// has a cycle.
void ReductionOrder::finish() {
    tree_nodes_ = succ_.size();
    for (const auto &out : succ_)
        for (uint32_t v : out)
            tree_nodes_ = std::max(tree_nodes_, size_t(v) + 1);
    // The tree alone, searched from every node.
    roots_.resize(tree_nodes_);
    for (size_t i = 0; i < tree_nodes_; ++i)
        roots_[i] = uint32_t(i);
    edges_.clear();
    tree_cyclic_ = false;
    tree_cyclic_ = search_from_roots();
    roots_.clear();
}

bool ReductionOrder::search_from_roots() const {
    size_t n = tree_nodes_;
    for (auto [from, to] : edges_)
        n = std::max(n, size_t(std::max(from, to)) + 1);
    for (uint32_t r : roots_)
        n = std::max(n, size_t(r) + 1);
    if (marks_.size() < n) {
        marks_.resize(n, 0);
        head_.resize(n, 0);
        head_stamp_.resize(n, 0);
    }
    // Resets before the stamp can overflow: each search uses the three values after `stamp_`.
    if (stamp_ > UINT64_MAX - 4) {
        std::fill(marks_.begin(), marks_.end(), 0);
        std::fill(head_stamp_.begin(), head_stamp_.end(), 0);
        stamp_ = 0;
    }
    // Colours by stamp: a node is on the path when marked `stamp + 1`,
    // finished when marked `stamp + 2`, unsearched otherwise.
    stamp_ += 3;
    const uint64_t on_path = stamp_ + 1, finished = stamp_ + 2;
    // The substitution's edges as a list per node.
    constexpr uint32_t kNone = UINT32_MAX;
    next_edge_.resize(edges_.size());
    // Builds a linked list of extra edges per source node; a head counts only when its stamp is
    // this search's, so lists left by earlier searches are ignored. Each edge is put at the front,
    // so later edges are visited first.
    for (size_t e = 0; e < edges_.size(); ++e) {
        const uint32_t u = edges_[e].first;
        next_edge_[e] = head_stamp_[u] == stamp_ ? head_[u] : kNone;
        head_[u] = uint32_t(e);
        head_stamp_[u] = stamp_;
    }
    auto first_extra = [&](uint32_t u) { return head_stamp_[u] == stamp_ ? head_[u] : kNone; };
    // Per path entry: the node, the next tree edge, the next extra edge.
    struct Item {
        uint32_t node;
        size_t tree_next;
        uint32_t extra_next;
    };
    std::vector<Item> path;
    for (uint32_t root : roots_) {
        if (marks_[root] == on_path || marks_[root] == finished)
            continue;
        marks_[root] = on_path;
        path.push_back({root, 0, first_extra(root)});
        while (!path.empty()) {
            poll_interrupt();
            Item &it = path.back();
            uint32_t v;
            // Tree successors are taken before the extra edges of the same node.
            if (it.node < succ_.size() && it.tree_next < succ_[it.node].size()) {
                v = succ_[it.node][it.tree_next++];
            } else if (it.extra_next != kNone) {
                v = edges_[it.extra_next].second;
                it.extra_next = next_edge_[it.extra_next];
            } else {
                marks_[it.node] = finished;
                path.pop_back();
                continue;
            }
            // Reaching a node still on the path closes a cycle; returning at once leaves stale
            // marks, which the next stamp makes harmless.
            if (marks_[v] == on_path)
                return true;
            if (marks_[v] != finished) {
                marks_[v] = on_path;
                path.push_back({v, 0, first_extra(v)});
            }
        }
    }
    return false;
}

// Each key and each of its successors is given a node number through `node()`, and then the tree
// is checked once through `finish`.
OrderGraph::OrderGraph(const TreeOrder &tree) {
    for (const auto &[key, below] : tree.entries) {
        uint32_t k = node(key);
        std::vector<uint32_t> out;
        out.reserve(below.size());
        for (const ObjRef &b : below)
            out.push_back(node(b));
        set_successors(k, std::move(out));
    }
    finish();
}

uint32_t OrderGraph::node(const ObjRef &o) {
    poll_interrupt();
    return uint32_t(index_.insert(o, uint32_t(index_.size())).first);
}

void OrderGraph::set_successors(uint32_t key, std::vector<uint32_t> successors) {
    order_.set_successors(key, std::move(successors));
}

void OrderGraph::finish() { order_.finish(); }

bool OrderGraph::admits(const PrefixSubst &subst) const {
    // Symbols outside the tree are numbered past the tree's, for this test.
    const uint32_t base = uint32_t(index_.size());
    // Local to this call, so numbers given to symbols outside the tree do not carry over between
    // calls: with 3 tree symbols, the first unknown symbol becomes 3 and the next 4.
    ValueMap<uint32_t> extra;
    return order_.admits(ObjectRep(), subst, [&](const ObjRef &o) -> uint32_t {
        poll_interrupt();
        if (const uint32_t *i = index_.get(o.get()))
            return *i;
        return base + uint32_t(extra.insert(o, uint32_t(extra.size())).first);
    });
}

// Builds the whole graph on each call; to test many substitutions against one tree, build an
// `OrderGraph` once and call `admits` on it.
bool is_admissible(const TreeOrder &tree, const PrefixSubst &subst) { return OrderGraph(tree).admits(subst); }

}  // namespace orv
