// What the sources of substitution and unification share: the map
// (substitutions.cpp), the capture-avoiding walk (substitution_walk.cpp) and
// the unifier (unification.cpp). Value equality with the cheap answers
// first, the attributes of host variables, the sort queries through an
// optional oracle, the free variables of a replacement, and two tables.
// Nothing outside those sources includes this header.
#pragma once

#include "core/substitutions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::subst_detail {

// Equality with the cheap answers first: identity, kinds, stored hashes.
inline bool same_value(const Object *a, const Object *b) {
    if (a == b)
        return true;
    const Node *p = as_node(a), *q = as_node(b);
    if (p && q) {
        if (p->kind != q->kind || p->klass != q->klass)
            return false;
        if (p->hash_ready() && q->hash_ready() && p->hash() != q->hash())
            return false;
    }
    return obj_equal(a, b);
}

// `o.<name>` of a host value; AttributeError for anything else or a missing
// attribute.
ObjRef host_attr(const Object *o, const char *name);
// `v.sort` of a variable, constant, application or host value.
ObjRef sort_attr(const Object *v);
// The id of a variable as messages write it.
std::string id_text(const Object *v);

// The sort queries, through the oracle when there is one.
inline ObjRef oracle_sort(const SortOracle *o, const Object *term) {
    return o ? o->sort_of_term(term) : sort_of_term(term);
}
inline bool oracle_compatible(const SortOracle *o, const Object *e, const Object *a) {
    return o ? o->is_compatible(e, a) : is_compatible(e, a);
}

// The free variables of a replacement term; the cached list for the usual
// terms.
inline void term_free_vars(const Object *t, std::vector<ObjRef> &out) {
    const Node *n = as_node(t);
    if (n && n->kind == NodeKind::Variable) {
        out.emplace_back(const_cast<Object *>(t));
        return;
    }
    if (n && n->kind == NodeKind::Constant)
        return;
    if (n && n->kind == NodeKind::FunctionApp) {
        auto &fv = static_cast<const FunctionApp *>(n)->free_vars();
        out.insert(out.end(), fv.begin(), fv.end());
        return;
    }
    auto fv = free_variables(t);
    out.insert(out.end(), fv.begin(), fv.end());
}

// Whether a replacement is an ordinary term of ours (a variable, constant or
// application), whose free variables the node itself lists.
inline bool plain_replacement(const Object *t) {
    const Node *n = as_node(t);
    return n && (n->kind == NodeKind::Variable || n->kind == NodeKind::Constant || n->kind == NodeKind::FunctionApp);
}

// A hash table keyed by values (equality and hash of the values), without
// removal.
template <typename V> class ObjTable {
public:
    V *find(const Object *k) const {
        if (slots_.empty())
            return nullptr;
        uint64_t h = obj_hash(k);
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            int32_t s = slots_[i];
            if (s < 0)
                return nullptr;
            auto &e = items_[size_t(s)];
            if (e.h == h && same_value(e.key.get(), k))
                return const_cast<V *>(&e.val);
        }
    }
    V &get(const ObjRef &k) {
        if (V *v = find(k.get()))
            return *v;
        uint64_t h = obj_hash(k.get());
        if ((items_.size() + 1) * 2 > slots_.size())
            grow();
        items_.push_back({k, h, V()});
        place(int32_t(items_.size() - 1), h);
        return items_.back().val;
    }
    template <typename F> void for_each(F &&f) const {
        for (auto &e : items_)
            f(e.key, e.val);
    }
    bool empty() const { return items_.empty(); }

private:
    struct E {
        ObjRef key;
        uint64_t h;
        V val;
    };
    std::vector<E> items_;
    std::vector<int32_t> slots_;
    void place(int32_t idx, uint64_t h) {
        size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        while (slots_[i] >= 0)
            i = (i + 1) & mask;
        slots_[i] = idx;
    }
    void grow() {
        size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
        slots_.assign(cap, -1);
        for (size_t k = 0; k < items_.size(); ++k)
            place(int32_t(k), items_[k].h);
    }
};

// Results remembered per node object: a short list while few, an
// open-addressing table beyond. Lets a walk over a term that shares
// subterms (a DAG) visit every distinct node once and give shared inputs
// shared results.
template <typename V> class PtrMemo {
public:
    V *find(const Object *k) {
        if (table_.empty()) {
            for (auto &e : few_)
                if (e.first == k)
                    return &e.second;
            return nullptr;
        }
        size_t mask = table_.size() - 1;
        for (size_t i = slot(k) & mask;; i = (i + 1) & mask) {
            if (table_[i].first == k)
                return &table_[i].second;
            if (!table_[i].first)
                return nullptr;
        }
    }
    void put(const Object *k, V v) {
        if (V *old = find(k)) {
            *old = std::move(v);
            return;
        }
        if (table_.empty()) {
            if (few_.size() < 16) {
                few_.emplace_back(k, std::move(v));
                return;
            }
            grow(64);
            for (auto &e : few_)
                place(e.first, std::move(e.second));
            few_.clear();
        } else if ((used_ + 1) * 2 > table_.size()) {
            grow(table_.size() * 2);
        }
        place(k, std::move(v));
    }

private:
    std::vector<std::pair<const Object *, V>> few_, table_;
    size_t used_ = 0;
    static size_t slot(const Object *k) { return (uintptr_t(k) >> 4) * 0x9E3779B97F4A7C15ull >> 20; }
    void place(const Object *k, V v) {
        size_t mask = table_.size() - 1;
        size_t i = slot(k) & mask;
        while (table_[i].first)
            i = (i + 1) & mask;
        table_[i] = {k, std::move(v)};
        ++used_;
    }
    void grow(size_t cap) {
        std::vector<std::pair<const Object *, V>> old;
        old.swap(table_);
        table_.resize(cap);
        used_ = 0;
        for (auto &e : old)
            if (e.first)
                place(e.first, std::move(e.second));
    }
};

}  // namespace orv::subst_detail
