// Term and formula nodes of first-order logic, and the structural queries.
//
// Nodes are immutable once built and shared freely. Every node stores its
// hash, computed once from its kind and fields (variables and constants whose
// fields belong to the host hash them on demand instead). Fields that may
// hold arbitrary values (children, sorts, symbols) are `ObjRef`s: usually
// nodes, sorts or `Str`s, but a host may store its own objects there.
//
// Every walk in this file is iterative, so formulas of any depth are handled
// without growing the C++ stack.
#pragma once

#include "core/object.h"
#include "core/small_vec.h"
#include "core/sorts.h"

#include <atomic>
#include <memory>
#include <string_view>

namespace orv {

enum class NodeKind : uint8_t {
    Variable, Constant, FunctionApp, PredicateApp, Equality, Not,
    And, Or, Implies, Iff, Forall, Exists,
    ForallPred, ExistsPred, ForallFunc, ExistsFunc,
    TermBase, FormulaBase,
};
constexpr int kNodeKinds = 18;
const char *kind_name(NodeKind k) noexcept;

enum class VarKind : uint8_t { Individual = 0, Predicate = 1, Function = 2 };

class Variable;
class Node;
uint64_t compute_leaf_hash(const Node *);

class Node : public Object {
public:
    const NodeKind kind;
    // The host class of a node built as an instance of a caller's subclass;
    // null for the plain class. Part of equality and of the hash.
    const void *const klass;

    uint64_t hash() const { return hash_ready_ ? hash_ : compute_leaf_hash(this); }
    bool hash_ready() const noexcept { return hash_ready_; }
    // True when the node or a node below it holds a host value, whose
    // equality the host decides whatever its hash says.
    bool holds_host_values() const noexcept { return host_values_; }
    bool is_term_kind() const noexcept {
        return kind == NodeKind::Variable || kind == NodeKind::Constant ||
               kind == NodeKind::FunctionApp || kind == NodeKind::TermBase;
    }
    bool is_formula_kind() const noexcept { return !is_term_kind(); }
    bool is_second_order() const noexcept {
        return kind >= NodeKind::ForallPred && kind <= NodeKind::ExistsFunc;
    }

