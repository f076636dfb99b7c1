// Relevance selection (Options::axiom_selection): which premises a first
// search takes, by how their symbols lead from the goal to them.
//
// The premises are the input formulas the clause form numbers (a clause
// that stands alone is a premise of its own); a premise with a clause of
// the negated goal (or of its definitions) is the goal. A symbol's count is
// the number of premises that hold it (the goal included). A symbol
// triggers a premise that holds it when no symbol of that premise is more
// than the tolerance times rarer than it; the rarest symbols of a premise
// always trigger it. From the goal's symbols, each round takes the premises
// their symbols trigger and makes their symbols relevant in turn. Names and
// Skolem symbols of the clause form are counted nowhere: a premise that
// holds one comes with the premise that made it (the first to hold it), so
// every name it uses keeps its definition. Equality is no symbol; a premise
// without symbols is always taken.
//
// Everything here is linear in the input's size (each distinct subterm of a
// premise visited once) and held in the engine's memory.
#include "core/interrupt.h"
#include "prover/engine_search.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace fol {
namespace detail {

bool Engine::select_relevant(const std::vector<Read> &in, EVec<uint8_t> &keep) {
    Relevance r;
    if (!number_premises(in, r))
        return false;
    collect_symbols(in, r);
    index_triggers(r);
    EVec<uint8_t> chosen(r.count, 0);
    choose_relevant(r, chosen);
    uint32_t taken = 0;
    for (uint32_t u = 0; u < r.count; ++u)
        taken += chosen[u];
    if (taken == r.count)
        return false;
    keep.assign(in.size(), 0);
    for (size_t i = 0; i < in.size(); ++i)
        keep[i] = chosen[r.unit_of[i]];
    return true;
}

// Premises numbered in order of first occurrence, and those of the goal;
// false when there is no goal or too few other premises.
bool Engine::number_premises(const std::vector<Read> &in, Relevance &r) {
    r.unit_of.assign(in.size(), 0);
    {
        EMap<uint32_t, uint32_t> number;
        for (size_t i = 0; i < in.size(); ++i) {
            poll_interrupt();
            if (in[i].source == kOwnSource) {
                r.unit_of[i] = r.count++;
                continue;
            }
            auto [it, fresh] = number.emplace(in[i].source, r.count);
            r.count += fresh ? 1 : 0;
            r.unit_of[i] = it->second;
        }
    }
    r.goal.assign(r.count, 0);
    uint32_t goals = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if ((in[i].origin == Origin::NegatedGoal || in[i].origin == Origin::GoalDefinition) && !r.goal[r.unit_of[i]]) {
            r.goal[r.unit_of[i]] = 1;
            ++goals;
        }
    return goals != 0 && r.count - goals >= kSelectionMinPremises;
}

// The distinct symbols of each premise (by premise, in `syms` from
// first[u]); counts over the premises; the first premise of each.
void Engine::collect_symbols(const std::vector<Read> &in, Relevance &r) {
    EVec<uint32_t> order(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return r.unit_of[a] < r.unit_of[b]; });
    const size_t nsyms = bank_.num_syms();
    r.first.assign(size_t(r.count) + 1, 0);
    r.occ.assign(nsyms, 0);
    r.first_unit.assign(nsyms, kNone);
    r.own.assign(nsyms, 0);
    EVec<uint32_t> stamp(nsyms, kNone);
    for (uint32_t s = 0; s < nsyms; ++s)
        r.own[s] = bank_.is_own(s) ? 1 : 0;
    TermMarks<uint8_t> seen;
    EVec<TermId> stack;
    size_t k = 0;
    for (uint32_t u = 0; u < r.count; ++u) {
        r.first[u] = uint32_t(r.syms.size());
        seen.reset(bank_.num_terms());
        for (; k < order.size() && r.unit_of[order[k]] == u; ++k)
            for (uint32_t l : in[order[k]].lits) {
                stack.push_back(lit_atom(l));
                while (!stack.empty()) {
                    poll_interrupt();
                    const TermId t = stack.back();
                    stack.pop_back();
                    if (bank_.is_var(t) || !seen.mark(t))
                        continue;
                    const uint32_t s = bank_.rec(t).sym;
                    if (s != bank_.eq_sym() && stamp[s] != u) {
                        stamp[s] = u;
                        r.syms.push_back(s);
                        if (r.first_unit[s] == kNone)
                            r.first_unit[s] = u;
                        r.occ[s] += r.own[s] ? 0 : 1;
                    }
                    stack.insert(stack.end(), bank_.args(t), bank_.args(t) + bank_.rec(t).nargs);
                }
            }
    }
    r.first[r.count] = uint32_t(r.syms.size());
}

