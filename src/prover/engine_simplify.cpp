// Simplification of the given clause by the active clauses (demodulation,
// unit simplification), rewriting of the kept clauses by a new unit
// equation, and subsumption both ways.
#include "prover/engine_search.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

// Drops every literal that a unit clause's atom matches with the opposite
// sign (a resolution with the unit), in one pass: the units do not change
// meanwhile, so no literal kept could be dropped later. One step records
// them all; returns the clause that remains.
uint32_t Engine::simplify_by_units(uint32_t g, bool search) {
    subst_.ensure_vars(max_vars_ + 1);
    std::vector<uint32_t> kept, by;
    const size_t n = clauses_[g].lits.size();
    for (size_t i = 0; i < n; ++i) {
        poll_interrupt();
        const uint32_t lit = clauses_[g].lits[i];
        int64_t unit = -1;
        const TermId atom = lit_atom(lit);
        const TermId first = bank_.rec(atom).nargs > 0 ? bank_.arg(atom, 0) : kNone;
        index_.units_matching(lit_key(bank_, lit ^ 1u), first, bank_, [&](uint32_t u) {
            poll_interrupt();
            if (clauses_[u].dead)
                return false;
            const size_t mark = subst_.mark();
            const TermId unit_atom = lit_atom(clauses_[u].lits[0]);
            const bool matched = subst_.may_match(unit_atom, atom) && subst_.match(unit_atom, atom);
            subst_.undo(mark);
            if (matched)
                unit = u;
            return matched;
        });
        if (unit < 0 && options_.symmetric_equations && bank_.is_equation(lit_atom(lit)))
            unit = symmetric_unit(lit);
        if (unit < 0)
            kept.push_back(lit);
        else
            by.push_back(uint32_t(unit));
    }
    if (by.empty())
        return g;
    stats_.simplified += int64_t(by.size());
    // A subset of a clause is no tautology: something is always stored.
    return uint32_t(add_simplified(g, std::move(kept), Rule::UnitSimplification, by, search));
}

// The active clauses with a literal of the opposite sign whose atom is an
// instance of the new unit's (or, with symmetric equations, of the unit
// read the other way round) are simplified by every active unit as a given
// clause is, and what remains goes back to the queues as a new clause. A
// clause whose only eligible literal is not the one cut would otherwise
// keep the literal for good: a selected ~P(a) | ~Q(b) never meets the
// unit Q(b), and ~P(a) is only ever reached the long way.
void Engine::backward_simplify(uint32_t unit) {
    const uint32_t lit = clauses_[unit].lits[0];
    const TermId atom = lit_atom(lit);
    const uint32_t key = lit_key(bank_, lit ^ 1u);
    const bool either_way = options_.symmetric_equations && bank_.is_equation(atom);
    // A ground unit cuts only its complement itself (or, read the other
    // way round, the complement of the equation with its sides swapped):
    // the clauses without either among their ground literals are not read.
    uint64_t ground = 0;
    if (bank_.rec(atom).ground) {
        ground = lit_bit(lit ^ 1u);
        if (either_way) {
            const TermId sides[2] = {bank_.arg(atom, 1), bank_.arg(atom, 0)};
            const TermId swapped = bank_.find_app(bank_.rec(atom).sym, sides, 2);
            if (swapped != kNone)
                ground |= lit_bit(mk_lit(swapped, !lit_neg(lit)));
        }
    }
    holding_.clear();
    subsumption_.holding(key, clauses_, holding_, ground);
    subst_.ensure_vars(max_vars_ + 1);
    for (uint32_t c : holding_) {
        poll_interrupt();
        if (c == unit || clauses_[c].dead || !clauses_[c].active)
            continue;
        bool cut = false;
        for (uint32_t l : clauses_[c].lits) {
            poll_interrupt();
            if (lit_key(bank_, l) != key)
                continue;
            const TermId a = lit_atom(l);
            const size_t mark = subst_.mark();
            cut = subst_.may_match(atom, a) && subst_.match(atom, a);
            subst_.undo(mark);
            if (!cut && either_way) {
                cut = subst_.match(bank_.arg(atom, 0), bank_.arg(a, 1)) && subst_.match(bank_.arg(atom, 1), bank_.arg(a, 0));
                subst_.undo(mark);
            }
            if (cut)
                break;
        }
        if (!cut)
            continue;
        simplify_by_units(c, /*search=*/true);
    }
}

