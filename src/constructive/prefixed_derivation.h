// The prover of prefixed resolution around the search: one level (the
// clauses of a formula tree at one multiplicity, searched), the levels tried
// one after the other, and the derivation a refutation is reported as.
#pragma once

#include "constructive/prefixed.h"
#include "constructive/prefixed_problem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace prefixed {

// Tries the levels 1, 2, ... while `within(k)` holds, each by `level(k)`,
// until one finds a refutation (true). Returns whether one did.
bool run_levels(const std::function<bool(uint64_t)> &within, const std::function<bool(uint64_t)> &level);

// The search over the clauses read into `r`; `read_order` enters the tree
// ordering into `r` (`add_order`, `finish_order`) when the first
// admissibility test needs it. A failed allocation becomes `MemoryError`
// naming the search.
std::optional<Refutation> search_problem(ProblemReader &r, const std::function<void(ProblemReader &)> &read_order);

// One level in the core alone: the formula tree of the normalised `target`
// and `premises` at `copies` copies (its polarities the values `pol0` and
// `pol1`), the clauses of its vertical paths read into `r`, and the search.
std::optional<Refutation> search_tree_level(ProblemReader &r, const std::vector<ObjRef> &premises,
                                            const ObjRef &target, uint64_t copies, const ObjRef &pol0,
                                            const ObjRef &pol1);

// ---- the derivation of a refutation ---------------------------------------------

// One step of the derivation: an initial step per clause ("init_1", ...),
// a resolution step per connection ("s" and its number, from the initial
// step of the clause it closes), then the empty-clause step ("s" and the
// final number, from the last two steps before it).
struct PlannedStep {
    enum class Rule : uint8_t { Initial, Resolution, EmptyClause };
    Rule rule;
    std::string id;
    std::vector<std::string> premises;
    // Initial: the clause's index; resolution: the connection's index.
    size_t index = 0;
};
const char *rule_name(PlannedStep::Rule r);  // "initial", "resolution", "empty_clause"

// The steps of the refutation `r` of `clauses` clauses, in order.
std::vector<PlannedStep> plan_derivation(size_t clauses, const Refutation &r);

}  // namespace prefixed
}  // namespace orv
