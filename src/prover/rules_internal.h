// What the sources of the clause rules share: the sizes results are
// counted in, the shape of terms and atoms, the quick test before unifying,
// the one-pass substitution on plain atoms, the clauses a call has
// returned, and the second clause of a rule after standardizing apart. The
// rules are split by concept: the subterm functions (rules_subterms.cpp),
// the substitution on plain atoms (rules_substitution.cpp), standardizing
// apart (rules_apart.cpp), resolution and factoring (rules.cpp) and
// paramodulation (rules_paramodulation.cpp). Nothing outside those sources
// includes this header.
#pragma once

#include "prover/rules.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/size_budget.h"
#include "core/small_vec.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace orv::rules_detail {

// ---- result sizes -------------------------------------------------------------------

// Bytes per listed value (the core's vector and the host's list) and per
// node a replacement builds (the node, its argument vector and caches).
constexpr uint64_t kEntryBytes = 16;
constexpr uint64_t kNodeBytes = 192;

// ---- term shape -----------------------------------------------------------------------

inline const FunctionApp *as_app(const Object *o) noexcept {
    const Node *n = as_node(o);
    return (n && n->kind == NodeKind::FunctionApp) ? static_cast<const FunctionApp *>(n) : nullptr;
}

// Terms with at most this many positions are walked as trees; larger ones
// (possibly sharing subterms, with exponentially many positions) are
// measured over their distinct nodes.
constexpr uint64_t kSmallTree = 4096;

// The number of positions of `term`, counting each shared subterm once per
// occurrence, without ever walking a shared subterm twice.
Count tree_size(const Object *term);

// The argument terms of an atom in order; false for anything else.
bool atom_arguments(const Object *atom, std::vector<const ObjRef *> &args);

// Occurrences of `target` in the argument terms of `atom`, and the
// applications replacing them rebuilds (see `replace_atom_subterm`).
void count_atom_replacements(const Object *atom, const Object *target, Count &occurrences, Count &rebuilt);

// ---- unification errors ------------------------------------------------------------------

// Whether the host error in flight is the host's unification error (asked
// inside a `catch (...)` block; see `set_host_unification_test`).
bool host_unification_error();

// Runs one unit of work of a rule; a unification failure thrown inside it
// (ours, or the host's) makes it count as giving nothing.
template <typename F> bool skipping_unification_errors(F &&unit) {
    try {
        return unit();
    } catch (const Error &e) {
        if (e.code == ErrorCode::Unification || e.code == ErrorCode::SortMismatch)
            return false;
        throw;
    } catch (...) {
        if (host_unification_error())
            return false;
        throw;
    }
}

// ---- a quick test before unifying ----
//
// Whether two atoms may unify: false only when they certainly do not (a
// clash of symbols, arities or constant names at a position where neither
// side is a variable). Renaming variables does not change the answer, so
// it is asked before a clause is standardized apart. Only plain atoms are
// looked into (no host value can raise on the way); anything else may unify,
// and so may atoms whose comparison would take long.

inline bool plain(const Node *n) noexcept { return n && n->has_walk_flag(Node::kPlain); }

// Terms.
bool may_unify_terms(const Object *x, const Object *y);
// Atoms.
bool may_unify(const Object *x, const Object *y);

// ---- substitution on plain atoms ----
//
// Unifiers and renamings bind plain variables to terms, and atoms are
// quantifier-free: a plain atom (first-order nodes of the core's own classes,
// every variable keyed) takes the substitution in one pass that looks its
// variables up by key and keeps every subterm without a bound variable as it
// is. The value is that of the general capture-avoiding walk; anything else
// goes through that walk.

class KeyedSubst {
public:
    explicit KeyedSubst(const Subst &s) {
        for (auto &e : s) {
            poll_interrupt();
            const Node *n = as_node(e.key.get());
            uint64_t k = (n && n->kind == NodeKind::Variable) ? var_key(static_cast<const Variable *>(n)) : 0;
            if (!k) {
                usable_ = false;
                return;
            }
            entries_.push_back({k, &e.value});
        }
        index();
    }
    // From (variable, value) pairs (`pairs` must outlive this object).
    explicit KeyedSubst(const std::vector<std::pair<ObjRef, ObjRef>> &pairs) {
        for (auto &[var, value] : pairs) {
            poll_interrupt();
            uint64_t k = var_key(static_cast<const Variable *>(var.get()));
            if (!k) {
                usable_ = false;
                return;
            }
            entries_.push_back({k, &value});
        }
        index();
    }
    bool usable() const noexcept { return usable_; }
    const ObjRef *find(uint64_t key) const noexcept {
        if (slots_.empty()) {
            for (const Entry &e : entries_)
                if (e.key == key)
                    return e.value;
            return nullptr;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            const uint32_t s = slots_[i];
            if (s == 0)
                return nullptr;
            if (entries_[s - 1].key == key)
                return entries_[s - 1].value;
        }
    }
    const ObjRef *find(const Object *var) const noexcept {
        return find(var_key(static_cast<const Variable *>(var)));
    }
    // Whether a variable bound here occurs in the term.
    bool touches(const Object *t) const {
        const Node *n = as_node(t);
        if (!n)
            return false;
        if (n->kind == NodeKind::Variable)
            return find(n) != nullptr;
        if (n->kind == NodeKind::FunctionApp)
            for (const ObjRef &v : static_cast<const FunctionApp *>(n)->free_vars()) {
                poll_interrupt();
                if (find(v.get()))
                    return true;
            }
        return false;
    }

private:
    struct Entry {
        uint64_t key;
        const ObjRef *value;
    };
    // Up to this many bindings are searched in order; more get an index, so
    // that a renaming of many variables costs linear time.
    static constexpr size_t kLinear = 8;
    SmallVec<Entry, kLinear> entries_;
    std::vector<uint32_t> slots_;  // open addressing: entry + 1, 0 empty
    bool usable_ = true;