// A unit of the opposite sign whose equation matches the equation of `lit`
// read the other way round, l = r against t = s: its flipped form (see
// flipped_unit), which matches it as written; -1 when none does.
int64_t Engine::symmetric_unit(uint32_t lit) {
    const TermId atom = lit_atom(lit);
    const TermId s = bank_.arg(atom, 0), t = bank_.arg(atom, 1);
    if (s == t)
        return -1;
    int64_t unit = -1;
    // The unit's first side goes to t.
    index_.units_matching(lit_key(bank_, lit ^ 1u), t, bank_, [&](uint32_t u) {
        poll_interrupt();
        if (clauses_[u].dead)
            return false;
        const TermId eq = lit_atom(clauses_[u].lits[0]);
        const size_t mark = subst_.mark();
        const bool matched = subst_.match(bank_.arg(eq, 0), t) && subst_.match(bank_.arg(eq, 1), s);
        subst_.undo(mark);
        if (matched)
            unit = u;
        return matched;
    });
    return unit < 0 ? -1 : flipped_unit(uint32_t(unit));
}

// One rewrite by a unit equation l = r: at the outermost-leftmost subterm
// that is an instance of l whose instance of r is smaller; at the top of a
// side of a positive equation only when the result is also smaller than the
// other side (so that the unit's instance is smaller than the literal).
std::pair<uint32_t, int64_t> Engine::rewrite_once(uint32_t lit, const Demods *demods, uint32_t self) {
    const TermId atom = lit_atom(lit);
    const bool pos_eq = !lit_neg(lit) && bank_.is_equation(atom);
    // Subterm positions, preorder, outermost first (the atom at 0).
    std::vector<std::pair<TermId, uint64_t>> st;
    push_arguments(st, atom, 0);
    // With every active equation: the terms met that no equation rewrites
    // at their root (whatever their context), each with the size of the
    // stack once it was popped; those whose subterms were all met since
    // are remembered as irreducible until the next unit equation
    // (irreducible_).
    const bool all = demods == nullptr;
    if (all && irreducible_.size() < bank_.num_terms())
        irreducible_.resize(bank_.num_terms(), 0);
    met_.clear();
    while (!st.empty()) {
        poll_interrupt();
        auto [u, p] = st.back();
        st.pop_back();
        if (bank_.is_var(u) || (all && irreducible_[u] == demod_generation_))
            continue;
        const Rewrite w = rewrite_at(atom, pos_eq, u, p, all ? index_.demod.find(bank_.rec(u).sym) : demods, self);
        if (w.unit >= 0) {
            // The terms met before u outside the path to it were seen
            // whole: those popped with more on the stack than now.
            remember_irreducible(st.size() + 1);
            return {mk_lit(subst_.replace_at(atom, p, w.by), lit_neg(lit)), w.unit};
        }
        if (all && !w.context)
            met_.push_back({u, st.size()});
        push_arguments(st, u, p);
    }
    remember_irreducible(0);
    return {lit, -1};
}

void Engine::push_arguments(std::vector<std::pair<TermId, uint64_t>> &st, TermId t, uint64_t p) const {
    // A term's size is its number of positions: the last argument ends
    // where t does.
    uint64_t q = p + bank_.rec(t).size;
    for (uint32_t m = bank_.rec(t).nargs; m-- > 0;) {
        q -= bank_.rec(bank_.arg(t, m)).size;
        st.push_back({bank_.arg(t, m), q});
    }
}

