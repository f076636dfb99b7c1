// Higher-order pattern matching and alpha-equivalence.
//
// One engine does both: a walk over pairs (template node, target node) with
// an explicit stack. Quantifiers pair their variables for the extent of
// their bodies, on both sides (template variable -> target variables,
// innermost last, and the converse), so a variable occurrence matches only
// the occurrence bound by the paired binder. In matching mode the
// applications of unknowns are set aside during the walk and solved once
// the whole rigid part has matched and every bound variable has its
// partner.
#include "sol/second_order.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/substitutions.h"
#include "core/visitors.h"

#include <algorithm>
#include <limits>

namespace orv {

namespace {

const Variable *variable_node(const Object *o) {
    const Node *n = as_node(o);
    return n && n->kind == NodeKind::Variable ? static_cast<const Variable *>(n) : nullptr;
}

bool is_predicate_variable(const Object *o) {
    return o && o->otype == ObjType::SymVar && static_cast<const SymVar *>(o)->kind == SymVar::Kind::Predicate;
}

bool same_sort_and_kind(const Variable *a, const Variable *b) {
    return a->vkind == b->vkind && obj_equal(a->kind_obj.get(), b->kind_obj.get()) &&
           obj_equal(a->sort().get(), b->sort().get());
}

// The variable of a first-order quantifier; TypeError for anything else.
const Variable *bound_variable(const ObjRef &v) {
    const Variable *var = variable_node(v.get());
    if (!var)
        throw TypeError("Expected Variable as a quantified variable, got " + obj_class_text(v.get()));
    return var;
}

// One application of an unknown, set aside for the end.
struct Flex {
    ObjRef pvar;
    std::vector<ObjRef> args;        // template variables
    std::vector<ObjRef> images;      // partner of each scope-bound argument; null for one of `bound_vars`
    ObjRef target;                   // the matched subformula
    std::vector<ObjRef> outer_free;  // its free variables not bound around it in the target
    std::vector<ObjRef> free;        // all its free variables
};

class Matcher {
public:
    explicit Matcher(bool flexible) : flexible_(flexible) {}

    void add_bound(const ObjRef &v) { global_t_.insert(v, ObjRef()); }
    void enter_pair(const ObjRef &u, const ObjRef &w) {
        stack_of(tscope_, u).push_back(w);
        stack_of(gscope_, w).push_back(u);
    }

    // The walk over the rigid part; false at the first mismatch.
    bool walk(const ObjRef &tmpl, const ObjRef &target);
    // Pairs the bound variables still alone and solves the unknowns.
    bool solve(PredicateMap &out, const ObjRef &tmpl, const ObjRef &target);

private:
    enum class Op : uint8_t { Match, Leave, Unshadow };
    struct Task {
        Op op;
        ObjRef t, g;
    };
    const bool flexible_;
    std::vector<Task> stack_;
    ValueMap<std::vector<ObjRef>> tscope_;  // template variable -> paired target variables
    ValueMap<std::vector<ObjRef>> gscope_;  // target variable -> paired template variables
    ValueMap<ObjRef> global_t_;             // each of `bound_vars` -> its partner (null: none yet)
    ValueMap<ObjRef> global_g_;             // partner -> its variable of `bound_vars`
    ValueSet free_used_;                    // target variables met by a free template variable
    ValueMap<int64_t> shadow_;              // predicate variables bound inside the template
    std::vector<Flex> flex_;

