// Simplification of the given clause by the active clauses (demodulation,
// unit simplification) and subsumption both ways.
#include "prover/engine_search.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

// Drops every literal that a unit clause's atom matches with the opposite
// sign (a binary resolution with the unit); returns the clause that remains.
uint32_t Engine::simplify_by_units(uint32_t g) {
    for (;;) {
        const EClause &c = clauses_[g];
        subst_.ensure_vars(max_vars_ + 1);
        int32_t unit = -1;
        size_t drop = 0;
        for (size_t i = 0; i < c.lits.size() && unit < 0; ++i) {
            poll_interrupt();
            auto it = index_.units.find(lit_key(bank_, c.lits[i] ^ 1u));
            if (it == index_.units.end())
                continue;
            for (uint32_t u : it->second) {
                poll_interrupt();
                if (clauses_[u].dead)
                    continue;
                const size_t mark = subst_.mark();
                if (subst_.match(lit_atom(clauses_[u].lits[0]), lit_atom(c.lits[i]))) {
                    subst_.undo(mark);
                    unit = int32_t(u);
                    drop = i;
                    break;
                }
            }
        }
        if (unit < 0)
            return g;
        std::vector<uint32_t> rest;
        for (size_t i = 0; i < c.lits.size(); ++i)
            if (i != drop)
                rest.push_back(c.lits[i]);
        ++stats_.simplified;
        const uint32_t nv = clauses_[g].nvars;
        uint32_t ng = add_clause(std::move(rest), Rule::Resolution, unit, int32_t(g), nv);
        clauses_[g].dead = true;
        clauses_[ng].processed = true;  // it is processed now, in place of g
        if (clauses_[ng].lits.empty())
            return ng;
        g = ng;
    }
}

// Rewrites the clause with the active unit equations l = r wherever an
// instance of l is a subterm and the instance of r is smaller (each rewrite a
// paramodulation from the unit, recorded out of the search); at the top of a
// side of a positive equation only when the result is also smaller than the
// other side. Returns the clause that remains, or -1 when it became a
// tautology.
int64_t Engine::demodulate(uint32_t g) {
    if (index_.demod.empty())
        return g;
    for (;;) {
        poll_interrupt();
        const std::vector<uint32_t> lits = clauses_[g].lits;
        bool rewritten = false;
        for (uint32_t li = 0; li < lits.size() && !rewritten; ++li) {
            const TermId atom = lit_atom(lits[li]);
            const bool pos_eq = !lit_neg(lits[li]) && bank_.is_equation(atom);
            // Subterm positions, preorder, outermost first.
            std::vector<std::pair<TermId, uint64_t>> st;
            uint64_t pos = 1;
            for (uint32_t k = 0; k < bank_.rec(atom).nargs; ++k) {
                st.push_back({bank_.arg(atom, k), pos});
                pos += bank_.rec(bank_.arg(atom, k)).size;
            }
            std::reverse(st.begin(), st.end());
            while (!st.empty() && !rewritten) {
                poll_interrupt();
                auto [u, p] = st.back();
                st.pop_back();
                if (bank_.is_var(u))
                    continue;
                auto it = index_.demod.find(bank_.rec(u).sym);
                if (it != index_.demod.end()) {
                    for (auto [unit, side] : it->second) {
                        poll_interrupt();
                        if (clauses_[unit].dead)
                            continue;
                        const TermId eq = lit_atom(clauses_[unit].lits[0]);
                        subst_.ensure_vars(clauses_[unit].nvars + 1);
                        const size_t mark = subst_.mark();
                        if (!subst_.match(bank_.arg(eq, side), u))
                            continue;
                        const TermId r = subst_.plug(bank_.arg(eq, 1 - side));
                        subst_.undo(mark);
                        if (order_.kbo(u, r) != kGt)
                            continue;
                        if (pos_eq && (p == 1 || p == 1 + bank_.rec(bank_.arg(atom, 0)).size)) {
                            const TermId other = bank_.arg(atom, p == 1 ? 1 : 0);
                            if (order_.kbo(other, r) != kGt)
                                continue;
                        }
                        std::vector<uint32_t> nl = lits;
                        nl[li] = mk_lit(subst_.replace_at(atom, p, r), lit_neg(lits[li]));
                        ++stats_.simplified;
                        const bool keep = finish_lits(nl);
                        const uint32_t ng = add_clause(std::move(nl), Rule::Paramodulation, int32_t(unit), int32_t(g),
                                                       clauses_[g].nvars, /*search=*/false);
                        clauses_[g].dead = true;
                        if (!keep)
                            return -1;
                        g = ng;
                        rewritten = true;
                        break;
                    }
                }
                if (rewritten)
                    break;
                // The children, leftmost on top.
                uint64_t q = p + 1 + bank_.rec(u).size - 1;
                for (uint32_t m = bank_.rec(u).nargs; m-- > 0;) {
                    q -= bank_.rec(bank_.arg(u, m)).size;
                    st.push_back({bank_.arg(u, m), q});
                }
            }
        }
        if (!rewritten)
            return g;
    }
}

bool Engine::forward_subsumed(uint32_t g) { return subsumption_.subsumed(clauses_[g], clauses_, bank_, subst_); }

void Engine::backward_subsume(uint32_t g) { stats_.subsumed += subsumption_.remove_subsumed(g, clauses_, bank_, subst_); }

}  // namespace detail
}  // namespace fol
}  // namespace orv
