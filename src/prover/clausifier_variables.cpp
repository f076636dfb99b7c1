// Standardization of bound variables, and what it shares with the one-walk
// pipeline: fresh variables, substituted atoms, the variables of plain
// formulas (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/hash_table.h"
#include "core/fold.h"
#include "core/interrupt.h"
#include "core/queries.h"

#include <algorithm>
#include <climits>

namespace orv {
namespace cnf_detail {

// ---- fresh variables -------------------------------------------------------------------

ObjRef fresh_variable(const Object *base, uint64_t &next) {
    // Ids must fit in a signed 64-bit integer: a counter already at 2^63 throws here, before any
    // variable is built. `next` is advanced only after the variable is made, so a throw leaves the
    // caller's counter unchanged.
    if (next > uint64_t(INT64_MAX))
        throw OverflowError("Variable ID must be less than 2**63, got " + std::to_string(next) + ".");
    ObjRef fresh = renumbered_variable(base, int64_t(next), &get_field);
    ++next;
    return fresh;
}

// Term nodes answer their sort directly; any other object falls back to reading its "sort" field.
ObjRef sort_of_variable(const Object *v) {
    if (const Node *n = as_node(v); n && n->is_term_kind())
        return static_cast<const TermNode *>(n)->sort();
    return get_field(v, "sort");
}

// ---- substituted atoms --------------------------------------------------------------------

namespace {

// A plain term (`Node::kPlain`) with its variables replaced through
// `mapping`, every application built anew, as the substitution walk builds
// it: a fold over the applications, the other terms answered at once.
struct PlainTermSubstitution {
    const Subst &mapping;

    // Only function applications go on to `children` and `combine`, so each one is rebuilt.
    // Variables take their image from `mapping`, and unmapped variables and every other term are
    // returned as they are.
    bool known(const Object *t, ObjRef &out) const {
        NodeKind k = static_cast<const Node *>(t)->kind;
        if (k == NodeKind::FunctionApp)
            return false;
        const ObjRef *r = k == NodeKind::Variable ? mapping.find(t) : nullptr;
        out = r ? *r : ref(t);
        return true;
    }
    static void children(const Object *t, std::vector<const Object *> &out) {
        for (const ObjRef &a : static_cast<const FunctionApp *>(t)->args)
            out.push_back(a.get());
    }
    static ObjRef combine(const Object *t, std::span<ObjRef> k) {
        auto *a = static_cast<const FunctionApp *>(t);
        // The operand results are moved, not copied, into the new argument list, one per argument
        // in order.
        std::vector<ObjRef> args(std::make_move_iterator(k.begin()), std::make_move_iterator(k.end()));
        return ObjRef(new FunctionApp(a->func, a->arity, std::move(args), a->return_sort(), nullptr, true));
    }
};

ObjRef substitute_plain_term(const ObjRef &t, const Subst &mapping) {
    PlainTermSubstitution w{mapping};
    return fold<const Object *, ObjRef>(t.get(), w);
}

}  // namespace

// Plain predicate applications and equalities are rebuilt here by substituting each argument.
// Every other atom goes through the general substitution walk instead.
ObjRef substitute_atom(const ObjRef &atom, const Subst &mapping) {
    const Node *n = static_cast<const Node *>(atom.get());
    if (n->has_walk_flag(Node::kPlain)) {
        if (n->kind == NodeKind::PredicateApp) {
            auto *p = static_cast<const PredicateApp *>(n);
            std::vector<ObjRef> args;
            args.reserve(p->args.size());
            for (const ObjRef &a : p->args)
                args.push_back(substitute_plain_term(a, mapping));
            return ObjRef(new PredicateApp(p->pred, p->arity, std::move(args), nullptr, true));
        }
        if (n->kind == NodeKind::Equality) {
            auto *e = static_cast<const Equality *>(n);
            return ObjRef(new Equality(substitute_plain_term(e->left, mapping), substitute_plain_term(e->right, mapping)));
        }
    }
    // Only bindings for variables free in the atom are passed on, so bindings for variables the
    // atom lacks never reach the walk.
    Subst mine;
    if (const VarList *fv = atom_free_vars(static_cast<const Node *>(atom.get())))
        for (const ObjRef &v : *fv)
            if (const ObjRef *r = mapping.find(v.get()))
                mine.set(v, *r);
    ObjRef res = substitution_walk(atom, mine);
    bare_assert(is_formula(res.get()));
    return res;
}

// ---- variables of plain formulas ---------------------------------------------------------

namespace {

// The walk of `plain_variables`: the variables bound on the path counted
// in `bound` (a quantifier enters its variable, leaving it takes it out).
struct PlainVariables {
    std::vector<ObjRef> *free_out;
    int64_t &max_id;
    ValueMap<uint32_t> bound;
    ValueSet seen;

