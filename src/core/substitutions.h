// First-order substitution and unification.
//
// A substitution (`Subst`) maps variables to terms and keeps its bindings in
// insertion order; keys are found by the equality and hash of the values.
//
// Substitution proper is capture avoiding: free occurrences of the mapped
// variables are replaced all at once, and a quantifier whose variable would
// capture a variable of a replacement is renamed to a fresh variable. The
// walk works on the caller's map itself: at a quantifier it withdraws the
// binding of the bound variable and puts it back (at the end of the order)
// when it leaves the quantifier, also when an error ends the walk.
//
// Unification is Robinson's algorithm with occur check and sort checks. It
// reports failure through `UnifyFailure` instead of throwing: no message
// text is built and no exception is thrown unless the caller asks for it
// with `throw_unify_failure`.
//
// The substitution walk is a `Transformer` (core/visitors.h): the kinds it
// does not handle itself are rebuilt by the inherited identity-preserving
// rebuild. Every walk here is iterative.
#pragma once

#include "core/ast.h"
#include "core/visitors.h"

#include <string>
#include <vector>

namespace orv {

// ---- substitutions -------------------------------------------------------------

class Subst {
public:
    struct Entry {
        ObjRef key, value;  // key is null for a removed entry
        uint64_t hash;
        uint64_t seq;       // insertion stamp, see `stamp()`
        mutable uint8_t tag = 0;  // free for the user of the map; 0 when a binding is made
    };

    Subst() = default;
    Subst(const Subst &o);
    Subst &operator=(const Subst &o);
    Subst(Subst &&) noexcept = default;
    Subst &operator=(Subst &&) noexcept = default;

    size_t size() const noexcept { return live_; }
    bool empty() const noexcept { return live_ == 0; }

    // The value bound to `key`, or null. Hashes the key (which may throw for
    // a host value).
    const ObjRef *find(const Object *key) const;
    ObjRef *find(const Object *key);
    bool contains(const Object *key) const { return find(key) != nullptr; }
    // Binds `key`: replaces the value in place when it is bound, appends a new
    // binding otherwise.
    void set(const ObjRef &key, ObjRef value);
    // Appends a binding of a key known to be absent, with its hash; never
    // compares keys and throws only when memory runs out.
    void append_absent(ObjRef key, ObjRef value, uint64_t hash);
    // Removes the binding of `key`; its value and hash go to the out
    // parameters. False when `key` is unbound.
    bool take(const Object *key, ObjRef *value = nullptr, uint64_t *hash = nullptr);
    void clear() noexcept;

    // The stamp the next appended binding receives. Bindings appended after a
    // call of `stamp()` carry a `seq` at least as large.
    uint64_t stamp() const noexcept { return next_seq_; }

    class iterator {
    public:
        iterator(const Entry *p, const Entry *e) : p_(p), e_(e) { skip(); }
        const Entry &operator*() const { return *p_; }
        const Entry *operator->() const { return p_; }
        iterator &operator++() {
            ++p_;
            skip();
            return *this;
        }
        bool operator!=(const iterator &o) const { return p_ != o.p_; }
        bool operator==(const iterator &o) const { return p_ == o.p_; }

    private:
        void skip() {
            while (p_ != e_ && !p_->key)
                ++p_;
        }
        const Entry *p_, *e_;
    };
    iterator begin() const { return {entries_.data(), entries_.data() + entries_.size()}; }
    iterator end() const {
        const Entry *e = entries_.data() + entries_.size();
        return {e, e};
    }

    // The binding appended last (valid right after `set` appended one).
    const Entry &back() const { return entries_.back(); }

