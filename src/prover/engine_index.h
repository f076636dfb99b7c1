// The engine's clauses and the indexes over the active ones.
//
// Inference indexes: eligible literals by predicate and sign (resolution),
// non-variable subterms of eligible literals by top symbol (paramodulation
// into them), sides of eligible positive equations by top symbol
// (paramodulation from them), unit clauses by predicate and sign and
// orientable unit equations by the top symbol of their larger side
// (simplification). Subsumption index: clauses by the key of their first
// literal (forward) and by every literal key (backward), each entry with the
// clause's size, 64-bit signature, weight and set of its ground literals
// inline as prefilters.
#pragma once

#include "prover/engine_order.h"
#include "prover/engine_subst.h"
#include "prover/engine_terms.h"

#include <cstdint>
#include <utility>

namespace orv {
namespace fol {
namespace detail {

struct EClause {
    EVec<uint32_t> lits;  // (atom << 1) | negative, sorted, no repeats
    uint64_t weight = 0;  // positions of its atoms (capped at 2^60)
    uint32_t nvars = 0;
    uint64_t sig = 0;
    Rule rule = Rule::Axiom;
    int32_t p1 = -1, p2 = -1;
    // A simplification's further premises: their number at `cited[cites]`,
    // the clauses after it (0: none; see Engine::add_simplified).
    uint32_t cites = 0;
    bool dead = false;
    bool active = false;
    bool processed = false;
    bool from_goal = false;
    bool selected = false;  // its one eligible literal is selected
    EVec<uint8_t> elig;     // per literal: eligible for inferences
};
using ClauseStore = EVec<EClause>;

// The index key of a literal: its predicate (or equality) symbol and sign.
inline uint32_t lit_key(const TermBank &b, uint32_t l) { return (b.rec(lit_atom(l)).sym << 1) | (l & 1); }

// A literal's bit in a 64-bit set of literals (a prefilter of subsumption:
// a ground literal can only go to itself, the same number).
inline uint64_t lit_bit(uint32_t l) { return uint64_t(1) << ((l * 0x9E3779B97F4A7C15ull) >> 58); }

// The set of the ground literals of a clause's literals [lits, end).
inline uint64_t ground_lit_bits(const TermBank &b, const uint32_t *lits, const uint32_t *end) {
    uint64_t bits = 0;
    for (; lits != end; ++lits)
        if (b.rec(lit_atom(*lits)).ground)
            bits |= lit_bit(*lits);
    return bits;
}

struct Posting {
    uint32_t clause;
    uint32_t lit;
    uint32_t term;  // the subterm or side
    uint64_t pos;   // preorder position inside the atom (into-index), side (from-index)
};

// Lists by symbol number, for the lookups made at every subterm a walk
// meets: the symbols are numbered from 0 and few, so a lookup is an index
// rather than a hash.
template <typename T> class BySymbol {
public:
    EVec<T> &operator[](uint32_t sym) {
        if (sym >= lists_.size())
            lists_.resize(size_t(sym) + 1);
        any_ = true;
        return lists_[sym];
    }
    // The list of `sym`, or null when it has none.
    const EVec<T> *find(uint32_t sym) const {
        return sym < lists_.size() && !lists_[sym].empty() ? &lists_[sym] : nullptr;
    }
    bool empty() const { return !any_; }

private:
    EVec<EVec<T>> lists_;
    bool any_ = false;
};

// The positions paramodulation goes into in the atom `a`: every
// non-variable subterm of its arguments with its preorder position in the
// atom (1 for the first argument), each subterm before its own arguments
// and those from the last to the first; with `maximal_sides_only`, none in
// a side of an equation that is smaller than the other (never into the
// smaller side). Calls visit(u, pos) for each until it returns true, and
// then returns true. `stack` is work space.
template <typename Visit>
bool into_positions(const TermBank &b, Order &order, TermId a, bool maximal_sides_only,
                    EVec<std::pair<TermId, uint64_t>> &stack, Visit visit) {
    uint64_t pos = 1;
    for (uint32_t k = 0; k < b.rec(a).nargs; ++k) {
        stack.assign(1, {b.arg(a, k), pos});
        pos += b.rec(b.arg(a, k)).size;
        if (maximal_sides_only && b.is_equation(a) && order.kbo(b.arg(a, 1 - k), b.arg(a, k)) == kGt)
            continue;
        while (!stack.empty()) {
            poll_interrupt();
            const auto [u, at] = stack.back();
            stack.pop_back();
            if (b.is_var(u))
                continue;
            if (visit(u, at))
                return true;
            uint64_t q = at + 1;
            for (uint32_t m = 0; m < b.rec(u).nargs; ++m) {
                stack.push_back({b.arg(u, m), q});
                q += b.rec(b.arg(u, m)).size;
            }
        }
    }
    return false;
}

struct InferenceIndex {
    EMap<uint32_t, EVec<Posting>> resolution;  // literal key -> eligible literals
    EMap<uint32_t, EVec<Posting>> into;        // top symbol -> subterm positions
    BySymbol<Posting> from;                    // top symbol -> equation sides
    EVec<Posting> from_var;                    // variable equation sides
    EMap<uint32_t, EVec<uint32_t>> units;      // literal key -> unit clauses
    // (literal key, top symbol of the first argument, kVarSym for a
    // variable) -> positions in `units` of that key, ascending.
    EMap<uint64_t, EVec<uint32_t>> unit_first;
    BySymbol<std::pair<uint32_t, uint32_t>> demod;  // top symbol -> (unit, side)

