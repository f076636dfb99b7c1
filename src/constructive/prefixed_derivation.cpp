// The levels of the prefixed prover and the derivation of a refutation (see
// prefixed_derivation.h).
#include "constructive/prefixed_derivation.h"

#include "constructive/common.h"
#include "constructive/matrix_tree.h"

#include <new>

namespace orv {
namespace prefixed {

// Levels are tried from 1 upward with no limit of their own. The loop stops only when `within`
// turns a level down (false) or when a level finds a refutation (true).
bool run_levels(const std::function<bool(uint64_t)> &within, const std::function<bool(uint64_t)> &level) {
    for (uint64_t k = 1;; ++k) {
        if (!within(k))
            return false;
        if (level(k))
            return true;
    }
}

std::optional<Refutation> search_problem(ProblemReader &r, const std::function<void(ProblemReader &)> &read_order) {
    // The ordering is read into `r` lazily and at most once. The flag lets later admissibility
    // tests return `r.ordering()` without reading it again, and a search that never tests
    // admissibility never reads it.
    bool order_read = false;
    std::function<const Ordering &()> ordering = [&]() -> const Ordering & {
        if (!order_read) {
            read_order(r);
            order_read = true;
        }
        return r.ordering();
    };
    // Only a failed allocation becomes `MemoryError`; other exceptions from the search pass
    // through unchanged.
    try {
        return search(r.problem, ordering, kDefaultMemoryBudget);
    } catch (const std::bad_alloc &) {
        throw MemoryError("prefixed refutation search: out of memory");
    }
}

std::optional<Refutation> search_tree_level(ProblemReader &r, const std::vector<ObjRef> &premises,
                                            const ObjRef &target, uint64_t copies, const ObjRef &pol0,
                                            const ObjRef &pol1) {
    // The formulas are normalised once more, as the host's tree does it.
    const ObjRef t = normalize_formula(target.get());
    std::vector<ObjRef> ps;
    ps.reserve(premises.size());
    for (const ObjRef &p : premises)
        ps.push_back(normalize_formula(p.get()));
    // The tree is built from the normalised copies, with the premises kept in their given order.
    const NativeFormulaTree tree(ps, t, copies, pol0, pol1);
    try {
        read_native_tree(r, tree, kDefaultMemoryBudget);
    } catch (const std::bad_alloc &) {
        throw MemoryError("prefixed clausification: out of memory");
    }
    // `tree` is captured by reference. The ordering callback can only run inside `search_problem`,
    // while `tree` is still alive.
    return search_problem(r, [&](ProblemReader &rd) { read_native_order(rd, tree); });
}

const char *rule_name(PlannedStep::Rule r) {
    switch (r) {
    case PlannedStep::Rule::Initial: return "initial";
    case PlannedStep::Rule::Resolution: return "resolution";
    case PlannedStep::Rule::EmptyClause: return "empty_clause";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

namespace {

// "init_1", "s12": a head and a number.
std::string numbered(const char *head, uint64_t n) {
    std::string out(head);
    out += std::to_string(n);
    return out;
}

}  // namespace

std::vector<PlannedStep> plan_derivation(size_t clauses, const Refutation &r) {
    std::vector<PlannedStep> steps;
    steps.reserve(clauses + r.connections.size() + 1);
    for (size_t i = 0; i < clauses; ++i) {
        poll_interrupt();
        // Initial ids count from 1 while `index` counts from 0: clause 0 becomes "init_1".
        steps.push_back({PlannedStep::Rule::Initial, numbered("init_", i + 1), {}, i});
    }
    for (size_t i = 0; i < r.connections.size(); ++i) {
        const Connection &c = r.connections[i];
        // The first `clauses` steps are the initial steps in clause order, so `steps[c.clause]` is
        // the initial step of the closed clause. This needs `c.clause < clauses`.
        steps.push_back({PlannedStep::Rule::Resolution, numbered("s", c.number), {steps[c.clause].id}, i});
    }
    PlannedStep last{PlannedStep::Rule::EmptyClause, numbered("s", r.final_number), {}, 0};
    // The premises are the ids of the last two steps. With 3 clauses and 2 connections, `steps`
    // holds 5 entries, `i` starts at 3, and the two resolution steps are the premises. With a
    // single step that step alone is the premise, and with none there are none.
    for (size_t i = steps.size() >= 2 ? steps.size() - 2 : 0; i < steps.size(); ++i)
        last.premises.push_back(steps[i].id);
    steps.push_back(std::move(last));
    return steps;
}

}  // namespace prefixed
}  // namespace orv
