// The indexes over the active clauses, and subsumption.
#include "prover/engine_index.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

void InferenceIndex::insert(uint32_t g, const EClause &c, TermBank &b, Order &order, bool maximal_sides_only) {
    if (c.lits.size() == 1) {
        units[lit_key(b, c.lits[0])].push_back(g);
        const TermId a = lit_atom(c.lits[0]);
        if (!lit_neg(c.lits[0]) && b.is_equation(a)) {
            for (uint32_t side = 0; side < 2; ++side) {
                const TermId l = b.arg(a, side), r = b.arg(a, 1 - side);
                // Only where every variable of r occurs in l: the rewrite
                // instantiates r from the match alone.
                if (b.is_var(l) || order.kbo(r, l) == kGt || order.kbo(r, l) == kEq || !(order.var_condition(l, r) & 1))
                    continue;
                demod[b.rec(l).sym].push_back({g, side});
            }
        }
    }
    std::vector<std::pair<TermId, uint64_t>> st;
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        if (!c.elig[i])
            continue;
        const uint32_t l = c.lits[i];
        const TermId a = lit_atom(l);
        resolution[lit_key(b, l)].push_back({g, i, a, 0});
        if (!b.has_equality())
            continue;
        // Into-positions: non-variable subterms of the atom's arguments.
        uint64_t pos = 1;
        for (uint32_t k = 0; k < b.rec(a).nargs; ++k) {
            st.assign(1, {b.arg(a, k), pos});
            pos += b.rec(b.arg(a, k)).size;
            if (maximal_sides_only && b.is_equation(a) && order.kbo(b.arg(a, 1 - k), b.arg(a, k)) == kGt)
                continue;
            while (!st.empty()) {
                poll_interrupt();
                auto [u, p] = st.back();
                st.pop_back();
                if (b.is_var(u))
                    continue;
                into[b.rec(u).sym].push_back({g, i, u, p});
                uint64_t q = p + 1;
                for (uint32_t m = 0; m < b.rec(u).nargs; ++m) {
                    st.push_back({b.arg(u, m), q});
                    q += b.rec(b.arg(u, m)).size;
                }
            }
        }
        if (!lit_neg(l) && b.is_equation(a)) {
            for (uint32_t side = 0; side < 2; ++side) {
                TermId s = b.arg(a, side), t = b.arg(a, 1 - side);
                if (order.kbo(t, s) == kGt)
                    continue;
                Posting p{g, i, s, side};
                if (b.is_var(s))
                    from_var.push_back(p);
                else
                    from[b.rec(s).sym].push_back(p);
            }
        }
    }
}

void SubsumptionIndex::insert(uint32_t g, const EClause &c, const TermBank &b) {
    if (c.lits.empty())
        return;
    const Entry entry{g, uint32_t(c.lits.size()), c.sig};
    first_[lit_key(b, c.lits[0])].push_back(entry);
    std::vector<uint32_t> keys;
    for (uint32_t l : c.lits)
        keys.push_back(lit_key(b, l));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (uint32_t k : keys)
        any_[k].push_back(entry);
}

