// Input clauses the search can do without: those that hold a literal no
// inference can ever remove (pure literals, Options::pure_predicates), and
// those valid in every model of equality (Options::equality_axioms, see
// equality_tautology below).
//
// Resolution, factoring, paramodulation and the simplifications only ever
// make literals of a predicate and sign that some clause already holds, and
// a literal goes only against one of the other sign. So a clause with a
// literal of a predicate that no clause holds with the other sign has no
// part in a refutation, nor has anything made from it; and making that
// predicate false everywhere (true for a positive one) turns a model of the
// other clauses into a model of all. Leaving such clauses out may make
// other literals pure: the deletions go on to the fixpoint, which is one
// set whatever the order of the deletions (a pure literal stays pure as
// clauses go), so the result is the same in every run.
#include "prover/engine_search.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

void Engine::drop_pure(std::vector<Read> &in, const std::vector<std::vector<uint32_t>> &theory) {
    // Literals are keyed by predicate and sign (lit_key); equality has no
    // key here (x = x and the theory of equality hold it both ways).
    EMap<uint32_t, uint64_t> count;
    EMap<uint32_t, EVec<uint32_t>> holders;  // key -> input clauses holding it
    auto counted = [&](uint32_t l) { return !bank_.is_equation(lit_atom(l)); };
    for (const auto &lits : theory)
        for (uint32_t l : lits)
            if (counted(l))
                ++count[lit_key(bank_, l)];
    for (uint32_t i = 0; i < in.size(); ++i) {
        if (in[i].nvars == UINT32_MAX)
            continue;
        for (uint32_t l : in[i].lits) {
            poll_interrupt();
            if (!counted(l))
                continue;
            const uint32_t k = lit_key(bank_, l);
            ++count[k];
            EVec<uint32_t> &h = holders[k];
            if (h.empty() || h.back() != i)
                h.push_back(i);
        }
    }
    // The keys whose complement no clause holds, in the order of the
    // clauses (any order gives the same fixpoint).
    EVec<uint32_t> pure;
    for (uint32_t i = 0; i < in.size(); ++i) {
        if (in[i].nvars == UINT32_MAX)
            continue;
        for (uint32_t l : in[i].lits) {
            poll_interrupt();
            if (counted(l) && count.find(lit_key(bank_, l) ^ 1) == count.end())
                pure.push_back(lit_key(bank_, l));
        }
    }
    while (!pure.empty()) {
        const uint32_t k = pure.back();
        pure.pop_back();
        auto it = holders.find(k);
        if (it == holders.end())
            continue;
        EVec<uint32_t> gone;
        gone.swap(it->second);
        holders.erase(it);
        for (uint32_t i : gone) {
            Read &r = in[i];
            if (r.nvars == UINT32_MAX)
                continue;
            for (uint32_t l : r.lits) {
                poll_interrupt();
                if (!counted(l))
                    continue;
                const uint32_t lk = lit_key(bank_, l);
                auto c = count.find(lk);
                if (--c->second == 0) {
                    count.erase(c);
                    // The complement's holders are pure now, if it has any.
                    if (holders.count(lk ^ 1))
                        pure.push_back(lk ^ 1);
                }
            }
            r.lits.clear();
            r.nvars = UINT32_MAX;
        }
    }
}

// Whether clause `lits` is valid in every model of equality because of its
// negative equations between variables: identifying the two sides of each
// such ~(x = y) makes two of its other literals complementary (L and ~L) or
// one of its positive equations s = s. The axioms of equality written as
// clauses are such: ~(x = y) | ~P(x) | P(y), ~(x = y) | f(x) = f(y),
// ~(x = y) | y = x, ~(x = y) | ~(y = z) | x = z.
bool Engine::equality_tautology(const std::vector<uint32_t> &lits) {
    // The axioms are short; the test compares pairs of literals, so a long
    // clause is not tried.
    if (lits.size() > kMaxEqualityTautologyLiterals)
        return false;
    // The classes of the variables the negative variable equations join, as
    // (variable, representative) pairs; few, so a list.
    std::vector<std::pair<TermId, TermId>> rep;
    auto find = [&](TermId v) {
        for (;;) {
            auto it = std::find_if(rep.begin(), rep.end(), [&](const auto &p) { return p.first == v; });
            if (it == rep.end() || it->second == v)
                return v;
            v = it->second;
        }
    };
    std::vector<uint8_t> joins(lits.size(), 0);
    for (size_t i = 0; i < lits.size(); ++i) {
        poll_interrupt();
        const TermId a = lit_atom(lits[i]);
        if (!lit_neg(lits[i]) || !bank_.is_equation(a))
            continue;
        const TermId s = bank_.arg(a, 0), t = bank_.arg(a, 1);
        if (!bank_.is_var(s) || !bank_.is_var(t))
            continue;
        joins[i] = 1;
        const TermId rs = find(s), rt = find(t);
        if (rs != rt)
            rep.emplace_back(rs, rt);
    }
    if (rep.empty())
        return false;
    // s and t are one term once the joined variables are identified (an
    // explicit stack: deep terms are fine).
    std::vector<std::pair<TermId, TermId>> stack;
    auto same = [&](TermId s, TermId t) {
        stack.assign(1, {s, t});
        while (!stack.empty()) {
            poll_interrupt();
            auto [u, v] = stack.back();
            stack.pop_back();
            if (u == v)
                continue;
            const bool uv = bank_.is_var(u), vv = bank_.is_var(v);
            if (uv || vv) {
                if (!(uv && vv) || find(u) != find(v))
                    return false;
                continue;
            }
            const TermRec &ru = bank_.rec(u), &rv = bank_.rec(v);
            if (ru.sym != rv.sym || ru.nargs != rv.nargs || ru.ground || rv.ground)
                return false;
            for (uint32_t k = 0; k < ru.nargs; ++k)
                stack.emplace_back(bank_.arg(u, k), bank_.arg(v, k));
        }
        return true;
    };
    for (size_t i = 0; i < lits.size(); ++i) {
        if (joins[i])
            continue;
        const TermId a = lit_atom(lits[i]);
        if (!lit_neg(lits[i]) && bank_.is_equation(a) && same(bank_.arg(a, 0), bank_.arg(a, 1)))
            return true;
        for (size_t j = 0; j < lits.size(); ++j)
            if (!joins[j] && lit_neg(lits[j]) != lit_neg(lits[i]) && lit_neg(lits[i]) &&
                same(a, lit_atom(lits[j])))
                return true;
    }
    return false;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
