// Standardization of bound variables, and what it shares with the one-walk
// pipeline: fresh variables, substituted atoms, the variables of plain
// formulas (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/queries.h"

#include <algorithm>
#include <climits>

namespace orv {
namespace cnf_detail {

// ---- fresh variables -------------------------------------------------------------------

// `Variable(id=id, sort=base.sort, kind=base.kind)`.
ObjRef variable_like(const Object *base, int64_t id) {
    if (const Node *n = as_node(base); n && n->kind == NodeKind::Variable) {
        auto *v = static_cast<const Variable *>(n);
        return ObjRef(new Variable(id, v->vkind, v->sort(), v->kind_obj));
    }
    ObjRef sort = get_field(base, "sort");
    ObjRef kind = get_field(base, "kind");
    int vk = (kind && kind->otype == ObjType::Foreign) ? static_cast<const Foreign *>(kind.get())->as_var_kind() : -1;
    if (vk >= 0)
        return ObjRef(new Variable(id, VarKind(vk), sort));
    return ObjRef(new Variable(id, VarKind::Individual, sort, kind));
}

ObjRef sort_of_variable(const Object *v) {
    if (const Node *n = as_node(v); n && n->is_term_kind())
        return static_cast<const TermNode *>(n)->sort();
    return get_field(v, "sort");
}

namespace {

// A substituted atom: `substitute_formula(atom, mapping)` for a non-empty
// mapping, whose sorts were checked, given only the bindings of the atom's
// own variables (the result is the same; the walk always builds a new atom).
// A plain term (`Node::kPlain`) with its variables replaced through
// `mapping`, every application built anew, as the substitution walk builds
// it.
ObjRef substitute_plain_term(const ObjRef &t, const Subst &mapping) {
    const Node *n = static_cast<const Node *>(t.get());
    if (n->kind == NodeKind::Variable) {
        const ObjRef *r = mapping.find(t.get());
        return r ? *r : t;
    }
    if (n->kind != NodeKind::FunctionApp)
        return t;
    struct Frame {
        const FunctionApp *a;
        size_t next, base;
    };
    std::vector<Frame> stack{{static_cast<const FunctionApp *>(n), 0, 0}};
    std::vector<ObjRef> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.next < f.a->args.size()) {
            const ObjRef &x = f.a->args[f.next++];
            const Node *xn = static_cast<const Node *>(x.get());
            if (xn->kind == NodeKind::FunctionApp) {
                stack.push_back({static_cast<const FunctionApp *>(xn), 0, vals.size()});
            } else if (xn->kind == NodeKind::Variable) {
                const ObjRef *r = mapping.find(x.get());
                vals.push_back(r ? *r : x);
            } else {
                vals.push_back(x);
            }
            continue;
        }
        std::vector<ObjRef> args(std::make_move_iterator(vals.begin() + std::ptrdiff_t(f.base)),
                                 std::make_move_iterator(vals.end()));
        vals.resize(f.base);
        vals.push_back(ObjRef(new FunctionApp(f.a->func, f.a->arity, std::move(args), f.a->return_sort(), nullptr, true)));
        stack.pop_back();
    }
    return vals.back();
}

}  // namespace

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
    Subst mine;
    if (const VarList *fv = atom_free_vars(static_cast<const Node *>(atom.get())))
        for (const ObjRef &v : *fv)
            if (const ObjRef *r = mapping.find(v.get()))
                mine.set(v, *r);
    ObjRef res = substitution_walk(atom, mine);
    bare_assert(is_formula(res.get()));
    return res;
}

namespace {

void check_one_binding(const ObjRef &key, const ObjRef &value) {
    Subst one;
    one.set(key, value);
    validate_mapping_sorts(one);
}

}  // namespace

// ---- variables of plain formulas ---------------------------------------------------------