bool subsumes(const EClause &c, const EClause &d, TermBank &b, Subst &s) {
    if (c.lits.size() > d.lits.size() || (c.sig & ~d.sig) != 0 || c.weight > d.weight)
        return false;
    s.ensure_vars(std::max(c.nvars, d.nvars) + 1);
    // Each literal of c goes to a literal of d of its own (an injective map
    // under one matcher). Letting two literals of c share one of d would
    // delete d in favour of a clause whose merged form the calculus never
    // derives (there is no factoring of negative literals), e.g.
    // ~Q(u) | ~Q(y) would delete P | ~Q(y).
    const size_t m = d.lits.size();
    std::vector<std::pair<uint32_t, uint32_t>> dkeys(m);  // (key, index in d)
    for (uint32_t j = 0; j < m; ++j)
        dkeys[j] = {lit_key(b, d.lits[j]), j};
    std::sort(dkeys.begin(), dkeys.end());
    std::vector<uint8_t> taken(m, 0);
    // A ground literal can only go to itself; the others to a literal of
    // their key, and each needs at least one that it matches.
    struct Pending {
        uint32_t lit;
        uint32_t lo, hi;  // its key's range in dkeys
    };
    std::vector<Pending> rest;
    for (uint32_t cl : c.lits) {
        poll_interrupt();
        const uint32_t key = lit_key(b, cl);
        auto lo = std::lower_bound(dkeys.begin(), dkeys.end(), std::make_pair(key, 0u));
        auto hi = std::lower_bound(lo, dkeys.end(), std::make_pair(key + 1, 0u));
        if (lo == hi)
            return false;
        if (b.rec(lit_atom(cl)).ground) {
            auto at = std::lower_bound(d.lits.begin(), d.lits.end(), cl);
            if (at == d.lits.end() || *at != cl)
                return false;
            taken[size_t(at - d.lits.begin())] = 1;
            continue;
        }
        rest.push_back({cl, uint32_t(lo - dkeys.begin()), uint32_t(hi - dkeys.begin())});
    }
    for (const Pending &p : rest) {
        bool any = false;
        for (uint32_t k = p.lo; k < p.hi && !any; ++k) {
            const uint32_t j = dkeys[k].second;
            if (taken[j])
                continue;
            const size_t mark = s.mark();
            any = s.match(lit_atom(p.lit), lit_atom(d.lits[j]));
            s.undo(mark);
        }
        if (!any)
            return false;
    }
    // Backtracking over the choices of the non-ground literals.
    const size_t n = rest.size();
    std::vector<uint32_t> choice(n + 1, 0);
    std::vector<size_t> marks(n + 1, 0);
    const size_t base = s.mark();
    size_t i = 0;
    if (n > 0)
        choice[0] = rest[0].lo;
    while (true) {
        if (i == n) {
            s.undo(base);
            return true;
        }
        const Pending &p = rest[i];
        bool found = false;
        for (uint32_t k = choice[i]; k < p.hi; ++k) {
            poll_interrupt();
            const uint32_t j = dkeys[k].second;
            if (taken[j])
                continue;
            const size_t mark = s.mark();
            if (s.match(lit_atom(p.lit), lit_atom(d.lits[j]))) {
                choice[i] = k;
                marks[i] = mark;
                taken[j] = 1;
                found = true;
                break;
            }
        }
        if (found) {
            ++i;
            if (i < n)
                choice[i] = rest[i].lo;
            continue;
        }
        if (i == 0) {
            s.undo(base);
            return false;
        }
        --i;
        s.undo(marks[i]);
        taken[dkeys[choice[i]].second] = 0;
        choice[i]++;
    }
}

bool SubsumptionIndex::subsumed(const EClause &d, const ClauseStore &clauses, TermBank &b, Subst &s) {
    std::vector<uint32_t> keys;
    for (uint32_t l : d.lits)
        keys.push_back(lit_key(b, l));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const uint64_t dsig = d.sig;
    const uint32_t dsize = uint32_t(d.lits.size());
    for (uint32_t k : keys) {
        auto it = first_.find(k);
        if (it == first_.end())
            continue;
        EVec<Entry> &list = it->second;
        size_t out = 0;
        bool found = false;
        for (size_t n = 0; n < list.size(); ++n) {
            poll_interrupt();
            const Entry e = list[n];
            if (!found && (e.sig & ~dsig) == 0 && e.size <= dsize) {
                if (clauses[e.clause].dead)
                    continue;  // dropped from the list
                found = subsumes(clauses[e.clause], d, b, s);
            }
            list[out++] = e;
        }
        list.resize(out);
        if (found)
            return true;
    }
    return false;
}

int64_t SubsumptionIndex::remove_subsumed(uint32_t g, ClauseStore &clauses, TermBank &b, Subst &s) {
    const EClause &gc = clauses[g];
    if (gc.lits.empty())
        return 0;
    // The literal key with the fewest clauses.
    EVec<Entry> *best = nullptr;
    for (uint32_t l : gc.lits) {
        auto it = any_.find(lit_key(b, l));
        if (it == any_.end())
            return 0;  // no clause holds this key
        if (!best || it->second.size() < best->size())
            best = &it->second;
    }
    const uint64_t gsig = gc.sig;
    const uint32_t gsize = uint32_t(gc.lits.size());
    int64_t removed = 0;
    size_t out = 0;
    for (size_t n = 0; n < best->size(); ++n) {
        poll_interrupt();
        const Entry e = (*best)[n];
        if (clauses[e.clause].dead)
            continue;
        if (e.clause != g && (gsig & ~e.sig) == 0 && gsize <= e.size) {
            if (subsumes(gc, clauses[e.clause], b, s)) {
                clauses[e.clause].dead = true;
                ++removed;
                continue;
            }
        }
        (*best)[out++] = e;
    }
    best->resize(out);
    return removed;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
