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
//     1 or weighed by its frequency, as Options says; precedence by arity
//     and then by rarity);
//     literals by the multiset extension (an atom A counts as A = T for a
//     least T, a negative literal twice);
//   - a clause with negative literals may have one of them selected (see
//     Selection below) and then takes part in inferences only through it;
//     otherwise only its maximal literals take part;
//   - paramodulation goes from a side of a maximal positive equation that is
//     not smaller than the other side, into non-variable subterms (either side
//     of an equation) of an eligible literal; never into or from the smaller
//     side of an instance; with the ordering checks, the literals must still
//     be maximal under the unifier and only the side of an equation that is
//     not smaller is rewritten;
//   - given clauses are chosen from queues by turns (goal-derived clauses by
//     weight, all by weight, all by age; the weight counts the negated
//     goal's symbols 1, other symbols and variables 2, positive literals
//     3/2 of negative ones, as Options says); a new given clause is rewritten by
//     the active unit equations that orient its instances (demodulation),
//     simplified by unit clauses (resolution with a unit whose atom matches
//     a literal, which drops the literal), deleted when a kept clause
//     subsumes it, and deletes the kept clauses it subsumes (multiset
//     subsumption: distinct literals onto distinct literals, as there is no
//     factoring of negative literals); with backward rewriting a new unit
//     equation also rewrites the kept clauses, which go back to the queue,
//     and with backward unit simplification a new unit clause cuts the
//     literals it drops from the kept clauses in the same way;
//     tautologies are never kept (s = t | ~(t = s) among them, as unit
//     simplification also reads a unit equation the other way round);
//     a literal of the given clause goes when an active clause subsumes
//     the clause with that literal complemented (subsumption resolution);
//     every inference is rewritten and simplified by units as it is made,
//     so the queues weigh it as it will be given (see Options);
//   - a function-free problem may first be answered by the saturation of
//     its ground instances over its constants (the Herbrand check), and a
//     schedule may run a second search with another selection (on a ground
//     problem with equality, both selecting the heaviest negative literal).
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
// interruption (`poll_interrupt`).
//
// Threads: each search has its own term bank and memory, and its given-
// clause loop touches nothing else, so it runs inside `HostReleased`
// (core/object.h): a host's other threads run meanwhile (Python's GIL is
// released). Reading the input into the bank, the Herbrand check's ground
// clauses, the proof's core nodes and freeing what holds core values stay
// with the host held. Searches on several threads at once, on shared input
// clauses, are independent; the clause form of `prove` is not thread-safe
// without a host lock (it numbers Skolem symbols by process-wide counters).
// The internals are in engine_memory.h
// (memory), engine_terms.h (terms), engine_subst.h (substitutions),
// engine_order.h (ordering), engine_index.h (clauses, indexes, subsumption)
// and engine_search.h (the search state and its rules).
#pragma once

#include "core/hash_table.h"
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

// The input formula a clause comes from, as the clause form numbers them
// (the premises in order, then the negated goal); `kOwnSource`: none, the
// clause stands alone.
constexpr uint32_t kOwnSource = UINT32_MAX;

struct InClause {
    std::vector<InLiteral> literals;
    Origin origin = Origin::Axiom;
    uint32_t source = kOwnSource;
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

// The choices of the search. Every combination keeps the calculus
// refutationally complete, so "saturated" means satisfiable under each.
//
// Literal selection (in a clause with negative literals):
//   - Off: none; the maximal literals take part.
//   - Heaviest: the heaviest negative literal, only in problems without
//     equality.
//   - HeaviestAlways: the heaviest negative literal, with equality too
//     (a selected s != t is resolved with x = x, which is equality
//     resolution, and paramodulated into).
//   - UnlessPositiveMaximal: as HeaviestAlways, except in a clause where a
//     positive literal is strictly greater than every negative one (such a
//     clause takes part through its maximal literals: a definition
//     ~p(x) | p(f(x)) then never feeds p(a), p(f(a)), ... forward).
enum class Selection : uint8_t { Off, Heaviest, HeaviestAlways, UnlessPositiveMaximal };

// The weights of the Knuth-Bendix ordering's function symbols and constants
// (variables and predicates weigh 1): every one 1 (One); or by how often it
// occurs in the input, the rarest 1, the next rarer 2 and so on, symbols
// that occur equally often weighing the same (Frequency: frequent symbols
// are heavy, so equations orient towards the rare ones).
enum class KboWeights : uint8_t { One, Frequency };

// The fewest premises a relevance selection is tried on (Options).
inline constexpr uint32_t kSelectionMinPremises = 16;

// The settings of the search. Each is a row of the settings table
// (engine_settings.h: its name, default, allowed values and meaning; a pick
// ratio fills three fields); a default-made Options holds the table's
// defaults. Every combination keeps the calculus refutationally complete,
// so "saturated" means satisfiable under each.
struct Options {
    Options();