Engine::Rewrite Engine::rewrite_at(TermId atom, bool pos_eq, TermId u, uint64_t p, const Demods *cands,
                                   uint32_t self) {
    Rewrite w;
    for (size_t ci = 0; cands && ci < cands->size(); ++ci) {
        poll_interrupt();
        const auto [unit, side] = (*cands)[ci];
        if (clauses_[unit].dead)
            continue;
        if (unit == self) {
            w.context = true;  // another clause may be rewritten by it
            continue;
        }
        const TermId eq = lit_atom(clauses_[unit].lits[0]);
        if (bank_.rec(bank_.arg(eq, side)).sym != bank_.rec(u).sym)
            continue;
        subst_.ensure_vars(clauses_[unit].nvars + 1);
        const size_t mark = subst_.mark();
        if (!subst_.may_match(bank_.arg(eq, side), u) || !subst_.match(bank_.arg(eq, side), u))
            continue;
        // The instance of r is built only when it is smaller.
        // Every side in the index has r's variables at least as often
        // as r (InferenceIndex::insert); checked again here, on the
        // small patterns, for the top of the comparison.
        const bool vars_ok = (order_.var_condition(bank_.arg(eq, side), bank_.arg(eq, 1 - side)) & 1) != 0;
        const bool smaller = order_.instance_smaller(u, bank_.arg(eq, 1 - side), subst_, vars_ok);
        const TermId r = smaller ? subst_.plug(bank_.arg(eq, 1 - side)) : kNone;
        subst_.undo(mark);
        if (!smaller)
            continue;
        if (pos_eq && (p == 1 || p == 1 + bank_.rec(bank_.arg(atom, 0)).size)) {
            const TermId other = bank_.arg(atom, p == 1 ? 1 : 0);
            if (order_.kbo(other, r) != kGt) {
                w.context = true;
                continue;
            }
        }
        w.by = r;
        w.unit = int64_t(unit);
        return w;
    }
    return w;
}

void Engine::remember_irreducible(size_t depth) {
    for (auto [u, d] : met_)
        if (d >= depth)
            irreducible_[u] = demod_generation_;
}

// Each literal is rewritten until no equation applies (the equations do not
// change meanwhile, so literals rewritten before stay as they are), and one
// step records every rewrite.
int64_t Engine::rewrite_clause(uint32_t g, const Demods *demods, bool search) {
    std::vector<uint32_t> lits(clauses_[g].lits.begin(), clauses_[g].lits.end());
    std::vector<uint32_t> by;
    for (uint32_t &lit : lits) {
        for (;;) {
            auto [rewritten, unit] = rewrite_once(lit, demods, g);
            if (unit < 0)
                break;
            lit = rewritten;
            by.push_back(uint32_t(unit));
            ++stats_.simplified;
        }
    }
    if (by.empty())
        return g;
    return add_simplified(g, std::move(lits), Rule::Demodulation, by, search);
}

// Rewrites the given clause with the active unit equations l = r wherever an
// instance of l is a subterm and the instance of r is smaller (see
// rewrite_once). Returns the clause that remains, or -1 when it became a
// tautology.
int64_t Engine::demodulate(uint32_t g) {
    if (index_.demod.empty())
        return g;
    return rewrite_clause(g, nullptr, /*search=*/false);
}

// The active clauses that the new unit equation rewrites leave the search;
// their rewritten forms go back to the queue (and are rewritten by every
// equation to the end when they are given again).
void Engine::backward_demodulate(uint32_t unit) {
    Demods mine;
    const uint32_t lit = clauses_[unit].lits[0];
    const TermId eq = lit_atom(lit);
    if (lit_neg(lit) || !bank_.is_equation(eq))
        return;
    for (uint32_t side = 0; side < 2; ++side) {
        const Demods *list = index_.demod.find(bank_.rec(bank_.arg(eq, side)).sym);
        if (!list)
            continue;
        for (auto e : *list)
            if (e.first == unit && e.second == side)
                mine.push_back(e);
    }
    if (mine.empty())
        return;
    size_t out = 0;
    for (size_t k = 0; k < active_.size(); ++k) {
        poll_interrupt();
        const uint32_t c = active_[k];
        if (clauses_[c].dead)
            continue;
        const int64_t nc = c == unit ? int64_t(c) : rewrite_clause(c, &mine, /*search=*/true);
        if (nc == int64_t(c)) {
            active_[out++] = c;
            continue;
        }
        ++stats_.rewritten_back;
    }
    active_.resize(out);
}

int64_t Engine::simplify_forward(uint32_t c) {
    const int64_t d = demodulate(c);
    if (d < 0)
        return -1;
    return simplify_by_units(uint32_t(d));
}

