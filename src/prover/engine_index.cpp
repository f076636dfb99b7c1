// The indexes over the active clauses, and subsumption.
#include "prover/engine_index.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

void InferenceIndex::insert(uint32_t g, const EClause &c, TermBank &b, Order &order, bool maximal_sides_only) {
    if (c.lits.size() == 1) {
        const uint32_t key = lit_key(b, c.lits[0]);
        const TermId a = lit_atom(c.lits[0]);
        EVec<uint32_t> &list = units[key];
        if (b.rec(a).nargs > 0)
            unit_first[(uint64_t(key) << 32) | b.rec(b.arg(a, 0)).sym].push_back(uint32_t(list.size()));
        list.push_back(g);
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
    // Positions in keys_ stay below 2^32 (about 16 GiB of keys).
    if (keys_.size() + 2 * c.lits.size() + 1 >= UINT32_MAX)
        throw LimitReached{Status::MemoryLimit};
    const uint32_t weight = uint32_t(std::min<uint64_t>(c.weight, UINT32_MAX));
    const Entry entry{g, uint32_t(c.lits.size()), c.sig, weight, uint32_t(keys_.size())};
    first_[lit_key(b, c.lits[0])].push_back(entry);
    std::vector<uint32_t> keys;
    for (uint32_t l : c.lits)
        keys.push_back(lit_key(b, l));
    SubsumptionTest::pack(keys.data(), keys.size(), keys_);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (uint32_t k : keys)
        any_[k].push_back(entry);
}

void SubsumptionTest::pack(const uint32_t *keys, size_t n, EVec<uint32_t> &out) {
    std::vector<uint32_t> sorted(keys, keys + n);
    std::sort(sorted.begin(), sorted.end());
    out.insert(out.end(), keys, keys + n);
    const size_t count_at = out.size();
    out.push_back(0);
    for (size_t i = 0; i < n;) {
        size_t k = i;
        while (k < n && sorted[k] == sorted[i])
            ++k;
        out.push_back(sorted[i]);
        out.push_back(uint32_t(k - i));
        ++out[count_at];
        i = k;
    }
}

void SubsumptionTest::target(const EClause &d, const TermBank &b) {
    scratch_.clear();
    for (uint32_t l : d.lits)
        scratch_.push_back(lit_key(b, l));
    target(d, scratch_.data());
}

void SubsumptionTest::target(const EClause &d, const uint32_t *packed) {
    const uint32_t m = uint32_t(d.lits.size());
    dkeys_.resize(m);
    for (uint32_t j = 0; j < m; ++j)
        dkeys_[j] = {packed[j], j};
    std::sort(dkeys_.begin(), dkeys_.end());
}

void SubsumptionTest::pattern(const EClause &c, const TermBank &b) {
    scratch_.clear();
    for (uint32_t cl : c.lits)
        scratch_.push_back(lit_key(b, cl));
    cown_.clear();
    pack(scratch_.data(), scratch_.size(), cown_);
    ckeys_ = cown_.data();
}

void SubsumptionTest::pattern(const EClause &, const uint32_t *packed) { ckeys_ = packed; }

bool SubsumptionTest::test(const EClause &c, const EClause &d, TermBank &b, Subst &s) {
    if (c.lits.size() > d.lits.size() || (c.sig & ~d.sig) != 0 || c.weight > d.weight)
        return false;
    s.ensure_vars(std::max(c.nvars, d.nvars) + 1);
    // Each literal of c goes to a literal of d of its own (an injective map
    // under one matcher). Letting two literals of c share one of d would
    // delete d in favour of a clause whose merged form the calculus never
    // derives (there is no factoring of negative literals), e.g.
    // ~Q(u) | ~Q(y) would delete P | ~Q(y).
    const uint32_t m = uint32_t(d.lits.size());
    auto key_range = [&](uint32_t key) {
        auto lo = std::lower_bound(dkeys_.begin(), dkeys_.end(), std::make_pair(key, 0u));
        auto hi = std::lower_bound(lo, dkeys_.end(), std::make_pair(key + 1, 0u));
        return std::make_pair(uint32_t(lo - dkeys_.begin()), uint32_t(hi - dkeys_.begin()));
    };
    // No key may have more literals in c than in d (both lists ascending).
    {
        size_t j = 0;
        const uint32_t *counts = ckeys_ + c.lits.size();
        for (uint32_t i = 0; i < counts[0]; ++i) {
            const uint32_t key = counts[1 + 2 * i], n = counts[2 + 2 * i];
            while (j < m && dkeys_[j].first < key)
                ++j;
            size_t k = j;
            while (k < m && dkeys_[k].first == key)
                ++k;
            if (n > k - j)
                return false;
            j = k;
        }
    }
    taken_.assign(m, 0);
    // The literal of d that is the instance of `cl` (its variables all
    // bound) and still free, or -1. Instances made under the same bindings
    // share those of their subterms (`fresh` false).
    bool fresh = true;
    auto instance_in_d = [&](uint32_t cl) -> int64_t {
        const TermId inst = s.plugged_if_present(lit_atom(cl), !fresh);
        fresh = false;
        if (inst == kNone)
            return -1;
        const uint32_t lit = mk_lit(inst, lit_neg(cl));
        auto at = std::lower_bound(d.lits.begin(), d.lits.end(), lit);
        if (at == d.lits.end() || *at != lit || taken_[size_t(at - d.lits.begin())])
            return -1;
        return at - d.lits.begin();
    };
    rest_.clear();
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        poll_interrupt();
        const uint32_t cl = c.lits[i];
        const TermRec &rec = b.rec(lit_atom(cl));
        if (rec.ground) {
            const int64_t j = instance_in_d(cl);
            if (j < 0)
                return false;
            taken_[size_t(j)] = 1;
            continue;
        }
        const auto [lo, hi] = key_range(ckeys_[i]);
        rest_.push_back({cl, lo, hi, rec.vars, rec.size});
    }
    const uint32_t n = uint32_t(rest_.size());
    if (n == 0)
        return true;
    placed_.assign(n, 0);
    ready_flag_.assign(n, 0);
    ready_.clear();
    frames_.clear();
    // Variables of index 63 and above count as never bound.
    const uint64_t never = var_bit(63);
    uint64_t bound = 0;
    size_t cursor = 0;
    auto all_bound = [&](const Pending &p) { return (p.vars & ~bound) == 0 && !(p.vars & never); };
    // The literal to place next, in a new frame.
    auto open = [&] {
        if (cursor < ready_.size()) {
            const uint32_t r = ready_[cursor++];
            frames_.push_back({r, rest_[r].lo, 0, true, s.mark(), bound, ready_.size(), cursor});
            return;
        }
        uint32_t best = kNone;
        for (uint32_t r = 0; r < n; ++r) {
            if (placed_[r])
                continue;
            if (best != kNone) {
                const Pending &p = rest_[r], &q = rest_[best];
                const uint32_t pn = p.hi - p.lo, qn = q.hi - q.lo;
                const bool ps = (p.vars & bound) != 0, qs = (q.vars & bound) != 0;
                if (pn > qn || (pn == qn && (ps < qs || (ps == qs && p.weight <= q.weight))))
                    continue;
            }
            best = r;
        }
        frames_.push_back({best, rest_[best].lo, 0, false, s.mark(), bound, ready_.size(), cursor});
    };
    // At the start no variable is bound: no literal is ready.
    const size_t base = s.mark();
    open();
    for (;;) {
        poll_interrupt();
        Frame &f = frames_.back();
        const Pending &p = rest_[f.r];
        int64_t to = -1;
        if (f.bound) {
            if (f.next == p.lo)
                to = instance_in_d(p.lit);
            f.next = p.hi;
        } else {
            while (f.next < p.hi && to < 0) {
                const uint32_t j = dkeys_[f.next++].second;
                if (!taken_[j] && s.match(lit_atom(p.lit), lit_atom(d.lits[j])))
                    to = j;
            }
        }
        if (to >= 0) {
            f.to = uint32_t(to);
            taken_[f.to] = 1;
            placed_[f.r] = 1;
            if (frames_.size() == n) {
                s.undo(base);
                return true;
            }
            if (s.mark() != f.mark) {
                // New bindings: the literals they leave without a free
                // variable are ready.
                fresh = true;
                for (size_t k = f.mark; k < s.mark(); ++k)
                    bound |= var_bit(s.bound_var(k)) & ~never;
                for (uint32_t r = 0; r < n; ++r)
                    if (!placed_[r] && !ready_flag_[r] && all_bound(rest_[r])) {
                        ready_flag_[r] = 1;
                        ready_.push_back(r);
                    }
            }
            open();
            continue;
        }
        // No choice left at this depth: the one before takes its next.
        frames_.pop_back();
        if (frames_.empty()) {
            s.undo(base);
            return false;
        }
        Frame &g = frames_.back();
        if (s.mark() != g.mark)
            fresh = true;
        s.undo(g.mark);
        taken_[g.to] = 0;
        placed_[g.r] = 0;
        bound = g.bound_before;
        while (ready_.size() > g.ready_before) {
            ready_flag_[ready_.back()] = 0;
            ready_.pop_back();
        }
        cursor = g.cursor_after;
    }
}

