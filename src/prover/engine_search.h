// The engine's search state: the clauses made so far, the queues of the
// given-clause loop, the indexes, the limits; and the members that make up
// the loop (engine.cpp), the inference rules (engine_rules.cpp) and the
// simplifications (engine_simplify.cpp).
//
// Every clause stored is kept (deleted ones only marked dead) with the rule
// and premises that made it, so that the proof can be read back from the
// empty clause.
#pragma once

#include "prover/engine_index.h"
#include "prover/engine_order.h"
#include "prover/engine_subst.h"
#include "prover/engine_terms.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {
namespace fol {
namespace detail {

// What the schedule chooses per search; the user's Options hold the rest.
struct Choices {
    Selection selection;
    KboWeights kbo_weights;
    uint32_t goal_picks, weight_picks, age_picks;
    bool select_var_equations;
    bool select_avoid_positive;
};
// The choices the user's options make.
Choices choices_of(const Options &o);

// Which input clauses a search takes: all, or those of the premises
// relevant to the goal (Options::axiom_selection; none at all when that
// would leave nothing out).
enum class Premises : uint8_t { All, Relevant };

// One search of a schedule (see `schedule_of` in engine.cpp).
struct Search {
    // The share of the time left when it starts (the last search of a
    // schedule takes all of it).
    double share;
    Premises premises;
    Choices choices;
    // On a problem whose input clauses are all ground with an equation among
    // them (operation tables over distinct constants), these choices
    // instead, when there are any.
    bool has_ground = false;
    Choices ground{};
    // The ends of the search that are the answer (bits 1 << Status): a
    // search that ends otherwise leaves the rest of the time and steps to
    // the next.
    uint8_t answers;
};
constexpr uint8_t status_bit(Status s) { return uint8_t(1u << uint8_t(s)); }

// `saturate` with the searches of its schedule starting from `choices`
// rather than from those `options` make: a search nested in another (the
// Herbrand check's ground search) starts from the outer search's.
Result run_schedule(std::vector<InClause> clauses, const Limits &limits, const Options &options,
                    const Choices &choices, const PointerMap<char> *own);
// Adds every statistic of `from` to `into` (the seconds are the caller's
// own).
void add_stats(Stats &into, const Stats &from);

class Engine {
public:
    // `own`: the clause form's own symbols (see `saturate`). The search
    // chooses as `search` says, the rest as `options` say.
    Engine(const Limits &lim, const Options &options, const Search &search, const PointerMap<char> *own);
    // Gives back all the memory of the search at once.
    ~Engine() { memory_.release_all(); }
    // The search on `input`, freed once it is read when `free_input`.
    Result run(std::vector<InClause> &input, bool free_input);

private:
    EngineMemory memory_;  // first: destroyed last, after every container
    TermBank bank_{memory_};
    Subst subst_{bank_};
    Order order_{bank_};
    InferenceIndex index_;
    SubsumptionIndex subsumption_;

    ClauseStore clauses_;
    // The further premises of simplifications (see `add_simplified`).
    EVec<uint32_t> cited_;
    // The user's options; what the search chooses is in search_ and
    // choices_, not here.
    Options options_;
    // The search of the schedule, and its choices as they apply to this
    // problem.
    Search search_;
    Choices choices_;
    Selection selection_ = Selection::Off;  // as it applies to this problem
    bool checking_ = false;                 // options_.checks_after_unification
    bool relevant_only_ = false, left_out_ = false;
    uint32_t max_vars_ = 0;
    int64_t proof_clause_ = -1;
    Stats stats_;
    Limits limits_;
    std::chrono::steady_clock::time_point start_;

    using PQ = std::priority_queue<std::pair<uint64_t, uint32_t>, EVec<std::pair<uint64_t, uint32_t>>,
                                   std::greater<std::pair<uint64_t, uint32_t>>>;
    PQ by_weight_, by_age_, goal_by_weight_;
    uint64_t pick_count_ = 0;

