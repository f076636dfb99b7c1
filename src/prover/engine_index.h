// The engine's clauses and the indexes over the active ones.
//
// Inference indexes: eligible literals by predicate and sign (resolution),
// non-variable subterms of eligible literals by top symbol (paramodulation
// into them), sides of eligible positive equations by top symbol
// (paramodulation from them), unit clauses by predicate and sign and
// orientable unit equations by the top symbol of their larger side
// (simplification). Subsumption index: clauses by the key of their first
// literal (forward) and by every literal key (backward), each entry with the
// clause's size and 64-bit signature inline as a prefilter.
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
    // equation.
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
// d, then one sharing a bound variable, then the heaviest.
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
        uint32_t lo, hi;  // its key's range in dkeys_
        uint64_t vars;    // TermRec::vars of its atom
        uint64_t weight;
    };
    struct Frame {
        uint32_t r;              // the literal (index in rest_)
        uint32_t next;           // its next candidate (position in dkeys_)
        uint32_t to;             // the literal of d it went to
        bool bound;              // its variables were all bound when chosen
        size_t mark;             // the bindings before its match
        uint64_t bound_before;   // the bound variables before its match
        size_t ready_before;     // ready_'s size before its match
        size_t cursor_after;     // ready_'s cursor once it was chosen
    };
    EVec<std::pair<uint32_t, uint32_t>> dkeys_;  // (key, index in d), sorted
    const uint32_t *ckeys_ = nullptr;            // c's keys, packed
    EVec<uint32_t> cown_;                        // ... when computed here
    EVec<uint32_t> scratch_;
    EVec<uint8_t> taken_;                        // per literal of d
    EVec<Pending> rest_;
    EVec<uint8_t> placed_, ready_flag_;          // per pending literal
    // Pending literals whose variables are all bound, in the order they
    // became so; those before the cursor are placed.
    EVec<uint32_t> ready_;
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
    // were indexed.
    void holding(uint32_t key, const ClauseStore &clauses, EVec<uint32_t> &out);

private:
    struct Entry {
        uint32_t clause;
        uint32_t size;
        uint64_t sig;
        uint32_t weight;  // the clause's, capped at UINT32_MAX (a prefilter)
        uint32_t keys;    // where its packed literal keys start in keys_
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
