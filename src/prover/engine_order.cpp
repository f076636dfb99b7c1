// The Knuth-Bendix ordering, the literal ordering and literal eligibility.
#include "prover/engine_order.h"

#include "core/interrupt.h"

#include <algorithm>
#include <tuple>

namespace orv {
namespace fol {
namespace detail {

void Order::count_symbols(TermId atom) {
    wstack_.clear();
    wstack_.push_back(atom);
    while (!wstack_.empty()) {
        TermId u = wstack_.back();
        wstack_.pop_back();
        if (b_.is_var(u))
            continue;
        b_.sym(b_.rec(u).sym).freq++;
        for (uint32_t i = 0; i < b_.rec(u).nargs; ++i)
            wstack_.push_back(b_.arg(u, i));
    }
}

void Order::set_precedence() {
    std::vector<uint32_t> order(b_.num_syms());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto rank = [&](uint32_t s) {
        const Sym &y = b_.sym(s);
        bool pred = y.kind == SymKind::Predicate || y.kind == SymKind::Equality || y.kind == SymKind::OpaqueAtom;
        return std::make_tuple(pred ? 1 : 0, y.arity, -int64_t(y.freq), s);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    for (uint32_t i = 0; i < order.size(); ++i)
        b_.sym(order[i]).prec = i + 1;
}

void Order::count_vars(TermId t, int32_t d) {
    if (b_.rec(t).ground)
        return;
    wstack_.clear();
    wstack_.push_back(t);
    while (!wstack_.empty()) {
        TermId u = wstack_.back();
        wstack_.pop_back();
        if (b_.is_var(u)) {
            uint32_t v = b_.var_index(u);
            if (v >= vcount_.size())
                vcount_.resize(v + 1, 0);
            if (vcount_[v] == 0)
                vtouched_.push_back(v);
            vcount_[v] += d;
            continue;
        }
        if (b_.rec(u).ground)
            continue;
        for (uint32_t i = 0; i < b_.rec(u).nargs; ++i)
            wstack_.push_back(b_.arg(u, i));
    }
}

int Order::var_condition(TermId s, TermId t) {
    if (b_.rec(s).ground && b_.rec(t).ground)
        return 3;
    count_vars(s, 1);
    count_vars(t, -1);
    bool ge = true, le = true;
    for (uint32_t v : vtouched_) {
        if (vcount_[v] < 0)
            ge = false;
        if (vcount_[v] > 0)
            le = false;
        vcount_[v] = 0;
    }
    vtouched_.clear();
    return (ge ? 1 : 0) | (le ? 2 : 0);
}

// s > t needs the variable condition at every level the lexicographic
// descent passes, so the allowed outcomes narrow as the loop goes down (no
// recursion).
Cmp Order::kbo(TermId s, TermId t) {
    int allowed = 3;
    for (;;) {
        if (s == t)
            return kEq;
        allowed &= var_condition(s, t);
        if (allowed == 0)
            return kInc;
        const uint32_t ws = b_.rec(s).weight, wt = b_.rec(t).weight;
        if (ws > wt)
            return (allowed & 1) ? kGt : kInc;
        if (wt > ws)
            return (allowed & 2) ? kLt : kInc;
        if (b_.is_var(s) || b_.is_var(t))
            return kInc;
        const uint32_t ps = b_.sym(b_.rec(s).sym).prec, pt = b_.sym(b_.rec(t).sym).prec;
        if (ps != pt) {
            if (ps > pt)
                return (allowed & 1) ? kGt : kInc;
            return (allowed & 2) ? kLt : kInc;
        }
        uint32_t i = 0;
        while (b_.arg(s, i) == b_.arg(t, i))
            ++i;
        s = b_.arg(s, i);
        t = b_.arg(t, i);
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

void Order::eligible(const std::vector<uint32_t> &lits, bool selection, std::vector<uint8_t> &out) {
    const size_t n = lits.size();
    out.assign(n, 0);
    if (selection) {
        int best = -1;
        uint32_t bw = 0;
        for (size_t i = 0; i < n; ++i)
            if (lit_neg(lits[i]) && (best < 0 || b_.rec(lit_atom(lits[i])).size > bw)) {
                best = int(i);
                bw = b_.rec(lit_atom(lits[i])).size;
            }
        if (best >= 0) {
            out[size_t(best)] = 1;
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        bool maximal = true;
        for (size_t j = 0; j < n && maximal; ++j)
            if (j != i && lit_greater(lits[j], lits[i]))
                maximal = false;
        out[i] = maximal ? 1 : 0;
    }
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
