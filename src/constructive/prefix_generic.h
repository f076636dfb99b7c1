// Prefix unification, the admissibility test and the operations of a
// prefix substitution, written once over the representation of prefix
// symbols and substitutions.
//
// The prefix module instantiates them for symbol objects (`unify_prefixes`,
// `is_admissible`, and so the prefixed rules, which call those, and the
// operations of `PrefixSubst`), the prefixed refutation search for numbered
// symbols, and the bindings for the caller's live mapping of a
// `PrefixSubstitution`, read through the host's protocols at every call:
// all of them enumerate the same unifiers in the same order, accept the same
// substitutions, and bind and instantiate alike.
//
// A representation `Rep` supplies:
//   using Sym;     a symbol as a word holds it (copyable)
//   using Subst;   a substitution as the operation reads it
//   bool is_var(const Sym &) const;             a variable (a subkind counts)
//   bool same(const Sym &, const Sym &) const;  symbol equality (kind and name)
//   template <class W, class Fn> void each_symbol(const W &word, Fn &&fn) const;
//                  fn(sym) for each symbol of a word, in order
//   get(const Subst &, const Sym &var) const;
//                  the word bound to a variable, as a value that tests false
//                  when the variable is unbound
//   void push(Out &, const Sym &) const;      appends a symbol to a word being made
//   void extend(Out &, bound) const;          appends the symbols of a bound word
// (`WordVectors` gives `each_symbol`, `push` and `extend` for words held as
// vectors), and, as each operation below needs them:
//   template <class Fn> void each_binding(const Subst &, Fn &&fn) const;
//                  fn(var, word) for each binding, in the order they were made
//   for `bind_variable`: the substitution made (`Built`) and the words of
//   it being made (`WordOut`):
//     Built begin_bind(const Subst &) const;
//     WordOut begin_word(const W &word) const;
//     void keep(WordOut &, const Sym &) const;          a symbol copied
//     void insert(WordOut &, const Term &) const;       the bound variable's word
//     void end_word(Built &, size_t i, const V &var, WordOut &&) const;
//                  the i-th binding's new word
//     void end_bind(Built &, const Sym &var, const Term &) const;
//                  var -> term: in place when var is bound, else last
//   for `binding_texts`: name(sym) (the `name` of a symbol, any value the
//   representation renders), Names begin_names() const, void add_name(Names &,
//   name) const, and join(Names &, const char *separator) const;
//   for `PrefixUnifier`, whose `get` answers a `const std::vector<Sym> *`:
//     Subst bind(const Subst &, const Sym &var, const Sym *begin, const Sym *end) const;
//                  `bind_variable` to the word [begin, end), as the search
//                  holds substitutions
//     size_t size(const Subst &) const;           the number of bindings
//     const std::vector<Sym> &word_at(const Subst &, size_t i) const;
//                  the bound words, in the order the bindings were made
//   and, for the admissibility test, on the substitutions it is given:
//   size(s), word_at(s, i) and the variable of each binding, var_at(s, i).
#pragma once

#include "core/interrupt.h"
#include "core/object.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orv {

// The symbols [begin, end) of a word held as an array.
template <class Sym> struct SymbolRange {
    const Sym *first, *last;
    const Sym *begin() const noexcept { return first; }
    const Sym *end() const noexcept { return last; }
};

// `each_symbol`, `push` and `extend` for a representation whose words are
// vectors of symbols (or ranges of them) and whose `get` answers a pointer
// to the bound vector.
template <class Sym> struct WordVectors {
    template <class W, class Fn> void each_symbol(const W &word, Fn &&fn) const {
        for (const Sym &s : word)
            fn(s);
    }
    void push(std::vector<Sym> &out, const Sym &s) const { out.push_back(s); }
    void extend(std::vector<Sym> &out, const std::vector<Sym> *bound) const {
        out.insert(out.end(), bound->begin(), bound->end());
    }
};

// ---- the operations of a substitution -------------------------------------------

