// The engine's clause form of its input formulas: the clausifier's pipeline,
// with structural (definitional) naming of the subformulas whose expansion
// would copy them or multiply clauses.
//
// Each formula is measured first, on its negation normal form as the
// pipeline would build it (clauses, literals and nodes, and the formula's
// own size, without building anything). A formula whose plain clause form is
// few (no disjunction multiplies clauses beyond `kNamingProduct`: both sides
// of at least two clauses, their product above the bound; and at most
// `kFewPerNode` literals per node of the formula, plus `kFewSlack`) gets
// exactly the clauses of `to_cnf` (of `negate_and_clausify` for the goal),
// built through the pipeline's steps (negation normal form,
// standardization, Skolemization with the free variables as the outermost
// universals, distribution).
//
// Any other formula gets its structural clause form:
//
//   1. Names before expansion. Bottom up over the formula (each distinct
//      node once), every operand of an equivalence (its own operands of
//      equivalences already named or copied) that is not a literal and may
//      not be copied into both polarities is replaced by a name. An operand
//      may be copied when neither polarity has a disjunction that
//      multiplies clauses (as below) and it holds no equivalence (so no
//      copy is copied again) or is small (no quantifier; at most 16
//      literals in its clause forms and 24 nodes in its negation normal
//      forms of both polarities together). A name is
//      the atom N(x) of a predicate of the clause form's
//      own over the operand's free variables x (increasing id order). The
//      operand occurs in both polarities, so its definition has both
//      directions: N(x) -> A and A -> N(x), A the operand with its own
//      operands of equivalences already named. The same operand node is
//      named once in the whole clause form.
//   2. Skolemization, separately for the named formula F0 and for each
//      direction of each such definition: the Skolemized negation normal
//      form of F0, of A and of ~A, each with its free variables as the
//      outermost universals (an existential of A under a negation is a
//      universal of ~A, and so on), each Skolem symbol made for one place.
//   3. Names for products. Bottom up over the conjunctions, disjunctions and
//      universal quantifiers of each Skolemized form, at every disjunction
//      whose sides have a and b >= 2 clauses with a * b > kNamingProduct,
//      the side with more clauses (the left one on a tie) is replaced by a
//      name over its free variables; the side keeps the universal
//      quantifiers inside it, so the variables they bind are no arguments.
//      Its definition has one direction: the clauses of ~N(x) | side. An
//      equal side named before keeps its name (equal by value where the
//      comparison calls nothing of the host, else the same node).
//   4. The named Skolemized forms lose their universals and are distributed:
//      the clauses of F0's form, of ~N(x) | A's form and N(x) | ~A's form for
//      each name of step 1, and of ~N(x) | side for each name of step 3.
//      Each name's record keeps each of its directions closed by universals
//      over x (the first outermost), as F0's form is closed.
//
// Every step keeps satisfiability: a model of the formula becomes a model of
// the clauses by reading each name N(x) as its A (or side), which makes
// every direction of every definition true once the Skolem symbols of each
// Skolemized form are read as witnesses of the existentials it replaced;
// and in a model of the clauses each name implies its side (step 3) and is
// equivalent to its A (step 1), so F0 and then the formula holds (the
// Skolemized form is monotone in each side named in step 3). Step 1 copies
// no subformula and step 3 bounds every product, so the clauses are linear
// in the size of the formula for every nesting of connectives and
// quantifiers (every node is copied at most twice, or in a copy of bounded
// size).
//
// Symbols of the clause form's own. Every Skolem symbol the clause form
// makes (numbered and registered as the pipeline numbers and registers
// them) and every name predicate is a name object of the clause form's
// own, which the search tells apart by its address from every other symbol,
// whatever the input's names are or do. Each is shown with a text that no
// symbol of the input (constant, function or predicate with a text name)
// and no other symbol of the clause form has: a Skolem symbol with the
// pipeline's name (sk_c<n>, sk_f<n>), or that name followed by "_<k>" for
// the least k >= 1 that is free; a name as "def<k>", k the least from where
// the last name left off (0 first) that is free. A signature given for the
// Skolem symbols is told them under the texts shown.
//
// Every walk is a `fold` or `walk_tree` (core/fold.h), so its stack is
// explicit and it polls for interruption.
//
// Memory. The clause form keeps one count of its memory against the limit
// it is given, as the search does (engine_memory.h): its work space (the
// tables of its walks, their stacks, the tables it keeps from one formula
// to the next) is taken from a memory of its own, counted as it is
// allocated; the core nodes, clauses, records and symbols it makes are
// counted by their sizes where they are made, before they are; and each
// step of the clausifier's pipeline it runs is counted beforehand for the
// work space it takes and given back when the step is done. A count past
// the limit, or memory the system refuses, ends the clause form (`add` is
// false); the search has what it leaves of the limit (`memory_left`).
#pragma once