    static std::vector<ObjRef> &stack_of(ValueMap<std::vector<ObjRef>> &m, const ObjRef &k) {
        return m.value(m.insert(k, {}).first);
    }
    static const ObjRef *innermost(const ValueMap<std::vector<ObjRef>> &m, const Object *k) {
        const std::vector<ObjRef> *s = m.get(k);
        return s && !s->empty() ? &s->back() : nullptr;
    }
    bool shadowed(const Object *pvar) const {
        const int64_t *c = shadow_.get(pvar);
        return c && *c > 0;
    }
    bool match_variable(const ObjRef &u, const ObjRef &g);
    bool set_aside(const PredicateApp *app, const ObjRef &g);
    void push_pairs(const std::vector<ObjRef> &a, const std::vector<ObjRef> &b) {
        for (size_t i = a.size(); i-- > 0;)
            stack_.push_back({Op::Match, a[i], b[i]});
    }
    void push_sides(const ObjRef &tl, const ObjRef &tr, const ObjRef &gl, const ObjRef &gr) {
        stack_.push_back({Op::Match, tr, gr});
        stack_.push_back({Op::Match, tl, gl});
    }
};

bool Matcher::match_variable(const ObjRef &u, const ObjRef &g) {
    const Variable *gv = variable_node(g.get());
    if (const ObjRef *w = innermost(tscope_, u.get())) {
        // Bound by a template quantifier: only the occurrence its partner binds.
        if (!gv || !obj_equal(w->get(), gv))
            return false;
        const ObjRef *back = innermost(gscope_, gv);
        return back && obj_equal(back->get(), u.get());
    }
    if (ObjRef *partner = global_t_.get(u.get())) {
        if (!gv || innermost(gscope_, gv))
            return false;
        if (*partner)
            return obj_equal(partner->get(), gv);
        if (global_g_.contains(gv) || free_used_.contains(gv) ||
            !same_sort_and_kind(static_cast<const Variable *>(u.get()), gv))
            return false;
        *partner = g;
        global_g_.insert(g, u);
        return true;
    }
    // Free in the template: itself, free in the target and nobody's partner.
    if (!gv || !obj_equal(u.get(), gv) || innermost(gscope_, gv) || global_g_.contains(gv))
        return false;
    free_used_.insert(g);
    return true;
}

bool Matcher::set_aside(const PredicateApp *app, const ObjRef &g) {
    if (!is_formula(g.get()))
        return false;
    dispatch(g.get());
    Flex fx;
    fx.pvar = app->pred;
    ValueSet seen;
    for (const ObjRef &a : app->args) {
        // A pattern: distinct variables, each bound.
        if (!variable_node(a.get()) || !seen.insert(a))
            return false;
        if (const ObjRef *w = innermost(tscope_, a.get()))
            fx.images.push_back(*w);
        else if (global_t_.contains(a.get()))
            fx.images.emplace_back();
        else
            return false;
        fx.args.push_back(a);
    }
    fx.free = free_variables(g.get());
    for (const ObjRef &w : fx.free) {
        if (const ObjRef *u = innermost(gscope_, w.get())) {
            // Bound around the subformula in the target: allowed only as the
            // partner of an argument.
            const ObjRef *back = innermost(tscope_, u->get());
            if (!seen.contains(u->get()) || !back || !obj_equal(back->get(), w.get()))
                return false;
        } else {
            fx.outer_free.push_back(w);
        }
    }
    fx.target = g;
    flex_.push_back(std::move(fx));
    return true;
}

bool Matcher::walk(const ObjRef &tmpl, const ObjRef &target) {
    stack_.push_back({Op::Match, tmpl, target});
    while (!stack_.empty()) {
        poll_interrupt();
        Task task = std::move(stack_.back());
        stack_.pop_back();
        if (task.op == Op::Leave) {
            stack_of(tscope_, task.t).pop_back();
            stack_of(gscope_, task.g).pop_back();
            continue;
        }
        if (task.op == Op::Unshadow) {
            --*shadow_.get(task.t.get());
            continue;
        }
        const ObjRef &t = task.t, &g = task.g;
        NodeKind kt = dispatch(t.get());
        const Node *tn = static_cast<const Node *>(t.get());
        if (kt == NodeKind::PredicateApp && flexible_) {
            auto *app = static_cast<const PredicateApp *>(tn);
            if (is_predicate_variable(app->pred.get()) && !shadowed(app->pred.get())) {
                if (!set_aside(app, g))
                    return false;
                continue;
            }
        }
        if (kt == NodeKind::Variable) {
            dispatch(g.get());
            if (!match_variable(t, g))
                return false;
            continue;
        }
        NodeKind kg = dispatch(g.get());
        if (kt != kg)
            return false;
        const Node *gn = static_cast<const Node *>(g.get());
        switch (kt) {
        case NodeKind::Constant:
            if (!obj_equal(tn, gn))
                return false;
            break;
        case NodeKind::FunctionApp: {
            auto *a = static_cast<const FunctionApp *>(tn);
            auto *b = static_cast<const FunctionApp *>(gn);
            if (a->arity != b->arity || a->args.size() != b->args.size() || !obj_equal(a->func.get(), b->func.get()) ||
                !obj_equal(a->return_sort().get(), b->return_sort().get()))
                return false;
            push_pairs(a->args, b->args);
            break;
        }
        case NodeKind::PredicateApp: {
            auto *a = static_cast<const PredicateApp *>(tn);
            auto *b = static_cast<const PredicateApp *>(gn);
            if (a->arity != b->arity || a->args.size() != b->args.size() || !obj_equal(a->pred.get(), b->pred.get()))
                return false;
            push_pairs(a->args, b->args);
            break;
        }
        case NodeKind::Equality: {
            auto *a = static_cast<const Equality *>(tn);
            auto *b = static_cast<const Equality *>(gn);
            push_sides(a->left, a->right, b->left, b->right);
            break;
        }
        case NodeKind::Not:
            stack_.push_back({Op::Match, static_cast<const Not *>(tn)->operand, static_cast<const Not *>(gn)->operand});
            break;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *a = static_cast<const Binary *>(tn);
            auto *b = static_cast<const Binary *>(gn);
            push_sides(a->left, a->right, b->left, b->right);
            break;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *a = static_cast<const Quantifier *>(tn);
            auto *b = static_cast<const Quantifier *>(gn);
            const Variable *u = bound_variable(a->variable), *w = bound_variable(b->variable);
            if (!same_sort_and_kind(u, w))
                return false;
            enter_pair(a->variable, b->variable);
            stack_.push_back({Op::Leave, a->variable, b->variable});
            stack_.push_back({Op::Match, a->body, b->body});
            break;
        }
        default: {  // the second-order quantifiers: the same symbol variable on both sides
            auto *a = static_cast<const Quantifier *>(tn);
            auto *b = static_cast<const Quantifier *>(gn);
            if (!obj_equal(a->variable.get(), b->variable.get()))
                return false;
            ++shadow_.value(shadow_.insert(a->variable, 0).first);
            stack_.push_back({Op::Unshadow, a->variable, ObjRef()});
            stack_.push_back({Op::Match, a->body, b->body});
            break;
        }
        }
    }
    return true;
}

// The largest variable id in `roots` (-1 when there is none).
int64_t max_variable_id(std::initializer_list<const Object *> roots) {
    int64_t best = -1;
    std::vector<const Object *> stack(roots);
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        const Node *n = as_node(o);
        if (!n)
            continue;
        if (n->kind == NodeKind::Variable) {
            best = std::max(best, static_cast<const Variable *>(n)->id);
            continue;
        }
        for_each_field(n, [&](const Object *c) {
            if (as_node(c))
                stack.push_back(c);
        });
    }
    return best;
}