    Selection selection;
    KboWeights kbo_weights;
    bool checks_after_unification;  // prover_ordering_checks
    bool backward_rewriting;
    bool ground_check;
    bool schedule;
    uint32_t goal_picks, weight_picks, age_picks;  // prover_pick_ratio
    bool select_var_equations;
    bool select_avoid_positive;
    bool saturation_search;
    bool goal_symbol_weights;
    bool positive_literal_weights;
    bool axiom_selection;
    double axiom_tolerance;
    uint32_t axiom_depth;
    double axiom_share;
    uint32_t axiom_goal_picks, axiom_weight_picks, axiom_age_picks;  // prover_axiom_pick_ratio
    bool axiom_var_equations;
    bool forward_simplification;
    bool symmetric_equations;
    bool subsumption_resolution;
    bool backward_unit_simplification;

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
    int64_t simplified = 0;  // literals removed by unit clauses, rewrites by unit equations
    int64_t rewritten_back = 0;  // kept clauses rewritten by a later unit equation
    int64_t blocked = 0;         // inferences the ordering forbids under their unifier
    double seconds = 0;
};

// Which directions of a name's definition the clause form holds: the
// name implies its formula (`Positive`: the clauses of ~atom | positive),
// the formula implies the name (`Negative`: the clauses of atom | negative),
// or both.
enum class Polarity : uint8_t { Positive = 1, Negative = 2, Both = 3 };

// A record of the clause form (see clause_form.h): a name's definition, or
// (null `atom`) an input formula's own record.
//
// A name: `atom`, a predicate of the clause form's own applied to the free
// variables of `formula` (in increasing id order), stands for `formula`.
// `positive` is the Skolemized negation normal form of `formula` (of
// `~formula` for `negative`) closed by universals over the name's variables,
// the first outermost (its Skolem terms take them as arguments), universal
// quantifiers kept (no existentials), its Skolem symbols the clause form's
// own and made for it alone; either may hold the atoms of other names. The
// clauses of a direction are those of ~atom | positive (atom | negative)
// with the universals dropped. A name of a subformula of an input formula
// (an operand of an equivalence) has a formula in the input's connectives
// and both directions; a name of a side of a disjunction in a Skolemized
// form has that side as its formula and its closure as `positive`.
//
// An input formula (a premise, or the negated universal closure of the goal):
// `formula` is that formula with some subformulas replaced by the atoms of
// names of both directions, `positive` its Skolemized negation normal form
// (its free variables the outermost universals), whose clauses are the
// formula's input clauses.
struct Definition {
    ObjRef atom;
    ObjRef formula;
    Polarity polarity = Polarity::Positive;
    ObjRef positive, negative;
};

struct Result {
    Status status = Status::Saturated;
    // On success: the steps that lead to the empty clause, premises first; the
    // last step is the empty clause. Empty otherwise.
    std::vector<OutStep> proof;
    Stats stats;
    // From `prove`, on success: every record of the clause form, in the
    // order they were made (each name before the records that use it).
    std::vector<Definition> definitions;
};

// Runs the search on `clauses`, which it frees once it has read them (the
// last search of a schedule does). Throws for atoms it cannot read
// (InvalidFormulaError), on interruption (the host's error), `MemoryError`
// naming its size for a proof that would not fit in memory, and never for a
// failed search, which is the status of the result. `own`: the name objects
// (by address) of the clause form's own symbols, each a symbol of its own in
// the search, distinct from every other whatever its value (may be null).
Result saturate(std::vector<InClause> clauses, const Limits &limits, const Options &options = {},
                const PointerMap<char> *own = nullptr);

// Proves `goal` (null: none, refute the premises) from `premises`, formulas
// that the engine's clause form (clause_form.h) turns into clauses, Skolem
// symbols registered in `sink` (may be null). The limits hold for the whole
// call: the deadline holds for the clause form, the search and the proof's
// records, and the memory limit for the clause form and the search
// together (the search has what the clause form leaves of it; a clause form
// that reaches it ends the call at that limit). Throws what the clausifier
// throws for bad input.
Result prove(const std::vector<ObjRef> &premises, const ObjRef &goal, SkolemSink *sink, const Limits &limits,
             const Options &options = {});

}  // namespace fol
}  // namespace orv
