// The structural queries over terms and formulas (free and bound variables,
// depth, size) and the canonical renaming of bound variables. Every walk
// keeps an explicit stack; host objects standing for second-order nodes are
// read through their attributes and checked for cycles.
#include "core/ast.h"

#include "core/bound_scopes.h"
#include "core/host_path.h"
#include "core/interrupt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace orv {

static bool host_owned(const Object *o) { return o && o->otype == ObjType::Foreign; }
// ---- queries ------------------------------------------------------------------

static bool is_second_order_name(const std::string &n) {
    return n == "ForallPred" || n == "ExistsPred" || n == "ForallFunc" || n == "ExistsFunc";
}

// The second-order test: the plain class name of the object, whatever it is.
static bool second_order(const Object *o) {
    if (const Node *n = as_node(o)) {
        if (n->kind != NodeKind::TermBase && n->kind != NodeKind::FormulaBase && !n->is_second_order() && !n->klass)
            return false;
        return is_second_order_name(node_class_name(n));
    }
    if (o && o->otype == ObjType::Foreign)
        return is_second_order_name(static_cast<const Foreign *>(o)->class_name());
    return false;
}

// Reads an attribute of a host value, or of the host object of an instance
// of a caller's subclass (which may carry attributes of its own). False when
// the attribute is absent.
static bool host_attr(const Object *o, const char *name, ObjRef &out) {
    if (host_owned(o)) {
        out = static_cast<const Foreign *>(o)->get_attr(name);
        return bool(out);
    }
    if (const Node *n = as_node(o); n && n->klass && host_hooks().get_attr)
        return host_hooks().get_attr(n, name, out);
    return false;
}

static ObjRef required_attr(const Object *o, const char *name) {
    ObjRef v;
    if (host_attr(o, name, v))
        return v;
    if (const Node *n = as_node(o); n && !n->klass && std::string(name) == "sort" && n->is_term_kind())
        return static_cast<const TermNode *>(n)->sort();
    throw AttributeError("'" + obj_class_name(o) + "' object has no attribute '" + name + "'");
}

// The body and the variable of a second-order quantifier: a node of ours, a
// caller's subclass of `Term` or `Formula` so named, or a host object.
static ObjRef second_order_body(const Object *o) {
    if (const Node *n = as_node(o); n && n->is_second_order())
        return static_cast<const Quantifier *>(n)->body;
    return required_attr(o, "body");
}

static ObjRef second_order_variable(const Object *o) {
    if (const Node *n = as_node(o); n && n->is_second_order())
        return static_cast<const Quantifier *>(n)->variable;
    return required_attr(o, "variable");
}

// Whether the body of a second-order quantifier is read through the host
// (and may lead back to the node itself).
static bool body_from_host(const Object *o) {
    const Node *n = as_node(o);
    return !(n && n->is_second_order());
}

static void unsupported(const Object *o) {
    throw InvalidFormulaError("Unsupported AST node type: " + obj_class_text(o));
}

// Members of a `_free_vars` attribute of a host value or of a caller's
// subclass instance; None counts as absent.
static bool host_free_vars(const Object *o, std::vector<ObjRef> &out) {
    ObjRef cache;
    if (!host_attr(o, "_free_vars", cache))
        return false;
    switch (cache->otype) {
    case ObjType::Foreign: {
        auto *f = static_cast<const Foreign *>(cache.get());
        if (f->is_none())
            return false;
        out = f->items();
        return true;
    }
    case ObjType::Str: {
        // A text is a collection of its characters.
        out.clear();
        const std::string &t = static_cast<const Str *>(cache.get())->value;
        for (size_t i = 0; i < t.size();) {
            size_t len = 1;
            while (i + len < t.size() && (static_cast<unsigned char>(t[i + len]) & 0xC0) == 0x80)
                ++len;
            out.push_back(ObjRef(make_str(t.substr(i, len))));
            i += len;
        }
        return true;
    }
    default: throw TypeError("'" + obj_class_name(cache.get()) + "' object is not iterable");
    }
}

