#include "core/queries.h"

#include "core/interrupt.h"

#include <cstring>

namespace orv {

namespace {

// Equal variables hash alike: the stored hashes sort out nearly every pair,
// and two plain variables of one sort object compare field by field.
inline bool same_var(const Variable *a, uint64_t ha, const Variable *b, uint64_t hb) {
    if (a == b)
        return true;
    if (ha != hb)
        return false;
    if (a->id == b->id && a->vkind == b->vkind && !a->kind_obj && !b->kind_obj && a->sort() == b->sort())
        return true;
    return node_equal(a, b);
}

// A plain variable: an exact `Variable` whose hash is stored.
inline const Variable *plain_var(const Object *o) noexcept {
    const Node *v = as_node(o);
    return v && v->kind == NodeKind::Variable && !v->klass && v->hash_ready() ? static_cast<const Variable *>(v)
                                                                                : nullptr;
}

// The distinct variables met so far, by stored hash (open addressing, in
// place while small).
class SeenVars {
public:
    SeenVars() noexcept { std::memset(static_cast<void *>(inline_), 0, sizeof inline_); }
    SeenVars(const SeenVars &) = delete;
    SeenVars &operator=(const SeenVars &) = delete;

    // False when `v` (hash `h`) was met before; records it otherwise.
    bool insert(const Variable *v, uint64_t h) {
        size_t i = size_t(h) & mask_;
        while (slots_[i].var) {
            if (same_var(slots_[i].var, slots_[i].hash, v, h))
                return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = {v, h};
        if (++used_ * 2 > mask_)
            grow();
        return true;
    }

private:
    struct Entry {
        const Variable *var;
        uint64_t hash;
    };
    static constexpr size_t kInline = 32;
    void grow() {
        size_t cap = (mask_ + 1) * 2;
        std::vector<Entry> bigger(cap, Entry{nullptr, 0});
        for (size_t k = 0; k <= mask_; ++k) {
            if (!slots_[k].var)
                continue;
            size_t i = size_t(slots_[k].hash) & (cap - 1);
            while (bigger[i].var)
                i = (i + 1) & (cap - 1);
            bigger[i] = slots_[k];
        }
        heap_ = std::move(bigger);
        slots_ = heap_.data();
        mask_ = cap - 1;
    }
    Entry inline_[kInline];
    std::vector<Entry> heap_;
    Entry *slots_ = inline_;
    size_t mask_ = kInline - 1;
    size_t used_ = 0;
};

// The keys of the distinct variables met so far: a linear scan while few,
// open addressing beyond.
class SeenKeys {
public:
    SeenKeys() noexcept = default;
    SeenKeys(const SeenKeys &) = delete;
    SeenKeys &operator=(const SeenKeys &) = delete;

    // False when `k` (never zero) was met before; records it otherwise.
    bool insert(uint64_t k) {
        if (table_.empty()) {
            for (size_t i = 0; i < n_; ++i)
                if (few_[i] == k)
                    return false;
            if (n_ < kFew) {
                few_[n_++] = k;
                return true;
            }
            table_.assign(4 * kFew, 0);
            for (size_t i = 0; i < n_; ++i)
                place(few_[i]);
        }
        size_t mask = table_.size() - 1;
        for (size_t i = slot(k) & mask; table_[i]; i = (i + 1) & mask)
            if (table_[i] == k)
                return false;
        place(k);
        if (++n_ * 2 > table_.size()) {
            std::vector<uint64_t> old(table_.size() * 2, 0);
            old.swap(table_);
            for (uint64_t o : old)
                if (o)
                    place(o);
        }
        return true;
    }

private:
    static constexpr size_t kFew = 16;
    static size_t slot(uint64_t k) noexcept { return size_t((k * 0x9E3779B97F4A7C15ull) >> 32); }
    void place(uint64_t k) {
        size_t mask = table_.size() - 1, i = slot(k) & mask;
        while (table_[i])
            i = (i + 1) & mask;
        table_[i] = k;
    }
    uint64_t few_[kFew];
    size_t n_ = 0;
    std::vector<uint64_t> table_;
};

// The walk of `plain_free_variables`; `P` tells variables apart: `Key` is
// what it compares them by, `key(v)` and `same(a, b)` make and compare keys,
// `first(k)` is true the first time a key is met, and `stored(n, add)` gives
// the variables a node stores (an atom's cached list; with keys, a compound
// formula's list), answering false when the walk has to descend.
template <typename P> void free_walk(const Node *r, VarPtrs &out, P &p) {
    using Key = typename P::Key;
    struct Item {
        const Node *n;
        int64_t unbind;  // >= 0: leave the scope of bound[unbind]
    };
    // The variables bound around the current position, with how many
    // enclosing quantifiers bind each, and how many scopes are open.
    struct Bound {
        Key key;
        int64_t count;
    };
    SmallVec<Item, 64> st;
    SmallVec<Bound, 16> bound;
    size_t live = 0;
    auto add = [&](Key k, const Variable *v) {
        if (live)
            for (size_t i = 0; i < bound.size(); ++i)
                if (bound[i].count > 0 && p.same(bound[i].key, k))
                    return;
        if (p.first(k))
            out.push_back(v);
    };
    st.push_back({r, -1});
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.pop_back();
        if (it.unbind >= 0) {
            bound[size_t(it.unbind)].count--;
            --live;
            continue;
        }
        const Node *n = it.n;
        if (p.stored(n, add))
            continue;
        switch (n->kind) {
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(n);
            add(p.key(v), v);
            continue;
        }
        case NodeKind::Not:
            st.push_back({static_cast<const Node *>(static_cast<const Not *>(n)->operand.get()), -1});
            continue;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            const Key k = p.key(static_cast<const Variable *>(q->variable.get()));
            size_t i = 0;
            while (i < bound.size() && !p.same(bound[i].key, k))
                ++i;
            if (i == bound.size())
                bound.push_back({k, 0});
            bound[i].count++;
            ++live;
            st.push_back({nullptr, int64_t(i)});
            st.push_back({static_cast<const Node *>(q->body.get()), -1});
            continue;
        }
        case NodeKind::Constant: continue;
        default: {  // a binary connective
            auto *b = static_cast<const Binary *>(n);
            st.push_back({static_cast<const Node *>(b->right.get()), -1});
            st.push_back({static_cast<const Node *>(b->left.get()), -1});
            continue;
        }
        }
    }
}

