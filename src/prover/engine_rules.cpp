// The inference rules of the engine: binary resolution, factoring, equality
// factoring and paramodulation, each between the given clause and the
// active clauses (the given clause included).
#include "prover/engine_search.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

bool Engine::generate(uint32_t g) {
    const uint32_t off = max_vars_;
    subst_.ensure_vars(size_t(off) * 2 + 2);
    Given giv{g, {clauses_[g].lits.begin(), clauses_[g].lits.end()}, {}, {clauses_[g].elig.begin(), clauses_[g].elig.end()}};
    for (uint32_t l : giv.lits)
        giv.shifted.push_back(mk_lit(subst_.shift(lit_atom(l), off), lit_neg(l)));
    if (resolve(giv) || factor(giv))
        return true;
    if (!bank_.has_equality())
        return false;
    return equality_factor(giv) || paramodulate_from_given(giv) || paramodulate_into_given(giv);
}

// From C | L and D | ~L' with L, L' unifiable and both eligible: (C | D)
// under the unifier.
bool Engine::resolve(const Given &giv) {
    const std::vector<uint32_t> &gl = giv.shifted;
    for (uint32_t i = 0; i < gl.size(); ++i) {
        if (!giv.elig[i])
            continue;
        auto it = index_.resolution.find(lit_key(bank_, gl[i] ^ 1u));
        if (it == index_.resolution.end())
            continue;
        for (const Posting &p : it->second) {
            if (clauses_[p.clause].dead)
                continue;
            const size_t mark = subst_.mark();
            if (!subst_.unify(lit_atom(gl[i]), p.term))
                continue;
            raw_.clear();
            for (uint32_t k = 0; k < gl.size(); ++k)
                if (k != i)
                    raw_.push_back(gl[k]);
            const auto &pl = clauses_[p.clause].lits;
            for (uint32_t k = 0; k < pl.size(); ++k)
                if (k != p.lit)
                    raw_.push_back(pl[k]);
            const uint32_t mid = uint32_t(gl.size() - 1), end = uint32_t(raw_.size());
            const Check checks[2] = {{gl[i], 0, mid, clauses_[giv.id].selected, -1},
                                     {pl[p.lit], mid, end, clauses_[p.clause].selected, -1}};
            bool empty = emit(raw_, Rule::Resolution, int32_t(giv.id), int32_t(p.clause), checks, checking_ ? 2 : 0);
            subst_.undo(mark);
            if (empty)
                return true;
        }
    }
    return false;
}

// From C | L | L' with L eligible and positive, L' positive and unifiable
// with it: (C | L) under the unifier.
bool Engine::factor(const Given &giv) {
    const std::vector<uint32_t> &ol = giv.lits;
    for (uint32_t i = 0; i < ol.size(); ++i) {
        if (!giv.elig[i] || lit_neg(ol[i]))
            continue;
        for (uint32_t j = 0; j < ol.size(); ++j) {
            if (j == i || lit_neg(ol[j]) || (giv.elig[j] && j < i) ||
                bank_.rec(lit_atom(ol[j])).sym != bank_.rec(lit_atom(ol[i])).sym)
                continue;
            const size_t mark = subst_.mark();
            if (!subst_.unify(lit_atom(ol[i]), lit_atom(ol[j])))
                continue;
            raw_.assign(ol.begin(), ol.end());
            const Check check{ol[i], 0, uint32_t(ol.size()), false, -1};
            bool empty = emit(raw_, Rule::Factoring, int32_t(giv.id), -1, &check, checking_ ? 1 : 0);
            subst_.undo(mark);
            if (empty)
                return true;
        }
    }
    return false;
}