std::vector<ObjRef> free_variables(const Object *root) {
    ObjSet result;
    BoundScopes bound;
    auto add = [&](const ObjRef &v) {
        uint64_t h = obj_hash(v.get());
        if (!bound.binds(v.get(), h))
            result.insert(v, h);
    };
    struct Item {
        const Object *o;
        int64_t unbind;  // >= 0: leave the scope of bound variable #unbind; kLeave: leave host object `o`
    };
    constexpr int64_t kLeave = -2;
    std::vector<ObjRef> keep;  // host values fetched during the walk
    std::vector<Item> st;
    st.reserve(32);
    HostPath path;
    // The body of a second-order quantifier; a host object stays on the
    // path while its body is walked.
    auto descend_second_order = [&](const Object *o) {
        keep.push_back(second_order_body(o));
        if (body_from_host(o)) {
            path.enter(o);
            st.push_back({o, kLeave});
        }
        st.push_back({keep.back().get(), -1});
    };
    st.push_back({root, -1});
    std::vector<ObjRef> members;
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.back();
        st.pop_back();
        if (it.unbind >= 0) {
            bound.leave(it.unbind);
            continue;
        }
        if (it.unbind == kLeave) {
            path.leave(it.o);
            continue;
        }
        const Object *o = it.o;
        const Node *n = as_node(o);
        if (!n || n->klass) {
            if (host_free_vars(o, members)) {
                for (auto &v : members)
                    add(v);
                continue;
            }
        }
        if (!n) {
            if (!second_order(o))
                unsupported(o);
            descend_second_order(o);
            continue;
        }
        if (const VarList *cached = atom_free_vars(n)) {
            for (auto &v : *cached)
                add(v);
            continue;
        }
        switch (n->kind) {
        case NodeKind::Variable: add(ObjRef(const_cast<Object *>(o))); continue;
        case NodeKind::Constant: continue;
        case NodeKind::Not: st.push_back({static_cast<const Not *>(n)->operand.get(), -1}); continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            st.push_back({b->right.get(), -1});
            st.push_back({b->left.get(), -1});
            continue;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            st.push_back({nullptr, bound.enter(q->variable)});
            st.push_back({q->body.get(), -1});
            continue;
        }
        default:
            if (!second_order(o))
                unsupported(o);
            descend_second_order(o);
            continue;
        }
    }
    return result.take_items();
}

std::vector<ObjRef> bound_variables(const Object *root) {
    ObjSet result;
    std::vector<ObjRef> keep;
    // A null entry is followed by a host object to take off the path.
    std::vector<const Object *> st{root};
    HostPath path;
    while (!st.empty()) {
        poll_interrupt();
        const Object *o = st.back();
        st.pop_back();
        if (!o) {
            path.leave(st.back());
            st.pop_back();
            continue;
        }
        if (const Node *n = as_node(o)) {
            switch (n->kind) {
            case NodeKind::Variable:
            case NodeKind::Constant:
            case NodeKind::FunctionApp:
            case NodeKind::PredicateApp:
            case NodeKind::Equality: continue;
            case NodeKind::Not: st.push_back(static_cast<const Not *>(n)->operand.get()); continue;
            case NodeKind::And:
            case NodeKind::Or:
            case NodeKind::Implies:
            case NodeKind::Iff:
                st.push_back(static_cast<const Binary *>(n)->right.get());
                st.push_back(static_cast<const Binary *>(n)->left.get());
                continue;
            case NodeKind::Forall:
            case NodeKind::Exists:
                result.insert(static_cast<const Quantifier *>(n)->variable);
                st.push_back(static_cast<const Quantifier *>(n)->body.get());
                continue;
            default: break;
            }
        }
        if (!second_order(o))
            unsupported(o);
        keep.push_back(second_order_body(o));
        if (body_from_host(o)) {
            path.enter(o);
            st.push_back(o);
            st.push_back(nullptr);
        }
        st.push_back(keep.back().get());
    }
    return result.take_items();
}

static void expected_formula(const Object *o) {
    throw InvalidFormulaError("Expected Formula, got " + obj_class_text(o));
}