int64_t SubsumptionIndex::subsumer(const EClause &d, const ClauseStore &clauses, TermBank &b, Subst &s,
                                   int64_t with_key) {
    std::vector<uint32_t> keys;
    if (with_key >= 0)
        keys.push_back(uint32_t(with_key));
    else
        for (uint32_t l : d.lits)
            keys.push_back(lit_key(b, l));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const uint64_t dsig = d.sig, dweight = d.weight;  // an entry's weight is at most its clause's
    const uint32_t dsize = uint32_t(d.lits.size());
    auto &lists = with_key >= 0 ? any_ : first_;
    bool prepared = false;
    for (uint32_t k : keys) {
        auto it = lists.find(k);
        if (it == lists.end())
            continue;
        EVec<Entry> &list = it->second;
        size_t out = 0;
        int64_t found = -1;
        for (size_t n = 0; n < list.size(); ++n) {
            poll_interrupt();
            const Entry e = list[n];
            if (found < 0 && (e.sig & ~dsig) == 0 && e.size <= dsize && e.weight <= dweight) {
                const EClause &c = clauses[e.clause];
                if (c.dead)
                    continue;  // dropped from the list
                if (!prepared) {
                    subsumes_.target(d, b);
                    prepared = true;
                }
                subsumes_.pattern(c, keys_.data() + e.keys);
                if (subsumes_.test(c, d, b, s))
                    found = e.clause;
            }
            list[out++] = e;
        }
        list.resize(out);
        if (found >= 0)
            return found;
    }
    return -1;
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
    const uint32_t gweight = uint32_t(std::min<uint64_t>(gc.weight, UINT32_MAX));  // capped as the entries
    const uint32_t gsize = uint32_t(gc.lits.size());
    subsumes_.pattern(gc, b);
    int64_t removed = 0;
    size_t out = 0;
    for (size_t n = 0; n < best->size(); ++n) {
        poll_interrupt();
        const Entry e = (*best)[n];
        if (clauses[e.clause].dead)
            continue;
        if (e.clause != g && (gsig & ~e.sig) == 0 && gsize <= e.size && gweight <= e.weight) {
            subsumes_.target(clauses[e.clause], keys_.data() + e.keys);
            if (subsumes_.test(gc, clauses[e.clause], b, s)) {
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

void SubsumptionIndex::holding(uint32_t key, const ClauseStore &clauses, EVec<uint32_t> &out) {
    auto it = any_.find(key);
    if (it == any_.end())
        return;
    EVec<Entry> &list = it->second;
    size_t kept = 0;
    for (size_t n = 0; n < list.size(); ++n) {
        poll_interrupt();
        const Entry e = list[n];
        if (clauses[e.clause].dead)
            continue;
        out.push_back(e.clause);
        list[kept++] = e;
    }
    list.resize(kept);
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