uint32_t Engine::transitivity_axiom(uint32_t vt, uint32_t si, uint32_t sj) {
    const uint64_t key = (uint64_t(vt) << 2) | (si << 1) | sj;
    if (auto it = transitivity_.find(key); it != transitivity_.end())
        return it->second;
    const uint32_t eq = bank_.eq_sym();
    const TermId x = bank_.make_var(0, vt), y = bank_.make_var(1, vt), z = bank_.make_var(2, vt);
    TermId A[2] = {si == 0 ? x : y, si == 0 ? y : x};
    TermId Y[2] = {y, z};
    TermId B[2] = {sj == 0 ? x : z, sj == 0 ? z : x};
    std::vector<uint32_t> al{mk_lit(bank_.make_app(eq, A, 2), true), mk_lit(bank_.make_app(eq, Y, 2), true),
                             mk_lit(bank_.make_app(eq, B, 2), false)};
    std::sort(al.begin(), al.end());
    const uint32_t ax = add_clause(al, Rule::EqualityAxiom, -1, -1, 3, /*search=*/false);
    transitivity_[key] = ax;
    return ax;
}

int64_t Engine::flipped_unit(uint32_t u) {
    if (auto it = flipped_.find(u); it != flipped_.end())
        return it->second;
    const uint32_t lit = clauses_[u].lits[0];
    const TermId atom = lit_atom(lit);
    const TermId l = bank_.arg(atom, 0), r = bank_.arg(atom, 1);
    const uint32_t vt = bank_.individual_vtype(bank_.rec(l).sort_id);
    auto sym = symmetry_.find(vt);
    if (sym == symmetry_.end()) {
        auto refl = reflexivity_.find(vt);
        if (refl == reflexivity_.end())
            return -1;
        // ~(y = x) | ~(y = z) | z = x resolved with x = x on its first
        // literal: ~(x = z) | z = x.
        const uint32_t trans = transitivity_axiom(vt, 1, 1);
        const TermId x = bank_.make_var(0, vt), y = bank_.make_var(1, vt);
        TermId xy[2] = {x, y}, yx[2] = {y, x};
        std::vector<uint32_t> sl{mk_lit(bank_.make_app(bank_.eq_sym(), xy, 2), true),
                                 mk_lit(bank_.make_app(bank_.eq_sym(), yx, 2), false)};
        std::sort(sl.begin(), sl.end());
        const uint32_t s = add_clause(std::move(sl), Rule::Resolution, int32_t(trans), int32_t(refl->second), 2,
                                      /*search=*/false);
        sym = symmetry_.emplace(vt, s).first;
    }
    TermId rl[2] = {r, l};
    std::vector<uint32_t> fl{mk_lit(bank_.make_app(bank_.eq_sym(), rl, 2), lit_neg(lit))};
    const uint32_t f = add_clause(std::move(fl), Rule::Resolution, int32_t(sym->second), int32_t(u), clauses_[u].nvars,
                                  /*search=*/false);
    flipped_[u] = f;
    return f;
}

// The resolvent of the transitivity axiom with clause g on its literal i
// (whose side si is the s of the equality factoring; sj says which side of
// the other literal is s'): C | ~(t = z) | s = z (or z = s), recorded out of
// the search.
int32_t Engine::record_eq_factoring_premise(uint32_t g, uint32_t i, uint32_t si, uint32_t sj) {
    const std::vector<uint32_t> lits(clauses_[g].lits.begin(), clauses_[g].lits.end());
    const TermId ai = lit_atom(lits[i]);
    const TermId s = bank_.arg(ai, si), t = bank_.arg(ai, 1 - si);
    const uint32_t vt = bank_.individual_vtype(bank_.rec(s).sort_id);
    const uint32_t eq = bank_.eq_sym();
    const uint32_t ax = transitivity_axiom(vt, si, sj);
    const TermId z = bank_.make_var(clauses_[g].nvars, vt);
    std::vector<uint32_t> raw;
    for (uint32_t k = 0; k < lits.size(); ++k)
        if (k != i)
            raw.push_back(lits[k]);
    TermId tz[2] = {t, z};
    TermId sz[2] = {sj == 0 ? s : z, sj == 0 ? z : s};
    raw.push_back(mk_lit(bank_.make_app(eq, tz, 2), true));
    raw.push_back(mk_lit(bank_.make_app(eq, sz, 2), false));
    subst_.ensure_vars(clauses_[g].nvars + 1);
    subst_.begin_rename();
    std::vector<uint32_t> out;
    for (uint32_t l : raw)
        out.push_back(mk_lit(subst_.instantiate(lit_atom(l)), lit_neg(l)));
    const uint32_t nv = subst_.end_rename();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return int32_t(add_clause(std::move(out), Rule::Resolution, int32_t(ax), int32_t(g), nv, /*search=*/false));
}

