// Unification, matching and the term builders of the engine's substitutions.
#include "prover/engine_subst.h"

#include "core/interrupt.h"

namespace orv {
namespace fol {
namespace detail {

bool Subst::occurs(uint32_t v, TermId t) {
    visited_.reset(b_.num_terms());
    wstack_.clear();
    wstack_.push_back(t);
    while (!wstack_.empty()) {
        poll_interrupt();
        TermId u = deref(wstack_.back());
        wstack_.pop_back();
        if (b_.is_var(u)) {
            if (b_.var_index(u) == v)
                return true;
            continue;
        }
        if (b_.rec(u).ground || !visited_.mark(u))
            continue;
        for (uint32_t i = 0; i < b_.rec(u).nargs; ++i)
            wstack_.push_back(b_.arg(u, i));
    }
    return false;
}

// Once a call's pair count reaches kRememberPairsAfter, the set is emptied, so pairs left from an
// earlier unification or match are never taken as seen. A pair is packed as x in the high 32 bits
// and y in the low ones. The result is true only when the pair was already in the set.
bool Subst::remember_pair(TermId x, TermId y, size_t count) {
    if (count == kRememberPairsAfter)
        pairs_seen_.clear();
    return !pairs_seen_.insert((uint64_t(x) << 32) | y).second;
}

// Works through a stack of pairs, dereferencing both sides of each. Bindings are pushed on the
// trail; on any failure everything bound since `start` is undone, so a failed call leaves the
// bindings as they were.
bool Subst::unify(TermId a, TermId b) {
    poll_interrupt();
    const size_t start = trail_.size();
    size_t count = 0;
    ustack_.clear();
    ustack_.push_back({a, b});
    while (!ustack_.empty()) {
        auto [x, y] = ustack_.back();
        ustack_.pop_back();
        x = deref(x);
        y = deref(y);
        // Equal ids settle the pair at once. The bank stores each term once, so this covers equal
        // ground terms and a variable met with itself.
        if (x == y || seen_pair(x, y, count))
            continue;
        // After the swap, whenever either side is a variable, x is one.
        if (!b_.is_var(x) && b_.is_var(y))
            std::swap(x, y);
        if (b_.is_var(x)) {
            // The occurs check is skipped for a ground y, which can hold no variable. Binding X to
            // f(X) fails here.
            if (b_.rec(x).sort_id != b_.rec(y).sort_id || (!b_.rec(y).ground && occurs(b_.var_index(x), y))) {
                undo(start);
                return false;
            }
            // y is already dereferenced, so the binding points at a term that is not a bound
            // variable.
            bind_[b_.var_index(x)] = y;
            trail_.push_back(b_.var_index(x));
            continue;
        }
        const TermRec &rx = b_.rec(x), &ry = b_.rec(y);
        // Two ground applications reaching this line have different ids. Since each term is stored
        // once, they are different terms and cannot unify.
        if (rx.sym != ry.sym || rx.nargs != ry.nargs || (rx.ground && ry.ground)) {
            undo(start);
            return false;
        }
        for (uint32_t i = 0; i < rx.nargs; ++i)
            ustack_.push_back({b_.arg(x, i), b_.arg(y, i)});
    }
    return true;
}

// One-way: the target is never dereferenced and its variables are treated as constants. A pattern
// variable already bound must be bound to exactly y; because terms are shared, an id comparison
// decides this. For example, f(X, X) matches f(a, a) but not f(a, b).
bool Subst::match(TermId p, TermId t) {
    poll_interrupt();
    const size_t start = trail_.size();
    size_t count = 0;
    ustack_.clear();
    ustack_.push_back({p, t});
    while (!ustack_.empty()) {
        auto [x, y] = ustack_.back();
        ustack_.pop_back();
        if (seen_pair(x, y, count))
            continue;
        if (b_.is_var(x)) {
            TermId bound = bind_[b_.var_index(x)];
            if (bound == kNone) {
                if (b_.rec(x).sort_id != b_.rec(y).sort_id) {
                    undo(start);
                    return false;
                }
                bind_[b_.var_index(x)] = y;
                trail_.push_back(b_.var_index(x));
            } else if (bound != y) {
                undo(start);
                return false;
            }
            continue;
        }
        // A ground pattern matches only the identical term, compared by id, with no walk.
        if (b_.rec(x).ground) {
            if (x == y)
                continue;
            undo(start);
            return false;
        }
        const TermRec &rx = b_.rec(x), &ry = b_.rec(y);
        if (rx.sym != ry.sym || rx.nargs != ry.nargs) {
            undo(start);
            return false;
        }
        for (uint32_t i = 0; i < rx.nargs; ++i)
            ustack_.push_back({b_.arg(x, i), b_.arg(y, i)});
    }
    return true;
}

// Builds bottom-up without recursion. frames_ holds each application with its next argument index,
// and results_ holds the finished subterms. When a frame's arguments are done, the last n results
// are its new arguments. built_ remembers the result per source term, so a shared subterm is built
// once; with `keep` the memo of the previous call stays in use.
template <typename Leaf> TermId Subst::rebuild(TermId root, Leaf leaf, bool find_only, bool keep) {
    if (!keep)
        built_.reset(b_.num_terms());
    frames_.clear();
    results_.clear();
    auto push = [&](TermId t) {
        const TermId r = leaf(t);
        if (r != kNone)
            results_.push_back(r);
        else if (built_.marked(t))
            results_.push_back(built_.value(t));
        else
            frames_.push_back({t, 0});
    };
    push(root);
    while (!frames_.empty()) {
        poll_interrupt();
        Frame &f = frames_.back();
        if (f.i < b_.rec(f.t).nargs) {
            TermId a = b_.arg(f.t, f.i++);
            push(a);
            continue;
        }
        const TermId t = f.t;
        frames_.pop_back();
        const uint32_t n = b_.rec(t).nargs;
        // The pointer into results_ is read by find_app or make_app before results_ is shrunk, so
        // it is still valid when used.
        const TermId *args = results_.data() + results_.size() - n;
        const TermId made = find_only ? b_.find_app(b_.rec(t).sym, args, n) : b_.make_app(b_.rec(t).sym, args, n);
        // Only the find_only path can yield kNone. The rest of the walk is dropped and the caller
        // gets kNone.
        if (made == kNone) {
            frames_.clear();
            return kNone;
        }
        results_.resize(results_.size() - n);
        results_.push_back(made);
        built_.mark(t);
        built_.value(t) = made;
    }
    return results_.back();
}

// Only the rename_ entries recorded in renamed_ are reset, which keeps the cost proportional to
// the variables actually renamed.
uint32_t Subst::end_rename() {
    for (uint32_t v : renamed_)
        rename_[v] = kNone;
    renamed_.clear();
    return next_var_;
}

// The first occurrence of a variable gets the next free index. Later occurrences reuse it until
// end_rename. The variable's type is kept.
TermId Subst::rename_var(TermId v) {
    uint32_t &r = rename_[b_.var_index(v)];
    if (r == kNone) {
        r = next_var_++;
        renamed_.push_back(b_.var_index(v));
    }
    return b_.make_var(r, b_.var_type(v));
}

TermId Subst::instantiate(TermId root) {
    // The leaf dereferences t in place, so rebuild descends into the binding and memoizes under
    // the dereferenced term. Unbound variables are renamed, and ground subterms are kept as they
    // are.
    return rebuild(root, [&](TermId &t) {
        t = deref(t);
        if (b_.is_var(t))
            return rename_var(t);
        return b_.rec(t).ground ? t : kNone;
    });
}

TermId Subst::plug(TermId root) {
    if (b_.rec(root).ground)
        return root;
    // Bindings are substituted as they stand, without dereferencing, as `match` leaves them.
    return rebuild(root, [&](TermId &t) {
        if (b_.is_var(t))
            return bind_[b_.var_index(t)] == kNone ? t : bind_[b_.var_index(t)];
        return b_.rec(t).ground ? t : kNone;
    });
}

TermId Subst::plugged_if_present(TermId root, bool same_bindings) {
    if (b_.rec(root).ground)
        return root;
    return rebuild(
        root,
        [&](TermId &t) {
            if (b_.is_var(t))
                return bind_[b_.var_index(t)] == kNone ? t : bind_[b_.var_index(t)];
            return b_.rec(t).ground ? t : kNone;
        },
        /*find_only=*/true, /*keep=*/same_bindings);
}

// Example with off = 3: X0 becomes X3 and X1 becomes X4. Ground subterms are returned unchanged.
TermId Subst::shift(TermId root, uint32_t off) {
    if (b_.rec(root).ground)
        return root;
    return rebuild(root, [&](TermId &t) {
        if (b_.is_var(t))
            return b_.make_var(b_.var_index(t) + off, b_.var_type(t));
        return b_.rec(t).ground ? t : kNone;
    });
}

// A term's size is its number of positions, in preorder. Each step down subtracts one for the node
// itself, then skips whole arguments until pos falls inside one. For f(g(a), b): f has size 4 and
// g(a) size 2. For pos 3, pos becomes 2, g(a) is skipped (pos becomes 0), and b at index 1 is
// reached.
TermId Subst::replace_at(TermId t, uint64_t pos, TermId by) {
    path_.clear();
    while (pos != 0) {
        poll_interrupt();
        pos -= 1;
        uint32_t i = 0;
        for (;; ++i) {
            TermId a = b_.arg(t, i);
            if (pos < b_.rec(a).size)
                break;
            pos -= b_.rec(a).size;
        }
        path_.push_back({t, i});
        t = b_.arg(t, i);
    }
    TermId cur = by;
    // Rebuilds the path from the bottom up, replacing one argument per ancestor.
    for (size_t k = path_.size(); k-- > 0;) {
        poll_interrupt();
        auto [p, i] = path_[k];
        // The arguments are copied first because make_app appends to the bank's argument array,
        // which can move the storage that b_.args(p) points into.
        scratch_args_.assign(b_.args(p), b_.args(p) + b_.rec(p).nargs);
        scratch_args_[i] = cur;
        cur = b_.make_app(b_.rec(p).sym, scratch_args_.data(), b_.rec(p).nargs);
    }
    return cur;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