int64_t formula_depth(const Object *root) {
    int64_t best = 0;
    std::vector<ObjRef> keep;
    // Depth 0 marks a host object to take off the path.
    std::vector<std::pair<const Object *, int64_t>> st{{root, 1}};
    HostPath path;
    while (!st.empty()) {
        poll_interrupt();
        auto [o, d] = st.back();
        st.pop_back();
        if (d == 0) {
            path.leave(o);
            continue;
        }
        if (const Node *n = as_node(o)) {
            switch (n->kind) {
            case NodeKind::PredicateApp:
            case NodeKind::Equality:
                if (d > best)
                    best = d;
                continue;
            case NodeKind::Not: st.emplace_back(static_cast<const Not *>(n)->operand.get(), d + 1); continue;
            case NodeKind::And:
            case NodeKind::Or:
            case NodeKind::Implies:
            case NodeKind::Iff:
                // The right operand is measured first.
                st.emplace_back(static_cast<const Binary *>(n)->left.get(), d + 1);
                st.emplace_back(static_cast<const Binary *>(n)->right.get(), d + 1);
                continue;
            case NodeKind::Forall:
            case NodeKind::Exists:
                st.emplace_back(static_cast<const Quantifier *>(n)->body.get(), d + 1);
                continue;
            default: break;
            }
        }
        if (!second_order(o))
            expected_formula(o);
        keep.push_back(second_order_body(o));
        if (body_from_host(o)) {
            path.enter(o);
            st.emplace_back(o, 0);
        }
        st.emplace_back(keep.back().get(), d + 1);
    }
    return best;
}

int64_t formula_size(const Object *root) {
    int64_t total = 0;
    std::vector<ObjRef> keep;
    // (value, in term position); a null value is followed by a host object to
    // take off the path.
    std::vector<std::pair<const Object *, bool>> st{{root, false}};
    HostPath path;
    while (!st.empty()) {
        poll_interrupt();
        auto [o, term] = st.back();
        st.pop_back();
        if (!o) {
            path.leave(st.back().first);
            st.pop_back();
            continue;
        }
        const Node *n = as_node(o);
        if (term) {
            if (n && (n->kind == NodeKind::Variable || n->kind == NodeKind::Constant)) {
                ++total;
                continue;
            }
            if (n && n->kind == NodeKind::FunctionApp) {
                ++total;
                auto &args = static_cast<const FunctionApp *>(n)->args;
                for (size_t i = args.size(); i-- > 0;)
                    st.emplace_back(args[i].get(), true);
                continue;
            }
            throw InvalidFormulaError("Expected Term, got " + obj_class_text(o));
        }
        if (n) {
            switch (n->kind) {
            case NodeKind::PredicateApp: {
                ++total;
                auto &args = static_cast<const PredicateApp *>(n)->args;
                for (size_t i = args.size(); i-- > 0;)
                    st.emplace_back(args[i].get(), true);
                continue;
            }
            case NodeKind::Equality:
                ++total;
                st.emplace_back(static_cast<const Equality *>(n)->right.get(), true);
                st.emplace_back(static_cast<const Equality *>(n)->left.get(), true);
                continue;
            case NodeKind::Not:
                ++total;
                st.emplace_back(static_cast<const Not *>(n)->operand.get(), false);
                continue;
            case NodeKind::And:
            case NodeKind::Or:
            case NodeKind::Implies:
            case NodeKind::Iff:
                ++total;
                st.emplace_back(static_cast<const Binary *>(n)->right.get(), false);
                st.emplace_back(static_cast<const Binary *>(n)->left.get(), false);
                continue;
            case NodeKind::Forall:
            case NodeKind::Exists:
                ++total;
                st.emplace_back(static_cast<const Quantifier *>(n)->body.get(), false);
                st.emplace_back(static_cast<const Quantifier *>(n)->variable.get(), true);
                continue;
            default: break;
            }
        }
        if (!second_order(o))
            expected_formula(o);
        ++total;
        keep.push_back(second_order_body(o));
        if (body_from_host(o)) {
            path.enter(o);
            st.emplace_back(o, false);
            st.emplace_back(nullptr, false);
        }
        st.emplace_back(keep.back().get(), false);
    }
    return total;
}

// ---- canonical renaming ---------------------------------------------------------