// From C | s = t | s' = t' with s = t eligible and s, s' unifiable:
// C | t != t' | s' = t' (under the unifier). Recorded as a resolution of
// the clause with an axiom of equality ~(x = y) | ~(y = z) | x = z (sides
// as the literals are written) and a factoring of the resolvent.
bool Engine::equality_factor(const Given &giv) {
    const std::vector<uint32_t> &ol = giv.lits;
    const uint32_t eq = bank_.eq_sym();
    for (uint32_t i = 0; i < ol.size(); ++i) {
        const TermId ai = lit_atom(ol[i]);
        if (!giv.elig[i] || lit_neg(ol[i]) || !bank_.is_equation(ai))
            continue;
        for (uint32_t si = 0; si < 2; ++si) {
            const TermId s = bank_.arg(ai, si), t = bank_.arg(ai, 1 - si);
            if (order_.kbo(t, s) == kGt)
                continue;
            for (uint32_t j = 0; j < ol.size(); ++j) {
                const TermId aj = lit_atom(ol[j]);
                if (j == i || lit_neg(ol[j]) || !bank_.is_equation(aj))
                    continue;
                for (uint32_t sj = 0; sj < 2; ++sj) {
                    const TermId s2 = bank_.arg(aj, sj), t2 = bank_.arg(aj, 1 - sj);
                    if (bank_.rec(t).sort_id != bank_.rec(t2).sort_id || bank_.rec(s).sort_id != bank_.rec(t).sort_id)
                        continue;
                    const size_t mark = subst_.mark();
                    if (!subst_.unify(s, s2))
                        continue;
                    subst_.undo(mark);
                    const int32_t r1 = record_eq_factoring_premise(giv.id, i, si, sj);
                    subst_.unify(s, s2);
                    raw_.clear();
                    for (uint32_t k = 0; k < ol.size(); ++k)
                        if (k != i)
                            raw_.push_back(ol[k]);
                    TermId tt[2] = {t, t2};
                    raw_.push_back(mk_lit(bank_.make_app(eq, tt, 2), true));
                    bool empty = emit(raw_, Rule::Factoring, r1, -1);
                    subst_.undo(mark);
                    if (empty)
                        return true;
                }
            }
        }
    }
    return false;
}

// From the given clause C | s = t (s = t eligible, s not smaller) into a
// non-variable subterm u of an eligible literal L[u] of an active clause
// D | L[u], s and u unifiable: (C | D | L[t]) under the unifier.
bool Engine::paramodulate_from_given(const Given &giv) {
    const std::vector<uint32_t> &gl = giv.shifted;
    for (uint32_t i = 0; i < gl.size(); ++i) {
        const TermId a = lit_atom(gl[i]);
        if (!giv.elig[i] || lit_neg(gl[i]) || !bank_.is_equation(a))
            continue;
        for (uint32_t side = 0; side < 2; ++side) {
            const TermId s = bank_.arg(a, side), t = bank_.arg(a, 1 - side);
            if (order_.kbo(t, s) == kGt)
                continue;
            auto into = [&](const EVec<Posting> &targets) {
                for (const Posting &p : targets) {
                    if (paramodulant(giv, i, s, t, p.clause, p.lit, p.pos, p.term, /*from_given=*/true))
                        return true;
                }
                return false;
            };
            if (bank_.is_var(s)) {  // a variable side reaches every indexed subterm
                for (auto &kv : index_.into)
                    if (into(kv.second))
                        return true;
            } else if (auto it = index_.into.find(bank_.rec(s).sym); it != index_.into.end()) {
                if (into(it->second))
                    return true;
            }
        }
    }
    return false;
}

