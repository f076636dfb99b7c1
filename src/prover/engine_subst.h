// Substitutions over the engine's term bank: variable bindings with a trail
// (unification, one-way matching, undo to a mark) and the term builders that
// apply them (instantiation with renaming, plugging a match, shifting
// variables apart, replacing the subterm at a position).
//
// Variables are bound by index: the clauses of one inference are kept apart
// by shifting the indices of one of them above the other's.
//
// Every walk polls for interruption and never unfolds shared subterms:
// ground subterms are compared by number, the builders remember what they
// built per term, and unification and matching remember the pairs they
// have met once a problem grows past a few hundred pairs.
#pragma once

#include "prover/engine_terms.h"

#include <utility>
#include <vector>

namespace orv {
namespace fol {
namespace detail {

class Subst {
public:
    explicit Subst(TermBank &bank) : b_(bank) {}

    // Room for variable indices below n.
    void ensure_vars(size_t n) {
        if (bind_.size() < n) {
            bind_.resize(n, kNone);
            rename_.resize(n, kNone);
        }
    }
    size_t mark() const { return trail_.size(); }
    // The index of the variable bound k-th (k below `mark()`).
    uint32_t bound_var(size_t k) const { return trail_[k]; }
    void undo(size_t mark) {
        while (trail_.size() > mark) {
            bind_[trail_.back()] = kNone;
            trail_.pop_back();
        }
    }
    TermId deref(TermId t) const {
        while (b_.is_var(t) && bind_[b_.var_index(t)] != kNone)
            t = bind_[b_.var_index(t)];
        return t;
    }

    // A most general unifier of a and b extending the bindings; on failure
    // the bindings are as before.
    bool unify(TermId a, TermId b);
    // A test that `match(pattern, target)` needs to pass, by the arguments'
    // top symbols alone (no binding, no walk).
    bool may_match(TermId pattern, TermId target) const {
        const TermRec &p = b_.rec(pattern), &t = b_.rec(target);
        if (p.sym == kVarSym)
            return true;
        if (p.ground)
            return pattern == target;
        if (p.sym != t.sym || p.nargs != t.nargs)
            return false;
        const TermId *pa = b_.args(pattern), *ta = b_.args(target);
        for (uint32_t i = 0; i < p.nargs; ++i) {
            const TermRec &q = b_.rec(pa[i]);
            if (q.sym == kVarSym)
                continue;
            if (q.ground ? pa[i] != ta[i] : q.sym != b_.rec(ta[i]).sym)
                return false;
        }
        return true;
    }
    // Binds variables of the pattern only, so that it becomes the target;
    // the target's variables are rigid (never dereferenced).
    bool match(TermId pattern, TermId target);

    // Instantiation under the current bindings; the remaining variables are
    // renamed in order of first occurrence between `begin_rename` and
    // `end_rename` (which returns how many there were).
    void begin_rename() { next_var_ = 0; }
    // How many variables were renamed so far.
    uint32_t renamed() const { return next_var_; }
    uint32_t end_rename();
    TermId instantiate(TermId root);
    // The pattern with each variable replaced by its binding as it stands
    // (after `match`: a subterm of the target, never dereferenced).
    TermId plug(TermId root);
    // A variable's binding, or kNone when it is unbound.
    TermId binding(TermId v) const {
        const uint32_t i = b_.var_index(v);
        return i < bind_.size() ? bind_[i] : kNone;
    }
    // A variable's binding, or the variable when it is unbound (what `plug`
    // puts in its place).
    TermId bound_or_self(TermId v) const {
        const uint32_t i = b_.var_index(v);
        return i < bind_.size() && bind_[i] != kNone ? bind_[i] : v;
    }
    // The term `plug` would build when the bank holds it already, else
    // kNone (builds nothing). With `same_bindings`, the bindings are those
    // of the last call, whose instances of shared subterms are reused.
    TermId plugged_if_present(TermId root, bool same_bindings = false);
    // `root` with every variable index shifted by `off`.
    TermId shift(TermId root, uint32_t off);
    // `t` with the subterm at preorder position `pos` (0 is `t` itself)
    // replaced by `by`.
    TermId replace_at(TermId t, uint64_t pos, TermId by);

private:
    TermBank &b_;
    EVec<TermId> bind_;
    EVec<uint32_t> trail_;
    EVec<std::pair<TermId, TermId>> ustack_;
    EVec<TermId> wstack_;
    ESet<uint64_t> pairs_seen_;
    TermMarks<TermId> visited_;  // occurs check
    TermMarks<TermId> built_;    // builders: term -> result

    EVec<uint32_t> rename_;
    EVec<uint32_t> renamed_;
    uint32_t next_var_ = 0;
    struct Frame {
        TermId t;
        uint32_t i;
    };
    EVec<Frame> frames_;
    EVec<TermId> results_;
    EVec<std::pair<TermId, uint32_t>> path_;
    EVec<TermId> scratch_args_;

    bool occurs(uint32_t v, TermId t);
    // True when the pair was met before in this unification or match
    // (counted from `start`; remembered past a few hundred pairs).
    bool seen_pair(TermId x, TermId y, size_t &count) {
        poll_interrupt();
        return ++count >= kRememberPairsAfter && remember_pair(x, y, count);
    }
    // Pairs are met again only where subterms are shared; small problems
    // never pay for the set.
    static constexpr size_t kRememberPairsAfter = 256;
    bool remember_pair(TermId x, TermId y, size_t count);
    TermId rename_var(TermId v);
    // Builds the term of `root` bottom-up; `leaf` gives the replacement of a
    // variable or ground subterm, or kNone to descend into an application.
    // With `find_only`, only terms the bank holds (kNone when one is
    // missing); with `keep`, the results of the last rebuild stay known.
    template <typename Leaf> TermId rebuild(TermId root, Leaf leaf, bool find_only = false, bool keep = false);
};

}  // namespace detail
}  // namespace fol
}  // namespace orv
