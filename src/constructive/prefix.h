// World prefixes of the matrix method for intuitionistic logic: prefix
// symbols (constants, variables and plain symbols), prefixes (words of
// symbols), prefix substitutions, the enumeration of prefix unifiers and the
// admissibility test of a substitution against a tree ordering.
//
// Symbols are told apart by kind and name only. A symbol whose name is an
// exact text (the common case: "c0", "V12") compares by its stored hash and
// its UTF-8 text; any other name, and a symbol built as an instance of a
// caller's subclass, compares through the host. Prefix elements are symbols
// or host values (a prefix does not check its elements).
#pragma once

#include "constructive/prefix_generic.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/object.h"

#include <cstdint>
#include <typeinfo>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv {

enum class SymbolKind : uint8_t { Plain = 0, Constant = 1, Variable = 2 };

class PrefixSymbol : public NativeValue {
public:
    // A symbol named by a text (UTF-8; lone surrogates as their three-byte
    // forms). `host_name` is the host's object for that text, when known.
    PrefixSymbol(SymbolKind kind, std::string text, ObjRef host_name = {}, const void *klass = nullptr);
    // A symbol named by any other value.
    PrefixSymbol(SymbolKind kind, ObjRef name, const void *klass);
    ~PrefixSymbol() override;

    SymbolKind kind() const noexcept { return kind_; }
    bool is_constant() const noexcept { return kind_ == SymbolKind::Constant; }
    bool is_variable() const noexcept { return kind_ == SymbolKind::Variable; }
    // The name is an exact text, held in `text()`.
    bool text_name() const noexcept { return text_name_; }
    const std::string &text() const noexcept { return text_; }
    // A caller's subclass the symbol was built as, else null.
    const void *klass() const noexcept { return klass_; }
    // The name as a core value (the host object when there is one).
    ObjRef name_value() const;
    // The host object of the name, once known (set by the bindings).
    const ObjRef &host_name() const noexcept { return name_; }
    void set_host_name(ObjRef n) const { name_ = std::move(n); }
    // The stored hash of a text-named symbol of one of our classes.
    uint64_t stored_hash() const noexcept { return hash_; }

    uint64_t hash() const override;
    bool equals(const Object &other) const override;
    std::string repr() const override;  // "PrefixConstant(name='c1')"
    std::string str() const override;   // the name (TypeError when it is no text)
    std::string class_text() const override;
    std::string class_name() const override;
    bool has_attr(const char *attr) const override;
    ObjRef get_attr(const char *attr) const override;

private:
    std::string noun() const override { return "a prefix symbol"; }

    const SymbolKind kind_;
    const bool text_name_;
    const void *const klass_;
    const std::string text_;
    mutable ObjRef name_;
    uint64_t hash_ = 0;
};

class PrefixConstant final : public PrefixSymbol {
public:
    using PrefixSymbol::PrefixSymbol;
};
class PrefixVariable final : public PrefixSymbol {
public:
    using PrefixSymbol::PrefixSymbol;
};

// A symbol of the given kind named by a text (of class PrefixSymbol,
// PrefixConstant or PrefixVariable).
Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, std::string name, ObjRef host_name = {},
                                     const void *klass = nullptr);
Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, ObjRef name, const void *klass);

// The symbol kinds are told by their dynamic class alone (type identities
// are unique within the module), with no cast search.
inline const PrefixSymbol *as_symbol(const Object *o) noexcept {
    if (!o || o->otype != ObjType::Foreign)
        return nullptr;
    const std::type_info &t = typeid(*o);
    if (&t == &typeid(PrefixConstant) || &t == &typeid(PrefixVariable) || &t == &typeid(PrefixSymbol))
        return static_cast<const PrefixSymbol *>(o);
    return nullptr;
}
inline bool is_prefix_variable(const Object *o) noexcept {
    return o && o->otype == ObjType::Foreign && &typeid(*o) == &typeid(PrefixVariable);
}
inline bool is_prefix_constant(const Object *o) noexcept {
    return o && o->otype == ObjType::Foreign && &typeid(*o) == &typeid(PrefixConstant);
}

// Symbol equality (same kind and class, equal names; pointer first) for any
// two prefix elements, and the hash (from the name alone).
bool symbol_equal(const Object *a, const Object *b);
uint64_t symbol_hash(const Object *o);

// For a symbol built as an instance of a caller's subclass: which of
// `kOwnEquality`, `kOwnHash`, `kOwnRepr` its class defines itself. Installed
// by the host; null answers 0.
extern int (*prefix_symbol_overrides)(const PrefixSymbol *);

// ---- prefixes ----------------------------------------------------------------------

using Word = std::vector<ObjRef>;

// The text of a word whose `size` elements `at(i)` gives: "eps" for the
// empty word, else the symbols' names joined by "."; AttributeError for an
// element that is no symbol, TypeError for a symbol not named by a text.
template <typename At> std::string word_text(size_t size, At &&at) {
    if (size == 0)
        return "eps";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        poll_interrupt();
        const Object *o = at(i);
        const PrefixSymbol *s = as_symbol(o);
        if (!s)
            throw AttributeError("'" + obj_class_name(o) + "' object has no attribute 'name'");
        if (!s->text_name())
            throw TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                            obj_class_name(s->name_value().get()) + " found");
        if (i)
            out += '.';
        out += s->text();
    }
    return out;
}
using WordRef = std::shared_ptr<const Word>;

