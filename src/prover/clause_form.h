// The engine's clause form of its input formulas: the clausifier's pipeline,
// with structural (definitional) naming of the subformulas whose
// distribution would multiply clauses.
//
// Each formula is measured first, on its negation normal form as the
// pipeline would build it (clauses, literals and nodes, without building
// anything). A formula where no disjunction multiplies clauses beyond
// `kNamingProduct` (both sides of at least two clauses, their product above
// the bound) gets exactly the clauses of `to_cnf` (of `negate_and_clausify`
// for the goal). Any other formula goes through the pipeline's own steps up
// to Skolemization (negation normal form, standardization, Skolemization
// with the free variables as the outermost universals: the Skolem symbols
// `to_cnf` would make, numbered by the process-wide counters and registered
// in the same order), and then, bottom up over its conjunctions,
// disjunctions and universal quantifiers, at every disjunction whose sides
// have a and b >= 2 clauses with a * b > kNamingProduct, the side with more
// clauses (the left one on a tie) is replaced by a name: a fresh predicate N
// applied to the free variables of that side A (in increasing id order); A
// keeps the universal quantifiers inside it, so the variables they bind are
// no arguments. The name's definition adds the clauses of ~N(x) | A; an
// equal side named before keeps its name. The named formula and every
// definition then lose their universals and are distributed into clauses.
//
// The result is satisfiable exactly when the formula is. The Skolemized
// formula is in negation normal form with universal quantifiers only, and
// names occur only positively outside their definitions: a model of it
// becomes a model of the clauses by reading N(x) as A, and in a model of the
// clauses every N(x) implies its A, so the formula, which is monotone in
// each named side, holds.
//
// Names are "def<k>" (k from 0 in each clause form), skipping every
// predicate name of the input. Every walk is a `fold` or `walk_tree`
// (core/fold.h), so its stack is explicit and it polls for interruption;
// sizes are counted before anything is built and charged against a memory
// limit.
#pragma once

#include "core/hash_table.h"
#include "core/object.h"
#include "core/size_budget.h"
#include "prover/engine.h"

#include <cstdint>
#include <vector>

namespace orv {

class Clause;
struct SkolemSink;

namespace fol {

// The largest number of clauses a disjunction may multiply out to without
// a name.
inline constexpr uint64_t kNamingProduct = 32;

class ClauseForm {
public:
    // `memory_bytes`: what the clauses may take (as the clausifier counts
    // them); `sink` receives the Skolem symbols (may be null).
    ClauseForm(SkolemSink *sink, int64_t memory_bytes);

    // Reads the symbols of an input formula: names avoid its predicates, and
    // `check_skolem_names` looks at its constants and functions. Every input
    // formula is noted before the first `add`.
    void note_symbols(const ObjRef &formula);
    // Adds the clauses of a premise, or (`goal`) of the negation of the
    // universal closure of a goal. False when they would take more than the
    // memory limit (the clause form is then unfinished and of no further
    // use). Throws what the clausifier throws.
    bool add(const ObjRef &formula, bool goal);
    // Throws `ValueError` naming the symbol when a constant or function of
    // the noted input is named like a Skolem symbol numbered from
    // `first_constant` or `first_function` up to the counters' values now.
    void check_skolem_names(int64_t first_constant, int64_t first_function) const;

    const std::vector<InClause> &clauses() const noexcept { return clauses_; }
    // Hands the clauses over (the clause form keeps its definitions).
    std::vector<InClause> take_clauses() noexcept { return std::move(clauses_); }
    const std::vector<Definition> &definitions() const noexcept { return definitions_; }
    // The definitions whose names occur in `steps`, with those their
    // definientia use, in the order they were made.
    std::vector<Definition> used_definitions(const std::vector<OutStep> &steps) const;

private:
    struct Sized {
        Count clauses, literals;
    };
    SkolemSink *sink_;
    uint64_t limit_;
    Count bytes_;
    std::vector<InClause> clauses_;
    std::vector<Definition> definitions_;
    std::vector<Sized> definition_sizes_;
    ValueMap<uint32_t> by_definiens_;  // definiens -> definition
    ValueMap<uint32_t> by_name_;       // name predicate -> definition
    ValueSet input_predicates_;
    std::vector<ObjRef> skolem_like_;  // input symbols named "sk_c..." or "sk_f..."
    PointerMap<char> noted_;
    int64_t next_name_ = 0;

    bool charge(Count bytes);
    void append(const std::vector<Ref<Clause>> &clauses, Origin origin);
    ObjRef fresh_name();
    // The named form of a Skolemized formula in negation normal form, with
    // its clause count; definitions appended.
    struct Piece {
        ObjRef f;
        Count clauses, literals;
    };
    Piece name_subformulas(const ObjRef &formula);
    Piece name(const Piece &side);
};

// The clause form of a problem: every formula's symbols noted, the clauses
// of the premises in order, then those of the negated goal (when `goal` is
// not null), and the Skolem names checked. False when the clauses would
// take more than the memory limit.
bool add_problem(ClauseForm &form, const std::vector<ObjRef> &premises, const ObjRef &goal);

// The origin's name: "Axiom", "NegatedGoal", "Definition" or "GoalDefinition".
const char *origin_name(Origin o) noexcept;

}  // namespace fol
}  // namespace orv