// Each inference rewritten and simplified by units as the given clause
// would be, so that the queues weigh it as it will be given; what remains
// of it, unless a tautology, enters the queues (and is simplified again
// when it is given, by the clauses active by then, and tested for
// subsumption then: testing every inference costs more than it saves).
bool Engine::simplify_fresh() {
    bool empty = false;
    for (size_t k = 0; k < fresh_.size() && !empty; ++k) {
        poll_interrupt();
        const uint32_t c = fresh_[k];
        if (clauses_[c].dead)
            continue;
        const int64_t sc = simplify_forward(c);
        if (sc < 0)
            continue;
        const uint32_t s = uint32_t(sc);
        if (clauses_[s].lits.empty()) {
            empty = true;
            break;
        }
        clauses_[s].processed = false;
        enqueue(s);
    }
    fresh_.clear();
    return empty;
}

bool Engine::forward_subsumed(uint32_t g) { return subsumption_.subsumer(clauses_[g], clauses_, bank_, subst_) >= 0; }

// A literal L of g is cut when an active clause D | L' subsumes g with L
// replaced by its complement, L' going to ~L, and every variable of D
// occurs in L': the resolvent of g and D | L' on L binds them all as the
// subsumption does, so it is g without L (D's instance is in the rest of
// g), which is recorded as that resolution. (With a variable of D outside
// L', the resolvent would be more general than that, and the step would
// need factorings as well.) Tried again on what remains.
// Whether every literal of clause d with key `key` holds every variable of
// d (exactly: no variable index beyond what TermRec::vars tells apart).
bool Engine::binds_all(uint32_t d, uint32_t key) {
    uint64_t all = 0;
    for (uint32_t l : clauses_[d].lits)
        all |= bank_.rec(lit_atom(l)).vars;
    if (all & var_bit(63))
        return false;
    for (uint32_t l : clauses_[d].lits)
        if (lit_key(bank_, l) == key && (all & ~bank_.rec(lit_atom(l)).vars) != 0)
            return false;
    return true;
}

uint32_t Engine::cut_literals(uint32_t g) {
    // One pass: a cut leaves a shorter clause, which no clause subsumes
    // with a literal flipped that did not before, so the literals before a
    // cut need no second look. The clause with literal i flipped is the
    // working copy with one bit changed (still sorted: the complement of a
    // literal is not in the clause); its signature is the clause's with the
    // flipped literal's key added (a superset only weakens the prefilter).
    // Each cut is a step holding the clause less one literal: a clause of
    // more than kMaxCutLiterals literals is left as it is, so that the
    // proof stays linear in the work done.
    if (clauses_[g].lits.size() > kMaxCutLiterals)
        return g;
    EClause flipped;
    const EClause &c0 = clauses_[g];
    flipped.lits.assign(c0.lits.begin(), c0.lits.end());
    flipped.weight = c0.weight;
    flipped.nvars = c0.nvars;
    for (size_t i = 0; i < flipped.lits.size() && flipped.lits.size() >= 2;) {
        poll_interrupt();
        flipped.lits[i] ^= 1u;
        // D holds a literal of the complement's key.
        const uint32_t key = lit_key(bank_, flipped.lits[i]);
        flipped.sig = clauses_[g].sig | (uint64_t(1) << (key % 64));
        const int64_t d = subsumption_.subsumer(flipped, clauses_, bank_, subst_, key);
        flipped.lits[i] ^= 1u;
        if (d < 0 || !binds_all(uint32_t(d), key)) {
            ++i;
            continue;
        }
        const EClause &c = clauses_[g];
        std::vector<uint32_t> rest;
        rest.reserve(c.lits.size() - 1);
        for (size_t k = 0; k < c.lits.size(); ++k)
            if (k != i)
                rest.push_back(c.lits[k]);
        const uint32_t nvars = c.nvars;
        clauses_[g].dead = true;
        g = add_clause(std::move(rest), Rule::Resolution, int32_t(g), int32_t(d), nvars, /*search=*/false);
        ++stats_.simplified;
        flipped.lits.erase(flipped.lits.begin() + std::ptrdiff_t(i));
        flipped.weight = clauses_[g].weight;
        flipped.nvars = clauses_[g].nvars;
    }
    return g;
}

void Engine::backward_subsume(uint32_t g) { stats_.subsumed += subsumption_.remove_subsumed(g, clauses_, bank_, subst_); }

}  // namespace detail
}  // namespace fol
}  // namespace orv