class Prefix final : public NativeValue {
public:
    explicit Prefix(Word symbols, const void *klass = nullptr);
    ~Prefix() override;

    size_t size() const noexcept { return symbols_.size(); }
    const Object *at(size_t i) const noexcept { return symbols_[i].get(); }
    const Word &symbols() const noexcept { return symbols_; }
    const void *klass() const noexcept { return klass_; }
    Ref<Prefix> append(const ObjRef &symbol) const;
    // "eps" for the empty word, else the names joined by "."; TypeError for
    // an element that is no symbol with a text name.
    std::string to_string() const;
    // True when every element is a symbol of ours with a text name.
    bool plain_texts() const;

    // The host's sequence object of the symbols, once made (set by the bindings).
    const ObjRef &host_symbols() const noexcept { return host_symbols_; }
    void set_host_symbols(ObjRef t) const { host_symbols_ = std::move(t); }

    uint64_t hash() const override;  // computed on each request
    bool equals(const Object &other) const override;
    std::string repr() const override;
    std::string str() const override { return to_string(); }
    std::string class_text() const override;
    std::string class_name() const override;
    bool truthy() const override { return !symbols_.empty(); }
    bool has_attr(const char *attr) const override;
    std::vector<ObjRef> items() const override { return symbols_; }

private:
    std::string noun() const override { return "a prefix"; }

    const Word symbols_;
    const void *const klass_;
    mutable ObjRef host_symbols_;
};

Ref<Prefix> make_prefix(Word symbols);
bool prefix_equal(const Prefix &a, const Prefix &b);
uint64_t word_hash(const Word &w);

// ---- substitutions ------------------------------------------------------------------

// An insertion-ordered map from variables to words. Built once, never
// changed afterwards: `bind` makes a new one (words without the variable
// are shared with the receiver). `bind` and `apply` are the operations of
// constructive/prefix_generic.h (`bind_variable`, `instantiate`).
class PrefixSubst {
public:
    size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    const ObjRef &var_at(size_t i) const noexcept { return map_.key(i); }
    const WordRef &word_at(size_t i) const noexcept { return map_.value(i); }
    // The index of `var` (by symbol equality), or -1.
    int64_t index_of(const Object *var) const { return map_.find(var); }
    // The word bound to `var`, or null.
    const WordRef *get(const Object *var) const { return map_.get(var); }
    // Extension by one binding: `var` replaced by `term` inside every word,
    // then var -> term (an existing entry keeps its place).
    PrefixSubst bind(const ObjRef &var, WordRef term) const;
    // One pass: each variable (a subkind counts) that is bound is replaced
    // by the symbols of its word.
    Word apply(const Word &w) const;
    // While building: appends an entry, or replaces the word of an existing
    // key in place; replaces the word of the i-th entry.
    void add(const ObjRef &var, WordRef word) { map_.set(var, std::move(word)); }
    void set_word_at(size_t i, WordRef word) { map_.value(i) = std::move(word); }
    // The number of entries plus the lengths of the words.
    size_t cells() const noexcept;

private:
    ValueMap<WordRef> map_;
};

// ---- unification ------------------------------------------------------------------

struct UnifyResult {
    std::vector<std::shared_ptr<const PrefixSubst>> substs;
    // Per element: it is the start substitution itself.
    std::vector<bool> is_start;
};

// The results of the results budget: the unifiers of one call may hold at
// most this many entries and word symbols in all (MemoryError beyond).
constexpr size_t kUnifyResultBudget = size_t(1) << 23;

// Every unifier that `PrefixUnifier` (constructive/prefix_generic.h) finds
// for the two words, extending `start` (which the caller has already applied
// to both words), in its order, duplicates kept. Throws MemoryError past the
// results budget, and RecursionError when a start substitution outside the
// contract (a variable bound to a word that leads back to it) would make the
// search replace head variables forever.
UnifyResult unify_words(Word w1, Word w2, std::shared_ptr<const PrefixSubst> start);

// The same, from two prefixes: applies `start` (null: empty) to both first.
UnifyResult unify_prefixes(const Prefix &p1, const Prefix &p2, std::shared_ptr<const PrefixSubst> start = {});

// ---- admissibility ------------------------------------------------------------------

// A tree ordering: each symbol with the symbols directly below it, in the
// order of the keys.
struct TreeOrder {
    std::vector<std::pair<ObjRef, std::vector<ObjRef>>> entries;
};

// A tree ordering numbered once, for testing many substitutions against the
// same tree with `ReductionOrder` (constructive/prefix_generic.h).
class OrderGraph {
public:
    OrderGraph() = default;
    explicit OrderGraph(const TreeOrder &tree);
    // Building step by step: the number of a symbol (entered once), and the
    // successors of an entered symbol (replacing any given before). Call
    // `finish` once all are given, before `admits`.
    uint32_t node(const ObjRef &symbol);
    void set_successors(uint32_t key, std::vector<uint32_t> successors);
    void finish();
    // Whether the tree edges joined with the substitution's edges (from every
    // symbol of a bound word to its variable, none from a variable to
    // itself) have no directed cycle.
    bool admits(const PrefixSubst &subst) const;
    size_t size() const noexcept { return index_.size(); }

private:
    ValueMap<uint32_t> index_;
    ReductionOrder order_;
};

// The same answer as `OrderGraph(tree).admits(subst)`.
bool is_admissible(const TreeOrder &tree, const PrefixSubst &subst);

}  // namespace orv
