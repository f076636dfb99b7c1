// Dyckhoff's contraction-free sequent calculus LJT (G4ip) for intuitionistic
// propositional logic: sequents, derivation nodes and trees, the backward
// proof search and the renderings of derivations.
//
// Sequents, nodes and trees are core objects so that a host object and its
// core object are one. Their fields may hold any value the host passes (the
// records validate nothing); the walks read nodes of this module directly
// and any other value through the `Foreign` interface (`premises`, `rule`,
// `sequent` attributes), so a host's own node-like objects work too.
//
// Every walk here is iterative: derivations and formulas of any depth are
// handled without growing the C++ stack.
#pragma once

#include "core/ast.h"
#include "core/printer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orv {

// A number of nodes, exact at any magnitude (a derivation that shares
// subtrees can have far more nodes than memory): unsigned, in 64-bit words,
// least significant first, without leading zero words.
class NodeCount {
public:
    NodeCount() = default;
    explicit NodeCount(uint64_t v) {
        if (v)
            words_.push_back(v);
    }
    NodeCount &operator+=(const NodeCount &o) {
        if (words_.size() < o.words_.size())
            words_.resize(o.words_.size(), 0);
        uint64_t carry = 0;
        for (size_t i = 0; i < words_.size(); ++i) {
            uint64_t b = i < o.words_.size() ? o.words_[i] : 0;
            if (!b && !carry && i >= o.words_.size())
                break;
            uint64_t s = words_[i] + b;
            uint64_t c1 = s < b;
            uint64_t t = s + carry;
            carry = c1 | (t < s);
            words_[i] = t;
        }
        if (carry)
            words_.push_back(1);
        return *this;
    }
    bool fits64() const { return words_.size() <= 1; }
    uint64_t low() const { return words_.empty() ? 0 : words_[0]; }
    const std::vector<uint64_t> &words() const { return words_; }

private:
    std::vector<uint64_t> words_;
};

// Base of the core objects of this module. They are native values: the
// rest of the core sees them only through the generic object interface.
class LJTObject : public NativeValue {
public:
    explicit LJTObject(const void *klass_) : klass(klass_) {}
    // The host class of an instance of a caller's subclass; null otherwise.
    const void *const klass;

    std::string class_text() const override;
    std::string class_name() const override;

protected:
    std::string noun() const override;  // the class name, quoted
    virtual const char *plain_name() const = 0;
    std::string qualname() const;
};

// Formulas that the antecedents of many sequents are taken from, held once
// for all of them (see `Sequent`). Counted by the sequents that use it.
class SharedFormulas {
public:
    explicit SharedFormulas(std::vector<ObjRef> formulas) : formulas_(std::move(formulas)) {}
    SharedFormulas(const SharedFormulas &) = delete;
    SharedFormulas &operator=(const SharedFormulas &) = delete;

    const std::vector<ObjRef> &formulas() const { return formulas_; }
    // A reference more, and one less (the last deletes it).
    void hold() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void drop() const noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    // Whether more than one sequent holds it.
    bool shared() const noexcept { return refs_.load(std::memory_order_relaxed) > 1; }

private:
    mutable std::atomic<size_t> refs_{0};
    const std::vector<ObjRef> formulas_;
};

// A single-succedent sequent: antecedents ==> succedent.
//
// The antecedents are held as a whole, through the `SharedFormulas` they are
// taken from, not one by one: the sequents of a derivation the search builds
// share one list of the search's formulas, so that making and dropping
// millions of them costs a reference each, not one per antecedent. The
// search shares a list only of plain formulas (`Node::kPlain`: nothing of
// the host below them), which no reference cycle runs through; a sequent
// that shares its list reports no antecedent to the host's collector.
class Sequent final : public LJTObject {
public:
    Sequent(std::vector<ObjRef> antecedents, ObjRef succedent, const void *klass = nullptr);
    // A sequent whose antecedents are taken from `formulas` (held by the
    // sequent from now on), in one block of memory with the sequent.
    static Ref<Sequent> make(const SharedFormulas &formulas, std::span<const Object *const> antecedents,
                             ObjRef succedent);
    ~Sequent() override;
    // A sequent `make` made is one block: freed as one, without its size.
    static void *operator new(size_t bytes) { return ::operator new(bytes); }
    static void *operator new(size_t, void *at) noexcept { return at; }
    static void operator delete(void *p) noexcept { ::operator delete(p); }