    // Enters the active clause `id` (its eligibility computed); with
    // `maximal_sides_only`, no into-position below the smaller side of an
    // equation (see into_positions).
    void insert(uint32_t id, const EClause &c, TermBank &b, Order &order, bool maximal_sides_only);

    // Calls visit(unit) for the unit clauses of literal key `key`, in their
    // order in `units`, until it returns true: all of them, or with a first
    // argument `first` (not kNone) only those whose atom's first argument
    // can match it (a variable, or a term of its top symbol).
    template <typename Visit> void units_matching(uint32_t key, TermId first, const TermBank &b, Visit visit) const;
};

template <typename Visit>
void InferenceIndex::units_matching(uint32_t key, TermId first, const TermBank &b, Visit visit) const {
    auto all = units.find(key);
    if (all == units.end())
        return;
    const EVec<uint32_t> &list = all->second;
    if (first == kNone) {
        for (uint32_t u : list)
            if (visit(u))
                return;
        return;
    }
    auto find = [&](uint32_t sym) -> std::pair<const uint32_t *, size_t> {
        auto it = unit_first.find((uint64_t(key) << 32) | sym);
        if (it == unit_first.end())
            return {nullptr, 0};
        return {it->second.data(), it->second.size()};
    };
    const uint32_t sym = b.rec(first).sym;
    const auto [vars, nvars] = find(kVarSym);
    const auto [same, nsame] = sym == kVarSym ? std::pair<const uint32_t *, size_t>{nullptr, 0} : find(sym);
    // Two ascending lists of positions, merged.
    size_t i = 0, j = 0;
    while (i < nvars || j < nsame) {
        const bool from_vars = j == nsame || (i < nvars && vars[i] < same[j]);
        const uint32_t pos = from_vars ? vars[i++] : same[j++];
        if (visit(list[pos]))
            return;
    }
}

// Multiset subsumption: whether one matcher maps the literals of c onto
// distinct literals of d. Keeps its work space from one test to the next.
//
// Cheap tests first: sizes, signatures, weights, and no key with more
// literals in c than in d. A literal of c whose variables are all bound (a
// ground one from the start) can only go to its instance, which is looked
// up in the term bank and found in d by number (no matching); the others
// are matched against the literals of their key in d, by backtracking, the
// most constrained one first at each depth: one whose variables the
// choices so far bound, else the one with the fewest literals of its key in
// d, then one sharing a bound variable, then the heaviest. The literals of
// a short clause (at most 64 pending, variables below 63) are scanned for
// that, with the bound variables in one word; those of a longer one are
// followed by each literal's count of unbound variables, kept as variables
// are bound and unbound through lists of each variable's literals, and by
// bit sets in the order of that rule, so a step costs no walk over every
// literal of c. A literal with an argument that must go to a known term (a
// ground one, or a variable bound) tries only the literals of d with that
// term there, found in an index of d's literals by argument made when
// first needed: of the literals of its key, only those that cannot match
// are passed over, so a chain of literals linked by their variables is
// followed one literal of d per step rather than one scan of all of them.
//
// What depends on one clause alone is prepared once for a run of tests
// against the same d (`target`, forward subsumption) or with the same c
// (`pattern`, backward subsumption); `test` then takes the two prepared.
class SubsumptionTest {
public:
    bool operator()(const EClause &c, const EClause &d, TermBank &b, Subst &s) {
        target(d, b);
        pattern(c, b);
        return test(c, d, b, s);
    }
    // A clause's literal keys as `target` and `pattern` read them, appended
    // to `out`: the n keys in the order of the literals, then the number of
    // distinct keys and each distinct key with its count, ascending.
    static void pack(const uint32_t *keys, size_t n, EVec<uint32_t> &out);
    // Prepares d, the clause the tests until the next call test against
    // (`packed`: its keys as `pack` writes them, when known).
    void target(const EClause &d, const TermBank &b);
    void target(const EClause &d, const uint32_t *packed);
    // Prepares c, the clause the tests until the next call test as the
    // subsuming one (`packed` as for target; it must stay in place until
    // the next call).
    void pattern(const EClause &c, const TermBank &b);
    void pattern(const EClause &c, const uint32_t *packed);
    // Whether c subsumes d, the two as last prepared.
    bool test(const EClause &c, const EClause &d, TermBank &b, Subst &s);

private:
    struct Pending {
        uint32_t lit;
        uint32_t key;
        uint32_t lo, hi;  // its key's range in dkeys_
        uint64_t vars;    // TermRec::vars of its atom
        uint64_t weight;
    };
    // Where a frame's candidates come from: the literal's instance (its
    // variables were all bound when it was chosen), the literals of its key
    // (positions in dkeys_), or the literals of d with a given term at one
    // argument position (a list of dargs_).
    enum class From : uint8_t { Instance, Key, Argument };
    struct Frame {
        uint32_t r;              // the literal (index in rest_)
        From from;
        // Its candidates left: positions [next, end) of dkeys_ (From::Key),
        // or the list of dargs_ from `next` whose argument at `pos` is the
        // term (From::Argument).
        uint32_t next, end, pos;
        uint32_t to;             // the literal of d it went to
        size_t mark;             // the bindings before its match
        uint64_t bound_before;   // bound_ before its match
        size_t ready_before;     // ready_'s size before its match
        size_t cursor_after;     // ready_'s cursor once it was chosen
    };
    // A set of pending literals by their place in the order of choice.
    class Bits {
    public:
        void reset(size_t n, bool full);
        void set(size_t i) { w_[i >> 6] |= uint64_t(1) << (i & 63); }
        void clear(size_t i) { w_[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
        // The first member at or after `from` and before `to`, with `also`
        // (when not null) holding it too; `to` when there is none.
        size_t first(size_t from, size_t to, const Bits *also = nullptr) const;

    private:
        EVec<uint64_t> w_;
    };
    // An argument of a literal of d, in the list of the arguments that are
    // the same term (in the order of the literals).
    struct ArgLink {
        uint32_t lit, key, pos;  // the literal (index in d), its key, the argument's position
        uint32_t next;           // the next one of the same term, or kNone
    };

    // The steps of `test`: the cheap tests; the ground literals of c placed
    // and the others made pending; the backtracking over the pending ones.
    bool admits(const EClause &c) const;
    bool place_ground(const EClause &c, const EClause &d, const TermBank &b, Subst &s);
    bool search(const EClause &c, const EClause &d, TermBank &b, Subst &s);
    // The distinct variables of each literal of c that is not ground, and
    // each variable's literals (indices in rest_), once per pattern.
    void variables_of(const EClause &c, TermBank &b);
    void start_search();
    // With lists, from the first binding on: the order of choice of the
    // pending literals (fewest candidates, then heaviest, then first), each
    // one's count of unbound variables, and the sets that follow them
    // through the search (a test that binds nothing sets up none of it).
    void track(const EClause &c, TermBank &b);
    // The literal of d that is the instance of `cl` (its variables all
    // bound) and still free, or -1.
    int64_t instance_in_d(uint32_t cl, const EClause &d, Subst &s);
    // A new frame for the literal to place next, its candidates narrowed.
    void open(const EClause &d, const TermBank &b, const Subst &s);
    void narrow(Frame &f, const EClause &d, const TermBank &b, const Subst &s);
    void index_by_argument(const EClause &d, const TermBank &b);
    // The next literal of d the frame's literal goes to, or -1.
    int64_t next_match(Frame &f, const EClause &d, const TermBank &b, Subst &s);
    // The bindings made since `from` noted: the literals left without a
    // free variable are ready.
    void note_bindings(size_t from, const Subst &s);
    void make_ready(uint32_t r);
    // Back to frame g, which then takes its next candidate.
    void back_to(const Frame &g, Subst &s);

    EVec<std::pair<uint32_t, uint32_t>> dkeys_;  // (key, index in d), sorted
    // d's literals by argument, made when first needed: per term, the
    // first of its list and the length.
    EVec<ArgLink> dargs_;
    TermMarks<std::pair<uint32_t, uint32_t>> by_term_;
    bool dargs_made_ = false;
    const uint32_t *ckeys_ = nullptr;            // c's keys, packed
    EVec<uint32_t> cown_, dpacked_;              // c's and d's keys packed, when computed here
    EVec<uint32_t> scratch_;
    EVec<uint8_t> taken_;                        // per literal of d
    EVec<Pending> rest_;
    EVec<uint8_t> placed_, ready_flag_;          // per pending literal
    // Pending literals whose variables are all bound, in the order they
    // became so; those before the cursor are placed.
    EVec<uint32_t> ready_;
    size_t cursor_ = 0;
    // Per pattern: the variables of each pending literal (`lit_vars_` from
    // `lit_var_at_[r]`) and the pending literals of each variable
    // (`var_lits_` from `var_lit_at_[v]`).
    bool vars_made_ = false;
    EVec<uint32_t> lit_var_at_, lit_vars_, var_lit_at_, var_lits_;
    // How the search follows the bound variables: in one word of their
    // bits (`bound_`), the pending literals scanned, when they are few and
    // their variables below 63; else (`lists_`) by the lists and counts
    // below, once `track` has set them up (`tracking_`).
    uint64_t bound_ = 0;
    bool lists_ = false, tracking_ = false;
    // Per test: the order of choice, each literal's place in it and the
    // end of the places of literals with as few candidates; each literal's
    // unbound variables; the literals not placed and not ready (`free_`)
    // and those with a bound variable (`sharing_`), by place.
    EVec<uint32_t> order_, place_, as_few_, unbound_, batch_;
    Bits free_, sharing_;
    // Whether the next instance is made under new bindings (instances made
    // under the same bindings share those of their subterms).
    bool fresh_ = true;
    EVec<Frame> frames_;
};

class SubsumptionIndex {
public:
    void insert(uint32_t id, const EClause &c, const TermBank &b);
    // A live indexed clause that subsumes d, or -1; with `with_key`, only
    // among the clauses with a literal of that key.
    int64_t subsumer(const EClause &d, const ClauseStore &clauses, TermBank &b, Subst &s, int64_t with_key = -1);
    // Marks dead every live indexed clause (other than g) that g subsumes;
    // returns how many.
    int64_t remove_subsumed(uint32_t g, ClauseStore &clauses, TermBank &b, Subst &s);
    // Appends to `out` the live indexed clauses with a literal of key `key`
    // (dropping the dead ones from that list as met), in the order they
    // were indexed; with `ground` (a set of literals as lit_bit makes) not
    // 0, only those whose set of ground literals meets it.
    void holding(uint32_t key, const ClauseStore &clauses, EVec<uint32_t> &out, uint64_t ground = 0);

private:
    struct Entry {
        uint32_t clause;
        uint32_t size;
        uint64_t sig;
        uint32_t weight;  // the clause's, capped at UINT32_MAX (a prefilter)
        uint32_t keys;    // where its packed literal keys start in keys_
        // Its ground literals as a set of bits (lit_bit): a subsuming
        // clause's ground literals are ground literals of the subsumed one.
        uint64_t ground;
    };
    EMap<uint32_t, EVec<Entry>> first_;  // key of first literal -> clauses
    EMap<uint32_t, EVec<Entry>> any_;    // key of any literal -> clauses
    // The literal keys of each indexed clause (SubsumptionTest::pack): a
    // candidate's keys are read here, next to one another and counted
    // already, rather than through its literals' terms.
    EVec<uint32_t> keys_;
    SubsumptionTest subsumes_;
};

}  // namespace detail
}  // namespace fol
}  // namespace orv
