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
    // Premises numbered in order of first occurrence.
    EVec<uint32_t> unit_of(in.size());
    uint32_t nunits = 0;
    {
        EMap<uint32_t, uint32_t> number;
        for (size_t i = 0; i < in.size(); ++i) {
            poll_interrupt();
            if (in[i].source == kOwnSource) {
                unit_of[i] = nunits++;
                continue;
            }
            auto [it, fresh] = number.emplace(in[i].source, nunits);
            nunits += fresh ? 1 : 0;
            unit_of[i] = it->second;
        }
    }
    EVec<uint8_t> goal(nunits, 0);
    uint32_t goals = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if ((in[i].origin == Origin::NegatedGoal || in[i].origin == Origin::GoalDefinition) && !goal[unit_of[i]]) {
            goal[unit_of[i]] = 1;
            ++goals;
        }
    if (goals == 0 || nunits - goals < kSelectionMinPremises)
        return false;

    // The distinct symbols of each premise (by premise, in `syms` from
    // first[u]); counts over the premises; the first premise of each.
    EVec<uint32_t> order(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return unit_of[a] < unit_of[b]; });
    const size_t nsyms = bank_.num_syms();
    EVec<uint32_t> first(size_t(nunits) + 1, 0), syms, stamp(nsyms, kNone), occ(nsyms, 0), first_unit(nsyms, kNone);
    EVec<uint8_t> own(nsyms, 0);
    for (uint32_t s = 0; s < nsyms; ++s)
        own[s] = bank_.is_own(s) ? 1 : 0;
    TermMarks<uint8_t> seen;
    EVec<TermId> stack;
    size_t k = 0;
    for (uint32_t u = 0; u < nunits; ++u) {
        first[u] = uint32_t(syms.size());
        seen.reset(bank_.num_terms());
        for (; k < order.size() && unit_of[order[k]] == u; ++k)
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
                        syms.push_back(s);
                        if (first_unit[s] == kNone)
                            first_unit[s] = u;
                        occ[s] += own[s] ? 0 : 1;
                    }
                    stack.insert(stack.end(), bank_.args(t), bank_.args(t) + bank_.rec(t).nargs);
                }
            }
    }
    first[nunits] = uint32_t(syms.size());

    // What each symbol triggers (by symbol, from tfirst[s]); premises with
    // no symbol of their own to trigger them are taken at once.
    const double tolerance = std::isfinite(options_.axiom_tolerance) ? std::max(options_.axiom_tolerance, 1.0) : 1e18;
    EVec<uint32_t> rarest(nunits, UINT32_MAX);
    for (uint32_t u = 0; u < nunits; ++u)
        for (uint32_t i = first[u]; i < first[u + 1]; ++i)
            if (!own[syms[i]])
                rarest[u] = std::min(rarest[u], occ[syms[i]]);
    auto triggers = [&](uint32_t s, uint32_t u) {
        return !goal[u] && !own[s] && double(occ[s]) <= tolerance * double(rarest[u]);
    };
    EVec<uint32_t> tfirst(nsyms + 1, 0), triggered;
    for (uint32_t u = 0; u < nunits; ++u)
        for (uint32_t i = first[u]; i < first[u + 1]; ++i)
            if (triggers(syms[i], u))
                ++tfirst[syms[i] + 1];
    for (size_t s = 0; s < nsyms; ++s)
        tfirst[s + 1] += tfirst[s];
    triggered.resize(tfirst[nsyms]);
    {
        EVec<uint32_t> fill(tfirst.begin(), tfirst.end() - 1);
        for (uint32_t u = 0; u < nunits; ++u) {
            poll_interrupt();
            for (uint32_t i = first[u]; i < first[u + 1]; ++i)
                if (triggers(syms[i], u))
                    triggered[fill[syms[i]]++] = u;
        }
    }

    // The rounds from the goal.
    EVec<uint8_t> chosen(nunits, 0), relevant(nsyms, 0);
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
            for (uint32_t i = first[v]; i < first[v + 1]; ++i) {
                const uint32_t s = syms[i];
                if (own[s])
                    work.push_back(first_unit[s]);
                else if (!relevant[s]) {
                    relevant[s] = 1;
                    next.push_back(s);
                }
            }
        }
    };
    for (uint32_t u = 0; u < nunits; ++u)
        if (goal[u] || rarest[u] == UINT32_MAX)
            choose(u);
    for (uint32_t round = 0; !next.empty() && (options_.axiom_depth == 0 || round < options_.axiom_depth); ++round) {
        frontier.swap(next);
        next.clear();
        for (uint32_t s : frontier)
            for (uint32_t i = tfirst[s]; i < tfirst[s + 1]; ++i)
                choose(triggered[i]);
    }
    uint32_t taken = 0;
    for (uint32_t u = 0; u < nunits; ++u)
        taken += chosen[u];
    if (taken == nunits)
        return false;
    keep.assign(in.size(), 0);
    for (size_t i = 0; i < in.size(); ++i)
        keep[i] = chosen[unit_of[i]];
    return true;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
