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
//     1 or weighed by its frequency, precedence by arity and then by
//     rarity, or as Options says);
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
//     problem with equality, the two searches as Options::ground_first
//     says).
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

// The precedence of the Knuth-Bendix ordering (symbols weigh as KboWeights
// says; predicates above functions): by arity, then rarer symbols higher
// (ArityRarity); or by rarity alone, ties by arity (Rarity); or by arity with
// the goal's symbols above the others of their arity (ArityGoal).
enum class Precedence : uint8_t { ArityRarity, Rarity, ArityGoal };

// The share of the whole time of the short search of Options::foreign_search.
inline constexpr double kForeignSearchShare = 0.05;

// The weights of the Knuth-Bendix ordering's function symbols and constants
// (variables and predicates weigh 1): every one 1 (One); or by how often it
// occurs in the input, the rarest 1, the next rarer 2 and so on, symbols
// that occur equally often weighing the same (Frequency: frequent symbols
// are heavy, so equations orient towards the rare ones); or the other way
// round (Rarity: the most frequent 1).
enum class KboWeights : uint8_t { One, Frequency, Rarity };

// The first two searches of a schedule on a ground problem with equality
// (Options::ground_first): as on any problem (Same); or HeaviestAlways
// first and UnlessPositiveMaximal second (Heaviest); or the same with the
// first search's KboWeights Frequency (HeaviestFrequency); or HeaviestAlways
// in both, the first with KboWeights Frequency (HeaviestBoth). Each keeps
// the calculus complete.
enum class GroundFirst : uint8_t { Same, Heaviest, HeaviestFrequency, HeaviestBoth };

// The fewest premises a relevance selection is tried on (Options).
inline constexpr uint32_t kSelectionMinPremises = 16;

struct Options {
    Selection selection = Selection::UnlessPositiveMaximal;
    Precedence precedence = Precedence::ArityRarity;
    KboWeights kbo_weights = KboWeights::One;
    // Checks the ordering conditions again under the unifier: an inference
    // is made only when its literals are still maximal (and the sides it
    // rewrites still not smaller) in the instance; paramodulation then goes
    // only into a side of an equation that is not smaller than the other.
    bool checks_after_unification = true;
    // A new unit equation also rewrites the kept clauses (backward
    // demodulation), not only the given clauses that come after it.
    bool backward_rewriting = true;
    // A new unit clause also simplifies the kept clauses: those with a
    // literal it cuts leave the search, and what remains of them (simplified
    // by every unit clause) goes back to the queues.
    bool backward_unit_simplification = true;
    // Every inference is simplified as it is made, before it enters the
    // queues: rewritten by the active unit equations and simplified by the
    // active unit clauses (dropped when it became a tautology), so that the
    // queues weigh it as it will be given (otherwise only a given clause
    // is; subsumption is still tested when it is given).
    bool forward_simplification = true;
    // Equations are read up to symmetry by tautology deletion (a clause
    // with s = t and ~(t = s) is a tautology, otherwise only one with
    // s = t and ~(s = t), or t = t) and by simplification by unit clauses
    // (a unit s = t drops ~(t = s), a unit ~(s = t) drops t = s).
    bool symmetric_equations = true;
    // A literal L of a given clause is dropped when an active clause C | L'
    // subsumes the given clause with L replaced by its complement, L' going
    // to ~L (their resolvent is the given clause without L).
    bool subsumption_resolution = true;
    // A function-free problem is first answered by its ground instances over
    // its constants when they are few: their saturation means the problem is
    // satisfiable (a ground refutation leaves the search to find the proof).
    bool ground_check = true;
    // The input clauses that hold a pure literal are left out: a literal whose
    // predicate occurs with the other sign in no clause left (equality
    // excepted), to the fixpoint. No inference ever makes a literal of a
    // sign and predicate that no clause holds, so no refutation uses such a
    // clause, and a model of the rest, with the predicate made false (or
    // true) everywhere, is a model of all: "saturated" still means
    // satisfiable, and proofs are those of the clauses left.
    bool pure_predicates = false;
    // The input clauses that hold in every model of equality are kept; with
    // false, a clause valid in every model of equality because of its
    // negative equations between variables (the axioms of equality written
    // as clauses, ~(x = y) | ~P(x) | P(y), ~(x = y) | f(x) = f(y), symmetry,
    // transitivity) is left out. The calculus builds equality in, so no
    // refutation needs them, and every model of the rest is a model of them.
    bool equality_axioms = true;
    // Two searches one after the other under the call's deadline: these
    // options until halfway from the start to the deadline, then, without an
    // answer, the other selection (UnlessPositiveMaximal, or HeaviestAlways
    // after it) up to the deadline (on a ground problem with equality, as
    // ground_first says). Without a deadline there is one search. The step
    // limit counts the given clauses of all.
    bool schedule = true;
    // A schedule of three searches: these options for 40% of the time, the
    // other selection for 35%, and for the rest these options with
    // select_var_equations turned the other way and the given clauses by
    // size alone (no goal or positive weights; picks 1, 4, 1).
    bool third_search = false;
    // Between the first search of the schedule and the second, a short one
    // with select_avoid_positive, taking kForeignSearchShare of the whole
    // time from the searches after it; its proof or its saturation is the
    // answer (it is complete), and otherwise the schedule goes on with the
    // rest of the time and steps. Nothing when select_avoid_positive is
    // already on.
    bool foreign_search = true;
    // A given clause with a literal ~(x = y) between variables is replaced
    // by its resolvent with x = x (y put for x); in the relevance search,
    // one with ~(x = t), x not in t, as well.
    bool destructive_equality_resolution = false;