    // Axioms ~(x = y) | ~(y = z) | x = z per variable type and writing of the
    // first and last literal (x = y or y = x, x = z or z = x).
    EMap<uint64_t, uint32_t> transitivity_;
    // Per variable type: the axiom x = x, the symmetry ~(x = y) | y = x
    // (recorded when first needed); per unit equation (positive or
    // negative), the same unit with its sides swapped.
    EMap<uint32_t, uint32_t> reflexivity_, symmetry_, flipped_;

    // The active clauses, for backward rewriting (dead ones dropped as met).
    EVec<uint32_t> active_;
    // Per term: the value of demod_generation_ when no active unit equation
    // rewrote it or its subterms (0: not known), and the work list that
    // fills it; demod_generation_ grows with every active unit equation.
    EVec<uint32_t> irreducible_;
    std::vector<std::pair<TermId, size_t>> met_;
    uint32_t demod_generation_ = 1;
    // The inferences of the given clause, stored out of the queues until
    // they are simplified (Options::forward_simplification).
    EVec<uint32_t> fresh_;

    // Scratch of the rules.
    std::vector<uint32_t> raw_;
    std::vector<uint32_t> build_;
    // Scratch of `activate`.
    std::vector<uint32_t> lits_scratch_;
    std::vector<uint8_t> elig_scratch_;

    // ---- the loop (engine.cpp) ----
    Status search(std::vector<InClause> &input, bool free_input);
    // An input clause as read into the bank.
    struct Read {
        std::vector<uint32_t> lits;
        Origin origin;
        uint32_t nvars;
        uint32_t source;
    };
    // The axioms of the theory the input needs, and per axiom the variable
    // type of its x = x (UINT32_MAX: none).
    struct Theory {
        std::vector<std::vector<uint32_t>> clauses;
        std::vector<uint32_t> refl_types;
    };
    // Reading the input, step by step (engine.cpp): the clauses into the
    // bank; with relevant_only_, only the relevant premises kept; the axioms
    // of the theory; the symbol counts, tautologies left out; the choices
    // and the ordering; the clauses stored and queued.
    void read_input(const std::vector<InClause> &input);
    std::vector<Read> import_clauses(const std::vector<InClause> &input, bool &saw_falsum, bool &saw_verum);
    void keep_relevant(std::vector<Read> &in);
    Theory theory_axioms(bool saw_falsum, bool saw_verum);
    void count_symbols(const Theory &theory, std::vector<Read> &in);
    void set_up_order(const std::vector<Read> &in);
    void store_input(Theory &theory, std::vector<Read> &in);

    // ---- relevance selection (engine_select.cpp) ----
    // keep[i]: whether input clause i belongs to a premise relevant to the
    // goal (Options::axiom_selection). False, with `keep` unset, when there
    // is no goal, fewer than kSelectionMinPremises premises, or nothing to
    // leave out.
    bool select_relevant(const std::vector<Read> &in, EVec<uint8_t> &keep);
    // Its work space: the premises (per input clause its premise; per
    // premise whether it is the goal's, its distinct symbols from
    // syms[first[u]] and its rarest symbol's count), per symbol its count,
    // first premise, whether it is the clause form's own, and the premises
    // it triggers (from triggered[tfirst[s]]).
    struct Relevance {
        uint32_t count = 0;
        EVec<uint32_t> unit_of;
        EVec<uint8_t> goal;
        EVec<uint32_t> first, syms, rarest;
        EVec<uint32_t> occ, first_unit;
        EVec<uint8_t> own;
        EVec<uint32_t> tfirst, triggered;
    };
    bool number_premises(const std::vector<Read> &in, Relevance &r);
    void collect_symbols(const std::vector<Read> &in, Relevance &r);
    void index_triggers(Relevance &r);
    void choose_relevant(const Relevance &r, EVec<uint8_t> &chosen);
    int64_t pick();
    void activate(uint32_t g);
    // Puts a stored clause in the queues of the given-clause loop.
    void enqueue(uint32_t id);
    uint64_t queue_weight(const EClause &c);
    // The positions of a term that hold a symbol of the negated goal,
    // remembered per term.
    uint64_t goal_positions(TermId t);
    TermSum goal_positions_;
    double elapsed() const;
    // The result of a search that ended with `s`, step by step (engine.cpp):
    // with a proof, the clauses it takes (the empty clause and every
    // premise it leads back to, in the order they were made), its size
    // checked against the memory available before anything is built (steps,
    // literals, premises and the distinct term nodes of its atoms), and its
    // steps with their core atoms.
    Result make_result(Status s);
    std::vector<uint32_t> proof_clauses() const;
    void check_proof_fits(const std::vector<uint32_t> &need) const;
    std::vector<OutStep> export_proof(const std::vector<uint32_t> &need);
    // Normalizes (sort, dedupe); false for a tautology.
    bool finish_lits(std::vector<uint32_t> &lits);
    // Stores a clause; `search` false keeps it for the proof record only (an
    // axiom of equality or an intermediate step), out of the search.
    uint32_t add_clause(std::vector<uint32_t> lits, Rule rule, int32_t p1, int32_t p2, uint32_t nvars,
                        bool search = true);
    // An ordering condition of an inference checked under its unifier
    // (Options::checks_after_unification): the instance of literal `lit` is
    // not smaller than that of any of raw[from, to) (unless `selected`), and
    // when `side` is 0 or 1, that side of its equation is not smaller than
    // the other.
    struct Check {
        uint32_t lit;
        uint32_t from, to;
        bool selected;
        int32_t side;
    };
    // Builds the clause of `raw` (terms under the current bindings) and
    // stores it unless it is a tautology or fails one of the checks. True
    // when it is empty.
    bool emit(const std::vector<uint32_t> &raw, Rule rule, int32_t p1, int32_t p2, const Check *checks = nullptr,
              size_t nchecks = 0);
    bool passes(const Check &c);

