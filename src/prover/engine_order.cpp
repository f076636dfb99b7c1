// The Knuth-Bendix ordering, the literal ordering and literal eligibility.
#include "prover/engine_order.h"

#include "core/interrupt.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace orv {
namespace fol {
namespace detail {

void Order::count_symbols(TermId atom, bool goal) {
    b_.occurrences(atom, /*ground=*/true, [&](TermId u, uint64_t n) {
        if (b_.is_var(u))
            return;
        const uint32_t s = b_.rec(u).sym;
        b_.sym(s).freq += n;
        if (goal) {
            if (in_goal_.size() <= s)
                in_goal_.resize(s + 1, 0);
            in_goal_[s] = 1;
        }
    });
}

void Order::set_precedence() {
    std::vector<uint32_t> order(b_.num_syms());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    in_goal_.resize(order.size(), 0);
    auto rank = [&](uint32_t s) {
        const Sym &y = b_.sym(s);
        const bool pred = y.kind == SymKind::Predicate || y.kind == SymKind::Equality || y.kind == SymKind::OpaqueAtom;
        return std::make_tuple(pred ? 1 : 0, y.arity, -int64_t(y.freq), int64_t(s));
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    for (uint32_t i = 0; i < order.size(); ++i)
        b_.sym(order[i]).prec = i + 1;
}

void Order::set_weights(KboWeights kind) {
    weighted_ = kind != KboWeights::One;
    weight_.clear();
    // The distinct counts of the function symbols and constants, rarest
    // first; a symbol weighs the rank of its count from the light end.
    std::vector<uint64_t> counts;
    auto weighed = [&](const Sym &y) { return y.kind == SymKind::Function || y.kind == SymKind::Constant; };
    for (uint32_t s = 0; s < b_.num_syms(); ++s) {
        poll_interrupt();
        b_.sym(s).weight = 1;
        if (weighted_ && weighed(b_.sym(s)))
            counts.push_back(b_.sym(s).freq);
    }
    if (!weighted_)
        return;
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (uint32_t s = 0; s < b_.num_syms(); ++s) {
        poll_interrupt();
        Sym &y = b_.sym(s);
        if (!weighed(y))
            continue;
        const size_t rank = size_t(std::lower_bound(counts.begin(), counts.end(), y.freq) - counts.begin());
        y.weight = uint32_t(rank + 1);
    }
}

uint64_t Order::weight_of(TermId t) {
    return weight_.get(b_, t, 1, [&](uint32_t s) { return uint64_t(b_.sym(s).weight); });
}

// Small terms are walked occurrence by occurrence; larger ones by their
// distinct subterms, each with its number of occurrences.
constexpr uint64_t kWalkOccurrencesUpTo = 64;

void Order::count_vars(TermId t, int64_t d) {
    if (b_.rec(t).ground)
        return;
    auto count = [&](TermId u, int64_t n) {
        const uint32_t v = b_.var_index(u);
        if (v >= vcount_.size()) {
            vcount_.resize(v + 1, 0);
            touched_.resize(v + 1, 0);
        }
        if (!touched_[v]) {
            touched_[v] = 1;
            vtouched_.push_back(v);
        }
        vcount_[v] += n;
    };
    if (b_.rec(t).size > kWalkOccurrencesUpTo) {
        b_.occurrences(t, /*ground=*/false, [&](TermId u, uint64_t n) {
            if (b_.is_var(u))
                count(u, d * int64_t(n));
        });
        return;
    }
    wstack_.clear();
    wstack_.push_back(t);
    while (!wstack_.empty()) {
        TermId u = wstack_.back();
        wstack_.pop_back();
        if (b_.is_var(u)) {
            count(u, d);
            continue;
        }
        if (b_.rec(u).ground)
            continue;
        for (uint32_t i = 0; i < b_.rec(u).nargs; ++i)
            wstack_.push_back(b_.arg(u, i));
    }
}

int Order::var_condition(TermId s, TermId t) {
    const TermRec &rt = b_.rec(t);
    return var_condition_of(s, rt.vars, rt.var_occ, [&] { count_vars(t, -1); });
}

template <typename CountT> int Order::var_condition_of(TermId s, uint64_t tvars, uint32_t tocc, CountT count_t) {
    const TermRec &rs = b_.rec(s);
    const bool tground = tvars == 0;  // a term without variables has none of the bits
    if (rs.ground || tground)
        return (tground ? 1 : 0) | (rs.ground ? 2 : 0);
    // A variable of one side that the other lacks rules out that direction
    // (bit 63 stands for many variables: it rules out nothing alone).
    const uint64_t never = var_bit(63);
    const int possible = ((tvars & ~rs.vars & ~never) == 0 ? 1 : 0) | ((rs.vars & ~tvars & ~never) == 0 ? 2 : 0);
    if (possible == 0)
        return 0;
    // One variable on both sides: its occurrences are the variable positions.
    const uint64_t both = rs.vars | tvars;
    if (!(both & never) && (both & (both - 1)) == 0 && rs.var_occ < kMaxVarOcc && tocc < kMaxVarOcc)
        return (rs.var_occ >= tocc ? 1 : 0) | (rs.var_occ <= tocc ? 2 : 0);
    count_vars(s, 1);
    count_t();
    return tally() & possible;
}

int Order::tally() {
    bool ge = true, le = true;
    for (uint32_t v : vtouched_) {
        if (vcount_[v] < 0)
            ge = false;
        if (vcount_[v] > 0)
            le = false;
        vcount_[v] = 0;
        touched_[v] = 0;
    }
    vtouched_.clear();
    return (ge ? 1 : 0) | (le ? 2 : 0);
}

// The outcome of one level of the comparison once the variable condition
// allows `allowed`: by the weights (t's is `wt`), then by the precedence of
// the heads (t's head is that of `t`); kEq when both tie and the arguments
// decide.
Cmp Order::by_weight_and_head(TermId s, TermId t, uint64_t wt, int allowed) {
    const uint64_t ws = weight(s);
    if (ws > wt)
        return (allowed & 1) ? kGt : kInc;
    if (wt > ws)
        return (allowed & 2) ? kLt : kInc;
    if (b_.is_var(s) || b_.is_var(t))
        return kInc;
    const uint32_t ps = b_.sym(b_.rec(s).sym).prec, pt = b_.sym(b_.rec(t).sym).prec;
    if (ps == pt)
        return kEq;
    if (ps > pt)
        return (allowed & 1) ? kGt : kInc;
    return (allowed & 2) ? kLt : kInc;
}

// s > t needs the variable condition at every level the lexicographic
// descent passes, so the allowed outcomes narrow as the loop goes down (no
// recursion).
Cmp Order::kbo(TermId s, TermId t) { return kbo_from(s, t, 3); }

Cmp Order::kbo_from(TermId s, TermId t, int allowed) {
    for (;;) {
        poll_interrupt();
        if (s == t)
            return kEq;
        allowed &= var_condition(s, t);
        if (allowed == 0)
            return kInc;
        if (const Cmp c = by_weight_and_head(s, t, weight(t), allowed); c != kEq)
            return c;
        uint32_t i = 0;
        while (b_.arg(s, i) == b_.arg(t, i))
            ++i;
        s = b_.arg(s, i);
        t = b_.arg(t, i);
    }
}

// Patterns up to this many positions are walked occurrence by occurrence
// in place of their instance; larger ones have it built.
constexpr uint64_t kInstanceWalkUpTo = 256;

// Only the first direction matters to the answer kGt: the second is never
// tracked.
bool Order::instance_smaller(TermId s, TermId p, Subst &sub, bool vars_ok) {
    return kbo_instance_from(s, p, sub, 1, vars_ok) == kGt;
}

// The same steps as kbo_from with t the instance p' of p: each measure of
// p' (equality with a term, variable counts, weight) is read off p and the
// bindings. With vars_ok, the variable condition at the top is taken as
// allowing `allowed`.
Cmp Order::kbo_instance_from(TermId s, TermId p, Subst &sub, int allowed, bool vars_ok) {
    if (b_.rec(p).size > kInstanceWalkUpTo)
        return kbo_from(s, sub.plug(p), allowed);
    for (bool top = true;; top = false) {
        poll_interrupt();
        if (b_.is_var(p))
            return kbo_from(s, sub.bound_or_self(p), allowed);
        if (b_.rec(p).ground)
            return kbo_from(s, p, allowed);
        if (is_instance(s, p, sub))
            return kEq;
        // The instance's weight, variables and variable positions, as
        // make_app would record them.
        uint64_t wt = 0, vars = 0, occ = 0;
        walk_instance(
            p, sub,
            [&](TermId v) {
                const TermRec &r = b_.rec(v);
                wt = std::min(wt + weight(v), kMaxSize + 1);  // no wrap: more than any term weighs
                vars |= r.vars;
                occ += r.var_occ;
            },
            &wt);
        if (!(top && vars_ok))
            allowed &= var_condition_of(s, vars, uint32_t(std::min<uint64_t>(occ, kMaxVarOcc)), [&] {
                walk_instance(p, sub, [&](TermId v) { count_vars(v, -1); });
            });
        if (allowed == 0)
            return kInc;
        // p is no variable: its head is the instance's.
        if (const Cmp c = by_weight_and_head(s, p, wt, allowed); c != kEq)
            return c;
        uint32_t i = 0;
        while (is_instance(b_.arg(s, i), b_.arg(p, i), sub))
            ++i;
        s = b_.arg(s, i);
        p = b_.arg(p, i);
    }
}

bool Order::is_instance(TermId s, TermId p, const Subst &sub) {
    pairs_.clear();
    pairs_.push_back({s, p});
    while (!pairs_.empty()) {
        poll_interrupt();
        auto [x, q] = pairs_.back();
        pairs_.pop_back();
        if (b_.is_var(q) || b_.rec(q).ground) {
            if (x != (b_.is_var(q) ? sub.bound_or_self(q) : q))
                return false;
            continue;
        }
        const TermRec &rx = b_.rec(x), &rq = b_.rec(q);
        if (rx.sym != rq.sym || rx.nargs != rq.nargs)
            return false;
        for (uint32_t i = 0; i < rq.nargs; ++i)
            pairs_.push_back({b_.arg(x, i), b_.arg(q, i)});
    }
    return true;
}

template <typename Leaf> void Order::walk_instance(TermId p, const Subst &sub, Leaf leaf, uint64_t *wsum) {
    pstack_.clear();
    pstack_.push_back(p);
    while (!pstack_.empty()) {
        poll_interrupt();
        const TermId q = pstack_.back();
        pstack_.pop_back();
        if (b_.is_var(q)) {
            leaf(sub.bound_or_self(q));
            continue;
        }
        if (b_.rec(q).ground) {
            if (wsum)
                *wsum = std::min(*wsum + weight(q), kMaxSize + 1);
            continue;
        }
        if (wsum)
            *wsum += b_.sym(b_.rec(q).sym).weight;
        for (uint32_t i = 0; i < b_.rec(q).nargs; ++i)
            pstack_.push_back(b_.arg(q, i));
    }
}

// Literal as a multiset of at most four terms; kNone stands for the least
// term (the T of A = T).
int Order::lit_multiset(uint32_t l, TermId out[4]) {
    TermId a = lit_atom(l);
    TermId s, t;
    if (b_.is_equation(a)) {
        s = b_.arg(a, 0);
        t = b_.arg(a, 1);
    } else {
        s = a;
        t = kNone;
    }
    out[0] = s;
    out[1] = t;
    if (!lit_neg(l))
        return 2;
    out[2] = s;
    out[3] = t;
    return 4;
}

Cmp Order::cmp_elem(TermId a, TermId b) {
    if (a == b)
        return kEq;
    if (a == kNone)
        return kLt;
    if (b == kNone)
        return kGt;
    return kbo(a, b);
}

bool Order::lit_greater(uint32_t l, uint32_t m) {
    TermId M[4], N[4];
    int nm = lit_multiset(l, M), nn = lit_multiset(m, N);
    bool usedm[4] = {false, false, false, false}, usedn[4] = {false, false, false, false};
    for (int i = 0; i < nm; ++i)
        for (int j = 0; j < nn; ++j)
            if (!usedn[j] && M[i] == N[j]) {
                usedm[i] = usedn[j] = true;
                break;
            }
    bool any_m = false;
    for (int i = 0; i < nm; ++i)
        any_m = any_m || !usedm[i];
    if (!any_m)
        return false;
    for (int j = 0; j < nn; ++j) {
        if (usedn[j])
            continue;
        bool dominated = false;
        for (int i = 0; i < nm && !dominated; ++i)
            if (!usedm[i] && cmp_elem(M[i], N[j]) == kGt)
                dominated = true;
        if (!dominated)
            return false;
    }
    return true;
}

bool Order::positive_dominates(const std::vector<uint32_t> &lits) {
    for (uint32_t p : lits) {
        if (lit_neg(p))
            continue;
        bool above_all = true;
        for (uint32_t m : lits) {
            poll_interrupt();
            if (lit_neg(m) && !lit_greater(p, m)) {
                above_all = false;
                break;
            }
        }
        if (above_all)
            return true;
    }
    return false;
}

bool Order::eligible(const std::vector<uint32_t> &lits, Selection selection, std::vector<uint8_t> &out) {
    const size_t n = lits.size();
    out.assign(n, 0);
    if (selection != Selection::Off) {
        if (select_var_equations)
            for (size_t i = 0; i < n; ++i)
                if (lit_neg(lits[i]) && var_equation(lit_atom(lits[i]))) {
                    out[i] = 1;
                    return true;
                }
        // With select_avoid_positive, a negative literal whose predicate no
        // positive literal of the clause has comes first, and of two as heavy
        // the one with more non-variable positions (a ground one before one
        // of variables; var_occ saturates at kMaxVarOcc, which is then no
        // more than the size).
        if (select_avoid_positive) {
            positive_syms_.clear();
            for (size_t i = 0; i < n; ++i)
                if (!lit_neg(lits[i]))
                    positive_syms_.push_back(b_.rec(lit_atom(lits[i])).sym);
            std::sort(positive_syms_.begin(), positive_syms_.end());
        }
        int best = -1;
        uint64_t bw = 0, bfixed = 0;
        bool bunmatched = false;
        for (size_t i = 0; i < n; ++i) {
            if (!lit_neg(lits[i]))
                continue;
            const TermRec &r = b_.rec(lit_atom(lits[i]));
            const uint64_t nonvar = r.size - std::min<uint64_t>(r.var_occ, r.size);
            const bool unmatched =
                select_avoid_positive && !std::binary_search(positive_syms_.begin(), positive_syms_.end(), r.sym);
            const uint64_t fixed = select_avoid_positive ? nonvar : 0;
            const uint64_t w = r.size;
            if (best < 0 || unmatched > bunmatched ||
                (unmatched == bunmatched && (w > bw || (w == bw && fixed > bfixed)))) {
                best = int(i);
                bw = w;
                bunmatched = unmatched;
                bfixed = fixed;
            }
        }
        if (best >= 0 && !(selection == Selection::UnlessPositiveMaximal && positive_dominates(lits))) {
            out[size_t(best)] = 1;
            return true;
        }
    }
    if (n <= kCompareAllUpTo) {
        for (size_t i = 0; i < n; ++i) {
            bool maximal = true;
            for (size_t j = 0; j < n && maximal; ++j)
                if (j != i && lit_greater(lits[j], lits[i]))
                    maximal = false;
            out[i] = maximal ? 1 : 0;
        }
        return false;
    }
    maximal_literals(lits, out);
    return false;
}

// A negative literal of this atom is resolved only with x = x.
bool Order::var_equation(TermId a) const {
    if (!b_.is_equation(a))
        return false;
    const TermId s = b_.arg(a, 0), t = b_.arg(a, 1);
    // Without the variable's bit the other side has not got it (a bit set
    // for a large index may stand for another variable: such are skipped).
    return (b_.is_var(s) && !(b_.rec(t).vars & var_bit(b_.var_index(s)))) ||
           (b_.is_var(t) && !(b_.rec(s).vars & var_bit(b_.var_index(t))));
}

// The maximal literals of a long clause without comparing every pair. A
// literal greater than L holds every variable of L, so a non-ground L is
// compared only with the literals that hold its rarest variable. Ground
// literals are totally ordered: all but the greatest of them are below it,
// which is compared with the non-ground literals.
void Order::maximal_literals(const std::vector<uint32_t> &lits, std::vector<uint8_t> &out) {
    const size_t n = lits.size();
    std::vector<std::vector<uint32_t>> vars(n);
    std::unordered_map<uint32_t, std::vector<uint32_t>> holders;  // variable index -> literals
    std::vector<uint32_t> ground, nonground;
    for (uint32_t i = 0; i < n; ++i) {
        const TermId a = lit_atom(lits[i]);
        if (b_.rec(a).ground) {
            ground.push_back(i);
            continue;
        }
        nonground.push_back(i);
        b_.occurrences(a, /*ground=*/false, [&](TermId u, uint64_t) {
            if (b_.is_var(u))
                vars[i].push_back(b_.var_index(u));
        });
        for (uint32_t v : vars[i])
            holders[v].push_back(i);
    }
    auto dominated = [&](uint32_t i, const std::vector<uint32_t> &by) {
        for (uint32_t j : by) {
            poll_interrupt();
            if (j != i && lit_greater(lits[j], lits[i]))
                return true;
        }
        return false;
    };
    for (uint32_t i : nonground) {
        const std::vector<uint32_t> *rarest = nullptr;
        for (uint32_t v : vars[i]) {
            const std::vector<uint32_t> &h = holders[v];
            if (!rarest || h.size() < rarest->size())
                rarest = &h;
        }
        out[i] = dominated(i, *rarest) ? 0 : 1;
    }
    if (!ground.empty()) {
        uint32_t top = ground[0];
        for (uint32_t i : ground) {
            poll_interrupt();
            if (lit_greater(lits[i], lits[top]))
                top = i;
        }
        out[top] = dominated(top, nonground) ? 0 : 1;
    }
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