    // The antecedents, in order.
    std::span<const Object *const> antecedents() const { return {items_, count_}; }
    std::vector<ObjRef> antecedent_refs() const;
    // Whether the references to the antecedents are shared with other
    // sequents (then none of them is this sequent's own).
    bool shares_antecedents() const noexcept { return holder_ && holder_->shared(); }
    const ObjRef succedent;
    // The host's tuple of the antecedents, kept so that reading the field
    // twice gives the same object (filled by the bindings).
    mutable ObjRef host_antecedents;

    uint64_t hash() const override;
    bool equals(const Object &other) const override;
    std::string repr() const override;
    std::string str() const override;

protected:
    const char *plain_name() const override { return "Sequent"; }

private:
    Sequent(const SharedFormulas &formulas, std::span<const Object *const> antecedents, ObjRef succedent,
            const Object **items);
    const SharedFormulas *holder_ = nullptr;
    const Object **items_ = nullptr;  // after the sequent (`make`), or an array of its own
    size_t count_ = 0;
    mutable uint64_t hash_ = 0;
    mutable bool hash_ready_ = false;
    bool items_apart_ = false;  // `items_` is an array of its own
};

// One node of a derivation: the sequent it establishes, the rule that
// concludes it and the nodes of its premises.
class LJTProofNode final : public LJTObject {
public:
    // Premises given as a plain sequence of values.
    LJTProofNode(ObjRef sequent, ObjRef rule, std::vector<ObjRef> premises, const void *klass = nullptr);
    // Premises given as a host collection other than a plain tuple, kept as
    // it is; `host_is_tuple` tells whether it is a tuple of a subtype.
    LJTProofNode(ObjRef sequent, ObjRef rule, ObjRef host_premises, bool host_is_tuple, const void *klass);
    ~LJTProofNode() override;

    const ObjRef sequent;
    const ObjRef rule;
    const std::vector<ObjRef> premises;
    const ObjRef host_premises;
    const bool host_is_tuple = false;
    // The host's tuple of `premises` (filled by the bindings).
    mutable ObjRef host_premises_tuple;

    uint64_t hash() const override;
    bool equals(const Object &other) const override;
    std::string repr() const override;
    std::string str() const override { return repr(); }

    // Depth, size and validity of the derivation below this node, kept once
    // known for a node made only of nodes of this module and text rules
    // (which can never change). `fixed_`: 1 known, 0 not kept, -1 not yet.
    // The size is exact: `size_` holds it while it fits 64 bits, and
    // `size_wide_` (when set) holds it whole.
    mutable int64_t depth_ = 0;
    mutable uint64_t size_ = 0;
    mutable std::unique_ptr<const NodeCount> size_wide_;
    mutable bool valid_ = false;
    mutable int8_t fixed_ = -1;
    NodeCount size_count() const { return size_wide_ ? *size_wide_ : NodeCount(size_); }
    // Fills the measures from those of the premises (when they are known).
    void set_measures_from_premises() const;

protected:
    const char *plain_name() const override { return "LJTProofNode"; }

private:
    friend uint64_t ljt_node_hash(const LJTProofNode *);
    mutable uint64_t hash_ = 0;
    mutable bool hash_ready_ = false;
};

// The caller-owned wrapper of a derivation.
class LJTProofTree final : public LJTObject {
public:
    explicit LJTProofTree(ObjRef root, const void *klass = nullptr);
    ~LJTProofTree() override;
    ObjRef root;

    uint64_t hash() const override { return uint64_t(reinterpret_cast<uintptr_t>(this)); }
    bool equals(const Object &other) const override { return &other == this; }
    std::string repr() const override;
    std::string str() const override { return repr(); }

protected:
    const char *plain_name() const override { return "LJTProofTree"; }
};

// ---- host hooks -----------------------------------------------------------------

// How a sequent is to be printed.
enum class SequentTextMode : uint8_t {
    Str,      // the plain text form, `str(sequent)`
    Latex,    // `sequent.to_string(notation="latex")`
    Default,  // `sequent.to_string()`
};