    // Every occurrence, free or bound, can raise `max_id`. With `free_out`, a variable is listed
    // once, at its first occurrence where no quantifier on the path binds it (count absent or
    // zero).
    void occurrence(const ObjRef &v) {
        const Variable *var = static_cast<const Variable *>(v.get());
        max_id = std::max(max_id, var->id);
        if (!free_out)
            return;
        const uint32_t *n = bound.get(v.get());
        if ((!n || *n == 0) && seen.insert(v))
            free_out->push_back(v);
    }
    void enter(const Object *o) {
        const Node *n = static_cast<const Node *>(o);
        switch (n->kind) {
        case NodeKind::Variable: occurrence(ref(o)); break;
        case NodeKind::PredicateApp:
        case NodeKind::Equality:
        case NodeKind::FunctionApp:
            for (const ObjRef &v : *atom_free_vars(n))
                occurrence(v);
            break;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            const ObjRef &v = quant(o)->variable;
            if (const Node *vn = as_node(v.get()); vn && vn->kind == NodeKind::Variable)
                max_id = std::max(max_id, static_cast<const Variable *>(vn)->id);
            // A count rather than a flag: in ∀x ∀x P(x), leaving the inner quantifier brings x
            // back to 1, so x stays bound inside the outer one.
            bound.value(bound.insert(v, 0).first)++;
            break;
        }
        default: break;
        }
    }
    static void children(const Object *o, std::vector<const Object *> &out) { formula_operands(o, classify(o), out); }
    static bool leaves(const Object *o) { return is_quantifier(classify(o)); }
    // This undoes the increment that `enter` made for the same quantifier.
    void leave(const Object *o) { --*bound.get(quant(o)->variable.get()); }
};

}  // namespace

void plain_variables(const Object *root, std::vector<ObjRef> *free_out, int64_t &max_id) {
    PlainVariables w{free_out, max_id, {}, {}};
    walk_tree(root, w);
}

// ---- standardization -------------------------------------------------------------------

namespace {

// Raises what the substitution walk raises for the binding's sorts.
void check_one_binding(const ObjRef &key, const ObjRef &value) {
    Subst one;
    one.set(key, value);
    validate_mapping_sorts(one);
}

// The largest variable id of `root`, free or bound.
int64_t largest_variable_id(const ObjRef &root) {
    // The maximum starts at 0, so a formula with no variables, or only negative ids, still gives
    // fresh ids starting from 1.
    int64_t max_id = 0;
    if (const Node *n = as_node(root.get()); n && n->has_walk_flag(Node::kPlain)) {
        plain_variables(n, nullptr, max_id);
        return max_id;
    }
    // Outside plain formulas, the free and bound variable lists are scanned separately, polling
    // for interrupts at each variable.
    for (const ObjRef &v : free_variables(root.get())) {
        poll_interrupt();
        max_id = std::max(max_id, get_variable_id(v.get()));
    }
    for (const ObjRef &v : bound_variables(root.get())) {
        poll_interrupt();
        max_id = std::max(max_id, get_variable_id(v.get()));
    }
    return max_id;
}

// Every quantifier takes a fresh variable (ids from one past the largest,
// in pre-order); the atoms below it take the replacement, whose sorts are
// checked at the first atom that needs them.
class Standardize {
public:
    explicit Standardize(uint64_t next) : next_(next) {}