#include "core/hash_table.h"
#include "core/object.h"
#include "core/size_budget.h"
#include "prover/clausifier.h"
#include "prover/engine.h"
#include "prover/engine_memory.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orv {

class Clause;

namespace fol {

// The largest number of clauses a disjunction may multiply out to without
// a name.
inline constexpr uint64_t kNamingProduct = 32;
// The most literals a plain clause form may have per node of its formula
// (plus the slack) to be kept as it is.
inline constexpr uint64_t kFewPerNode = 8, kFewSlack = 32;

// The clause form's work space: storage of its memory, in force while it
// adds a formula or notes one's symbols.
using FormAlloc = detail::EngineAlloc<char>;
template <typename V> using FormTable = PointerMap<V, FormAlloc>;

class ClauseForm {
public:
    // `memory_bytes`: what the clause form may hold (at most
    // `memory_budget()`); `sink` is told the Skolem symbols (may be null).
    ClauseForm(SkolemSink *sink, int64_t memory_bytes);
    ClauseForm(const ClauseForm &) = delete;
    ClauseForm &operator=(const ClauseForm &) = delete;

    // Reads the symbols of an input formula, whose texts the clause form's
    // own symbols avoid. Every input formula is noted before the first `add`.
    // False past the memory limit (as `add`).
    bool note_symbols(const ObjRef &formula);
    // Adds the clauses of a premise, or (`goal`) of the negation of the
    // universal closure of a goal, with the input formula's number (0 for
    // the first `add`, then one more each call) as their `source`. False
    // past the memory limit, or when the system refuses memory (the clause
    // form is then unfinished and of no further use). Throws what the
    // clausifier throws.
    bool add(const ObjRef &formula, bool goal);

    const std::vector<InClause> &clauses() const noexcept { return clauses_; }
    // Hands the clauses over (the clause form keeps its records).
    std::vector<InClause> take_clauses() noexcept { return std::move(clauses_); }
    // Every record (each input formula's and each name's), in the order
    // they were made: a name before every record that holds it.
    const std::vector<Definition> &records() const noexcept { return records_; }
    // The name objects of the clause form's own symbols.
    const PointerMap<char> &own_symbols() const noexcept { return own_; }
    // The bytes of its limit (capped by `memory_budget()`) that the clause
    // form does not hold as it counts them: its memory and what it made,
    // its clauses among them until the search frees them.
    int64_t memory_left() const noexcept { return std::max<int64_t>(0, memory_.limit() - memory_.held()); }

private:
    // Tells the caller's sink the Skolem symbols under their shown texts,
    // and gives the pipeline the clause form's own name objects.
    class OwnSkolems final : public SkolemSink {
    public:
        explicit OwnSkolems(ClauseForm &form) : form_(form) {}
        ObjRef skolem_name(const std::string &name) override;
        void register_constant(const std::string &name, const ObjRef &sort) override;
        void register_function(const std::string &name, int64_t arity, const std::vector<ObjRef> &arg_sorts,
                               const ObjRef &result_sort) override;