struct LJTHooks {
    // Text of a sequent that is not a plain `Sequent` of the core (a host
    // object, or an instance of a caller's subclass).
    std::string (*sequent_text)(const Object *sequent, SequentTextMode mode) = nullptr;
    // An attribute of a host value (null when absent) and the elements of a
    // host collection, with this module's objects converted to themselves.
    ObjRef (*get_attr)(const Object *obj, const char *name) = nullptr;
    void (*items)(const Object *coll, std::vector<ObjRef> &out) = nullptr;
};

// A derivation deeper than any walk accepts (only a premise that is its own
// ancestor, through a host collection, makes one).
struct DerivationDepthError : Error {
    explicit DerivationDepthError(std::string m) : Error(ErrorCode::Recursion, std::move(m)) {}
};
LJTHooks &ljt_hooks();

// The nodes on the path from the root of a walk to the node being visited.
// A node of this module met again on its own path is a cycle (only a host
// collection among the premises can make one), refused at once; a path
// longer than any walk accepts is refused too. Both throw
// DerivationDepthError.
class DerivationPath {
public:
    void enter(const Object *node);
    void leave(const Object *node);

private:
    std::unordered_set<const Object *> on_path_;
    size_t depth_ = 0;
};

// ---- sequent text -----------------------------------------------------------------

// The one-line text of a sequent's fields. `notation_is_text` is false when
// the caller's notation is not a text at all (then it never selects LaTeX,
// and the printer rejects it with `notation` as its text).
void sequent_text(std::span<const Object *const> antecedents, const Object *succedent, const std::string &notation,
                  bool notation_is_text, std::string &out);
// The text of any sequent value in the given mode.
std::string any_sequent_text(const Object *sequent, SequentTextMode mode);

// ---- search -----------------------------------------------------------------------

// The thirteen rule names, in the order the search tries them (the rules
// themselves are stated in ljt_rules.h).
extern const char *const kLJTRules[13];

// Searches the sequent `antecedents ==> goal` and returns its derivation, or
// null. `seq_obj` is the sequent value the caller passed: the root node
// establishes that very object. The search polls for interruption
// (core/interrupt.h) at every step.
//
// The result is the derivation that the plain depth-first search with the
// fixed rule order would return; failed sequents are remembered so that
// none is searched twice. A derivation that outgrows the memory budget
// (core/size_budget.h) is refused with MemoryError "LJT derivation: stopped
// after building <n> nodes (about <b> bytes), more than the memory budget of
// <m> bytes" and everything built is released.
ObjRef ljt_search(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal);

// Whether `ljt_search` finds a derivation of `antecedents ==> goal`, decided
// without building one (and so never refused for its size).
bool ljt_provable(const std::vector<ObjRef> &antecedents, const ObjRef &goal);

// One level of the same search: the rules are tried in order exactly as
// above, but each premise sequent is handed to `premise_search`, which
// returns its derivation or null (the host's own `_search`).
ObjRef ljt_search_step(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal,
                       const std::function<ObjRef(const Ref<Sequent> &)> &premise_search);

// ---- trees ------------------------------------------------------------------------

// Field access for any node value: this module's nodes directly, any other
// value through its attributes (an absent one raises AttributeError). A text
// among the premises is iterated by its characters, as the host does.
void node_premises(const Object *node, std::vector<ObjRef> &out);
ObjRef node_rule(const Object *node);
ObjRef node_sequent(const Object *node);
// Whether a node has premises by their truth value, and if so the premises
// in `out` (empty when it has none): a leaf is a node whose premises are
// false (empty, or a false value such as None, 0 or "").
bool node_has_premises(const Object *node, std::vector<ObjRef> &out);

// The walks refuse a node met again on its own path (a cycle, which only a
// host collection among the premises can make) with DerivationDepthError,
// and poll for interruption at every node.
int64_t tree_depth(const Object *root);
NodeCount tree_size(const Object *root);
bool tree_is_valid(const Object *root);
std::string tree_to_ascii(const Object *root);
std::string tree_to_latex(const Object *root);

// A rule name for LaTeX text mode, every character shown as itself.
std::string latex_escape_text(const std::string &s);

}  // namespace orv
