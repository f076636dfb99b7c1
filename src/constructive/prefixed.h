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
// of integers only. Unification, the admissibility test and the
// substitution's instantiation and binding are the prefix module's own
// (constructive/prefix_generic.h) on numbered symbols; the search takes the
// unifiers one at a time. Nothing recurses, and every loop polls for Ctrl-C.
#pragma once

#include "constructive/prefix_generic.h"
#include "constructive/prefixed_records.h"
#include "core/object.h"
#include "core/region.h"
#include "core/size_budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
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
// the bindings were made. Its operations (instantiation, the extension by
// one binding) are the prefix module's own, through `NumberedRep`.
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
    size_t bytes() const;
};

// The numbered symbols for the substitution's operations, the prefix unifier
// and the admissibility test of constructive/prefix_generic.h, which the
// prefix module's symbol objects share: the search meets the same unifiers
// in the same order.
struct NumberedRep : WordVectors<Sym> {
    using Sym = prefixed::Sym;
    using Subst = prefixed::Subst;
    using Built = prefixed::Subst;
    using Term = SymbolRange<Sym>;
    const Symbols *syms;

    explicit NumberedRep(const Symbols *s) : syms(s) {}

    bool is_var(Sym s) const { return syms->var(s); }
    bool same(Sym a, Sym b) const { return a == b; }
    const Word *get(const Subst &s, Sym v) const { return s.find(v); }
    template <class Fn> void each_binding(const Subst &s, Fn &&fn) const {
        for (const Binding &b : s.bindings)
            fn(b.var, b.word);
    }
    // `bind_variable`'s steps: every word made anew.
    Subst begin_bind(const Subst &s) const {
        Subst r;
        r.bindings.reserve(s.bindings.size() + 1);
        return r;
    }
    Word begin_word(const Word &w) const {
        Word out;
        out.reserve(w.size());
        return out;
    }
    void keep(Word &out, Sym s) const { out.push_back(s); }
    void insert(Word &out, Term t) const { out.insert(out.end(), t.begin(), t.end()); }
    void end_word(Subst &out, size_t, Sym var, Word &&w) const { out.bindings.push_back(Binding{var, std::move(w)}); }
    void end_bind(Subst &out, Sym var, Term t) const {
        for (Binding &b : out.bindings)
            if (b.var == var) {
                b.word.assign(t.begin(), t.end());
                return;
            }
        out.bindings.push_back(Binding{var, Word(t.begin(), t.end())});
    }
    Subst bind(const Subst &s, Sym v, const Sym *begin, const Sym *end) const {
        return bind_variable(*this, s, v, Term{begin, end});
    }
    size_t size(const Subst &s) const { return s.bindings.size(); }
    Sym var_at(const Subst &s, size_t i) const { return s.bindings[i].var; }
    const Word &word_at(const Subst &s, size_t i) const { return s.bindings[i].word; }
};
using Unifier = PrefixUnifier<NumberedRep>;

// The reduction ordering of a formula tree over the symbols' numbers.
using Ordering = ReductionOrder;

// Lists of plain values, each stored whole in a region (core/region.h):
// making them copies nothing when their number grows, and dropping them
// gives back a few blocks, whatever their number.
template <typename T> class Lists {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= Region::kAlign);

public:
    size_t size() const { return lists_.size(); }
    bool empty() const { return lists_.empty(); }
    // Items in all the lists.
    size_t items() const { return items_; }
    std::span<const T> operator[](size_t i) const { return {lists_[i].first, lists_[i].second}; }

    void reserve(size_t lists) { lists_.reserve(lists); }
    void push_back(std::span<const T> list) {
        T *p = nullptr;
        if (!list.empty()) {
            p = static_cast<T *>(region_.allocate(list.size() * sizeof(T)));
            std::copy(list.begin(), list.end(), p);
        }
        lists_.push_back({p, list.size()});
        items_ += list.size();
    }
    // Rewrites every list in place, in order: `fn(list)` may reorder the
    // items of its span and returns how many of the first it keeps.
    template <typename Fn> void rewrite(Fn &&fn) {
        for (auto &[p, n] : lists_) {
            const size_t kept = fn(std::span<T>(p, n));
            items_ -= n - kept;
            n = kept;
        }
    }

private:
    Region region_;
    std::vector<std::pair<T *, size_t>> lists_;
    size_t items_ = 0;
};

// A numbered literal: its atom and polarity by number (equal values, equal
// numbers), whether the polarity is 1, whether it is a true falsum, and
// where its prefix's word lies among the problem's `words`.
struct Literal {
    uint32_t atom = 0;
    uint32_t polarity = 0;
    bool polarity_one = false;
    bool true_falsum = false;
    uint32_t word_size = 0;
    uint64_t word_at = 0;
};

// A clause set: the literals (shared between clauses), the words of their
// prefixes one after the other, and each clause as the list of its literals
// in the order the search takes them.
struct Problem {
    Symbols syms;
    std::vector<Literal> lits;
    std::vector<Sym> words;
    Lists<uint32_t> clauses;

    // The word of literal `lit`'s prefix.
    std::span<const Sym> word(uint32_t lit) const {
        const Literal &l = lits[lit];
        return {words.data() + l.word_at, l.word_size};
    }
};

// The complementary pairs of a clause, (true literal, false literal): for
// the positions i < j of its literal list, in that order, every two literals
// with equal atoms and different polarities; the one whose polarity is 1
// comes first when there is one, else the literal at i.
struct Pair {
    uint32_t pos, neg;
};
std::vector<Pair> complementary_pairs(const Problem &p, std::span<const uint32_t> clause);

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
