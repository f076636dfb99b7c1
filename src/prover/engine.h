// The first-order saturation engine: a given-clause loop over clauses of
// first-order atoms (predicate applications and equalities) that searches for
// the empty clause.
//
// Clauses enter as lists of signed atoms (core formula nodes) and are turned
// into the engine's own representation: terms are numbered and shared
// perfectly (one number per distinct term), a clause is an array of signed
// atom numbers. The calculus is ordered resolution with factoring and, when
// equality occurs, ordered paramodulation, with the reflexivity axiom
// x = x in place of an equality-resolution rule:
//
//   - terms are compared by a Knuth-Bendix ordering (every symbol of weight
//     1, precedence by arity and then by rarity); literals by the multiset
//     extension (an atom A counts as A = T for a least T, a negative literal
//     twice);
//   - without equality, a clause with negative literals has one of them
//     selected (the heaviest) and takes part in inferences only through it;
//     otherwise only its maximal literals take part;
//   - paramodulation goes from a side of a maximal positive equation that is
//     not smaller than the other side, into non-variable subterms (either side
//     of an equation) of a maximal literal; never into or from the smaller
//     side of an instance;
//   - given clauses are chosen by weight and age (five by weight, one by
//     age); a new given clause is rewritten by unit equations (demodulation)
//     and simplified by unit clauses (a resolution with a unit whose atom
//     matches a literal drops the literal), deleted when a kept clause
//     subsumes it, and deletes the kept clauses it subsumes (multiset
//     subsumption: distinct literals onto distinct literals, as there is no
//     factoring of negative literals); tautologies are never kept.
//
// Every clause the engine keeps remembers the rule and the premises that made
// it, so the proof comes back as the chain of steps that lead to the empty
// clause, each a binary resolution, a factoring or a paramodulation between
// the premises as they were recorded (with the unifier the rule computes), a
// simplification of one clause by all the units it used (one step however
// many it cites), or an input clause. The atoms FALSUM and VERUM mean false
// and true: their meaning enters as the unit clauses not-FALSUM and VERUM,
// recorded as axioms, as is the reflexivity of equality (one clause x = x per
// sort that an equation uses).
//
// Limits, for the whole call: a number of given clauses; wall-clock time, one
// deadline made where the call starts (`Limits::deadline`), which every
// polled loop honours, from reading the input to reading the proof back; and
// the memory the search holds, counted as it is allocated (engine_memory.h)
// and at most `memory_budget()`. The proof is counted before it is built and
// refused with `MemoryError` naming its size when it does not fit beside the
// search. Every loop whose length depends on the input polls for
// interruption (`poll_interrupt`). The internals are in engine_memory.h
// (memory), engine_terms.h (terms), engine_subst.h (substitutions),
// engine_order.h (ordering), engine_index.h (clauses, indexes, subsumption)
// and engine_search.h (the search state and its rules).
#pragma once

#include "core/interrupt.h"
#include "core/object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct SkolemSink;

namespace fol {

struct InLiteral {
    ObjRef atom;
    bool positive = true;
};

// Where an input clause comes from: a premise, the negated goal, or the
// definition of a name the clause form gave a subformula of a premise or of
// the negated goal (see clause_form.h).
enum class Origin : uint8_t { Axiom, NegatedGoal, Definition, GoalDefinition };

struct InClause {
    std::vector<InLiteral> literals;
    Origin origin = Origin::Axiom;
};

struct Limits {
    int64_t max_steps = 1000;  // given clauses
    // The wall-clock limit of the whole call, made where the call starts
    // (`Deadline::after`); none by default.
    Deadline deadline;
    // What the search may hold (its terms, clauses, indexes and work space,
    // counted as they are allocated); at most `memory_budget()`.
    int64_t memory_bytes = int64_t(1) << 30;
};

enum class Status : uint8_t { Proved, Saturated, StepLimit, TimeLimit, MemoryLimit };
const char *status_name(Status s) noexcept;

enum class Rule : uint8_t {
    Axiom, NegatedGoal, Definition, GoalDefinition, EqualityAxiom, Resolution, Factoring, Paramodulation,
    // Simplifications of one clause (its first premise) by the clauses it
    // cites after it: unit clauses whose atoms match literals of opposite
    // sign, which are dropped (one premise per literal dropped); unit
    // equations that rewrite an instance of one side into the other (one
    // premise per rewrite, in order).
    UnitSimplification, Demodulation
};
// The rule name a proof step carries ("Axiom" for every axiom of the theory
// as well as for input clauses, "Definition" for the clauses of a
// definition, whether of a premise's name or of the goal's).
const char *rule_name(Rule r) noexcept;

struct OutStep {
    int64_t id = 0;
    std::vector<InLiteral> literals;  // core atoms; variables numbered from 0 per clause
    Rule rule = Rule::Axiom;
    std::vector<int64_t> premises;    // ids of earlier steps
};

struct Stats {
    int64_t given = 0;       // given clauses processed
    int64_t generated = 0;   // inferences made
    int64_t kept = 0;        // clauses stored
    int64_t subsumed = 0;    // forward and backward subsumption deletions
    int64_t simplified = 0;  // literals removed by unit clauses
    double seconds = 0;
};

// A name of the clause form: `atom`, a fresh predicate applied to the free
// variables of `definiens`, stands for `definiens`, a formula in negation
// normal form without existential quantifiers (conjunctions, disjunctions,
// universal quantifiers, atoms and negated atoms) that may hold the atoms of
// names made before it. Its clauses are those of `~atom | definiens`.
struct Definition {
    ObjRef atom;
    ObjRef definiens;
};

struct Result {
    Status status = Status::Saturated;
    // On success: the steps that lead to the empty clause, premises first; the
    // last step is the empty clause. Empty otherwise.
    std::vector<OutStep> proof;
    Stats stats;
    // From `prove`, on success: the definitions whose names occur in the
    // proof, and those their definientia use, in the order they were made.
    std::vector<Definition> definitions;
};

// Runs the search on `clauses`, which it frees once it has read them. Throws
// for atoms it cannot read (InvalidFormulaError), on interruption (the
// host's error), `MemoryError` naming its size for a proof that would not
// fit in memory, and never for a failed search, which is the status of the
// result.
Result saturate(std::vector<InClause> clauses, const Limits &limits);

// Proves `goal` (null: none, refute the premises) from `premises`, formulas
// that the engine's clause form (clause_form.h) turns into clauses, Skolem
// symbols registered in `sink` (may be null). The limits hold for the whole
// call: the deadline holds for the clause form, the search and the proof's
// definitions, and a clause form larger than the memory limit ends the call
// at that limit. Throws what the
// clausifier throws for bad input, and `ValueError` when a constant or
// function of the input has the name of a Skolem symbol made in this call.
Result prove(const std::vector<ObjRef> &premises, const ObjRef &goal, SkolemSink *sink, const Limits &limits);

}  // namespace fol
}  // namespace orv