namespace detail {

IndexGenerator::IndexGenerator(std::vector<int64_t> reserved, int64_t start)
    : reserved_(std::move(reserved)), current_(start) {
    std::sort(reserved_.begin(), reserved_.end());
}

int64_t IndexGenerator::get_next() {
    auto exhausted = [] {
        return OverflowError("No variable id below 2**63 is left for a bound variable.");
    };
    if (exhausted_)
        throw exhausted();
    while (pos_ < reserved_.size() && reserved_[pos_] < current_)
        ++pos_;
    while (pos_ < reserved_.size() && reserved_[pos_] == current_) {
        if (current_ == INT64_MAX)
            throw exhausted();
        ++current_;
        ++pos_;
        while (pos_ < reserved_.size() && reserved_[pos_] < current_)
            ++pos_;
    }
    int64_t result = current_;
    if (current_ == INT64_MAX)
        exhausted_ = true;
    else
        ++current_;
    return result;
}

}  // namespace detail

namespace {

using detail::IndexGenerator;

// The renaming in scope: old variable -> stack of canonical variables.
class Env {
public:
    void push(const ObjRef &old, const ObjRef &canon) {
        int64_t k = keys_.index_of(old.get());
        if (k < 0) {
            keys_.insert(old);
            k = int64_t(keys_.size()) - 1;
            vals_.emplace_back();
        }
        vals_[size_t(k)].push_back(canon);
        ++live_;
    }
    void pop(const Object *old) {
        vals_[size_t(keys_.index_of(old))].pop_back();
        --live_;
    }
    const ObjRef *lookup(const Object *v) const {
        if (!live_)
            return nullptr;
        int64_t k = keys_.index_of(v);
        if (k < 0 || vals_[size_t(k)].empty())
            return nullptr;
        return &vals_[size_t(k)].back();
    }

private:
    ObjSet keys_;
    std::vector<std::vector<ObjRef>> vals_;
    size_t live_ = 0;
};

struct CanonFrame {
    const Object *o;
    bool term;
    int stage;
    ObjRef canon;  // the canonical variable of a first-order quantifier
    ObjRef held;   // keeps a host body alive
};

// The ids the canonical variables must avoid: those of the free variables
// (a member of a caller's `_free_vars` that is not a variable of ours counts
// when its `id` is an integer).
std::vector<int64_t> free_variable_ids(const Object *root) {
    std::vector<int64_t> free_ids;
    for (auto &v : free_variables(root)) {
        if (const Node *n = as_node(v.get()); n && n->kind == NodeKind::Variable) {
            free_ids.push_back(static_cast<const Variable *>(n)->id);
            continue;
        }
        ObjRef id = required_attr(v.get(), "id");
        int64_t value;
        if (host_owned(id.get()) && static_cast<const Foreign *>(id.get())->as_int64(value))
            free_ids.push_back(value);
    }
    return free_ids;
}

// A second-order quantifier rebuilt around its canonical body: a node of
// ours directly, a caller's subclass or a host object through the host.
ObjRef rebuild_second_order(const Object *o, const ObjRef &variable, const ObjRef &body) {
    const Node *n = as_node(o);
    if (n && n->is_second_order() && !n->klass)
        return make_quantifier(n->kind, variable, body);
    if (n && host_hooks().rebuild_quantifier)
        return host_hooks().rebuild_quantifier(n, variable, body);
    if (o->otype == ObjType::Foreign)
        return static_cast<const Foreign *>(o)->rebuild_quantifier(variable, body);
    return make_quantifier(n->kind, variable, body);
}

// The renaming walk. A frame at stage 0 pushes its children (last first, so
// they are done in order); at stage 1 it takes their results from `vals_`
// and leaves its own there. Each first-order quantifier binds the next
// canonical variable for its body.
class Canonicalizer {
public:
    explicit Canonicalizer(std::vector<int64_t> free_ids) : gen_(std::move(free_ids)) {}

    ObjRef run(const Object *root) {
        st_.push_back({root, false, 0, {}, {}});
        while (!st_.empty()) {
            poll_interrupt();
            CanonFrame &f = st_.back();
            if (f.term)
                term_step(f);
            else if (!formula_step(f))
                second_order_step(f);
        }
        return vals_.back();
    }

private:
    IndexGenerator gen_;
    Env env_;
    std::vector<ObjRef> vals_;
    std::vector<CanonFrame> st_;
    HostPath path_;

    void push(const Object *o, bool term) { st_.push_back({o, term, 0, {}, {}}); }
    // Ends the current frame with its result.
    void finish(ObjRef v) {
        st_.pop_back();
        vals_.push_back(std::move(v));
    }
    // The results of the current frame's last `count` children, in order.
    std::vector<ObjRef> take(size_t count) {
        std::vector<ObjRef> out(std::make_move_iterator(vals_.end() - ptrdiff_t(count)),
                                std::make_move_iterator(vals_.end()));
        vals_.erase(vals_.end() - ptrdiff_t(count), vals_.end());
        return out;
    }