// What each symbol triggers (by symbol, from tfirst[s]); premises with no
// symbol of their own to trigger them (rarest UINT32_MAX) are taken at once.
void Engine::index_triggers(Relevance &r) {
    const double tolerance = std::isfinite(options_.axiom_tolerance) ? std::max(options_.axiom_tolerance, 1.0) : 1e18;
    const size_t nsyms = r.occ.size();
    r.rarest.assign(r.count, UINT32_MAX);
    for (uint32_t u = 0; u < r.count; ++u)
        for (uint32_t i = r.first[u]; i < r.first[u + 1]; ++i)
            if (!r.own[r.syms[i]])
                r.rarest[u] = std::min(r.rarest[u], r.occ[r.syms[i]]);
    auto triggers = [&](uint32_t s, uint32_t u) {
        return !r.goal[u] && !r.own[s] && double(r.occ[s]) <= tolerance * double(r.rarest[u]);
    };
    r.tfirst.assign(nsyms + 1, 0);
    for (uint32_t u = 0; u < r.count; ++u)
        for (uint32_t i = r.first[u]; i < r.first[u + 1]; ++i)
            if (triggers(r.syms[i], u))
                ++r.tfirst[r.syms[i] + 1];
    for (size_t s = 0; s < nsyms; ++s)
        r.tfirst[s + 1] += r.tfirst[s];
    r.triggered.resize(r.tfirst[nsyms]);
    EVec<uint32_t> fill(r.tfirst.begin(), r.tfirst.end() - 1);
    for (uint32_t u = 0; u < r.count; ++u) {
        poll_interrupt();
        for (uint32_t i = r.first[u]; i < r.first[u + 1]; ++i)
            if (triggers(r.syms[i], u))
                r.triggered[fill[r.syms[i]]++] = u;
    }
}

// The rounds from the goal: chosen[u] for each premise taken.
void Engine::choose_relevant(const Relevance &r, EVec<uint8_t> &chosen) {
    EVec<uint8_t> relevant(r.occ.size(), 0);
    EVec<uint32_t> next, frontier, work;
    auto choose = [&](uint32_t u) {
        work.push_back(u);
        while (!work.empty()) {
            poll_interrupt();
            const uint32_t v = work.back();
            work.pop_back();
            if (chosen[v])
                continue;
            chosen[v] = 1;
            for (uint32_t i = r.first[v]; i < r.first[v + 1]; ++i) {
                const uint32_t s = r.syms[i];
                if (r.own[s])
                    work.push_back(r.first_unit[s]);
                else if (!relevant[s]) {
                    relevant[s] = 1;
                    next.push_back(s);
                }
            }
        }
    };
    for (uint32_t u = 0; u < r.count; ++u)
        if (r.goal[u] || r.rarest[u] == UINT32_MAX)
            choose(u);
    for (uint32_t round = 0; !next.empty() && (options_.axiom_depth == 0 || round < options_.axiom_depth); ++round) {
        frontier.swap(next);
        next.clear();
        for (uint32_t s : frontier)
            for (uint32_t i = r.tfirst[s]; i < r.tfirst[s + 1]; ++i)
                choose(r.triggered[i]);
    }
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