    static size_t slot_of(uint64_t key) noexcept { return size_t(hash_mix(0x9E3779B97F4A7C15ull, key)); }
    void index() {
        if (!usable_ || entries_.size() <= kLinear || entries_.size() >= UINT32_MAX / 4)
            return;
        size_t n = 16;
        while (n < 2 * entries_.size())
            n *= 2;
        slots_.assign(n, 0);
        const size_t mask = n - 1;
        for (size_t k = 0; k < entries_.size(); ++k) {
            poll_interrupt();
            size_t i = slot_of(entries_[k].key) & mask;
            while (slots_[i] != 0 && entries_[slots_[i] - 1].key != entries_[k].key)
                i = (i + 1) & mask;
            if (slots_[i] == 0)  // the first binding of a key is the one found
                slots_[i] = uint32_t(k + 1);
        }
    }
};

// The substituted term of a term that `ks.touches` (see rules_substitution.cpp).
ObjRef apply_keyed(const ObjRef &term, const KeyedSubst &ks);

// A plain atom: the one-pass substitution applies.
inline bool keyed_atom(const Object *a) noexcept {
    const Node *atom = as_node(a);
    return atom && atom->has_walk_flag(Node::kKeyed) &&
           (atom->kind == NodeKind::PredicateApp || atom->kind == NodeKind::Equality);
}

// The literal over a plain atom with `ks` applied.
Ref<Literal> substitute_keyed(const Ref<Literal> &lit, const KeyedSubst &ks);

// The literal with `s` applied (the literal itself for an empty `s`).
inline Ref<Literal> substitute_literal(const Ref<Literal> &lit, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return lit;
    if (!ks.usable() || !keyed_atom(lit->atom().get()))
        return lit->substitute(s, false);
    return substitute_keyed(lit, ks);
}

// Literals of the clause that are not at `skip`, with `mgu` applied.
template <typename Lits>
void append_substituted(const Lits &c, size_t skip, const Subst &mgu, const KeyedSubst &ks,
                        std::vector<Ref<Literal>> &out) {
    for (size_t k = 0; k < c.size(); ++k)
        if (k != skip)
            out.push_back(substitute_literal(c.literal_ref(k), mgu, ks));
}

Ref<Clause> substitute_clause(const Ref<Clause> &c, const Subst &s);

// The clauses a call has returned so far.
class Seen {
public:
    bool insert(const Ref<Clause> &c) { return set_.insert(ObjRef(c), c->hash_value()); }

private:
    ValueSet set_;
};

// ---- standardizing apart ------------------------------------------------------------

// The literals of a clause as a rule walks them.
struct LiteralSpan {
    const Ref<Literal> *p = nullptr;
    size_t n = 0;
    size_t size() const noexcept { return n; }
    const Literal &operator[](size_t i) const noexcept { return *p[i]; }
    const Ref<Literal> &literal_ref(size_t i) const noexcept { return p[i]; }
};
inline LiteralSpan span_of(const Clause &c) { return {c.begin(), c.size()}; }

// The second clause of a rule after standardizing apart, walked in the
// order of the standardized clause. When every literal is plain (the
// literal's class and its atom), the renaming shifts every id by the same
// offset and keeps the literals' canonical order, so the renamed literals
// are taken in the order of c2 and no clause is built for them.
class Apart {
public:
    Apart(const Ref<Clause> &c1, const Ref<Clause> &c2);
    LiteralSpan literals() const {
        return renamed_.empty() ? span_of(*clause_) : LiteralSpan{renamed_.data(), renamed_.size()};
    }

private:
    Ref<Clause> clause_;
    std::vector<Ref<Literal>> renamed_;
};

}  // namespace orv::rules_detail