    // Variables take their canonical name in scope, applications are
    // rebuilt, every other term stays as it is.
    void term_step(CanonFrame &f) {
        const Object *o = f.o;
        const Node *n = as_node(o);
        if (n && n->kind == NodeKind::Variable) {
            const ObjRef *m = env_.lookup(o);
            finish(m ? *m : ObjRef(const_cast<Object *>(o)));
        } else if (n && n->kind == NodeKind::FunctionApp) {
            auto *fa = static_cast<const FunctionApp *>(n);
            if (f.stage == 0) {
                f.stage = 1;
                for (size_t i = fa->args.size(); i-- > 0;)
                    push(fa->args[i].get(), true);
            } else {
                auto args = take(fa->args.size());
                finish(ObjRef(new FunctionApp(fa->func, fa->arity, std::move(args), fa->return_sort())));
            }
        } else {
            finish(ObjRef(const_cast<Object *>(o)));
        }
    }

    // Atoms, connectives and first-order quantifiers; false for any other
    // node.
    bool formula_step(CanonFrame &f) {
        const Node *n = as_node(f.o);
        NodeKind k = n ? n->kind : NodeKind::FormulaBase;
        switch (k) {
        case NodeKind::PredicateApp: {
            auto *pa = static_cast<const PredicateApp *>(n);
            if (f.stage == 0) {
                f.stage = 1;
                for (size_t i = pa->args.size(); i-- > 0;)
                    push(pa->args[i].get(), true);
            } else {
                auto args = take(pa->args.size());
                finish(ObjRef(new PredicateApp(pa->pred, pa->arity, std::move(args))));
            }
            return true;
        }
        case NodeKind::Equality: {
            auto *e = static_cast<const Equality *>(n);
            if (f.stage == 0) {
                f.stage = 1;
                push(e->right.get(), true);
                push(e->left.get(), true);
            } else {
                auto lr = take(2);
                finish(ObjRef(new Equality(lr[0], lr[1])));
            }
            return true;
        }
        case NodeKind::Not: {
            if (f.stage == 0) {
                f.stage = 1;
                push(static_cast<const Not *>(n)->operand.get(), false);
            } else {
                auto x = take(1);
                finish(ObjRef(new Not(x[0])));
            }
            return true;
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            if (f.stage == 0) {
                f.stage = 1;
                push(b->right.get(), false);
                push(b->left.get(), false);
            } else {
                auto lr = take(2);
                finish(make_binary(k, lr[0], lr[1]));
            }
            return true;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: quantifier_step(f, static_cast<const Quantifier *>(n)); return true;
        default: return false;
        }
    }

    void quantifier_step(CanonFrame &f, const Quantifier *q) {
        if (f.stage == 0) {
            ObjRef canon = renumbered_variable(q->variable.get(), gen_.get_next(), required_attr);
            f.stage = 1;
            f.canon = canon;
            env_.push(q->variable, canon);
            push(q->body.get(), false);
            return;
        }
        env_.pop(q->variable.get());
        auto b = take(1);
        ObjRef canon = std::move(f.canon);
        finish(make_quantifier(q->kind, std::move(canon), b[0]));
    }

    // A second-order quantifier keeps its variable; a body read through the
    // host is on the path while it is renamed, so a cycle is refused.
    void second_order_step(CanonFrame &f) {
        const Object *o = f.o;
        if (!second_order(o))
            throw InvalidFormulaError("Unsupported Formula node: " + obj_class_text(o));
        if (f.stage == 0) {
            f.held = second_order_body(o);
            if (body_from_host(o))
                path_.enter(o);
            f.stage = 1;
            push(f.held.get(), false);
            return;
        }
        if (body_from_host(o))
            path_.leave(o);
        auto b = take(1);
        ObjRef variable = second_order_variable(o);
        finish(rebuild_second_order(o, variable, b[0]));
    }
};

}  // namespace

ObjRef canonicalize_bound_variables(const Object *root) {
    return Canonicalizer(free_variable_ids(root)).run(root);
}

}  // namespace orv