    // Facts the structural queries read instead of walking, set once at
    // construction (see `src/core/queries.h`).
    enum WalkFlag : uint8_t {
        // The node and everything below it are first-order nodes of the
        // core's own classes (no caller's subclass), without host values, and
        // every variable among them has its hash stored.
        kPlain = 1,
        // Only first-order nodes below, and no quantifier: nothing for
        // `bound_variables` to find (an atom counts as one node).
        kQuantifierFree = 2,
        // The first (operand, left side, body) and second (right side) child
        // is `kQuantifierFree`.
        kFirstQuantifierFree = 4,
        kSecondQuantifierFree = 8,
        // `kPlain`, and every variable below has a key (`var_key`).
        kKeyed = 16,
    };
    bool has_walk_flag(WalkFlag f) const noexcept { return (walk_flags_ & f) != 0; }
    uint8_t walk_flags() const noexcept { return walk_flags_; }
    // The depth of a formula built only of first-order formula nodes (any
    // classes), as `formula_depth` gives it; 0 for any other node, or when
    // the depth does not fit.
    uint32_t stored_depth() const noexcept { return depth_; }

protected:
    Node(NodeKind k, const void *klass_) noexcept
        : Object(ObjType::Node, klass_ != nullptr), kind(k), klass(klass_) {}
    uint64_t seed() const noexcept;
    mutable uint64_t hash_ = 0;
    mutable bool hash_ready_ = false;
    bool host_values_ = false;
    // Both fit in the space the fields above leave before the end of the
    // node (its size does not change).
    uint8_t walk_flags_ = 0;
    uint32_t depth_ = 0;
    void note_field(const Object *o) noexcept;
    // Sets the walk flags and the depth from the fields; called at the end of
    // each constructor, once the hash and the host-value mark are known.
    void note_walk() noexcept;
    friend uint64_t compute_leaf_hash(const Node *);
};

inline const Node *as_node(const Object *o) noexcept {
    return (o && o->otype == ObjType::Node) ? static_cast<const Node *>(o) : nullptr;
}

// ---- terms -----------------------------------------------------------------

class TermNode : public Node {
public:
    // `Term()` itself: a record holding only a sort.
    explicit TermNode(ObjRef sort_, const void *klass_ = nullptr);
    ~TermNode() override;
    const ObjRef &sort() const noexcept { return sort_; }

protected:
    TermNode(NodeKind k, const void *klass_, ObjRef sort_) noexcept
        : Node(k, klass_), sort_(std::move(sort_)) {}
    ObjRef sort_;
};

class Variable final : public TermNode {
public:
    // `kind_obj` holds a kind value the core does not know (stored as given);
    // it is null for the three built-in kinds.
    Variable(int64_t id, VarKind kind = VarKind::Individual, ObjRef sort = sort_ind(),
             ObjRef kind_obj = {}, const void *klass = nullptr);
    ~Variable() override;
    const int64_t id;
    const VarKind vkind;
    const ObjRef kind_obj;
};

class Constant final : public TermNode {
public:
    Constant(ObjRef name, ObjRef sort = sort_ind(), const void *klass = nullptr);
    Constant(std::string name, ObjRef sort = sort_ind());
    ~Constant() override;
    const ObjRef name;
};

// A key that tells plain variables apart without reading them: two
// variables with nonzero keys are equal exactly when their keys are. Zero
// for a variable that has none (a caller's subclass, a kind value or sort
// the core does not own, an id beyond 2^58).
uint64_t var_key(const Variable *v) noexcept;

// Free-variable cache of applications and equalities, in first-seen order.
using VarList = std::vector<ObjRef>;

// The cached list with the variables' keys alongside for a `kKeyed` atom, so
// that walks sort out repeated variables reading only the keys.
class FreeVarCache {
public:
    const VarList &free_vars() const noexcept { return vars_; }
    // Null when the list is empty or has no keys stored (a term's).
    const uint64_t *free_var_keys() const noexcept { return keys_.get(); }

protected:
    void set_free_vars(VarList vars, bool keyed);

private:
    VarList vars_;
    std::unique_ptr<uint64_t[]> keys_;
};

class FunctionApp final : public TermNode, public FreeVarCache {
public:
    // `checked`: the caller has already run `check_symbol` and `check_counts`.
    FunctionApp(ObjRef func, int64_t arity, std::vector<ObjRef> args,
                ObjRef return_sort = sort_ind(), const void *klass = nullptr, bool checked = false);
    ~FunctionApp() override;
    // Steps 1-3 of construction (symbol, arity, number of arguments), shared
    // with callers that must check them before converting the arguments.
    static void check_header(const Object *func, int64_t arity, size_t nargs);
    static void check_symbol(const Object *func);
    static void check_counts(const Object *func, int64_t arity, size_t nargs);
    const ObjRef func;
    const int64_t arity;
    const std::vector<ObjRef> args;
    const ObjRef &return_sort() const noexcept { return sort_; }
};

// "FunctionApp 'f' expected arity 2, got 1 arguments." (`cls` names the class).
std::string arity_mismatch_message(const char *cls, const Object *sym, const std::string &arity, size_t nargs);

// ---- formulas --------------------------------------------------------------

class FormulaNode : public Node {
public:
    // `Formula()` itself: a record without fields.
    explicit FormulaNode(const void *klass_ = nullptr);

protected:
    FormulaNode(NodeKind k, const void *klass_) noexcept : Node(k, klass_) {}
};

class PredicateApp final : public FormulaNode, public FreeVarCache {
public:
    PredicateApp(ObjRef pred, int64_t arity, std::vector<ObjRef> args, const void *klass = nullptr,
                 bool checked = false);
    // A propositional atom.
    explicit PredicateApp(std::string name);
    ~PredicateApp() override;
    static void check_header(const Object *pred, int64_t arity, size_t nargs);
    static void check_symbol(const Object *pred);
    static void check_counts(const Object *pred, int64_t arity, size_t nargs);
    const ObjRef pred;
    const int64_t arity;
    const std::vector<ObjRef> args;
};

class Equality final : public FormulaNode, public FreeVarCache {
public:
    Equality(ObjRef left, ObjRef right, const void *klass = nullptr);
    ~Equality() override;
    const ObjRef left, right;
};

// The free variables of a `kKeyed` formula, as the general walk yields them,
// each with its key. Immutable and shared between nodes (a `Not` holds its
// operand's list).
class FreeList {
public:
    struct Entry {
        uint64_t key;
        const Variable *var;
    };
    // Only formulas of everyday size hold one: a node whose list would be
    // longer, whose depth is greater, or that has a child without one holds
    // none, and walks descend into it.
    static constexpr size_t kMaxStored = 8;
    static constexpr uint32_t kMaxDepth = 16;
    size_t size() const noexcept { return n_; }
    // The entries follow the header in the same allocation.
    const Entry *begin() const noexcept { return reinterpret_cast<const Entry *>(this + 1); }
    const Entry *end() const noexcept { return begin() + n_; }
    const Entry &operator[](size_t i) const noexcept { return begin()[i]; }

private:
    friend class FreeListRef;
    explicit FreeList(uint32_t n) noexcept : n_(n) {}
    mutable std::atomic<uint32_t> refs_{1};
    const uint32_t n_;
};
static_assert(sizeof(FreeList) % alignof(FreeList::Entry) == 0);

// A counted reference to a `FreeList`.
class FreeListRef {
public:
    FreeListRef() noexcept = default;
    FreeListRef(const FreeListRef &o) noexcept : p_(o.p_) {
        if (p_)
            p_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
    FreeListRef &operator=(FreeListRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~FreeListRef();
    const FreeList *get() const noexcept { return p_; }
    // A list of the given entries (at most `FreeList::kMaxStored`); all
    // empty lists are one shared object.
    static FreeListRef make(const FreeList::Entry *e, size_t n);

private:
    explicit FreeListRef(FreeList *p) noexcept : p_(p) {}
    FreeList *p_ = nullptr;
};

// Connectives and first-order quantifiers: formulas with formula children.
class CompoundFormula : public FormulaNode {
public:
    // The stored free variables (see `FreeList`), null when none is stored.
    const FreeList *free_list() const noexcept { return fl_.get(); }
    const FreeListRef &free_list_ref() const noexcept { return fl_; }

protected:
    CompoundFormula(NodeKind k, const void *klass_) noexcept : FormulaNode(k, klass_) {}
    // Stores the list when the node is `kKeyed` and it is short enough; call
    // after `note_walk`.
    void note_free_list();

private:
    FreeListRef fl_;
};

class Not final : public CompoundFormula {
public:
    explicit Not(ObjRef operand, const void *klass = nullptr);
    ~Not() override;
    const ObjRef operand;
};

class Binary : public CompoundFormula {
public:
    ~Binary() override;
    const ObjRef left, right;

protected:
    Binary(NodeKind k, ObjRef l, ObjRef r, const void *klass);
};

// The node class of one kind of a two-child layout (`Binary`, `Quantifier`).
template <typename Layout, NodeKind K> class Kinded final : public Layout {
public:
    Kinded(ObjRef a, ObjRef b, const void *klass = nullptr) : Layout(K, std::move(a), std::move(b), klass) {}
};
template <NodeKind K> using BinaryT = Kinded<Binary, K>;
using And = BinaryT<NodeKind::And>;
using Or = BinaryT<NodeKind::Or>;
using Implies = BinaryT<NodeKind::Implies>;
using Iff = BinaryT<NodeKind::Iff>;

// First-order (`Forall`, `Exists`) and second-order (`ForallPred`, ...)
// quantifiers share one layout.
class Quantifier : public CompoundFormula {
public:
    ~Quantifier() override;
    const ObjRef variable, body;

protected:
    Quantifier(NodeKind k, ObjRef v, ObjRef b, const void *klass);
};

template <NodeKind K> using QuantT = Kinded<Quantifier, K>;
using Forall = QuantT<NodeKind::Forall>;
using Exists = QuantT<NodeKind::Exists>;
using ForallPred = QuantT<NodeKind::ForallPred>;
using ExistsPred = QuantT<NodeKind::ExistsPred>;
using ForallFunc = QuantT<NodeKind::ForallFunc>;
using ExistsFunc = QuantT<NodeKind::ExistsFunc>;

// Builds a binary connective or quantifier node of the given kind.
ObjRef make_binary(NodeKind k, ObjRef l, ObjRef r);
ObjRef make_quantifier(NodeKind k, ObjRef v, ObjRef b);

// The children of a node whose fields are all nodes, in field order: an
// equality's two sides, a negation's operand, a binary connective's two
// operands, a quantifier's (of any order) variable and body. Returns how
// many (1 or 2). A variable, constant, application or base-class node has
// fields of other kinds (names, sorts, arities, argument lists), which a
// walk over nodes reads itself: asking for its children, or for those of a
// kind this list does not know, is an internal error (ErrorCode::Assertion).
size_t node_children(const Node *n, const Object *(&out)[2]);
// A plain variable numbered `id` with the kind and sort of `base`: a
// variable of ours (or of a caller's subclass) gives its own; any other
// value is asked through `attr` for its `sort`, then its `kind`, and a kind
// the host names as a built-in kind becomes that kind, any other value the
// variable's kind object.
ObjRef renumbered_variable(const Object *base, int64_t id, ObjRef (*attr)(const Object *, const char *));

// The cached free variables of an application or equality; null for every
// other node.
inline const VarList *atom_free_vars(const Node *n) noexcept {
    switch (n->kind) {
    case NodeKind::FunctionApp: return &static_cast<const FunctionApp *>(n)->free_vars();
    case NodeKind::PredicateApp: return &static_cast<const PredicateApp *>(n)->free_vars();
    case NodeKind::Equality: return &static_cast<const Equality *>(n)->free_vars();
    default: return nullptr;
    }
}

// ---- second-order symbol variables ----------------------------------------

class SymVar : public Object {
public:
    enum class Kind : uint8_t { Predicate, Function };
    const Kind kind;
    const std::string name;
    const int64_t index, arity;
    uint64_t hash() const noexcept { return hash_; }
    std::string repr() const;

protected:
    SymVar(Kind k, std::string name, int64_t index, int64_t arity);

private:
    uint64_t hash_;
};

class PredicateVariable final : public SymVar {
public:
    PredicateVariable(std::string name, int64_t index, int64_t arity)
        : SymVar(Kind::Predicate, std::move(name), index, arity) {}
};

class FunctionVariable final : public SymVar {
public:
    FunctionVariable(std::string name, int64_t index, int64_t arity)
        : SymVar(Kind::Function, std::move(name), index, arity) {}
};

// ---- node protocol ----------------------------------------------------------

bool node_equal(const Node *a, const Node *b);
std::string node_repr(const Node *n);
// The node's class as messages show it (the host's text, or the kind's name).
std::string node_class_text(const Node *n);
std::string node_class_name(const Node *n);

// ---- queries ----------------------------------------------------------------

// An insertion-ordered set of values compared by `obj_equal`.
class ObjSet {
public:
    bool insert(const ObjRef &o);   // false when already present
    bool insert(const ObjRef &o, uint64_t hash);  // with obj_hash(o) known
    bool contains(const Object *o) const;
    int64_t index_of(const Object *o) const;  // -1 when absent
    int64_t index_of(const Object *o, uint64_t hash) const { return find(o, hash); }
    const std::vector<ObjRef> &items() const noexcept { return items_; }
    std::vector<ObjRef> take_items() noexcept {
        slots_.clear();
        hashes_.clear();
        used_ = 0;
        return std::move(items_);
    }
    size_t size() const noexcept { return items_.size(); }

private:
    std::vector<ObjRef> items_;
    std::vector<int64_t> slots_;  // open addressing into items_, -1 empty, -2 deleted
    std::vector<uint64_t> hashes_;
    size_t used_ = 0;
    void grow();
    int64_t find(const Object *o, uint64_t h) const;
};

// Variables gathered from several lists into one, each once, in first-seen
// order: the free variables of an atom's arguments, of a clause's literals.
// Plain variables are told apart by their keys (`var_key`); any other value
// as `Membership` says. `Set`: as a set tells values apart (hash, then
// identity or equality: `ObjSet`). `List`: as a list's `in` does (identity,
// then equality, no hash) while the union holds at most 8 values; the ninth
// turns it into a set, each value hashed then in order. A short union is
// searched by a scan, a long one through an `ObjSet`.
class VarUnion {
public:
    enum class Membership : uint8_t { List, Set };
    explicit VarUnion(Membership m) noexcept : membership_(m) {}
    void add(const ObjRef &v);
    void reserve(size_t n) { items_.reserve(std::min<size_t>(n, scan_most() + 1)); }
    VarList take() { return set_ ? set_->take_items() : std::move(items_); }

private:
    size_t scan_most() const noexcept { return membership_ == Membership::List ? 8 : 16; }
    VarList items_;
    SmallVec<uint64_t, 16> keys_, hashes_;  // hashes for `Set` only
    std::unique_ptr<ObjSet> set_;
    const Membership membership_;
};

namespace detail {
// The id counter of `canonicalize_bound_variables`: hands out `start`,
// `start` + 1, ... in ascending order, each at most once, leaving out the
// reserved ids. Ids are 64-bit: when none is left it throws OverflowError
// instead of wrapping.
class IndexGenerator {
public:
    explicit IndexGenerator(std::vector<int64_t> reserved, int64_t start = 0);
    int64_t get_next();

private:
    std::vector<int64_t> reserved_;
    size_t pos_ = 0;
    int64_t current_;
    bool exhausted_ = false;
};
}  // namespace detail

std::vector<ObjRef> free_variables(const Object *node);
std::vector<ObjRef> bound_variables(const Object *node);
int64_t formula_depth(const Object *formula);
int64_t formula_size(const Object *formula);
ObjRef canonicalize_bound_variables(const Object *formula);

// Calls `f` with every field value of node `n` (null ones included).
template <typename F> inline void for_each_field(const Node *n, F &&f) {
    switch (n->kind) {
    case NodeKind::Variable: {
        auto *v = static_cast<const Variable *>(n);
        f(v->sort().get());
        f(v->kind_obj.get());
        break;
    }
    case NodeKind::Constant: {
        auto *c = static_cast<const Constant *>(n);
        f(c->sort().get());
        f(c->name.get());
        break;
    }
    case NodeKind::FunctionApp: {
        auto *a = static_cast<const FunctionApp *>(n);
        f(a->sort().get());
        f(a->func.get());
        for (const ObjRef &r : a->args)
            f(r.get());
        for (const ObjRef &r : a->free_vars())
            f(r.get());
        break;
    }
    case NodeKind::TermBase: f(static_cast<const TermNode *>(n)->sort().get()); break;
    case NodeKind::PredicateApp: {
        auto *p = static_cast<const PredicateApp *>(n);
        f(p->pred.get());
        for (const ObjRef &r : p->args)
            f(r.get());
        for (const ObjRef &r : p->free_vars())
            f(r.get());
        break;
    }
    case NodeKind::Equality: {
        auto *e = static_cast<const Equality *>(n);
        f(e->left.get());
        f(e->right.get());
        for (const ObjRef &r : e->free_vars())
            f(r.get());
        break;
    }
    case NodeKind::Not: f(static_cast<const Not *>(n)->operand.get()); break;
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Iff: {
        auto *b = static_cast<const Binary *>(n);
        f(b->left.get());
        f(b->right.get());
        break;
    }
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc: {
        auto *q = static_cast<const Quantifier *>(n);
        f(q->variable.get());
        f(q->body.get());
        break;
    }
    case NodeKind::FormulaBase: break;
    }
}

}  // namespace orv