// A word instantiated once under `sub`, appended to `out`: each variable (a
// subkind counts) that `sub` binds, to any word (the empty one included), is
// replaced by the symbols of its word, which are not examined again; every
// other symbol (constants, plain symbols, unbound variables) is copied. A
// constant or plain symbol is never looked up. This is `apply`, and the
// instantiation step of the unifier.
template <class Rep, class W, class Out>
void instantiate(const Rep &rep, const typename Rep::Subst &sub, const W &word, Out &out) {
    rep.each_symbol(word, [&](const typename Rep::Sym &s) {
        poll_interrupt();
        if (rep.is_var(s))
            if (auto bound = rep.get(sub, s)) {
                rep.extend(out, bound);
                return;
            }
        rep.push(out, s);
    });
}

// `instantiate` on the symbols [begin, end) of a word held as a vector;
// `out` is replaced.
template <class Rep>
void instantiate_once(const Rep &rep, const typename Rep::Subst &sub, const typename Rep::Sym *begin,
                      const typename Rep::Sym *end, std::vector<typename Rep::Sym> &out) {
    out.clear();
    out.reserve(size_t(end - begin));
    instantiate(rep, sub, SymbolRange<typename Rep::Sym>{begin, end}, out);
}

// The extension of `sub` by one binding (`bind(var, term)`): every bound
// word, in order, with each symbol equal to `var` replaced by the symbols of
// `term` (by nothing when it is empty; every other symbol copied), then
// var -> term, in place when `var` was bound (the word just made for it is
// dropped), else last. `term` is stored as given: not instantiated, and not
// tested for holding `var`. `sub` is unchanged.
template <class Rep, class Term>
typename Rep::Built bind_variable(const Rep &rep, const typename Rep::Subst &sub, const typename Rep::Sym &var,
                                  const Term &term) {
    typename Rep::Built out = rep.begin_bind(sub);
    size_t i = 0;
    rep.each_binding(sub, [&](const auto &key, const auto &word) {
        auto made = rep.begin_word(word);
        rep.each_symbol(word, [&](const typename Rep::Sym &s) {
            poll_interrupt();
            if (rep.same(s, var))
                rep.insert(made, term);
            else
                rep.keep(made, s);
        });
        rep.end_word(out, i++, key, std::move(made));
    });
    rep.end_bind(out, var, term);
    return out;
}

// The separator of the symbols' names in the text of a word.
constexpr const char *kWordSeparator = ".";

// The bindings rendered for reports (`to_dict`): for each binding, in order,
// `put(name of the variable, names of the word's symbols joined by ".")`,
// the empty text for the empty word. The variable's name is taken before its
// word is read.
template <class Rep, class Put> void binding_texts(const Rep &rep, const typename Rep::Subst &sub, Put &&put) {
    rep.each_binding(sub, [&](const auto &key, const auto &word) {
        auto var_name = rep.name(key);
        auto names = rep.begin_names();
        rep.each_symbol(word, [&](const typename Rep::Sym &s) {
            poll_interrupt();
            rep.add_name(names, rep.name(s));
        });
        put(var_name, rep.join(names, kWordSeparator));
    });
}

// ---- unification ------------------------------------------------------------------