bool Matcher::solve(PredicateMap &out, const ObjRef &tmpl, const ObjRef &target) {
    // The bound variables met only as arguments of unknowns take the first
    // free variable of the same sort and kind of a subformula they abstract.
    for (Flex &fx : flex_)
        for (size_t i = 0; i < fx.args.size(); ++i) {
            if (fx.images[i])
                continue;
            ObjRef &partner = *global_t_.get(fx.args[i].get());
            if (partner)
                continue;
            auto *u = static_cast<const Variable *>(fx.args[i].get());
            for (const ObjRef &w : fx.outer_free) {
                const Variable *wv = variable_node(w.get());
                if (wv && !global_g_.contains(wv) && !free_used_.contains(wv) && same_sort_and_kind(u, wv)) {
                    partner = w;
                    global_g_.insert(w, fx.args[i]);
                    break;
                }
            }
        }
    int64_t next_id = -1;  // fresh parameters, counted from above every id once needed
    ValueMap<size_t> index;
    for (Flex &fx : flex_) {
        poll_interrupt();
        for (size_t i = 0; i < fx.args.size(); ++i)
            if (!fx.images[i])
                fx.images[i] = *global_t_.get(fx.args[i].get());
        ValueSet images;
        for (const ObjRef &w : fx.images)
            if (w)
                images.insert(w);
        // A partner of a bound variable that is not an argument may not occur.
        for (const ObjRef &w : fx.outer_free)
            if (const ObjRef *u = global_g_.get(w.get()))
                if (std::find_if(fx.args.begin(), fx.args.end(),
                                 [&](const ObjRef &a) { return obj_equal(a.get(), u->get()); }) == fx.args.end())
                    return false;
        ValueSet free;
        for (const ObjRef &w : fx.free)
            free.insert(w);
        std::vector<ObjRef> params;
        Subst s;
        for (size_t i = 0; i < fx.args.size(); ++i) {
            ObjRef p = fx.args[i];
            if (free.contains(p.get()) && !images.contains(p.get())) {
                if (next_id < 0)
                    next_id = max_variable_id({tmpl.get(), target.get()}) + 1;
                if (next_id == std::numeric_limits<int64_t>::max())
                    throw OverflowError("no variable id is left for a fresh parameter");
                auto *u = static_cast<const Variable *>(p.get());
                p = ObjRef(new Variable(next_id++, u->vkind, u->sort(), u->kind_obj));
            }
            if (fx.images[i] && !obj_equal(fx.images[i].get(), p.get()))
                s.set(fx.images[i], p);
            params.push_back(std::move(p));
        }
        ObjRef body = s.empty() ? fx.target : substitute_formula(fx.target, s);
        auto [k, fresh] = index.insert(fx.pvar, out.size());
        if (fresh) {
            bool bare = params.empty();
            out.push_back({fx.pvar, std::move(params), std::move(body), bare});
            continue;
        }
        // Seen before: the same abstraction up to renaming.
        const PredicateBinding &old = out[index.value(k)];
        if (old.params.size() != params.size())
            return false;
        Matcher alpha(false);
        for (size_t i = 0; i < params.size(); ++i)
            alpha.enter_pair(old.params[i], params[i]);
        if (!alpha.walk(old.body, body))
            return false;
    }
    return true;
}

}  // namespace

bool ho_pattern_unify(const ObjRef &tmpl, const ObjRef &target, const std::vector<ObjRef> *bound_vars,
                      PredicateMap &out) {
    out.clear();
    Matcher m(true);
    if (bound_vars)
        for (const ObjRef &v : *bound_vars) {
            if (!variable_node(v.get()))
                throw TypeError("bound_vars must hold variables, got " + obj_class_text(v.get()));
            m.add_bound(v);
        }
    if (!m.walk(tmpl, target) || !m.solve(out, tmpl, target)) {
        out.clear();
        return false;
    }
    return true;
}

bool alpha_equivalent(const ObjRef &a, const ObjRef &b) { return Matcher(false).walk(a, b); }

}  // namespace orv