    // Replaces the value of the binding at `it` in place.
    void replace_value(const iterator &it, ObjRef value) {
        Entry &e = const_cast<Entry &>(*it);
        e.value = std::move(value);
        e.tag = 0;
    }

private:
    std::vector<Entry> entries_;
    std::vector<int32_t> slots_;  // index into entries_, -1 empty, -2 removed
    size_t live_ = 0;
    size_t used_slots_ = 0;       // slots that are not empty (live or removed)
    uint64_t next_seq_ = 0;
    int64_t find_index(const Object *key, uint64_t h) const;
    void rebuild(size_t min_capacity);
    void insert_slot(int32_t index, uint64_t h);
};

// ---- sorts ---------------------------------------------------------------------

// The two sort queries of validation and unification. A null oracle means
// the core's own `sort_of_term` and `is_compatible`.
struct SortOracle {
    virtual ~SortOracle() = default;
    virtual ObjRef sort_of_term(const Object *term) const = 0;
    virtual bool is_compatible(const Object *expected, const Object *actual) const = 0;
};

// The first binding whose replacement has a sort incompatible with its
// variable's sort.
struct SortClash {
    ObjRef var, expected, actual;
};
// False (with `clash` filled) at the first incompatible binding, in order.
bool check_mapping_sorts(const Subst &mapping, SortClash &clash, const SortOracle *oracle = nullptr);
// "Sort mismatch in substitution: variable v<id> has sort ..., but ..."
std::string mapping_sort_message(const SortClash &clash);
// Throws SortMismatchError for the first incompatible binding.
void validate_mapping_sorts(const Subst &mapping, const SortOracle *oracle = nullptr);

// ---- capture-avoiding substitution ------------------------------------------------

// One walk of the capture-avoiding substitution over a term or formula
// (`SubstitutionTransformer.visit`). `scope` lists the variables bound
// around the starting node (normally none); they are kept out of fresh
// variables. The walk makes no sort check. After it returns or throws,
// `mapping` holds the bindings it held before; each binding withdrawn at a
// quantifier has been appended again, so the bindings whose `seq` is at
// least the stamp taken before the walk are the ones that moved, in their
// new order.
ObjRef substitution_walk(const ObjRef &node, Subst &mapping, const std::vector<ObjRef> &scope = {});

// `_rename_bound_variable` of the transformer: a walk of `formula` with the
// one binding `old_var` -> `new_var`; the result must be a formula.
ObjRef rename_bound_variable(const ObjRef &formula, const ObjRef &old_var, const ObjRef &new_var);

// The operations of the transformer driven one node at a time from outside:
// a host runs them for an instance of a caller's subclass, whose map, scope
// set and overridable operations are the host's own objects. The children
// are visited through `visit`, so the caller's overrides apply at every
// depth.
class SubstitutionHost {
public:
    virtual ~SubstitutionHost() = default;
    virtual ObjRef visit(const ObjRef &node) = 0;
    // The map: lookup, removal (value handed out), re-insertion, the keys.
    virtual bool lookup(const ObjRef &var, ObjRef &value) = 0;
    virtual bool withdraw(const ObjRef &var, ObjRef &value) = 0;
    virtual void restore(const ObjRef &var, const ObjRef &value) = 0;
    virtual std::vector<ObjRef> keys() = 0;
    // The scope set: `scope_add` answers whether the variable was absent.
    virtual bool scope_add(const ObjRef &var) = 0;
    virtual void scope_discard(const ObjRef &var) = 0;
    virtual std::vector<ObjRef> scope_items() = 0;
    // `_generate_fresh_variable`, `_rename_bound_variable`, and the call of
    // the quantifier class given to `_handle_quantifier`.
    virtual ObjRef fresh_variable(const ObjRef &base, const std::vector<ObjRef> &forbidden) = 0;
    virtual ObjRef rename(const ObjRef &body, const ObjRef &old_var, const ObjRef &new_var) = 0;
    virtual ObjRef build_quantifier(const ObjRef &constructor, const ObjRef &var, const ObjRef &body) = 0;
};
// `visit_variable`, `visit_function_app` / `visit_predicate_app` (by the
// node's kind), `visit_equality`.
ObjRef host_visit_variable(SubstitutionHost &h, const ObjRef &node);
ObjRef host_visit_application(SubstitutionHost &h, const ObjRef &node);
ObjRef host_visit_equality(SubstitutionHost &h, const ObjRef &node);
// `_handle_quantifier`. The bindings withdrawn and the scope entry added are
// put back on every exit.
ObjRef host_handle_quantifier(SubstitutionHost &h, const ObjRef &bound_var, const ObjRef &body,
                              const ObjRef &constructor);

// `_generate_fresh_variable`: the variable with the smallest id not below
// `base`'s id that no forbidden variable uses, with `base`'s sort and kind.
ObjRef generate_fresh_variable(const Object *base, const std::vector<int64_t> &forbidden_ids);
// The id of a variable (or of a host value with an integer `id`); false
// when there is none.
bool variable_id(const Object *v, int64_t &out);

// The entry points: validate the sorts of the whole mapping, return the
// argument itself for an empty mapping, otherwise walk and check the kind of
// the result.
ObjRef substitute_term(const ObjRef &term, Subst &mapping, const SortOracle *oracle = nullptr);
ObjRef substitute_formula(const ObjRef &formula, Subst &mapping, const SortOracle *oracle = nullptr);
// The substitution that acts like `s2` followed by `s1`. Neither input changes.
Subst compose_substitutions(const Subst &s1, const Subst &s2, const SortOracle *oracle = nullptr);

// ---- unification -------------------------------------------------------------------

enum class UnifyFail : uint8_t {
    None,
    OccurCheck,       // a: variable, b: the substituted other side
    VariableSort,     // a: variable, sa: its sort, sb: the term's sort
    ConstantName,     // a, b: the constants
    ConstantSort,     // a, b: the constants, sa/sb: their sorts
    FunctionSymbol,   // a, b: the applications
    ReturnSort,       // a, b: the applications, sa/sb: their return sorts
    Structure,        // a, b: the dereferenced terms
    PredicateSymbol,  // a, b: the atoms
    NotAtomic,        // a, b: the formulas
    MappingSort,      // a: variable, sa: its sort, sb: the replacement's sort
    Cyclic,           // a: a variable on a cycle of variable bindings
};

struct UnifyFailure {
    UnifyFail code = UnifyFail::None;
    ObjRef a, b, sa, sb;
    void clear() noexcept {
        code = UnifyFail::None;
        a.reset(), b.reset(), sa.reset(), sb.reset();
    }
};

// The message of a failure, and the exception a caller outside the hot path
// raises for it (SortMismatchError for the sort failures, UnificationError
// otherwise).
std::string unify_failure_message(const UnifyFailure &f);
[[noreturn]] void throw_unify_failure(const UnifyFailure &f);

// Most general unifier of two terms. `out` receives a copy of `start` (when
// given) extended by the new bindings; `start` itself never changes. A
// starting substitution that binds a chain of variables each to the next
// back to the first (x to y and y to x) fails with `UnifyFail::Cyclic`;
// any other starting substitution is taken as it is (x bound to f(x)
// included), with the results of Robinson's algorithm on it. Where that
// algorithm would recurse without end (x bound to f(x) and y to f(y),
// unifying x with y), RecursionError is thrown. On failure `out` holds no meaningful value.
// Errors that are not unification failures (a value that is no term, a host
// error) are thrown.
bool unify_terms(const ObjRef &t1, const ObjRef &t2, const Subst *start, Subst &out, UnifyFailure &why,
                 const SortOracle *oracle = nullptr);
// Most general unifier of two atoms (two predicate applications, or two
// equations side by side).
bool unify_formulas(const ObjRef &f1, const ObjRef &f2, Subst &out, UnifyFailure &why,
                    const SortOracle *oracle = nullptr);

}  // namespace orv