// From an active clause's eligible equation into the non-variable subterms
// of the given clause's eligible literals, the same rule the other way.
bool Engine::paramodulate_into_given(const Given &giv) {
    const std::vector<uint32_t> &gl = giv.shifted;
    EVec<std::pair<TermId, uint64_t>> stack;
    for (uint32_t j = 0; j < gl.size(); ++j) {
        if (!giv.elig[j])
            continue;
        auto from = [&](const EVec<Posting> &sources, TermId u, uint64_t upos) {
            for (const Posting &p : sources) {
                if (p.clause == giv.id)
                    continue;
                const TermId eq = lit_atom(clauses_[p.clause].lits[p.lit]);
                if (paramodulant(giv, j, p.term, bank_.arg(eq, 1 - uint32_t(p.pos)), p.clause, p.lit, upos, u,
                                 /*from_given=*/false))
                    return true;
            }
            return false;
        };
        const bool empty = into_positions(bank_, order_, lit_atom(gl[j]), checking_, stack, [&](TermId u, uint64_t upos) {
            if (from(index_.from_var, u, upos))
                return true;
            const EVec<Posting> *sides = index_.from.find(bank_.rec(u).sym);
            return sides && from(*sides, u, upos);
        });
        if (empty)
            return true;
    }
    return false;
}

// One paramodulation between the given clause's literal `gi` and the active
// clause `other`'s literal `ol`: from s = t (the given clause's equation
// when `from_given`, else the other's) into the subterm `u` at position
// `upos` of the other literal. Stores the paramodulant unless s and u do
// not unify or the instance of t is greater than that of s; true when it
// is the empty clause.
bool Engine::paramodulant(const Given &giv, uint32_t gi, TermId s, TermId t, uint32_t other, uint32_t ol,
                          uint64_t upos, TermId u, bool from_given) {
    if (clauses_[other].dead)
        return false;
    const size_t mark = subst_.mark();
    if (!subst_.unify(s, u))
        return false;
    subst_.begin_rename();
    const TermId si = subst_.instantiate(s), ti = subst_.instantiate(t);
    subst_.end_rename();
    if (order_.kbo(ti, si) == kGt) {
        subst_.undo(mark);
        return false;
    }
    const std::vector<uint32_t> &gl = giv.shifted;
    const EVec<uint32_t> &dl = clauses_[other].lits;
    const uint32_t into = from_given ? dl[ol] : gl[gi];
    raw_.clear();
    if (from_given) {
        for (uint32_t k = 0; k < gl.size(); ++k)
            if (k != gi)
                raw_.push_back(gl[k]);
        for (uint32_t k = 0; k < dl.size(); ++k)
            if (k != ol)
                raw_.push_back(dl[k]);
    } else {
        for (uint32_t k = 0; k < dl.size(); ++k)
            if (k != ol)
                raw_.push_back(dl[k]);
        for (uint32_t k = 0; k < gl.size(); ++k)
            if (k != gi)
                raw_.push_back(gl[k]);
    }
    raw_.push_back(mk_lit(subst_.replace_at(lit_atom(into), upos, t), lit_neg(into)));
    const int32_t eq_clause = int32_t(from_given ? giv.id : other), into_clause = int32_t(from_given ? other : giv.id);
    // Under the unifier: the equation still maximal in its clause with s not
    // smaller than t, the literal rewritten still eligible and the side
    // rewritten not smaller than the other.
    const uint32_t from = from_given ? gl[gi] : dl[ol];
    const uint32_t mid = uint32_t((from_given ? gl.size() : dl.size()) - 1), end = uint32_t(raw_.size() - 1);
    const TermId ia = lit_atom(into);
    const int32_t into_side = bank_.is_equation(ia) ? (upos < 1 + bank_.rec(bank_.arg(ia, 0)).size ? 0 : 1) : -1;
    const Check checks[2] = {{from, 0, mid, false, bank_.arg(lit_atom(from), 0) == s ? 0 : 1},
                             {into, mid, end, clauses_[uint32_t(into_clause)].selected, into_side}};
    const bool empty = emit(raw_, Rule::Paramodulation, eq_clause, into_clause, checks, checking_ ? 2 : 0);
    subst_.undo(mark);
    return empty;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