// Variables told apart by stored hash, then field by field.
struct HashedVars {
    struct Key {
        const Variable *var;
        uint64_t hash;
    };
    SeenVars seen;
    static Key key(const Variable *v) { return {v, v->hash()}; }
    static bool same(const Key &a, const Key &b) { return same_var(a.var, a.hash, b.var, b.hash); }
    bool first(const Key &k) { return seen.insert(k.var, k.hash); }
    template <typename Add> bool stored(const Node *n, Add &add) {
        const VarList *vars = atom_free_vars(n);
        if (!vars)
            return false;
        for (auto &v : *vars)
            add(key(static_cast<const Variable *>(v.get())), static_cast<const Variable *>(v.get()));
        return true;
    }
};

// Variables of a `kKeyed` formula, told apart by key alone: the variables
// listed by atoms and compound formulas are read only when they join the
// result.
struct KeyedVars {
    using Key = uint64_t;
    SeenKeys seen;
    static Key key(const Variable *v) noexcept { return var_key(v); }
    static bool same(Key a, Key b) noexcept { return a == b; }
    bool first(Key k) { return seen.insert(k); }
    template <typename A, typename Add> static void atom(const A *a, Add &add) {
        const VarList &vars = a->free_vars();
        const uint64_t *keys = a->free_var_keys();
        for (size_t i = 0, m = vars.size(); i < m; ++i) {
            auto *v = static_cast<const Variable *>(vars[i].get());
            add(keys ? keys[i] : var_key(v), v);
        }
    }
    template <typename Add> bool stored(const Node *n, Add &add) {
        switch (n->kind) {
        case NodeKind::FunctionApp: atom(static_cast<const FunctionApp *>(n), add); return true;
        case NodeKind::PredicateApp: atom(static_cast<const PredicateApp *>(n), add); return true;
        case NodeKind::Equality: atom(static_cast<const Equality *>(n), add); return true;
        case NodeKind::Variable:
        case NodeKind::Constant: return false;
        default: break;
        }
        const FreeList *l = static_cast<const CompoundFormula *>(n)->free_list();
        if (!l)
            return false;
        for (const FreeList::Entry &e : *l)
            add(e.key, e.var);
        return true;
    }
};

}  // namespace

bool plain_free_variables(const Object *root, VarPtrs &out) {
    out.clear();
    const Node *r = as_node(root);
    if (!r || !r->has_walk_flag(Node::kPlain))
        return false;
    // Every node below is plain too: no check is left for the walk.
    if (r->has_walk_flag(Node::kKeyed)) {
        KeyedVars keyed;
        free_walk(r, out, keyed);
    } else {
        HashedVars hashed;
        free_walk(r, out, hashed);
    }
    return true;
}

bool plain_bound_variables(const Object *root, VarPtrs &out) {
    out.clear();
    const Node *r = as_node(root);
    if (!r)
        return false;
    if (r->has_walk_flag(Node::kQuantifierFree))
        return true;
    // Only children that may hold a quantifier are visited.
    SmallVec<const Node *, 64> st;
    SeenVars seen;
    st.push_back(r);
    auto push = [&](const Object *o) {
        const Node *c = as_node(o);
        if (!c)
            return false;
        st.push_back(c);
        return true;
    };
    while (!st.empty()) {
        poll_interrupt();
        const Node *n = st.pop_back();
        const uint8_t f = n->walk_flags();
        switch (n->kind) {
        case NodeKind::Variable:
        case NodeKind::Constant:
        case NodeKind::FunctionApp:
        case NodeKind::PredicateApp:
        case NodeKind::Equality: continue;
        case NodeKind::Not:
            if (!(f & Node::kFirstQuantifierFree) && !push(static_cast<const Not *>(n)->operand.get()))
                return false;
            continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            if (!(f & Node::kSecondQuantifierFree) && !push(b->right.get()))
                return false;
            if (!(f & Node::kFirstQuantifierFree) && !push(b->left.get()))
                return false;
            continue;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            const Variable *v = plain_var(q->variable.get());
            if (!v)
                return false;
            if (seen.insert(v, v->hash()))
                out.push_back(v);
            if (!(f & Node::kFirstQuantifierFree) && !push(q->body.get()))
                return false;
            continue;
        }
        default: return false;
        }
    }
    return true;
}

}  // namespace orv
