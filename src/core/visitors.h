// Walks over terms and formulas: dispatch by the exact class of a node, the
// identity-preserving rebuilding transformer, and the ready walks (size,
// depth, free variables, text export, lightweight substitution).
//
// Every walk in this file is iterative: it keeps its own stack on the heap,
// so input of any depth is handled without growing the C++ stack.
//
// Dispatch. Sixteen node kinds are dispatched, `Variable` to `ExistsFunc`
// (the first sixteen `NodeKind`s). A value is dispatched only when it is a
// node of exactly one of those classes: an instance of a caller's subclass of
// a node class, a `Term()` or `Formula()` base record, and every non-node
// value are refused with `TypeError` "Unsupported AST node type: " followed
// by the bare class name (`dispatch`).
//
// Bare assertions. The kind checks of the rebuild and of the substitution
// walks are assertions: `bare_assert` throws `AssertionFailure` (which a host
// reports as an assertion error without a message) unless assertions have
// been switched off with `set_assertions_enabled(false)`.
//
// Building transformers in C++. `Transformer` is the base of every rebuilding
// walk. It runs a walk as a loop over explicit frames; each frame is one node
// being visited, handled by one per-kind hook of the transformer that owns
// the frame (`visit_variable` ... `visit_exists_func`). A hook is called when
// its frame is entered and again each time a child it asked for has been
// visited; it answers either `Step::visit(child)` (visit this child next,
// optionally with another transformer, e.g. a nested one owned by the frame)
// or `Step::finish(result)`. The results of the children visited so far are
// in `Frame::results`, in the order they were asked for. `Frame::phase`,
// `Frame::scratch` and `Frame::nested` are free for the hook to keep its
// progress between calls. Every default hook is the identity-preserving
// rebuild (`rebuild_step`): it visits the node's children one by one (an
// application's arguments first to last; `left` then `right`; `operand`;
// a first-order quantifier's `variable` then `body`; only the `body` of a
// second-order quantifier) and then calls `rebuild`, which returns the very
// node when every result is the child object itself.
//
// A derived transformer overrides the hooks of the kinds it changes, e.g.
//
//     class Renamer : public Transformer {
//     protected:
//         Step visit_variable(Frame &f) override { return Step::finish(rename(f.node)); }
//         Step visit_forall(Frame &f) override {
//             if (f.phase++ == 0) {          // entered: walk the body
//                 ...change some state...
//                 return Step::visit(quantifier_body(f));
//             }
//             ...restore the state...        // the body's result is f.results[0]
//             return Step::finish(make_quantifier(NodeKind::Forall, ..., f.results[0]));
//         }
//     };
//     ObjRef out = Renamer().transform(formula);
//
// and inherits the rebuild of every other kind. Hooks may throw; the walk
// then unwinds and nothing partly built is returned.
#pragma once

