// The indexes over the active clauses, and subsumption.
#include "prover/engine_index.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

int64_t InferenceIndex::insert(uint32_t g, const EClause &c, TermBank &b, Order &order) {
    int64_t bytes = 0;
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
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        if (!c.elig[i])
            continue;
        const uint32_t l = c.lits[i];
        const TermId a = lit_atom(l);
        resolution[lit_key(b, l)].push_back({g, i, 0, a});
        bytes += 16;
        if (!b.has_equality())
            continue;
        // Into-positions: non-variable subterms of the atom's arguments.
        uint32_t pos = 1;
        for (uint32_t k = 0; k < b.rec(a).nargs; ++k) {
            std::vector<std::pair<TermId, uint32_t>> st{{b.arg(a, k), pos}};
            pos += b.rec(b.arg(a, k)).size;
            while (!st.empty()) {
                auto [u, p] = st.back();
                st.pop_back();
                if (b.is_var(u))
                    continue;
                into[b.rec(u).sym].push_back({g, i, p, u});
                bytes += 16;
                uint32_t q = p + 1;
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
                Posting p{g, i, side, s};
                if (b.is_var(s))
                    from_var.push_back(p);
                else
                    from[b.rec(s).sym].push_back(p);
                bytes += 16;
            }
        }
    }
    return bytes;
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

bool subsumes(const EClause &c, const EClause &d, const TermBank &b, Subst &s) {
    if (c.lits.size() > d.lits.size() || (c.sig & ~d.sig) != 0)
        return false;
    s.ensure_vars(std::max(c.nvars, d.nvars) + 1);
    // Each literal of c goes to a literal of d of its own (an injective map
    // under one matcher). Letting two literals of c share one of d would
    // delete d in favour of a clause whose merged form the calculus never
    // derives (there is no factoring of negative literals), e.g.
    // ~Q(u) | ~Q(y) would delete P | ~Q(y).
    const size_t n = c.lits.size();
    std::vector<uint32_t> choice(n + 1, 0);
    std::vector<size_t> marks(n + 1, 0);
    std::vector<uint8_t> taken(d.lits.size(), 0);
    const size_t base = s.mark();
    size_t i = 0;
    while (true) {
        if (i == n) {
            s.undo(base);
            return true;
        }
        const uint32_t cl = c.lits[i];
        bool found = false;
        for (uint32_t j = choice[i]; j < d.lits.size(); ++j) {
            const uint32_t dl = d.lits[j];
            if (taken[j] || (cl & 1) != (dl & 1) || b.rec(lit_atom(cl)).sym != b.rec(lit_atom(dl)).sym)
                continue;
            const size_t mark = s.mark();
            if (s.match(lit_atom(cl), lit_atom(dl))) {
                choice[i] = j;
                marks[i] = mark;
                taken[j] = 1;
                found = true;
                break;
            }
        }
        if (found) {
            ++i;
            choice[i] = 0;
            continue;
        }
        if (i == 0) {
            s.undo(base);
            return false;
        }
        --i;
        s.undo(marks[i]);
        taken[choice[i]] = 0;
        choice[i]++;
    }
}

bool SubsumptionIndex::subsumed(const EClause &d, const std::vector<EClause> &clauses, TermBank &b, Subst &s) {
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
        std::vector<Entry> &list = it->second;
        size_t out = 0;
        bool found = false;
        for (size_t n = 0; n < list.size(); ++n) {
            const Entry e = list[n];
            if (!found && (e.sig & ~dsig) == 0 && e.size <= dsize) {
                if (clauses[e.clause].dead)
                    continue;  // dropped from the list
                poll_interrupt();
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

int64_t SubsumptionIndex::remove_subsumed(uint32_t g, std::vector<EClause> &clauses, TermBank &b, Subst &s) {
    const EClause &gc = clauses[g];
    if (gc.lits.empty())
        return 0;
    // The literal key with the fewest clauses.
    std::vector<Entry> *best = nullptr;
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
        const Entry e = (*best)[n];
        if (clauses[e.clause].dead)
            continue;
        if (e.clause != g && (gsig & ~e.sig) == 0 && gsize <= e.size) {
            poll_interrupt();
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
