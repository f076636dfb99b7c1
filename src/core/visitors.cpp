/*
 * Lets code walk and rebuild first- and second-order logic formula trees without recursion, using
 * explicit stacks and polling for interrupts as it goes. `dispatch` maps each node to its kind,
 * and `get_field` and `get_args` read node fields, with hooks for host subclasses and foreign
 * objects. `Transformer` drives a frame stack where each `hook` call either asks for a child to be
 * visited or finishes with a value. `rebuild` then reuses the original node when no child changed.
 * The size, depth, free-variable and text-export walks share one child-ordering helper, and
 * `LightSubstitution` uses `plan_light_quantifier` to rename a bound variable before a replacement
 * term could be captured.
 */
#include "core/visitors.h"

#include "core/interrupt.h"

#include <climits>
#include <string_view>

namespace orv {

// ---- dispatch -----------------------------------------------------------------

static const char *const kVisitNames[kVisitKinds] = {
    "visit_variable", "visit_constant", "visit_function_app", "visit_predicate_app",
    "visit_equality", "visit_not",      "visit_and",          "visit_or",
    "visit_implies",  "visit_iff",      "visit_forall",       "visit_exists",
    "visit_forall_pred", "visit_exists_pred", "visit_forall_func", "visit_exists_func",
};

// Converts the kind to its index in `kVisitNames`; any kind at or past `kVisitKinds` gets an empty
// name rather than reading past the table.
const char *visit_method_name(NodeKind k) noexcept {
    int i = int(k);
    return i < kVisitKinds ? kVisitNames[i] : "";
}

// Returns the visit index of a node, or -1 when the object is not a node, is an instance of a host
// subclass, or has a kind outside the visit table.
int visit_kind(const Object *o) noexcept {
    const Node *n = as_node(o);
    // A non-null `klass` marks a subclass instance, and this walk does not dispatch those.
    if (!n || n->klass)
        return -1;
    int k = int(n->kind);
    return k < kVisitKinds ? k : -1;
}

// Every walk in this file calls this before casting an object to `Node`, so an unsupported object
// fails here with a `TypeError` naming its class instead of being misread.
NodeKind dispatch(const Object *o) {
    int k = visit_kind(o);
    if (k < 0)
        throw TypeError("Unsupported AST node type: " + obj_class_name(o));
    return NodeKind(k);
}

// ---- bare assertions ------------------------------------------------------------

static bool g_assertions = true;
// Reads and writes one process-wide flag with no synchronisation.
bool assertions_enabled() noexcept { return g_assertions; }
void set_assertions_enabled(bool on) noexcept { g_assertions = on; }

// ---- kind tests -------------------------------------------------------------------

bool is_term(const Object *o) noexcept {
    // Term kinds are the complement of formula kinds here, so each node is exactly one of a term
    // or a formula, and null or non-node objects are neither.
    const Node *n = as_node(o);
    return n && n->is_term_kind();
}

bool is_formula(const Object *o) noexcept {
    const Node *n = as_node(o);
    return n && !n->is_term_kind();
}

bool is_variable(const Object *o) noexcept {
    const Node *n = as_node(o);
    return n && n->kind == NodeKind::Variable;
}

// Relies on `And` through `Iff` being consecutive in `NodeKind`, as the range tests below and the
// `kConnectives` table also do.
bool is_connective(const Object *o) noexcept {
    const Node *n = as_node(o);
    return n && n->kind >= NodeKind::And && n->kind <= NodeKind::Iff;
}

static bool is_binary_kind(NodeKind k) { return k >= NodeKind::And && k <= NodeKind::Iff; }
static bool is_quantifier_kind(NodeKind k) { return k >= NodeKind::Forall && k <= NodeKind::ExistsFunc; }

// ---- fields -------------------------------------------------------------------------

void raise_no_attribute(const Object *o, const char *name) {
    // Builds the same message text a host language would give for a missing attribute; it always
    // throws, so callers can treat it as the end of a path.
    throw AttributeError("'" + obj_class_name(o) + "' object has no attribute '" + name + "'");
}

// Term nodes answer `sort` first. Node kinds answer their own field names next, then host-subclass
// attributes through the hook. Foreign objects use their own lookup, while sorts and symbolic
// variables give `name` as a fresh string. Anything else raises an `AttributeError`.
ObjRef get_field(const Object *o, const char *name) {
    std::string_view f(name);
    if (const Node *n = as_node(o)) {
        NodeKind k = n->kind;
        if (n->is_term_kind() && f == "sort")
            return static_cast<const TermNode *>(n)->sort();
        // The node's own fields: up to two, by name.
        const char *names[2] = {nullptr, nullptr};
        const ObjRef *values[2] = {nullptr, nullptr};
        // Records pointers to the node's own `ObjRef` members, so the value returned later is a
        // copy of the field that is still held by the node.
        auto fields = [&](const char *n0, const ObjRef &v0, const char *n1 = nullptr, const ObjRef *v1 = nullptr) {
            names[0] = n0;
            values[0] = &v0;
            names[1] = n1;
            values[1] = v1;
        };
        // `Variable` has no case here and is neither binary nor a quantifier, so a variable
        // answers only `sort` and any hook attributes.
        switch (k) {
        case NodeKind::Constant: fields("name", static_cast<const Constant *>(n)->name); break;
        case NodeKind::FunctionApp: {
            auto *a = static_cast<const FunctionApp *>(n);
            fields("func", a->func, "return_sort", &a->return_sort());
            break;
        }
        case NodeKind::PredicateApp: fields("pred", static_cast<const PredicateApp *>(n)->pred); break;
        case NodeKind::Equality: {
            auto *e = static_cast<const Equality *>(n);
            fields("left", e->left, "right", &e->right);
            break;
        }
        case NodeKind::Not: fields("operand", static_cast<const Not *>(n)->operand); break;
        default:
            if (is_binary_kind(k)) {
                auto *b = static_cast<const Binary *>(n);
                fields("left", b->left, "right", &b->right);
            } else if (is_quantifier_kind(k)) {
                auto *q = static_cast<const Quantifier *>(n);
                fields("variable", q->variable, "body", &q->body);
            }
            break;
        }
        // Compares the requested name with at most two recorded names; unused slots stay null and
        // are skipped.
        for (int i = 0; i < 2; ++i)
            if (names[i] && f == names[i])
                return *values[i];
        // An instance of a caller's subclass may carry attributes of its own.
        ObjRef own;
        // Only subclass instances consult the host hook, and only when it is installed and reports
        // a value.
        if (n->klass && host_hooks().get_attr && host_hooks().get_attr(o, name, own))
            return own;
        raise_no_attribute(o, name);
    }
    // Foreign objects signal a missing attribute with an empty reference, which is turned into the
    // usual error.
    if (o && o->otype == ObjType::Foreign) {
        auto *fo = static_cast<const Foreign *>(o);
        ObjRef v = fo->get_attr(name);
        if (!v)
            raise_no_attribute(o, name);
        return v;
    }
    // Sorts and symbolic variables expose only `name`; any other attribute on them falls through
    // to the error.
    if (o && f == "name") {
        if (o->otype == ObjType::Sort)
            return ObjRef(make_str(static_cast<const Sort *>(o)->name));
        if (o->otype == ObjType::SymVar)
            return ObjRef(make_str(static_cast<const SymVar *>(o)->name));
    }
    raise_no_attribute(o, name);
}

// Returns a copy of the argument vector; a foreign object must carry an `args` attribute that is
// itself foreign, whose items are returned.
std::vector<ObjRef> get_args(const Object *o) {
    if (const Node *n = as_node(o)) {
        if (n->kind == NodeKind::FunctionApp)
            return static_cast<const FunctionApp *>(n)->args;
        if (n->kind == NodeKind::PredicateApp)
            return static_cast<const PredicateApp *>(n)->args;
    } else if (o && o->otype == ObjType::Foreign) {
        ObjRef v = static_cast<const Foreign *>(o)->get_attr("args");
        if (v && v->otype == ObjType::Foreign)
            return static_cast<const Foreign *>(v.get())->items();
    }
    raise_no_attribute(o, "args");
}

// Only a `Variable` node has an id; every other object, null included, raises an error for `id`.
int64_t get_variable_id(const Object *o) {
    if (is_variable(o))
        return static_cast<const Variable *>(o)->id;
    raise_no_attribute(o, "id");
}

// Precondition: `n` is a function or predicate application; any other kind is read as a
// `PredicateApp`.
static const std::vector<ObjRef> &app_args(const Node *n) {
    return n->kind == NodeKind::FunctionApp ? static_cast<const FunctionApp *>(n)->args
                                            : static_cast<const PredicateApp *>(n)->args;
}

// ---- the rebuilding transformer ----------------------------------------------------------

Transformer::~Transformer() = default;

// Runs the transformer over an explicit frame stack so deep formulas do not grow the native call
// stack. `values` holds finished child results, and each frame's results are the slice from its
// `base` to the end.
ObjRef Transformer::transform(const ObjRef &root) {
    std::vector<Frame> frames;
    std::vector<ObjRef> values;
    // `dispatch` runs before the frame is created, so an unsupported node throws before anything
    // is pushed.
    auto push = [&](ObjRef node, Transformer *t) {
        NodeKind k = dispatch(node.get());
        Frame &f = frames.emplace_back();
        f.node = std::move(node);
        f.kind = k;
        f.self = t;
        // Results that the new frame's children finish are appended after this point.
        f.base = values.size();
    };
    push(root, this);
    for (;;) {
        poll_interrupt();
        Frame &f = frames.back();
        // Recomputed on every step because pushing to `values` may reallocate it and invalidate an
        // earlier span.
        f.results = std::span<const ObjRef>(values.data() + f.base, values.size() - f.base);
        // The hook of the frame's own transformer runs, which may be a nested transformer rather
        // than `this`.
        Step s = f.self->hook(f);
        if (s.done) {
            // Drops the children's results before the finished value is handed to the parent
            // frame, so the parent's slice gains exactly one entry.
            values.resize(f.base);
            frames.pop_back();
            if (frames.empty())
                return std::move(s.value);
            values.push_back(std::move(s.value));
        } else {
            // `with` is read before `push`, because `emplace_back` can reallocate `frames` and
            // leave `f` dangling.
            Transformer *with = s.with ? s.with : f.self;
            push(std::move(s.value), with);
        }
    }
}

// Routes the frame to the visit method for its kind, so a subclass can override single kinds.
// Every default visit rebuilds.
Transformer::Step Transformer::hook(Frame &f) {
    switch (f.kind) {
    case NodeKind::Variable: return visit_variable(f);
    case NodeKind::Constant: return visit_constant(f);
    case NodeKind::FunctionApp: return visit_function_app(f);
    case NodeKind::PredicateApp: return visit_predicate_app(f);
    case NodeKind::Equality: return visit_equality(f);
    case NodeKind::Not: return visit_not(f);
    case NodeKind::And: return visit_and(f);
    case NodeKind::Or: return visit_or(f);
    case NodeKind::Implies: return visit_implies(f);
    case NodeKind::Iff: return visit_iff(f);
    case NodeKind::Forall: return visit_forall(f);
    case NodeKind::Exists: return visit_exists(f);
    case NodeKind::ForallPred: return visit_forall_pred(f);
    case NodeKind::ExistsPred: return visit_exists_pred(f);
    case NodeKind::ForallFunc: return visit_forall_func(f);
    case NodeKind::ExistsFunc: return visit_exists_func(f);
    default: throw TypeError(std::string("Unsupported AST node type: ") + kind_name(f.kind));
    }
}

// Each default visit defers to `rebuild_step`, so a transformer that overrides nothing returns the
// root unchanged, as the same object.
Transformer::Step Transformer::visit_variable(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_constant(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_function_app(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_predicate_app(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_equality(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_not(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_and(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_or(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_implies(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_iff(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_forall(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_exists(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_forall_pred(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_exists_pred(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_forall_func(Frame &f) { return rebuild_step(f); }
Transformer::Step Transformer::visit_exists_func(Frame &f) { return rebuild_step(f); }

// Called once per child and once more at the end. The number of results gathered so far is the
// index of the next child to visit. Once every child is done, the node is rebuilt, reusing the
// original when each result is the very same object as its child. Example: for `Not(X)`, the first
// call visits `X`; the second call finds one result and rebuilds.
Transformer::Step Transformer::rebuild_step(Frame &f) {
    const Node *n = f.n();
    size_t i = f.results.size();
    // The rebuild children of the frame's node, in visit order.
    const ObjRef *kids[2];
    size_t count = 0;
    auto one = [&](const ObjRef &a) {
        kids[0] = &a;
        return size_t(1);
    };
    auto both = [&](const ObjRef &a, const ObjRef &b) {
        kids[0] = &a;
        kids[1] = &b;
        return size_t(2);
    };
    switch (f.kind) {
    case NodeKind::Variable:
    // Leaves have no children and finish immediately with the node itself.
    case NodeKind::Constant: return Step::finish(f.node);
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp: {
        const auto &args = app_args(n);
        // Applications have any number of children, so they use their argument list directly
        // instead of the two-slot `kids` array.
        if (i < args.size())
            return Step::visit(args[i]);
        // Identity is compared by pointer, not by structural equality, so an equal but newly built
        // child still counts as a change.
        bool same = true;
        for (size_t j = 0; j < args.size(); ++j)
            if (f.results[j].get() != args[j].get()) {
                same = false;
                break;
            }
        return Step::finish(rebuild(f.kind, f.node, f.results, same));
    }
    case NodeKind::Equality: {
        auto *e = static_cast<const Equality *>(n);
        count = both(e->left, e->right);
        break;
    }
    case NodeKind::Not: count = one(static_cast<const Not *>(n)->operand); break;
    case NodeKind::Forall:
    case NodeKind::Exists: {
        auto *q = static_cast<const Quantifier *>(n);
        count = both(q->variable, q->body);
        break;
    }
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    // Second-order quantifiers visit only their body; their bound symbol is kept as is and reread
    // in `rebuild`.
    case NodeKind::ExistsFunc: count = one(static_cast<const Quantifier *>(n)->body); break;
    default: {  // the four connectives
        auto *b = static_cast<const Binary *>(n);
        count = both(b->left, b->right);
        break;
    }
    }
    // Returns the next child to visit, and this frame's hook runs again when that child finishes.
    if (i < count)
        return Step::visit(*kids[i]);
    bool same = true;
    for (size_t j = 0; j < count; ++j)
        same = same && f.results[j].get() == kids[j]->get();
    return Step::finish(rebuild(f.kind, f.node, f.results, same));
}

// Lists the children that `rebuild_step` visits for a kind, read through `get_field` and
// `get_args`, so foreign objects and host subclasses are accepted too.
std::vector<ObjRef> rebuild_children(NodeKind op, const Object *node) {
    switch (op) {
    case NodeKind::Variable:
    case NodeKind::Constant: return {};
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp: return get_args(node);
    case NodeKind::Not: return {get_field(node, "operand")};
    case NodeKind::Forall:
    case NodeKind::Exists: {
        ObjRef v = get_field(node, "variable");
        return {v, get_field(node, "body")};
    }
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc: return {get_field(node, "body")};
    default: {  // Equality and the connectives
        ObjRef l = get_field(node, "left");
        return {l, get_field(node, "right")};
    }
    }
}

// A second-order quantifier of the node's own class over `variable` and `body`.
static ObjRef same_class_quantifier(const Object *node, const ObjRef &variable, const ObjRef &body) {
    // Subclass instances with a hook are rebuilt by the host so they keep their class, and other
    // quantifier nodes are rebuilt by kind. A non-quantifier node or any other object raises an
    // error for `variable`.
    if (const Node *n = as_node(node)) {
        if (is_quantifier_kind(n->kind)) {
            if (n->klass && host_hooks().rebuild_quantifier)
                return host_hooks().rebuild_quantifier(node, variable, body);
            return make_quantifier(n->kind, variable, body);
        }
        raise_no_attribute(node, "variable");
    }
    if (node && node->otype == ObjType::Foreign)
        return static_cast<const Foreign *>(node)->rebuild_quantifier(variable, body);
    raise_no_attribute(node, "variable");
}

// Builds a node of kind `op` from the child results `r`, which come in the order `rebuild_step`
// visits them. When `unchanged` is set, the original object is returned so identity is preserved.
ObjRef rebuild(NodeKind op, const ObjRef &node, std::span<const ObjRef> r, bool unchanged) {
    if (unchanged)
        return node;
    const Object *o = node.get();
    switch (op) {
    case NodeKind::Variable:
    case NodeKind::Constant: return node;
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp: {
        // Only the results that are terms are kept; the old arity stays, so
        // the constructor refuses an application that lost an argument.
        std::vector<ObjRef> args;
        args.reserve(r.size());
        for (auto &a : r)
            if (is_term(a.get()))
                args.push_back(a);
        const Node *n = as_node(o);
        if (op == NodeKind::FunctionApp) {
            if (!n || n->kind != NodeKind::FunctionApp)
                raise_no_attribute(o, "func");
            auto *fa = static_cast<const FunctionApp *>(n);
            return ObjRef(new FunctionApp(fa->func, fa->arity, std::move(args), fa->return_sort()));
        }
        if (!n || n->kind != NodeKind::PredicateApp)
            raise_no_attribute(o, "pred");
        auto *pa = static_cast<const PredicateApp *>(n);
        return ObjRef(new PredicateApp(pa->pred, pa->arity, std::move(args)));
    }
    // The checks go through `bare_assert`, and the node is then built from the results whatever
    // their kinds.
    case NodeKind::Equality:
        bare_assert(is_term(r[0].get()) && is_term(r[1].get()));
        return ObjRef(new Equality(r[0], r[1]));
    case NodeKind::Not:
        bare_assert(is_formula(r[0].get()));
        return ObjRef(new Not(r[0]));
    case NodeKind::Forall:
    case NodeKind::Exists:
        bare_assert(is_variable(r[0].get()) && is_formula(r[1].get()));
        return make_quantifier(op, r[0], r[1]);
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc:
        bare_assert(is_formula(r[0].get()));
        // The bound symbol is read from the original node, since only the body was visited.
        return same_class_quantifier(o, get_field(o, "variable"), r[0]);
    default:
        // The default case covers the four connectives, and `make_binary` picks the connective
        // from `op`.
        bare_assert(is_formula(r[0].get()) && is_formula(r[1].get()));
        return make_binary(op, r[0], r[1]);
    }
}

// ---- measuring and collecting walks -------------------------------------------------------

namespace {

// Hands `push` the children of `n` (of kind `k`) last to first, so that a
// stack visits them first to last. `variables`: the variable of a
// first-order quantifier is a child. `right_first`: a two-sided node (an
// equality or a connective) hands its sides left to right instead, so its
// right side is visited first.
template <typename Push> void push_children(const Node *n, NodeKind k, bool variables, bool right_first, Push push) {
    // The stack pops the last item pushed first, so pushing left then right makes the right side
    // come out first.
    auto sides = [&](const ObjRef &l, const ObjRef &r) {
        if (right_first) {
            push(l.get());
            push(r.get());
        } else {
            push(r.get());
            push(l.get());
        }
    };
    // Kinds reaching here have passed `dispatch`, so the default case is one of the four
    // connectives.
    switch (k) {
    case NodeKind::Variable:
    case NodeKind::Constant: break;
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp: {
        const auto &args = app_args(n);
        for (size_t i = args.size(); i-- > 0;)
            push(args[i].get());
        break;
    }
    case NodeKind::Equality: {
        auto *e = static_cast<const Equality *>(n);
        sides(e->left, e->right);
        break;
    }
    case NodeKind::Not: push(static_cast<const Not *>(n)->operand.get()); break;
    case NodeKind::Forall:
    case NodeKind::Exists:
        push(static_cast<const Quantifier *>(n)->body.get());
        // The variable is pushed after the body, so it is popped before it.
        if (variables)
            push(static_cast<const Quantifier *>(n)->variable.get());
        break;
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc: push(static_cast<const Quantifier *>(n)->body.get()); break;
    default: {
        auto *b = static_cast<const Binary *>(n);
        sides(b->left, b->right);
        break;
    }
    }
}

}  // namespace

// Counts nodes in pre-order, including the variables of first-order quantifiers but not the
// symbols of second-order ones. Example: `forall v1. P(v1)` counts the quantifier, `v1`, `P(v1)`
// and `v1` again, giving 4.
int64_t size_walk(const Object *root) {
    int64_t total = 0;
    std::vector<const Object *> st{root};
    while (!st.empty()) {
        poll_interrupt();
        const Object *o = st.back();
        st.pop_back();
        NodeKind k = dispatch(o);
        ++total;
        // The cast is valid because `dispatch` already rejected every non-node object.
        push_children(static_cast<const Node *>(o), k, true, false, [&](const Object *c) { st.push_back(c); });
    }
    return total;
}

// Returns the number of nodes on the longest path, with the root at depth 1. Example: `~P(v1)`
// gives Not at 1, the application at 2 and `v1` at 3, so the result is 3; a null or unsupported
// root throws from `dispatch`.
int64_t depth_walk(const Object *root) {
    int64_t best = 0;
    // Each stack entry carries its own depth, so no unwinding pass is needed.
    std::vector<std::pair<const Object *, int64_t>> st{{root, 1}};
    while (!st.empty()) {
        poll_interrupt();
        auto [o, d] = st.back();
        st.pop_back();
        NodeKind k = dispatch(o);
        if (d > best)
            best = d;
        // Quantified variables are not measured; two-sided nodes are
        // measured right side first.
        push_children(static_cast<const Node *>(o), k, false, true,
                      [&, d = d](const Object *c) { st.emplace_back(c, d + 1); });
    }
    return best;
}

// Collects variables that occur outside the scope of any first-order quantifier binding them, in
// first-seen order and with duplicates merged by the set. Second-order quantifiers bind nothing
// here.
std::vector<ObjRef> free_variable_walk(const Object *root) {
    ObjSet result;
    // Variables bound by the first-order quantifiers around the current
    // position, with how many of them bind each.
    ObjSet bound;
    std::vector<int64_t> bound_count;
    // Counts the quantifier scopes currently open, so that lookups in `bound` are skipped while it
    // is zero.
    size_t live = 0;
    struct Item {
        const Object *o;
        int64_t unbind;  // >= 0: leave the scope of bound variable #unbind
    };
    // An item with `unbind` of -1 is a node to visit, and a non-negative one is a marker that
    // closes a scope.
    std::vector<Item> st{{root, -1}};
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.back();
        st.pop_back();
        // The marker is pushed below the body, so it pops only after the whole body is done, and
        // the binding covers exactly that subtree.
        if (it.unbind >= 0) {
            bound_count[size_t(it.unbind)]--;
            --live;
            continue;
        }
        const Object *o = it.o;
        NodeKind k = dispatch(o);
        const Node *n = static_cast<const Node *>(o);
        switch (k) {
        case NodeKind::Variable: {
            // A variable is bound only if it was seen as a quantifier's variable and some
            // enclosing scope for it is still open.
            if (live) {
                int64_t b = bound.index_of(o);
                if (b >= 0 && bound_count[size_t(b)] > 0)
                    break;
            }
            result.insert(ObjRef(const_cast<Object *>(o)));
            break;
        }
        case NodeKind::Constant: break;
        case NodeKind::FunctionApp:
        case NodeKind::PredicateApp: {
            const auto &args = app_args(n);
            for (size_t i = args.size(); i-- > 0;)
                st.push_back({args[i].get(), -1});
            break;
        }
        case NodeKind::Equality:
            st.push_back({static_cast<const Equality *>(n)->right.get(), -1});
            st.push_back({static_cast<const Equality *>(n)->left.get(), -1});
            break;
        case NodeKind::Not: st.push_back({static_cast<const Not *>(n)->operand.get(), -1}); break;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            // The same variable bound twice, as in nested `forall v1`, shares one slot whose count
            // rises per scope, so leaving the inner scope keeps it bound in the outer one.
            int64_t b = bound.index_of(q->variable.get());
            if (b < 0) {
                bound.insert(q->variable);
                b = int64_t(bound.size()) - 1;
                bound_count.push_back(0);
            }
            bound_count[size_t(b)]++;
            ++live;
            // The scope-exit marker goes first so it ends up under the body on the stack.
            st.push_back({nullptr, b});
            st.push_back({q->body.get(), -1});
            break;
        }
        case NodeKind::ForallPred:
        case NodeKind::ExistsPred:
        case NodeKind::ForallFunc:
        case NodeKind::ExistsFunc: st.push_back({static_cast<const Quantifier *>(n)->body.get(), -1}); break;
        // Right is pushed before left, so the left side is walked first and result order follows
        // the text.
        default:
            st.push_back({static_cast<const Binary *>(n)->right.get(), -1});
            st.push_back({static_cast<const Binary *>(n)->left.get(), -1});
            break;
        }
    }
    return result.take_items();
}

// ---- text export ------------------------------------------------------------------------

namespace {

// The texts of a connective or quantifier in each notation.
struct Pieces {
    // Holds the infix, LaTeX and prefix texts for one operator, in that order.
    const char *infix, *latex, *prefix;
};
// And, Or, Implies, Iff.
const Pieces kConnectives[4] = {
    {" & ", " \\land ", "(and "},
    {" | ", " \\lor ", "(or "},
    {" => ", " \\implies ", "(=> "},
    {" <=> ", " \\iff ", "(<=> "},
};

// Forall, Exists, ForallPred, ExistsPred, ForallFunc, ExistsFunc.
const Pieces kQuantifiers[6] = {
    {"forall ", "\\forall ", "(forall ("},
    {"exists ", "\\exists ", "(exists ("},
    {"forall_pred ", "\\forall ", "(forall_pred ("},
    {"exists_pred ", "\\exists ", "(exists_pred ("},
    {"forall_func ", "\\forall ", "(forall_func ("},
    {"exists_func ", "\\exists ", "(exists_func ("},
};

// Both tables are indexed by the kind's offset from the first kind of its group, so their rows
// must follow the `NodeKind` order.
const Pieces &connective(NodeKind k) { return kConnectives[int(k) - int(NodeKind::And)]; }
const Pieces &quantifier(NodeKind k) { return kQuantifiers[int(k) - int(NodeKind::Forall)]; }

// Any notation other than prefix or LaTeX gets the infix text.
const char *pick(const Pieces &p, ExportNotation n) {
    return n == ExportNotation::Prefix ? p.prefix : n == ExportNotation::Latex ? p.latex : p.infix;
}

// The text of a value's `name` attribute; false when it has none.
bool name_attribute(const Object *o, std::string &out) {
    // Reports a missing `name` with `false` rather than raising, so callers can choose the
    // fallback or the error.
    if (!o)
        return false;
    switch (o->otype) {
    // A string has no `name` attribute of its own, so its text is never used as a name here.
    case ObjType::Str: return false;
    case ObjType::Sort: out = static_cast<const Sort *>(o)->name; return true;
    case ObjType::SymVar: out = static_cast<const SymVar *>(o)->name; return true;
    case ObjType::Node: {
        auto *n = static_cast<const Node *>(o);
        if (n->kind == NodeKind::Constant) {
            out = obj_str(static_cast<const Constant *>(n)->name.get());
            return true;
        }
        ObjRef own;
        // A host subclass instance may give a name through the hook, and any other node has none.
        if (n->klass && host_hooks().get_attr && host_hooks().get_attr(o, "name", own)) {
            out = obj_str(own.get());
            return true;
        }
        return false;
    }
    case ObjType::Foreign: {
        ObjRef v = static_cast<const Foreign *>(o)->get_attr("name");
        if (!v)
            return false;
        out = obj_str(v.get());
        return true;
    }
    }
    return false;
}

}  // namespace

// Uses the symbol's `name` attribute when present, otherwise the symbol's own string form.
std::string symbol_text(const Object *symbol) {
    std::string out;
    if (name_attribute(symbol, out))
        return out;
    return obj_str(symbol);
}

// Variables print as `v` plus their id, or `v_{id}` in LaTeX; every other leaf prints its `name`
// field, which raises an error when the field is missing.
std::string export_leaf(NodeKind k, const Object *node, ExportNotation notation) {
    if (k == NodeKind::Variable) {
        std::string id = std::to_string(get_variable_id(node));
        return notation == ExportNotation::Latex ? "v_{" + id + "}" : "v" + id;
    }
    return obj_str(get_field(node, "name").get());
}

// Reads the variable's `sort` and requires that sort to have a name, raising an error on the sort
// otherwise.
std::string quantifier_sort_name(const Object *variable) {
    ObjRef sort = get_field(variable, "sort");
    std::string out;
    if (!name_attribute(sort.get(), out))
        raise_no_attribute(sort.get(), "name");
    return out;
}

// Second-order quantifiers print the name of their bound symbol, which must have one.
std::string bound_symbol_name(const Object *variable) {
    std::string out;
    if (!name_attribute(variable, out))
        raise_no_attribute(variable, "name");
    return out;
}

// Assembles one node's text from its children's texts `c` and an `extra` text, which is the symbol
// for applications and the sort or symbol name for quantifiers. It produces the same shapes
// `ExportWriter` writes for a whole tree.
std::string export_compose(NodeKind k, ExportNotation nt, const std::vector<std::string> &c, const std::string &extra,
                           bool connective_operand) {
    const bool prefix = nt == ExportNotation::Prefix;
    std::string out;
    switch (k) {
    case NodeKind::Variable:
    // A leaf takes its text from its first child text when one is given, otherwise from `extra`.
    case NodeKind::Constant: return c.empty() ? extra : c[0];
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp:
        // A function with no arguments keeps its empty parentheses in infix and LaTeX, and a
        // predicate prints bare.
        if (c.empty())
            return (k == NodeKind::FunctionApp && !prefix) ? extra + "()" : extra;
        if (prefix) {
            out = "(" + extra;
            for (auto &a : c)
                out += " " + a;
            return out + ")";
        }
        out = extra + "(";
        for (size_t i = 0; i < c.size(); ++i) {
            if (i)
                out += ", ";
            out += c[i];
        }
        return out + ")";
    case NodeKind::Equality:
        return prefix ? "(= " + c[0] + " " + c[1] + ")" : c[0] + " = " + c[1];
    case NodeKind::Not:
        if (prefix)
            return "(not " + c[0] + ")";
        // `connective_operand` asks for parentheses so the negation covers the whole connective.
        if (nt == ExportNotation::Latex)
            return connective_operand ? "\\neg (" + c[0] + ")" : "\\neg " + c[0];
        return connective_operand ? "~(" + c[0] + ")" : "~" + c[0];
    // First-order: `c[0]` is the variable and `c[1]` the body, e.g. `forall v1 : S, P(v1)` or
    // `(forall (v1 : S) P(v1))`.
    case NodeKind::Forall:
    case NodeKind::Exists:
        if (prefix)
            return quantifier(k).prefix + c[0] + " : " + extra + ") " + c[1] + ")";
        return pick(quantifier(k), nt) + c[0] + " : " + extra + ", " + c[1];
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc:
        if (prefix)
            return quantifier(k).prefix + extra + ") " + c[0] + ")";
        return pick(quantifier(k), nt) + extra + ", " + c[0];
    // Infix and LaTeX connectives are always wrapped in parentheses, so no precedence rules are
    // needed.
    default: {
        const Pieces &p = connective(k);
        if (prefix)
            return p.prefix + c[0] + " " + c[1] + ")";
        return "(" + c[0] + pick(p, nt) + c[1] + ")";
    }
    }
}

namespace {

// The text of a whole formula in one walk over a stack of tasks: a node
// writes its opening text at once and pushes the rest (literal pieces and
// its children) in reverse order. Texts read only after a quantifier's body
// has been rendered (the sort or bound symbol name) go into holes, placed
// when the walk reaches their position and filled later; the holes are
// spliced in at the end.
class ExportWriter {
public:
    // The writer is built per export and used for one `run`; its buffers are not reset afterwards.
    explicit ExportWriter(ExportNotation nt) : nt_(nt), prefix_(nt == ExportNotation::Prefix) {}

    // The root is the only starting task, and each popped task either appends text, marks a hole,
    // fills a hole or expands a node.
    std::string run(const Object *root) {
        st_.push_back({T::Node, root, nullptr, 0});
        while (!st_.empty()) {
            poll_interrupt();
            Task t = st_.back();
            st_.pop_back();
            switch (t.type) {
            case T::Lit: out_ += t.lit; continue;
            // Holes are placed in the order the walk reaches them, and since `out_` only grows,
            // `placed_` lists them by increasing offset.
            case T::Place:
                holes_[t.hole].offset = out_.size();
                placed_.push_back(t.hole);
                continue;
            // Fill tasks run after the quantifier's body has been written, so an error for a
            // missing sort or name is raised only then.
            case T::FillSort: holes_[t.hole].text = quantifier_sort_name(t.obj); continue;
            case T::FillName: holes_[t.hole].text = bound_symbol_name(t.obj); continue;
            case T::Node: write_node(t.obj); continue;
            }
        }
        return spliced();
    }

private:
    // `offset` is a position in `out_`, and `text` is inserted there by `spliced`.
    struct Hole {
        size_t offset = 0;
        std::string text;
    };
    enum class T : uint8_t { Node, Lit, Place, FillSort, FillName };
    struct Task {
        T type;
        const Object *obj;
        const char *lit;
        size_t hole;
    };
    const ExportNotation nt_;
    const bool prefix_;
    std::string out_;
    std::vector<Hole> holes_;
    std::vector<size_t> placed_;  // hole indices in the order of their offsets
    std::vector<Task> st_;

    void lit(const char *s) { st_.push_back({T::Lit, nullptr, s, 0}); }
    void node(const Object *o) { st_.push_back({T::Node, o, nullptr, 0}); }

    // Text that comes before the children is appended now, and the rest is pushed as tasks in
    // reverse.
    void write_node(const Object *o) {
        NodeKind k = dispatch(o);
        const Node *n = static_cast<const Node *>(o);
        switch (k) {
        case NodeKind::Variable: write_variable(static_cast<const Variable *>(n)); break;
        case NodeKind::Constant: out_ += obj_str(static_cast<const Constant *>(n)->name.get()); break;
        case NodeKind::FunctionApp:
        case NodeKind::PredicateApp: write_application(k, n); break;
        case NodeKind::Equality: write_equality(static_cast<const Equality *>(n)); break;
        case NodeKind::Not: write_not(static_cast<const Not *>(n)->operand.get()); break;
        case NodeKind::Forall:
        case NodeKind::Exists:
        case NodeKind::ForallPred:
        case NodeKind::ExistsPred:
        case NodeKind::ForallFunc:
        case NodeKind::ExistsFunc: write_quantifier(k, static_cast<const Quantifier *>(n)); break;
        default: write_connective(k, static_cast<const Binary *>(n)); break;
        }
    }

    void write_variable(const Variable *v) {
        auto id = std::to_string(v->id);
        if (nt_ == ExportNotation::Latex) {
            out_ += "v_{";
            out_ += id;
            out_ += '}';
        } else {
            out_ += 'v';
            out_ += id;
        }
    }

    // The closing parenthesis is pushed first and the arguments pushed last to first with
    // separators between, so they pop in reading order. Example: `f(a, b)` pops `a`, `, `, `b`,
    // `)`.
    void write_application(NodeKind k, const Node *n) {
        const auto &args = app_args(n);
        const Object *sym = k == NodeKind::FunctionApp ? static_cast<const FunctionApp *>(n)->func.get()
                                                       : static_cast<const PredicateApp *>(n)->pred.get();
        std::string s = symbol_text(sym);
        // An empty argument list pushes no tasks at all.
        if (args.empty()) {
            out_ += s;
            if (k == NodeKind::FunctionApp && !prefix_)
                out_ += "()";
            return;
        }
        const char *sep = prefix_ ? " " : ", ";
        if (prefix_) {
            out_ += '(';
            out_ += s;
            out_ += ' ';
        } else {
            out_ += s;
            out_ += '(';
        }
        lit(")");
        for (size_t i = args.size(); i-- > 0;) {
            node(args[i].get());
            if (i)
                lit(sep);
        }
    }

    // Right is pushed before left in both notations, so the left side is written first.
    void write_equality(const Equality *e) {
        if (prefix_) {
            out_ += "(= ";
            lit(")");
            node(e->right.get());
            lit(" ");
            node(e->left.get());
        } else {
            node(e->right.get());
            lit(" = ");
            node(e->left.get());
        }
    }

    void write_not(const Object *op) {
        if (prefix_) {
            out_ += "(not ";
            lit(")");
        } else if (is_connective(op)) {
            out_ += nt_ == ExportNotation::Latex ? "\\neg (" : "~(";
            lit(")");
        } else {
            out_ += nt_ == ExportNotation::Latex ? "\\neg " : "~";
        }
        node(op);
    }

    // First-order: variable, " : ", <sort name>, ", " or ") ", body [, ")"];
    // second-order: <symbol name>, ", " or ") ", body [, ")"].
    void write_quantifier(NodeKind k, const Quantifier *q) {
        const bool first_order = k == NodeKind::Forall || k == NodeKind::Exists;
        // Each quantifier gets its own hole, indexed by the current hole count.
        size_t h = holes_.size();
        holes_.emplace_back();
        out_ += pick(quantifier(k), nt_);
        // Second-order quantifiers place the hole right after their keyword, where the symbol name
        // belongs.
        if (!first_order) {
            holes_[h].offset = out_.size();
            placed_.push_back(h);
        }
        if (prefix_)
            lit(")");
        // This fill task sits under the body, so it runs once the body is written.
        st_.push_back({first_order ? T::FillSort : T::FillName, q->variable.get(), nullptr, h});
        node(q->body.get());
        // For second-order quantifiers, the separator is written now, after the hole and before
        // the body.
        if (!first_order) {
            out_ += prefix_ ? ") " : ", ";
            return;
        }
        // First-order order on the stack yields: variable, ` : `, hole for the sort, separator,
        // body, sort fill, then `)` in prefix. Example: `forall v1 : ` marks offset 12, and the
        // sort `S` is spliced there.
        lit(prefix_ ? ") " : ", ");
        st_.push_back({T::Place, nullptr, nullptr, h});
        lit(" : ");
        node(q->variable.get());
    }

    // Writes the opening text now and pushes the rest so it pops as left, operator text, right,
    // `)`.
    void write_connective(NodeKind k, const Binary *b) {
        const Pieces &p = connective(k);
        out_ += prefix_ ? p.prefix : "(";
        lit(")");
        node(b->right.get());
        lit(prefix_ ? " " : pick(p, nt_));
        node(b->left.get());
    }

    // The text with every hole's text at its offset.
    std::string spliced() {
        // Without holes the text is complete and is moved out without copying.
        if (holes_.empty())
            return std::move(out_);
        size_t extra = 0;
        for (auto &h : holes_)
            extra += h.text.size();
        std::string res;
        res.reserve(out_.size() + extra);
        size_t pos = 0;
        // Copies the text up to each hole's offset, then the hole's text; holes at equal offsets
        // come out in placement order.
        for (size_t h : placed_) {
            res.append(out_, pos, holes_[h].offset - pos);
            res += holes_[h].text;
            pos = holes_[h].offset;
        }
        res.append(out_, pos, std::string::npos);
        return res;
    }
};

}  // namespace

// Each call builds a new writer, so no state carries over between exports.
std::string export_walk(const Object *root, ExportNotation nt) { return ExportWriter(nt).run(root); }

// ---- lightweight substitution ------------------------------------------------------------

void ObjMap::set(ObjRef key, ObjRef value) {
    // The hash is computed once and reused for both the lookup and the insert.
    uint64_t h = obj_hash(key.get());
    // A key already present keeps its position and gets the new value, so the map never holds
    // duplicates.
    if (int64_t i = keys_.index_of(key.get(), h); i >= 0) {
        items_[size_t(i)].second = std::move(value);
        return;
    }
    keys_.insert(key, h);
    items_.emplace_back(std::move(key), std::move(value));
}

// The pointer refers into `items_` and stays valid only until the next `set`, which may reallocate
// it.
const ObjRef *ObjMap::find(const Object *key) const {
    int64_t i = keys_.index_of(key);
    return i >= 0 ? &items_[size_t(i)].second : nullptr;
}

// Plans substitution under a first-order quantifier. The mapping for the bound variable is
// dropped, since the quantifier shadows it. If a replacement's free variables include the bound
// variable, a fresh variable is bound instead, and `nested` maps the old one to it.
LightQuantifierPlan plan_light_quantifier(const Object *node, const ObjMap &mapping) {
    LightQuantifierPlan p;
    p.variable = get_field(node, "variable");
    p.body = get_field(node, "body");
    const Object *bound = p.variable.get();
    // Free variables of every replacement but that of the bound variable.
    ObjSet replacement_free;
    // Keys are compared with `obj_equal`, not by identity.
    for (auto &[key, term] : mapping.items()) {
        if (obj_equal(key.get(), bound))
            continue;
        for (auto &v : free_variable_walk(term.get()))
            replacement_free.insert(v);
    }
    auto nested = std::make_shared<ObjMap>();
    // Example: for `forall v1. P(v1, v2)` with `v2` mapped to `f(v1)`, `v1` would be captured. The
    // ids seen are 1 and 2, so the fresh variable is `v3` and `nested` maps `v1` to `v3`.
    if (replacement_free.contains(bound)) {
        // A replacement would be captured: bind a fresh variable instead,
        // one past the largest id among the body's free variables, the
        // replacements' free variables and the keys.
        ObjSet all;
        for (auto &v : free_variable_walk(p.body.get()))
            all.insert(v);
        for (auto &v : replacement_free.items())
            all.insert(v);
        for (auto &kv : mapping.items())
            all.insert(kv.first);
        // `first` lets the first id seen set `top`, whatever its sign.
        int64_t top = 0;
        bool first = true;
        for (auto &v : all.items()) {
            int64_t id = get_variable_id(v.get());
            if (first || id > top)
                top = id;
            first = false;
        }
        // Stops before `top + 1` could overflow.
        if (top == INT64_MAX)
            throw OverflowError("no variable id is left for a fresh variable");
        if (!is_variable(bound))
            raise_no_attribute(bound, "kind");
        auto *bv = static_cast<const Variable *>(bound);
        // The fresh variable copies the bound variable's kind, sort and kind object, and only its
        // id differs.
        p.fresh = ObjRef(new Variable(top + 1, bv->vkind, bv->sort(), bv->kind_obj));
        nested->set(p.variable, p.fresh);
    } else {
        // Without capture, `nested` is the mapping minus the bound variable, and the body is done
        // in a single pass.
        for (auto &[key, term] : mapping.items())
            if (!obj_equal(key.get(), bound))
                nested->set(key, term);
    }
    p.nested = std::move(nested);
    return p;
}

// A mapped variable is replaced by its term, and any other variable is kept as the same object.
Transformer::Step LightSubstitution::visit_variable(Frame &f) {
    if (const ObjRef *r = mapping_->find(f.node.get()))
        return Step::finish(*r);
    return Step::finish(f.node);
}

Transformer::Step LightSubstitution::visit_forall(Frame &f) { return quantifier(f); }
Transformer::Step LightSubstitution::visit_exists(Frame &f) { return quantifier(f); }

// Phase 0 plans and visits the body with a nested transformer. Without capture, phase 3 wraps that
// result. With capture, phase 1 sends the renamed body back through this transformer, and phase 2
// wraps its result around the fresh variable.
Transformer::Step LightSubstitution::quantifier(Frame &f) {
    switch (f.phase) {
    case 0: {
        LightQuantifierPlan p = plan_light_quantifier(f.node.get(), *mapping_);
        // The frame owns the nested transformer, keeping it alive while the body's frames point to
        // it as their `self`.
        f.nested = std::make_unique<LightSubstitution>(p.nested);
        // Holds the variable to bind in the rebuilt quantifier across the later phases of this
        // frame.
        f.scratch[0] = p.fresh ? p.fresh : p.variable;
        f.phase = p.fresh ? 1 : 3;
        return Step::visit(p.body, f.nested.get());
    }
    // The renamed body is result 0, and this visit adds result 1.
    case 1:  // the body with the fresh variable put in
        bare_assert(is_formula(f.results[0].get()));
        f.phase = 2;
        return Step::visit(f.results[0]);
    case 2:  // ... and substituted by this transformer
        bare_assert(is_formula(f.results[1].get()));
        return Step::finish(make_quantifier(f.kind, f.scratch[0], f.results[1]));
    // Phase 3 is the no-capture case, where the nested pass already applied the whole mapping.
    default:
        bare_assert(is_formula(f.results[0].get()));
        return Step::finish(make_quantifier(f.kind, f.scratch[0], f.results[0]));
    }
}

}  // namespace orv