#include "core/ast.h"
#include "core/hash_table.h"

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orv {

// ---- dispatch -----------------------------------------------------------------

constexpr int kVisitKinds = 16;

// The dispatch kind of `o` (0..15), or -1 when its class is not exactly one
// of the sixteen node classes.
int visit_kind(const Object *o) noexcept;
// The dispatch kind of `o`; throws TypeError "Unsupported AST node type: X".
NodeKind dispatch(const Object *o);
// "visit_variable", ..., "visit_exists_func".
const char *visit_method_name(NodeKind k) noexcept;

// ---- bare assertions ------------------------------------------------------------

struct AssertionFailure : Error {
    AssertionFailure() : Error(ErrorCode::Assertion, "") {}
};
bool assertions_enabled() noexcept;
void set_assertions_enabled(bool on) noexcept;
inline void bare_assert(bool cond) {
    if (!cond && assertions_enabled())
        throw AssertionFailure();
}

// ---- kind tests (an instance of the class or of a class derived from it) ---------

bool is_term(const Object *o) noexcept;
bool is_formula(const Object *o) noexcept;
bool is_variable(const Object *o) noexcept;
// `And`, `Or`, `Implies`, `Iff`.
bool is_connective(const Object *o) noexcept;

// ---- fields -------------------------------------------------------------------------

// A field of a node by name ("operand", "left", "right", "variable", "body",
// "func", "pred", "sort", "return_sort", "name"), read from the node's own
// layout, or through the host for a host object. A value without the field
// raises AttributeError "'X' object has no attribute 'f'".
ObjRef get_field(const Object *o, const char *name);
// The arguments of an application (of either kind).
std::vector<ObjRef> get_args(const Object *o);
// The `id` of a variable.
int64_t get_variable_id(const Object *o);
[[noreturn]] void raise_no_attribute(const Object *o, const char *name);

// ---- the rebuilding transformer ----------------------------------------------------------

class Transformer {
public:
    Transformer() = default;
    Transformer(const Transformer &) = delete;
    Transformer &operator=(const Transformer &) = delete;
    virtual ~Transformer();

    // Visits `root` (dispatched like every child) and returns the result.
    ObjRef transform(const ObjRef &root);

    // One node being visited.
    struct Frame {
        ObjRef node;                       // the node; an exact node of `kind`
        NodeKind kind;                     // its dispatch kind
        Transformer *self;                 // the transformer whose hook handles it
        uint32_t phase = 0;                // free for the hook
        std::span<const ObjRef> results;   // children visited so far (valid during the call)
        ObjRef scratch[2];                 // free for the hook
        std::unique_ptr<Transformer> nested;  // free for the hook (a nested walk's transformer)
        size_t base = 0;                   // first result on the walk's value stack
        const Node *n() const noexcept { return static_cast<const Node *>(node.get()); }
    };

    // What a hook asks for next.
    struct Step {
        ObjRef value;              // the child to visit, or the result
        Transformer *with = nullptr;  // the child's transformer (null: the frame's own)
        bool done = false;
        static Step visit(ObjRef child, Transformer *with = nullptr) { return Step{std::move(child), with, false}; }
        static Step finish(ObjRef result) { return Step{std::move(result), nullptr, true}; }
    };

protected:
    virtual Step visit_variable(Frame &f);
    virtual Step visit_constant(Frame &f);
    virtual Step visit_function_app(Frame &f);
    virtual Step visit_predicate_app(Frame &f);
    virtual Step visit_equality(Frame &f);
    virtual Step visit_not(Frame &f);
    virtual Step visit_and(Frame &f);
    virtual Step visit_or(Frame &f);
    virtual Step visit_implies(Frame &f);
    virtual Step visit_iff(Frame &f);
    virtual Step visit_forall(Frame &f);
    virtual Step visit_exists(Frame &f);
    virtual Step visit_forall_pred(Frame &f);
    virtual Step visit_exists_pred(Frame &f);
    virtual Step visit_forall_func(Frame &f);
    virtual Step visit_exists_func(Frame &f);

    // The default of every hook: visit the rebuild children, then `rebuild`.
    Step rebuild_step(Frame &f);

private:
    Step hook(Frame &f);
};

// The children that the rebuild of an `op` node visits, in order: the
// arguments of an application; `left`, `right`; `operand`; `variable`,
// `body` of `Forall`/`Exists`; `body` of a second-order quantifier; none for
// variables and constants. Reads the fields of `node` (AttributeError when
// it lacks one).
std::vector<ObjRef> rebuild_children(NodeKind op, const Object *node);

// Rebuilds `node` as operation `op` from the results of its rebuild
// children. `unchanged`: every result is the very child object that was
// visited; then `node` itself is returned. Otherwise the kind checks are
// made (bare assertions; none for applications, which keep only the results
// that are terms) and a new node is built: of the operation's class for the
// first-order kinds, of the node's own class for the second-order
// quantifiers (whose `variable` is the old one). Constructor errors pass
// through.
ObjRef rebuild(NodeKind op, const ObjRef &node, std::span<const ObjRef> results, bool unchanged);

// ---- measuring and collecting walks -------------------------------------------------------

// Number of nodes (of the tree of occurrences): `SizeVisitor`.
int64_t size_walk(const Object *root);
// Nodes on the longest downward path: `DepthVisitor`.
int64_t depth_walk(const Object *root);
// Variables occurring free: `FreeVariableCollector`. Every variable node
// reached counts; first-order quantifiers remove theirs (by equality).
std::vector<ObjRef> free_variable_walk(const Object *root);

// ---- text export ------------------------------------------------------------------------

enum class ExportNotation : uint8_t { Infix, Prefix, Latex };

// The text of a term or formula: `ExportVisitor`. Built in one buffer.
std::string export_walk(const Object *root, ExportNotation notation);

// Pieces shared with hosts that compose the same texts node by node.
// The text of an application symbol: its `name` attribute when it has one,
// else its text form.
std::string symbol_text(const Object *symbol);
// The text of a leaf (`Variable`: "v" + id or "v_{" id "}"; `Constant`: its name).
std::string export_leaf(NodeKind k, const Object *node, ExportNotation notation);
// `name` of the sort of a first-order quantifier's bound variable.
std::string quantifier_sort_name(const Object *variable);
// `name` of the bound symbol of a second-order quantifier.
std::string bound_symbol_name(const Object *variable);
// Assembles a node's text from the texts of its children, in the order they
// are rendered (arguments; left, right; operand; a first-order quantifier's
// variable and body; a second-order quantifier's body), and `extra`: the
// symbol text of an application, the sort name of a first-order quantifier,
// the bound symbol's name of a second-order one. `connective_operand`: the
// operand of a `Not` is a connective.
std::string export_compose(NodeKind k, ExportNotation notation, const std::vector<std::string> &children,
                           const std::string &extra = {}, bool connective_operand = false);

// ---- lightweight substitution ------------------------------------------------------------

// An insertion-ordered map keyed by value equality (`obj_equal`/`obj_hash`).
class ObjMap {
public:
    // Inserts or updates (an existing key keeps its place and key object).
    void set(ObjRef key, ObjRef value);
    const ObjRef *find(const Object *key) const;
    const std::vector<std::pair<ObjRef, ObjRef>> &items() const noexcept { return items_; }
    size_t size() const noexcept { return items_.size(); }

private:
    ValueSet keys_;  // keys_.item(i) is items_[i].first
    std::vector<std::pair<ObjRef, ObjRef>> items_;
};

// What the lightweight substitution does at a first-order quantifier.
struct LightQuantifierPlan {
    ObjRef variable;  // the quantifier's bound variable
    ObjRef body;
    ObjRef fresh;     // the fresh bound variable, or null when `variable` is kept
    // The mapping of the nested transformer that walks `body`: {variable:
    // fresh} when renaming, else `mapping` without `variable`.
    std::shared_ptr<const ObjMap> nested;
};
LightQuantifierPlan plan_light_quantifier(const Object *node, const ObjMap &mapping);

// The lightweight `SubstitutionTransformer`: replaces variables through
// `mapping` (simultaneously), renames a bound variable that a replacement
// would capture, and rebuilds everything else with the inherited rebuild.
class LightSubstitution : public Transformer {
public:
    explicit LightSubstitution(std::shared_ptr<const ObjMap> mapping) : mapping_(std::move(mapping)) {}
    const ObjMap &mapping() const noexcept { return *mapping_; }

protected:
    Step visit_variable(Frame &f) override;
    Step visit_forall(Frame &f) override;
    Step visit_exists(Frame &f) override;

private:
    Step quantifier(Frame &f);
    std::shared_ptr<const ObjMap> mapping_;
};

}  // namespace orv
