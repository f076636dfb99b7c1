// The Herbrand check of function-free clause sets: when no clause holds a
// function symbol, the terms of each sort are its constants, so the clauses
// are satisfiable exactly when their ground instances over those constants
// are (Herbrand's theorem, equality included). That finite ground set
// always saturates, where the clauses themselves may not (a = y | b = y
// makes ever longer clauses of variable equations): a saturated ground set
// answers "saturated" for the clauses. A ground refutation proves nothing
// here (its steps would cite instances), so then the search goes on as
// usual.
#include "core/interrupt.h"
#include "core/size_budget.h"
#include "prover/engine_search.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace orv {
namespace fol {
namespace detail {

// Ground literals beyond which the check is not made, and the share of the
// time left that it may take.
constexpr uint64_t kMaxGroundLiterals = 200000;
constexpr double kGroundTimeShare = 0.25;

// The constants of each sort in the search's clauses, or false when a clause
// holds a function symbol, an opaque term or a variable of another kind
// than an individual one, or a variable of a sort without constants.
bool Engine::herbrand_universe(Universe &universe) {
    EVec<uint32_t> var_sorts;
    bool function_free = true;
    for (const EClause &c : clauses_) {
        if (c.rule == Rule::EqualityAxiom || c.dead)
            continue;
        for (uint32_t l : c.lits) {
            const TermId a = lit_atom(l);
            for (uint32_t i = 0; i < bank_.rec(a).nargs && function_free; ++i) {
                poll_interrupt();
                const TermId t = bank_.arg(a, i);
                if (bank_.is_var(t)) {
                    if (bank_.vtype(bank_.var_type(t)).vkind != VarKind::Individual)
                        function_free = false;
                    var_sorts.push_back(bank_.rec(t).sort_id);
                } else if (bank_.rec(t).nargs != 0 || bank_.sym(bank_.rec(t).sym).kind != SymKind::Constant) {
                    function_free = false;
                } else {
                    universe[bank_.rec(t).sort_id].push_back(t);
                }
            }
        }
    }
    if (!function_free)
        return false;
    for (auto &kv : universe) {
        std::sort(kv.second.begin(), kv.second.end());
        kv.second.erase(std::unique(kv.second.begin(), kv.second.end()), kv.second.end());
    }
    for (uint32_t s : var_sorts)
        if (universe.find(s) == universe.end())
            return false;
    return true;
}

bool Engine::ground_instances_saturate() {
    Universe universe;
    if (!herbrand_universe(universe))
        return false;
    // Per clause its variables; the ground literals counted before any is made.
    EVec<EVec<TermId>> vars(clauses_.size());
    Count total = 0;
    for (uint32_t id = 0; id < clauses_.size(); ++id) {
        const EClause &c = clauses_[id];
        if (c.rule == Rule::EqualityAxiom || c.dead)
            continue;
        for (uint32_t l : c.lits)
            bank_.occurrences(lit_atom(l), /*ground=*/false, [&](TermId u, uint64_t) {
                if (bank_.is_var(u))
                    vars[id].push_back(u);
            });
        std::sort(vars[id].begin(), vars[id].end());
        vars[id].erase(std::unique(vars[id].begin(), vars[id].end()), vars[id].end());
        Count n = c.lits.size();
        for (TermId v : vars[id])
            n *= universe[bank_.rec(v).sort_id].size();
        total += n;
        if (!total.at_most(kMaxGroundLiterals))
            return false;
    }
    // The ground clauses as core atoms, each term made once, for a search of
    // their own (which frees them once it has read them).
    std::vector<InClause> ground;
    std::vector<ObjRef> made;
    subst_.ensure_vars(max_vars_ + 1);
    for (uint32_t id = 0; id < clauses_.size(); ++id) {
        const EClause &c = clauses_[id];
        if (c.rule == Rule::EqualityAxiom || c.dead)
            continue;
        const EVec<TermId> &vs = vars[id];
        EVec<size_t> at(vs.size(), 0);
        for (;;) {
            poll_interrupt();
            const size_t mark = subst_.mark();
            for (size_t k = 0; k < vs.size(); ++k)
                subst_.unify(vs[k], universe[bank_.rec(vs[k]).sort_id][at[k]]);
            InClause ic;
            subst_.begin_rename();
            for (uint32_t l : c.lits)
                ic.literals.push_back(InLiteral{bank_.export_term(subst_.instantiate(lit_atom(l)), made), !lit_neg(l)});
            subst_.end_rename();
            subst_.undo(mark);
            ground.push_back(std::move(ic));
            size_t k = 0;  // the next assignment, as an odometer
            while (k < vs.size() && ++at[k] == universe[bank_.rec(vs[k]).sort_id].size())
                at[k++] = 0;
            if (k == vs.size())
                break;
        }
    }
    made = std::vector<ObjRef>();
    // A share of the time left and what is left of the memory.
    Limits sub = limits_;
    sub.deadline = limits_.deadline.share(kGroundTimeShare);
    sub.memory_bytes = std::max<int64_t>(0, memory_.limit() - memory_.held());
    Options opts = options_;
    opts.ground_check = false;
    const Result r = run_schedule(std::move(ground), sub, opts, search_.choices, nullptr);
    // The ground search's work is the call's.
    add_stats(stats_, r.stats);
    return r.status == Status::Saturated;
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
