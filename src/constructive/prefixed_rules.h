// The binary resolution and factoring rules on prefixed clauses.
//
// The rules are stated over a host that holds the literals (in the clauses'
// order: the reader's, constructive/prefixed_problem.h), unifies their
// prefixes with the prefix module's unifier, tests admissibility and makes
// the conclusions: a caller who drives prefixed resolution step by step
// gets the unifiers, substitutions and records of the prefix module and of
// its own literals. The refutation search does not use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace prefixed {

class RuleHost {
public:
    virtual ~RuleHost() = default;
    // Whether literals `a` and `b` have equal atoms; equal polarities.
    virtual bool same_atom(size_t a, size_t b) = 0;
    virtual bool same_polarity(size_t a, size_t b) = 0;
    // Unifies the prefixes of `a` and `b` (extending the start substitution);
    // the number of unifiers, which the host keeps in their order.
    virtual size_t unify(size_t a, size_t b) = 0;
    // Whether unifier `u` of the last `unify` is admissible (always, without
    // a tree).
    virtual bool admissible(size_t u) = 0;
    // One conclusion: the literals `keep` instantiated by unifier `u`, with
    // the pair (`a`, `b`).
    virtual void conclude(const std::vector<size_t> &keep, size_t u, size_t a, size_t b) = 0;
};

// Every binary resolvent of two clauses. The host's literals are the first
// clause's (0 .. n1 - 1) followed by the second's; `first` and `second`
// give each literal of a clause a number that tells its objects apart (one
// object listed twice has one number). For each literal of the first clause
// and each of the second with equal atoms and different polarities, one
// conclusion per admissible unifier: both clauses' literals without the
// objects resolved upon.
void resolve(RuleHost &host, const std::vector<uint32_t> &first, const std::vector<uint32_t> &second);

// Every binary factor of a clause of `n` literals: for each two literals
// i < j with equal atoms and polarities, one conclusion per admissible
// unifier: every literal but the j-th.
void factor(RuleHost &host, size_t n);

}  // namespace prefixed
}  // namespace orv
