// The engine's term and literal ordering and the literals of a clause that
// take part in inferences.
//
// Terms are compared by a Knuth-Bendix ordering: every variable weighs 1,
// every symbol 1 or as `set_weights` says (at least 1); the precedence puts
// predicates above functions, then orders by arity, then rarer symbols
// higher. Literals are compared by the multiset extension: an atom A counts
// as A = T for a least T, a negative literal counts twice.
#pragma once

#include "prover/engine_subst.h"
#include "prover/engine_terms.h"

#include <vector>

namespace orv {
namespace fol {
namespace detail {

enum Cmp : uint8_t { kEq, kGt, kLt, kInc };

class Order {
public:
    explicit Order(TermBank &bank) : b_(bank) {}

    // Counts the symbol occurrences of an input atom (rarer symbols rank
    // higher), `goal` when it is one of the negated goal's; `set_precedence`
    // then fixes the precedence once.
    void count_symbols(TermId atom, bool goal);
    void set_precedence();
    // The symbols' weights from their counts (KboWeights in engine.h); all 1
    // until it is called.
    void set_weights(KboWeights kind);

    // Variable condition both ways: bit 1 when s has at least t's
    // occurrences of every variable, bit 2 the converse.
    int var_condition(TermId s, TermId t);
    Cmp kbo(TermId s, TermId t);
    // Whether kbo(s, sub.plug(p)) is kGt, without building the instance of
    // p (the bindings as `match` left them). `vars_ok` tells that s is the
    // instance of a pattern l with var_condition(l, p) & 1 under the same
    // bindings: then s has at least the instance's occurrences of every
    // variable, which is not counted again.
    bool instance_smaller(TermId s, TermId p, Subst &sub, bool vars_ok);
    // True when literal l is strictly greater than m.
    bool lit_greater(uint32_t l, uint32_t m);

    // Per literal of a clause, whether it takes part in inferences: the
    // literal the selection picks alone (see Selection in engine.h; Heaviest
    // counts as HeaviestAlways here), otherwise every maximal literal. True
    // when a literal was selected.
    bool eligible(const std::vector<uint32_t> &lits, Selection selection, std::vector<uint8_t> &out);
    // Variants of the selection (see Options in engine.h).
    bool select_var_equations = false;
    bool select_avoid_positive = false;
    // Whether symbol s occurs in the negated goal (after `set_precedence`).
    bool in_goal(uint32_t s) const { return s < in_goal_.size() && in_goal_[s]; }

private:
    // Scratch of `eligible`: the predicates of a clause's positive literals.
    EVec<uint32_t> positive_syms_;
    TermBank &b_;
    EVec<int64_t> vcount_;
    EVec<uint8_t> touched_;
    EVec<uint32_t> vtouched_;
    EVec<TermId> wstack_;

    // Clauses up to this many literals compare every pair for maximality.
    static constexpr size_t kCompareAllUpTo = 16;

    EVec<uint8_t> in_goal_;  // per symbol: occurs in the negated goal

    // With symbol weights other than 1: the weight of each term, once asked
    // for.
    bool weighted_ = false;
    TermSum weight_;
    // The weight of a term in the ordering (its size when every symbol
    // weighs 1); more than kMaxSize ends the search at the memory limit, as
    // a term of more positions does.
    uint64_t weight(TermId t) { return weighted_ ? weight_of(t) : b_.rec(t).size; }
    uint64_t weight_of(TermId t);

    void count_vars(TermId t, int64_t d);
    // The directions the variable counts so far allow (bit 1: none below
    // 0, bit 2: none above 0), clearing them.
    int tally();
    // var_condition(s, t) for a t of variables `tvars` and variable positions
    // `tocc` (see TermRec) whose variables count_t counts down.
    template <typename CountT> int var_condition_of(TermId s, uint64_t tvars, uint32_t tocc, CountT count_t);
    Cmp kbo_from(TermId s, TermId t, int allowed);
    Cmp by_weight_and_head(TermId s, TermId t, uint64_t wt, int allowed);
    Cmp kbo_instance_from(TermId s, TermId p, Subst &sub, int allowed, bool vars_ok);
    EVec<std::pair<TermId, TermId>> pairs_;
    EVec<TermId> pstack_;
    // Whether s is the instance of p under the bindings.
    bool is_instance(TermId s, TermId p, const Subst &sub);
    // Calls leaf(binding) at each variable occurrence of p; adds the weight
    // of the rest of p to *wsum when given.
    template <typename Leaf> void walk_instance(TermId p, const Subst &sub, Leaf leaf, uint64_t *wsum = nullptr);
    // An equation between a variable and a term without it.
    bool var_equation(TermId atom) const;
    // Whether a positive literal is strictly greater than every negative one.
    bool positive_dominates(const std::vector<uint32_t> &lits);
    void maximal_literals(const std::vector<uint32_t> &lits, std::vector<uint8_t> &out);
    int lit_multiset(uint32_t l, TermId out[4]);
    Cmp cmp_elem(TermId a, TermId b);
};

}  // namespace detail
}  // namespace fol
}  // namespace orv