    void enter(const Object *o) {
        if (!is_quantifier(classify(o)))
            return;
        const ObjRef &v = quant(o)->variable;
        // `fresh_variable` advances `next_`, so quantifiers get consecutive ids in pre-order. If
        // the largest id is 7, the first quantifier gets 8 and the next one gets 9.
        ObjRef fresh = fresh_variable(v.get(), next_);
        // `rebind` returns what `undo` needs to restore the previous binding on leave. An inner
        // quantifier over the same variable therefore shadows the outer one only within its own
        // body.
        scopes_.push_back({rebind(env_, v, fresh), std::move(fresh)});
    }
    static void children(const Object *o, std::vector<const Object *> &out) {
        C c = classify(o);
        if (c == C::Other)
            unsupported("Unsupported formula: ", o);
        formula_operands(o, c, out);
    }
    ObjRef combine(const Object *o, std::span<ObjRef> k) {
        switch (C c = classify(o)) {
        case C::Atom: return atom(o);
        case C::Forall:
        case C::Exists:
            return make_quantifier(c == C::Forall ? NodeKind::Forall : NodeKind::Exists, scopes_.back().fresh,
                                   std::move(k[0]));
        default: return rebuilt(o, c, k);
        }
    }
    void leave(const Object *o) {
        if (!is_quantifier(classify(o)))
            return;
        undo(env_, scopes_.back().binding);
        scopes_.pop_back();
        // After a scope is popped, a later sibling pushed at that same depth has a new binding, so
        // its sorts must be checked again.
        checked_ = std::min(checked_, scopes_.size());
    }

private:
    ObjRef atom(const Object *o) {
        if (env_.empty())
            return ref(o);
        // Sorts are checked only when an atom is reached, and each open scope is checked once. For
        // ∀x ∀y P(x), reaching P checks both the x and the y bindings. A quantifier whose body
        // reaches no atom never triggers a check.
        for (; checked_ < scopes_.size(); ++checked_)
            check_one_binding(scopes_[checked_].binding.key, scopes_[checked_].fresh);
        return substitute_atom(ref(o), env_);
    }

    struct Scope {
        Rebinding binding;
        ObjRef fresh;
    };
    uint64_t next_;
    Subst env_;
    std::vector<Scope> scopes_;
    size_t checked_ = 0;  // scopes whose binding's sorts were checked
};

}  // namespace

ObjRef standardize_walk(const ObjRef &root) {
    // Numbering starts one past the largest id. A formula already holding INT64_MAX makes the
    // first quantifier throw in `fresh_variable`.
    Standardize w(uint64_t(largest_variable_id(root)) + 1);
    return fold<const Object *, ObjRef>(root.get(), w);
}

}  // namespace cnf_detail

using namespace cnf_detail;

namespace detail {

ObjRef standardize_unchecked(const ObjRef &formula) { return standardize_walk(formula); }

std::vector<ObjRef> free_variables_by_id(const ObjRef &formula) {
    std::vector<ObjRef> fv;
    if (const Node *n = as_node(formula.get()); n && n->has_walk_flag(Node::kPlain)) {
        int64_t max_id = 0;
        plain_variables(n, &fv, max_id);
    } else {
        fv = free_variables(formula.get());
    }
    // The stable sort keeps first-occurrence order among variables that share an id.
    std::stable_sort(fv.begin(), fv.end(), [](const ObjRef &a, const ObjRef &b) {
        return get_variable_id(a.get()) < get_variable_id(b.get());
    });
    return fv;
}

}  // namespace detail

ObjRef standardize_variables(const ObjRef &formula) {
    // The result's size is estimated and checked before anything is built, so an oversized result
    // throws before any work is done.
    check_nodes(estimate(formula.get(), Measure::Tree), "standardize_variables");
    return standardize_walk(formula);
}

}  // namespace orv