// The unifiers of two words that extend a start substitution, one at a time,
// in the order of a depth-first search (duplicates kept). The words are
// given already instantiated once under the start substitution.
//
// After equal heads are stripped: two empty words yield the substitution; a
// word left against the empty word must start with a variable, which is
// replaced by its word when bound, else bound to the empty word; two
// different heads need a variable, the first word's when both are (its head
// is replaced by its word when bound). An unbound head variable branches:
// bound to the empty word (the other word passed on as it is), then to each
// prefix of the other word by increasing length, stopping at the first that
// holds the variable itself. Every branch binds from the same substitution, and
// the rest of each word after what was consumed is instantiated once under
// the new one.
//
// The search keeps an explicit stack whose depth is the number of binding
// steps on the current branch; it polls for Ctrl-C. A start substitution
// that binds a variable to a word leading back to it (outside the search's
// contract) could replace head variables forever: that raises
// `RecursionError` once the replacements since the last binding pass a
// bound set by the sizes of the words and the substitution.
template <class Rep> class PrefixUnifier {
public:
    using Sym = typename Rep::Sym;
    using Subst = typename Rep::Subst;
    using Word = std::vector<Sym>;

    PrefixUnifier(const Rep &rep, Word w1, Word w2, Subst start) : rep_(rep) {
        Frame f;
        f.w[0] = std::move(w1);
        f.w[1] = std::move(w2);
        f.sub = std::move(start);
        stack_.push_back(std::move(f));
    }

    // The unifiers of two words not yet instantiated under `start`.
    template <typename W1, typename W2>
    static PrefixUnifier from_raw(const Rep &rep, const W1 &w1, const W2 &w2, Subst start) {
        Word a, b;
        instantiate_once(rep, start, w1.data(), w1.data() + w1.size(), a);
        instantiate_once(rep, start, w2.data(), w2.data() + w2.size(), b);
        return PrefixUnifier(rep, std::move(a), std::move(b), std::move(start));
    }

    // The next unifier in `out`; false when there are no more.
    bool next(Subst &out) {
        while (!stack_.empty()) {
            poll_interrupt();
            Frame &f = stack_.back();
            if (!f.branching) {
                switch (reduce(f)) {
                case Reduced::Yield:
                    out = std::move(f.sub);
                    stack_.pop_back();
                    return true;
                case Reduced::Fail:
                    stack_.pop_back();
                    continue;
                case Reduced::Branch:
                    f.branching = true;
                    f.k = 0;
                    break;
                }
            }
            // The head variable of word `side` is bound to the empty word,
            // then to each prefix of the other word, shortest first.
            const int own = f.side, other = 1 - own;
            const Sym *ob = f.w[other].data() + f.off[other];
            const size_t olen = f.w[other].size() - f.off[other];
            const size_t k = f.k++;
            if (k > olen) {
                stack_.pop_back();
                continue;
            }
            const Sym &v = f.w[own][f.off[own]];
            if (k > 0 && rep_.same(ob[k - 1], v)) {
                // Every longer prefix holds the variable too.
                stack_.pop_back();
                continue;
            }
            Frame child;
            child.sub = rep_.bind(f.sub, v, ob, ob + k);
            const Word &ow = f.w[own];
            instantiate_once(rep_, child.sub, ow.data() + f.off[own] + 1, ow.data() + ow.size(), child.w[own]);
            if (k == 0)
                child.w[other].assign(ob, ob + olen);
            else
                instantiate_once(rep_, child.sub, ob + k, ob + olen, child.w[other]);
            stack_.push_back(std::move(child));  // `f` is not used past this point
        }
        return false;
    }

private:
    struct Frame {
        Word w[2];
        size_t off[2] = {0, 0};  // the words are w[i][off[i]..]
        Subst sub;
        bool branching = false;
        int side = 0;  // the word whose head variable branches
        size_t k = 0;  // the next length of the other word's prefix to bind it to
        // Bound heads replaced by non-empty words since the last binding
        // (only a start outside the contract does that), and their bound.
        size_t replaced = 0, limit = 0;
    };
    enum class Reduced { Yield, Fail, Branch };

    size_t cells(const Frame &f) const {
        size_t n = f.w[0].size() - f.off[0] + f.w[1].size() - f.off[1] + rep_.size(f.sub);
        for (size_t i = 0; i < rep_.size(f.sub); ++i)
            n += rep_.word_at(f.sub, i).size();
        return n;
    }

    // Word `side` with its head replaced by `bound`.
    void replace_head(Frame &f, int side, const Word &bound) {
        if (!bound.empty()) {
            if (f.replaced == 0)
                f.limit = (rep_.size(f.sub) + 1) * (cells(f) + 1);
            if (++f.replaced > f.limit)
                throw RecursionError("prefix unification does not end: the start substitution binds a variable "
                                     "to a word that leads back to it");
        }
        Word &w = f.w[side];
        Word nw;
        nw.reserve(bound.size() + w.size() - f.off[side] - 1);
        nw.insert(nw.end(), bound.begin(), bound.end());
        nw.insert(nw.end(), w.begin() + std::ptrdiff_t(f.off[side] + 1), w.end());
        w = std::move(nw);
        f.off[side] = 0;
    }

    // Applies the rules that do not branch until the frame yields its
    // substitution, fails, or must branch on an unbound head variable.
    Reduced reduce(Frame &f) {
        for (;;) {
            poll_interrupt();
            while (f.off[0] < f.w[0].size() && f.off[1] < f.w[1].size() &&
                   rep_.same(f.w[0][f.off[0]], f.w[1][f.off[1]])) {
                poll_interrupt();
                ++f.off[0];
                ++f.off[1];
            }
            const bool empty0 = f.off[0] == f.w[0].size(), empty1 = f.off[1] == f.w[1].size();
            if (empty0 && empty1)
                return Reduced::Yield;
            int side;
            if (empty0 || empty1) {
                side = empty0 ? 1 : 0;
                const Sym &x = f.w[side][f.off[side]];
                if (!rep_.is_var(x))
                    return Reduced::Fail;
                if (const Word *bound = rep_.get(f.sub, x)) {
                    replace_head(f, side, *bound);
                    continue;
                }
                f.sub = rep_.bind(f.sub, x, nullptr, nullptr);
                f.replaced = 0;
                Word rest;
                const Word &w = f.w[side];
                instantiate_once(rep_, f.sub, w.data() + f.off[side] + 1, w.data() + w.size(), rest);
                f.w[side] = std::move(rest);
                f.off[side] = 0;
                continue;
            }
            // A variable on the left goes first, even when the right head
            // is one too.
            if (rep_.is_var(f.w[0][f.off[0]]))
                side = 0;
            else if (rep_.is_var(f.w[1][f.off[1]]))
                side = 1;
            else
                return Reduced::Fail;  // two different constants, or plain symbols
            if (const Word *bound = rep_.get(f.sub, f.w[side][f.off[side]])) {
                replace_head(f, side, *bound);
                continue;
            }
            f.side = side;
            return Reduced::Branch;
        }
    }

    const Rep &rep_;
    std::vector<Frame> stack_;
};