    // The first two searches of a schedule whose first selects
    // UnlessPositiveMaximal, on a problem whose input clauses are all ground
    // with an equation among them (operation tables over distinct
    // constants): see GroundFirst.
    GroundFirst ground_first = GroundFirst::HeaviestBoth;
    // Set by the schedule on those two searches: 1 on the first, 2 on the
    // second, for ground_first (0: neither).
    uint8_t schedule_slot = 0;
    // Relevance selection, the first search of a schedule when the negated
    // goal is there and at least `kSelectionMinPremises` premises (input
    // formulas, or clauses that stand alone) are: a search on the goal and
    // the premises relevant to it takes `axiom_share` of the time; a proof
    // found there is the answer, any other end of it is not, and the
    // schedule goes on with all the clauses and the rest of the time and
    // steps. A premise is relevant when one of its symbols that triggers it
    // is: a symbol triggers every premise that holds it and no symbol more
    // than `axiom_tolerance` times rarer (counted in how many input formulas
    // hold it); the goal's symbols are relevant, and so are the symbols of
    // every relevant premise, up to `axiom_depth` rounds from the goal (0:
    // no bound). A premise that holds a name or Skolem symbol of the clause
    // form comes with the premise that made it, and one without symbols is
    // always relevant. Equality is no symbol.
    bool axiom_selection = true;
    double axiom_tolerance = 1.0;
    uint32_t axiom_depth = 1;
    double axiom_share = 0.25;
    // The search on the relevant premises chooses its given clauses by
    // these picks (goal, weight, age; as goal_picks, weight_picks and
    // age_picks) and, with axiom_var_equations, selects variable equations
    // first (as select_var_equations): a search that stays near the goal,
    // whose few premises it must reach in a small share of the time.
    uint32_t axiom_goal_picks = 8;
    uint32_t axiom_weight_picks = 1;
    uint32_t axiom_age_picks = 1;
    bool axiom_var_equations = true;
    // Given clauses by turns: of every goal_picks + weight_picks + age_picks
    // picks, goal_picks are the lightest goal-derived clause, weight_picks the
    // lightest clause, age_picks the oldest one.
    uint32_t goal_picks = 2;
    uint32_t weight_picks = 3;
    uint32_t age_picks = 1;
    // Under a selection other than Off, a negative equation between a
    // variable and a term without it is selected before any other literal
    // (its one inference is equality resolution), even where a positive
    // literal dominates.
    bool select_var_equations = false;
    // The selection ranks negative literals by their non-variable positions
    // (the least instantiable first) rather than by their size.
    bool select_complex = false;
    // Under UnlessPositiveMaximal, a clause with one positive literal that
    // no negative literal is greater than selects nothing either (its
    // maximal literals, the positive one among them, take part).
    bool select_unless_horn_maximal = false;
    // The selection takes a negative literal whose predicate (or equality)
    // no positive literal of the clause has before any other, the heaviest
    // (or least instantiable) of those: in ~p(x) | ~p(y) | ~q(z) | p(f(x, y))
    // it takes ~q(z), whose resolvents then take part through p(f(x, y))
    // alone rather than feeding p(f(a, y)), p(f(a, f(a, y))), ... forward.
    bool select_avoid_positive = false;
    // The weight that orders the queues: the symbols of the negated goal
    // weigh 1, every other symbol and variable 2 (instead of 1 each).
    bool goal_symbol_weights = true;
    // The weight that orders the queues: positive literals weigh 3/2 of
    // negative ones.
    bool positive_literal_weights = true;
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
// `~formula` for `negative`), with the name's free variables as the
// outermost universals, universal quantifiers kept (no existentials), its
// Skolem symbols the clause form's own and made for it alone; either may
// hold the atoms of other names. A name of a subformula of an input formula
// (an operand of an equivalence) has a formula in the input's connectives
// and both directions; a name of a side of a disjunction in a Skolemized
// form has that side as its formula and as `positive`.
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
// records, and a clause form larger than the memory limit ends the call at
// that limit. Throws what the clausifier throws for bad input.
Result prove(const std::vector<ObjRef> &premises, const ObjRef &goal, SkolemSink *sink, const Limits &limits,
             const Options &options = {});

}  // namespace fol
}  // namespace orv