    private:
        ClauseForm &form_;
        std::string shown_;  // the text of the symbol made last
    };
    struct Sized {
        Count clauses, literals;
    };
    struct Piece {
        ObjRef f;
        Count clauses, literals;
    };
    // Bytes counted for a step of the pipeline while it runs.
    class Scratch;

    // First, so that the tables below give their storage back to it.
    detail::EngineMemory memory_;
    uint64_t made_ = 0;  // bytes counted by size (nodes, clauses, symbols, steps running)
    SkolemSink *caller_;
    OwnSkolems sink_{*this};
    std::vector<InClause> clauses_;
    std::vector<Definition> records_;
    std::vector<Sized> sizes_;              // per record: the clauses of a product name's definition
    FormTable<uint32_t> by_side_;           // side named for its product -> record
    ValueMap<uint32_t> by_side_value_;      // the same, for sides compared without the host
    FormTable<uint32_t> by_operand_;        // operand of an equivalence -> record
    std::unordered_set<std::string> taken_;  // texts of the input's symbols and of the own ones
    std::unordered_map<std::string, uint64_t> next_suffix_;
    PointerMap<char> own_;
    std::vector<ObjRef> own_objects_;
    FormTable<char> noted_;
    int64_t next_name_ = 0;
    uint32_t source_ = 0, next_source_ = 0;  // the input formula being added, the next one

    // Counts `bytes` more, made outside the memory (throws
    // detail::LimitReached past the limit); `release` gives back bytes
    // counted for a step that is done.
    void charge(Count bytes);
    void release(uint64_t bytes) noexcept;
    // `add` and `note_symbols` with the memory in force; past the limit
    // they throw detail::LimitReached.
    void add_formula(const ObjRef &formula, bool goal);
    void note(const ObjRef &formula);
    // Takes a text of a symbol, which no own symbol may then have.
    void take_text(std::string text);
    // A record made, with its size as `sizes_` keeps it; its index.
    uint32_t add_record(Definition d, Sized size);
    void append(const std::vector<Ref<Clause>> &clauses, Origin origin);
    // A name object of the clause form's own, shown as `wanted` or, when
    // that is taken, as `wanted` + "_<k>"; `shown` receives the text.
    ObjRef own_name(const std::string &wanted, std::string &shown);
    ObjRef fresh_name();
    ObjRef name_atom(const ObjRef &formula);
    // Step 1: the formula with the operands of its equivalences named.
    ObjRef name_operands(const ObjRef &formula);
    // The name of an operand (the node of the input) whose named form is
    // `named`: made with its two-way record when the operand has none.
    ObjRef name_operand(const Object *operand, const ObjRef &named);
    // `form` under universals over the variables of the name `atom`, the
    // first outermost: a record's direction as it keeps it.
    ObjRef closed(const ObjRef &atom, ObjRef form);
    // Steps 2-4 for one formula: its Skolemized form named, counted, its
    // clauses (with those of the names it made, of origin `inner`) added
    // (`name`, when not null, as the negative literal of every clause, or
    // as the positive one with `negated`); returns the named form.
    ObjRef add_piece(const ObjRef &formula, const ObjRef &name, bool negated, Origin origin, Origin inner);
    // Step 3 on a Skolemized formula in negation normal form, with its
    // clause count; names appended.
    Piece name_subformulas(const ObjRef &formula);
    Piece name(const Piece &side);
};

// The clause form of a problem: every formula's symbols noted, the clauses
// of the premises in order, then those of the negated goal (when `goal` is
// not null). False when the clauses would take more than the memory limit.
bool add_problem(ClauseForm &form, const std::vector<ObjRef> &premises, const ObjRef &goal);

// The origin's name: "Axiom", "NegatedGoal", "Definition" or "GoalDefinition".
const char *origin_name(Origin o) noexcept;
// The polarity's text: "+", "-" or "+-".
const char *polarity_text(Polarity p) noexcept;

}  // namespace fol
}  // namespace orv
