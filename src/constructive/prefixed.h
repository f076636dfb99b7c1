// Prefixed resolution for intuitionistic propositional logic: the numbered
// form of a clause set that the refutation search works on, prefix
// unification and the admissibility test over numbered symbols, and the
// search itself.
//
// The method is written in these headers, by concept:
//   prefixed_records.h     the literal record and the texts of the records
//   prefixed_problem.h     reading clauses and formula trees into the numbered form
//   prefixed.h             the numbered form and the refutation search (prefixed_search.cpp)
//   prefixed_derivation.h  the derivation of a refutation and the levels of the prover
//   prefixed_rules.h       the resolution and factoring rules
//
// Prefix symbols, atoms and polarities are numbered by value when a clause
// set is read (`ProblemReader`), so the search compares integers and words
// of integers only. Unification and the admissibility test are the prefix
// module's own (constructive/prefix_generic.h) on numbered symbols; the
// search takes the unifiers one at a time. Nothing recurses, and every loop
// polls for Ctrl-C.
#pragma once

#include "constructive/prefix_generic.h"
#include "constructive/prefixed_records.h"
#include "core/object.h"
#include "core/size_budget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv {

namespace prefixed {

using Sym = uint32_t;
using Word = std::vector<Sym>;

// The kinds of the numbered symbols: variable or constant.
struct Symbols {
    std::vector<uint8_t> is_var;
    bool var(Sym s) const { return is_var[s] != 0; }
    size_t size() const { return is_var.size(); }
};

// A prefix substitution: variables bound to words, in the order in which
// the bindings were made.
struct Binding {
    Sym var;
    Word word;
};
struct Subst {
    std::vector<Binding> bindings;

    const Word *find(Sym v) const {
        for (const Binding &b : bindings)
            if (b.var == v)
                return &b.word;
        return nullptr;
    }
    // The word with every bound variable replaced by its word, in one pass.
    void apply(const Sym *begin, const Sym *end, Word &out) const;
    Word apply(const Word &w) const {
        Word out;
        apply(w.data(), w.data() + w.size(), out);
        return out;
    }
    // A new substitution: `v` replaced by `w` in every bound word (one
    // pass), then the binding of `v` to `w` (in place when `v` was bound,
    // else last).
    Subst bind(Sym v, const Sym *begin, const Sym *end) const;
    size_t bytes() const;
};

// The numbered symbols for the prefix unifier and the admissibility test of
// constructive/prefix_generic.h, which `unify_prefixes` and `is_admissible`
// share: the search meets the same unifiers in the same order.
struct NumberedRep {
    using Sym = prefixed::Sym;
    using Subst = prefixed::Subst;
    const Symbols *syms;

    bool is_var(Sym s) const { return syms->var(s); }
    bool same(Sym a, Sym b) const { return a == b; }
    const Word *get(const Subst &s, Sym v) const { return s.find(v); }
    Subst bind(const Subst &s, Sym v, const Sym *begin, const Sym *end) const { return s.bind(v, begin, end); }
    size_t size(const Subst &s) const { return s.bindings.size(); }
    Sym var_at(const Subst &s, size_t i) const { return s.bindings[i].var; }
    const Word &word_at(const Subst &s, size_t i) const { return s.bindings[i].word; }
};
using Unifier = PrefixUnifier<NumberedRep>;

// The reduction ordering of a formula tree over the symbols' numbers.
using Ordering = ReductionOrder;

// A numbered literal: its atom and polarity by number (equal values, equal
// numbers), whether the polarity is 1, whether it is a true falsum, and its
// prefix as a word.
struct Literal {
    uint32_t atom = 0;
    uint32_t polarity = 0;
    bool polarity_one = false;
    bool true_falsum = false;
    Word word;
};

// A clause set: the literals (shared between clauses) and each clause as
// the list of its literals in the order the search takes them.
struct Problem {
    Symbols syms;
    std::vector<Literal> lits;
    std::vector<std::vector<uint32_t>> clauses;
};

// The complementary pairs of a clause, (true literal, false literal): for
// the positions i < j of its literal list, in that order, every two literals
// with equal atoms and different polarities; the one whose polarity is 1
// comes first when there is one, else the literal at i.
struct Pair {
    uint32_t pos, neg;
};
std::vector<Pair> complementary_pairs(const Problem &p, const std::vector<uint32_t> &clause);

// One connection of a refutation: the clause it closes, its step number, the
// literals of the pair and the unifier chosen.
struct Connection {
    uint32_t clause;
    uint64_t number;
    uint32_t pos, neg;
    Subst subst;
};
struct Refutation {
    std::vector<Connection> connections;  // in the order they were chosen
    uint64_t final_number;                // the number of the empty-clause step
};

// The depth-first refutation search over the clauses of `p`. `ordering`
// gives the finished reduction ordering of the tree over the symbols'
// numbers (asked for when the first admissibility test is made).
// Throws `MemoryError` when its own state would pass `memory_budget` bytes.
std::optional<Refutation> search(Problem &p, const std::function<const Ordering &()> &ordering,
                                 size_t memory_budget);

// The budget the search keeps its state within, in bytes.
constexpr size_t kDefaultMemoryBudget = size_t(2) << 30;

}  // namespace prefixed
}  // namespace orv