// The free variables of a plain formula (`Node::kPlain`) in first-seen order
// (left to right, each once), and the largest id among its free and bound
// variables, in one walk that keeps the variables bound on the current path
// (linear in the formula, however deep its quantifiers nest).
void plain_variables(const Object *root, std::vector<ObjRef> *free_out, int64_t &max_id) {
    ValueMap<uint32_t> bound;  // bound on the path: count
    ValueSet seen;
    struct Frame {
        const Object *o;
        bool leaving;
    };
    std::vector<Frame> stack{{root, false}};
    auto occurrence = [&](const ObjRef &v) {
        const Variable *var = static_cast<const Variable *>(v.get());
        max_id = std::max(max_id, var->id);
        if (!free_out)
            return;
        const uint32_t *n = bound.get(v.get());
        if ((!n || *n == 0) && seen.insert(v))
            free_out->push_back(v);
    };
    while (!stack.empty()) {
        poll_interrupt();
        Frame f = stack.back();
        stack.pop_back();
        const Node *n = static_cast<const Node *>(f.o);
        switch (n->kind) {
        case NodeKind::Variable: occurrence(ObjRef(const_cast<Object *>(f.o))); break;
        case NodeKind::PredicateApp:
        case NodeKind::Equality:
        case NodeKind::FunctionApp:
            for (const ObjRef &v : *atom_free_vars(n))
                occurrence(v);
            break;
        case NodeKind::Not: stack.push_back({operand_of(f.o).get(), false}); break;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
            stack.push_back({bin(f.o)->right.get(), false});
            stack.push_back({bin(f.o)->left.get(), false});
            break;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            const ObjRef &v = quant(f.o)->variable;
            if (f.leaving) {
                --*bound.get(v.get());
                break;
            }
            if (const Node *vn = as_node(v.get()); vn && vn->kind == NodeKind::Variable)
                max_id = std::max(max_id, static_cast<const Variable *>(vn)->id);
            bound.value(bound.insert(v, 0).first)++;
            stack.push_back({f.o, true});
            stack.push_back({quant(f.o)->body.get(), false});
            break;
        }
        default: break;
        }
    }
}

// ---- standardization -------------------------------------------------------------------

ObjRef standardize_walk(const ObjRef &root) {
    int64_t max_id = 0;
    if (const Node *n = as_node(root.get()); n && n->has_walk_flag(Node::kPlain)) {
        plain_variables(n, nullptr, max_id);
    } else {
        for (const ObjRef &v : free_variables(root.get())) {
            poll_interrupt();
            max_id = std::max(max_id, get_variable_id(v.get()));
        }
        for (const ObjRef &v : bound_variables(root.get())) {
            poll_interrupt();
            max_id = std::max(max_id, get_variable_id(v.get()));
        }
    }
    uint64_t next = uint64_t(max_id) + 1;

    struct Scope {
        ObjRef key, fresh, old;
        bool had_old;
    };
    Subst env;
    std::vector<Scope> scopes;
    size_t checked = 0;  // scopes whose binding's sorts were checked

    struct Frame {
        const Object *o;
        C c;
        uint8_t phase;
    };
    std::vector<Frame> stack;
    std::vector<ObjRef> vals;
    stack.push_back({root.get(), classify(root.get()), 0});
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        const Object *o = f.o;
        switch (f.c) {
        case C::Atom: {
            ObjRef atom(const_cast<Object *>(o));
            if (env.empty()) {
                vals.push_back(std::move(atom));
            } else {
                for (; checked < scopes.size(); ++checked)
                    check_one_binding(scopes[checked].key, scopes[checked].fresh);
                vals.push_back(substitute_atom(atom, env));
            }
            stack.pop_back();
            continue;
        }
        case C::Other: unsupported("Unsupported formula: ", o);
        case C::Not:
            if (f.phase++ == 0) {
                const Object *x = operand_of(o).get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = new_not(std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::Forall:
        case C::Exists: {
            const Quantifier *q = quant(o);
            if (f.phase++ == 0) {
                if (next > uint64_t(INT64_MAX))
                    throw OverflowError("Variable ID must be less than 2**63, got " + std::to_string(next) + ".");
                ObjRef fresh = variable_like(q->variable.get(), int64_t(next));
                ++next;
                Scope s{q->variable, fresh, {}, false};
                if (const ObjRef *old = env.find(q->variable.get())) {
                    s.old = *old;
                    s.had_old = true;
                }
                env.set(q->variable, fresh);
                scopes.push_back(std::move(s));
                const Object *x = q->body.get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            Scope s = std::move(scopes.back());
            scopes.pop_back();
            checked = std::min(checked, scopes.size());
            if (s.had_old)
                env.set(s.key, s.old);
            else
                env.take(s.key.get());
            vals.back() = make_quantifier(f.c == C::Forall ? NodeKind::Forall : NodeKind::Exists, s.fresh,
                                          std::move(vals.back()));
            stack.pop_back();
            continue;
        }
        default: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                stack.push_back({x, classify(x), 0});
                continue;
            }
            ObjRef b = std::move(vals.back());
            vals.pop_back();
            vals.back() = make_binary(binary_kind(f.c), std::move(vals.back()), std::move(b));
            stack.pop_back();
            continue;
        }
        }
    }
    return vals.back();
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
    std::stable_sort(fv.begin(), fv.end(), [](const ObjRef &a, const ObjRef &b) {
        return get_variable_id(a.get()) < get_variable_id(b.get());
    });
    return fv;
}

}  // namespace detail

ObjRef standardize_variables(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Tree), "standardize_variables");
    return standardize_walk(formula);
}

}  // namespace orv