// The reduction ordering of a formula tree for the admissibility test: the
// tree edges (from each symbol to the symbols directly below it) over node
// numbers, checked alone for a cycle once. A substitution adds an edge from
// every symbol of a bound word to its variable (none from the variable to
// itself); it is admissible when the joined edges have no directed cycle.
// Every such cycle passes through a substitution edge, so through a bound
// variable: a test searches only from those.
class ReductionOrder {
public:
    // The tree edges out of `node` (replacing any given before). Nodes are
    // numbered from 0 by the caller; a node given no successors has none.
    void set_successors(uint32_t node, std::vector<uint32_t> successors);
    // Call once all tree edges are given, before `admits`.
    void finish();
    size_t size() const noexcept { return succ_.size(); }

    // Whether `s` is admissible. `node_of(sym)` numbers a symbol of the
    // substitution (a symbol outside the tree gets a number of its own, at
    // least `size()`; equal symbols equal numbers).
    template <class Rep, class S, class NodeOf> bool admits(const Rep &rep, const S &s, NodeOf &&node_of) const {
        if (tree_cyclic_)
            return false;
        roots_.clear();
        edges_.clear();
        for (size_t i = 0; i < rep.size(s); ++i) {
            const auto &v = rep.var_at(s, i);
            const uint32_t vi = node_of(v);
            roots_.push_back(vi);
            for (const auto &x : rep.word_at(s, i)) {
                poll_interrupt();
                const uint32_t xi = node_of(x);
                if (!rep.same(x, v))
                    edges_.push_back({xi, vi});
            }
        }
        return edges_.empty() || !search_from_roots();
    }

private:
    // The depth-first search over the tree edges and `edges_` from `roots_`:
    // true when it meets a cycle.
    bool search_from_roots() const;

    std::vector<std::vector<uint32_t>> succ_;
    size_t tree_nodes_ = 0;  // past every node the tree edges name
    bool tree_cyclic_ = false;
    // The scratch state of one test, kept between tests: the substitution's
    // edges and roots, its edges per node as lists (heads valid for the
    // current stamp only), and the colours by stamp.
    mutable std::vector<std::pair<uint32_t, uint32_t>> edges_;
    mutable std::vector<uint32_t> roots_;
    mutable std::vector<uint32_t> head_, next_edge_;
    mutable std::vector<uint64_t> head_stamp_, marks_;
    mutable uint64_t stamp_ = 0;
};

}  // namespace orv