    // ---- the Herbrand check (engine_ground.cpp) ----
    // True when the search's clauses are function-free and their ground
    // instances saturate (the clauses are then satisfiable).
    bool ground_instances_saturate();
    // The constants of each sort (an ordered map: the ground clauses come
    // out in one order in every run).
    using Universe = std::map<uint32_t, EVec<TermId>, std::less<uint32_t>,
                              EngineAlloc<std::pair<const uint32_t, EVec<TermId>>>>;
    bool herbrand_universe(Universe &universe);

    // ---- the record of simplifications (engine.cpp) ----
    // A simplification replaces clause `g` by the clause of `lits`, which
    // follows from g and the clauses `by` by `rule` (the clauses in their
    // order of use, one entry per use: a unit per literal it cut, an
    // equation per rewrite). However many clauses it cites, it is one step
    // of the proof, premises g and then `by`, so the record stays linear in
    // the work done. `lits` are normalized; for a tautology nothing is
    // stored and the result is -1. Otherwise g is dead from then on and the
    // new clause is returned: processed in g's place, out of the queues
    // (the given clause), or with `search` a new clause in the queues (a
    // kept clause simplified by a newer one). Every rule recorded so needs
    // its name in proof.py's list of rules and in the proof checker of the
    // tests.
    int64_t add_simplified(uint32_t g, std::vector<uint32_t> lits, Rule rule, const std::vector<uint32_t> &by,
                           bool search = false);
    // The further premises (after p1, p2) a stored clause cites.
    std::pair<const uint32_t *, const uint32_t *> cited(const EClause &c) const;

    // ---- inference rules (engine_rules.cpp) ----
    // The given clause as the rules see it: its literals, a copy with its
    // variables moved above every active clause's, and its eligible literals.
    struct Given {
        uint32_t id;
        std::vector<uint32_t> lits;
        std::vector<uint32_t> shifted;
        std::vector<uint8_t> elig;
    };
    // All inferences between the given clause and the active clauses (the
    // given one included); true when the empty clause was made.
    bool generate(uint32_t g);
    bool resolve(const Given &g);
    bool factor(const Given &g);
    bool equality_factor(const Given &g);
    bool paramodulate_from_given(const Given &g);
    bool paramodulate_into_given(const Given &g);
    bool paramodulant(const Given &g, uint32_t gi, TermId s, TermId t, uint32_t other, uint32_t ol, uint64_t upos,
                      TermId u, bool from_given);
    int32_t record_eq_factoring_premise(uint32_t g, uint32_t i, uint32_t si, uint32_t sj);
    // The axiom ~(x = y) | ~(y = z) | x = z of variable type vt, its first
    // equation written y = x when si is 1, its last one z = x when sj is 1
    // (recorded out of the search when first needed).
    uint32_t transitivity_axiom(uint32_t vt, uint32_t si, uint32_t sj);
    // The unit equation u (s = t or ~(s = t)) written the other way round,
    // recorded out of the search as its resolution with the symmetry of
    // equality, itself the resolvent of a transitivity axiom with x = x;
    // -1 when the problem has no x = x of its sort.
    int64_t flipped_unit(uint32_t u);

    // ---- simplification (engine_simplify.cpp) ----
    int64_t demodulate(uint32_t g);
    // A clause as the given clause and every fresh inference are simplified
    // before they count: rewritten by the active unit equations and cut by
    // the active unit clauses. Returns what remains, or -1 when it became a
    // tautology.
    int64_t simplify_forward(uint32_t c);
    // The unit equations a rewrite may use: (unit clause, side rewritten)
    // pairs.
    using Demods = EVec<std::pair<uint32_t, uint32_t>>;
    // The literal after one rewrite by a unit equation of `demods` (null:
    // every active one) other than clause `self` (the first position in
    // preorder where one applies), with the equation's clause; the unit is
    // -1 when none applies.
    std::pair<uint32_t, int64_t> rewrite_once(uint32_t lit, const Demods *demods, uint32_t self);
    // Its steps: the arguments of term t at position p pushed on the walk's
    // stack with their positions, leftmost on top; the first equation of
    // `cands` (other than clause `self`) that rewrites subterm u at position
    // p of `atom` (a positive equation when `pos_eq`), giving the instance
    // of its other side (`context`: one applies but for its clause or the
    // top condition, so u stays reducible in another literal); the terms
    // met (met_) popped with at least `depth` entries on the stack marked
    // irreducible.
    struct Rewrite {
        TermId by = kNone;
        int64_t unit = -1;
        bool context = false;
    };
    void push_arguments(std::vector<std::pair<TermId, uint64_t>> &st, TermId t, uint64_t p) const;
    Rewrite rewrite_at(TermId atom, bool pos_eq, TermId u, uint64_t p, const Demods *cands, uint32_t self);
    void remember_irreducible(size_t depth);
    // Clause g rewritten by `demods` (null: every active unit equation) to
    // the end, recorded as one step (`add_simplified`, with `search`).
    // Returns the clause that remains (g when nothing rewrites), or -1 when
    // it became a tautology.
    int64_t rewrite_clause(uint32_t g, const Demods *demods, bool search);
    // The kept clauses a new unit equation rewrites go back to the queue in
    // their rewritten form.
    void backward_demodulate(uint32_t unit);
    // Drops the literals of g that the active unit clauses cut (one
    // "UnitSimplification" step); with `search`, the clause that remains is
    // a new one in the queues (a kept clause simplified by a newer unit).
    uint32_t simplify_by_units(uint32_t g, bool search = false);
    // With Options::backward_unit_simplification: the active clauses with a
    // literal that the new unit clause cuts leave the search; what remains
    // of each goes back to the queues (see backward_simplify's text).
    void backward_simplify(uint32_t unit);
    EVec<uint32_t> holding_;
    // With Options::symmetric_equations: a unit that drops the equation
    // literal `lit` read the other way round (see symmetric_unit's text).
    int64_t symmetric_unit(uint32_t lit);
    // The inferences in fresh_ simplified and queued, or dropped; true when
    // one became the empty clause.
    bool simplify_fresh();
    bool forward_subsumed(uint32_t g);
    // With Options::subsumption_resolution: g without the literals an active
    // clause cuts (see cut_literals' text), recorded as resolutions.
    uint32_t cut_literals(uint32_t g);
    static constexpr size_t kMaxCutLiterals = 256;
    bool binds_all(uint32_t d, uint32_t key);
    void backward_subsume(uint32_t g);
};

}  // namespace detail
}  // namespace fol
}  // namespace orv
