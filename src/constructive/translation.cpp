// The relational translation and the frame axioms.
#include "constructive/translation.h"

#include "constructive/common.h"
#include "core/fold.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/sorts.h"
#include "core/visitors.h"

#include <limits>

namespace orv {

namespace {

const Node *node_of(const Object *o) { return as_node(o); }

bool is_kind(const Object *o, NodeKind k) {
    const Node *n = node_of(o);
    return n && n->kind == k;
}

// Whether a predicate symbol is one of the two constants' names.
bool is_name(const Object *pred, const char *name) {
    if (pred && pred->otype == ObjType::Str)
        return static_cast<const Str *>(pred)->value == name;
    ObjRef text(make_str(name));
    return obj_equal(pred, text.get());
}

bool is_constant_name(const Object *pred) { return is_name(pred, "_bot") || is_name(pred, "_top"); }

ObjRef atom(const ObjRef &pred, std::vector<ObjRef> args) {
    int64_t arity = int64_t(args.size());
    return ObjRef(new PredicateApp(pred, arity, std::move(args)));
}

ObjRef fresh_variable(WorldCounter &c) {
    if (!c.usable) {
        if (c.refuse)
            c.refuse();
        throw OverflowError("World variable id beyond 64 bits.");
    }
    // Made before the counter moves on: a refused id stays in the counter.
    ObjRef v(new Variable(c.next, VarKind::Individual, ObjRef(sort_ind())));
    if (c.next == std::numeric_limits<int64_t>::max()) {
        c.usable = false;
        c.past_max = true;
    } else {
        ++c.next;
    }
    return v;
}

// The operands of a connective the translation walks through (Not, And, Or,
// Implies, Iff), left before right; none for any other node.
void connective_operands(const Object *f, std::vector<const Object *> &out) {
    if (is_connective(f)) {
        auto *b = static_cast<const Binary *>(f);
        out.push_back(b->left.get());
        out.push_back(b->right.get());
    } else if (is_kind(f, NodeKind::Not)) {
        out.push_back(static_cast<const Not *>(f)->operand.get());
    }
}

// An upper bound of the number of nodes a translation builds: an equivalence
// counts as the two implications of its normal form. Shared subformulas are
// counted once per occurrence (the result is a tree), measured once.
struct TranslationSize {
    PointerMap<Count> memo;

    static Count add(Count a, Count b) { return a + b; }
    static void children(const Object *f, std::vector<const Object *> &out) { connective_operands(f, out); }
    Count combine(const Object *f, std::span<Count> kids) {
        Count r = 1;
        const Node *n = node_of(f);
        if (!kids.empty()) {
            switch (n->kind) {
            case NodeKind::Not: r = add(kids[0], 5); break;
            case NodeKind::Implies: r = add(add(kids[0], kids[1]), 6); break;
            case NodeKind::Iff: {
                Count both = add(kids[0], kids[1]);
                r = add(add(both, both), 13);
                break;
            }
            default: r = add(add(kids[0], kids[1]), 1); break;
            }
        }
        memo.insert(f, r);
        return r;
    }
    bool known(const Object *f, Count &out) {
        const Count *v = memo.get(f);
        if (v)
            out = *v;
        return v != nullptr;
    }
};

// The value of a fold that computes nothing.
struct NoValue {};

// A walk through the connectives of a formula that meets every distinct
// node once, in pre-order, left before right (the order in which the fold
// reaches them; a shared subformula is walked at its first occurrence only).
// `visit(node)` answers true to end the walk: no node is visited after that.
template <typename Visit> struct ConnectiveWalk {
    explicit ConnectiveWalk(Visit v) : visit(std::move(v)) {}
    Visit visit;
    PointerMap<bool> walked;
    bool stopped = false;

    // A node met before, and every node once the walk has ended, is passed
    // over.
    bool known(const Object *f, NoValue &) { return stopped || (f && !walked.insert(f, true)); }
    void enter(const Object *f) { stopped = visit(f); }
    void children(const Object *f, std::vector<const Object *> &out) {
        if (!stopped)
            connective_operands(f, out);
    }
    static NoValue combine(const Object *, std::span<NoValue>) { return {}; }
};

template <typename Visit> void walk_connectives(const Object *formula, Visit visit) {
    ConnectiveWalk<Visit> w(std::move(visit));
    fold<const Object *, NoValue>(formula, w);
}

}  // namespace

Count translation_size_bound(const Object *formula) {
    TranslationSize w;
    return fold<const Object *, Count>(formula, w);
}

ObjRef world_constant() { return ObjRef(new Constant(std::string("w0"), ObjRef(sort_ind()))); }

bool default_counter_start(const Object *world, int64_t &start) {
    start = 1;
    const Node *n = node_of(world);
    if (!n || n->is_formula_kind())
        return true;
    int64_t top = 0;
    for (const ObjRef &v : free_variables(world)) {
        poll_interrupt();
        const Node *vn = node_of(v.get());
        if (vn && vn->kind == NodeKind::Variable)
            top = std::max(top, static_cast<const Variable *>(vn)->id);
    }
    if (top == std::numeric_limits<int64_t>::max())
        return false;
    start = top + 1;
    return true;
}

ObjRef translate_ipc_to_fol(const Object *formula, const ObjRef &world, WorldCounter &counter) {
    const Count bound = translation_size_bound(formula);
    if (!bound.at_most(kMaxTranslationNodes))
        throw_too_large("Relational translation", "the result would have up to " + count_text(bound) +
                                                      " nodes (at most " + std::to_string(kMaxTranslationNodes) +
                                                      " are built).");
    const ObjRef rel(make_str("R"));
    // A task either translates `f` at `world` (`post` false) or assembles the
    // node `kind` from the results of its operands (`post` true).
    struct Task {
        const Object *f;
        ObjRef world;
        ObjRef var;   // the fresh variable of a negation or implication
        ObjRef edge;  // R(world, var)
        NodeKind kind;
        bool post;
    };
    std::vector<Task> todo;
    std::vector<ObjRef> done;
    // The normal forms of the equivalences met, alive until the end: tasks
    // point into them.
    std::vector<ObjRef> normal_forms;
    todo.push_back({formula, world, {}, {}, NodeKind::TermBase, false});
    while (!todo.empty()) {
        poll_interrupt();
        Task t = std::move(todo.back());
        todo.pop_back();
        if (t.post) {
            switch (t.kind) {
            case NodeKind::Not: {
                ObjRef body(new Implies(t.edge, ObjRef(new Not(std::move(done.back())))));
                done.back() = ObjRef(new Forall(t.var, std::move(body)));
                break;
            }
            case NodeKind::Implies: {
                ObjRef b = std::move(done.back());
                done.pop_back();
                ObjRef guard(new And(t.edge, std::move(done.back())));
                done.back() = ObjRef(new Forall(t.var, ObjRef(new Implies(std::move(guard), std::move(b)))));
                break;
            }
            default: {
                ObjRef r = std::move(done.back());
                done.pop_back();
                done.back() = make_binary(t.kind, std::move(done.back()), std::move(r));
                break;
            }
            }
            continue;
        }
        const Object *f = t.f;
        if (is_falsum(f)) {
            done.push_back(falsum());
            continue;
        }
        if (is_verum(f)) {
            done.push_back(verum());
            continue;
        }
        if (is_atomic(f)) {
            if (is_kind(f, NodeKind::PredicateApp))
                done.push_back(atom(static_cast<const PredicateApp *>(f)->pred, {t.world}));
            else
                done.push_back(ObjRef(const_cast<Object *>(f)));
            continue;
        }
        const Node *n = node_of(f);
        switch (n ? n->kind : NodeKind::TermBase) {
        case NodeKind::Not: {
            ObjRef v = fresh_variable(counter);
            ObjRef edge = atom(rel, {t.world, v});
            const Object *a = static_cast<const Not *>(n)->operand.get();
            todo.push_back({nullptr, {}, v, std::move(edge), NodeKind::Not, true});
            todo.push_back({a, v, {}, {}, NodeKind::TermBase, false});
            break;
        }
        case NodeKind::Implies: {
            ObjRef v = fresh_variable(counter);
            ObjRef edge = atom(rel, {t.world, v});
            auto *b = static_cast<const Binary *>(n);
            todo.push_back({nullptr, {}, v, std::move(edge), NodeKind::Implies, true});
            todo.push_back({b->right.get(), v, {}, {}, NodeKind::TermBase, false});
            todo.push_back({b->left.get(), v, {}, {}, NodeKind::TermBase, false});
            break;
        }
        case NodeKind::And:
        case NodeKind::Or: {
            auto *b = static_cast<const Binary *>(n);
            todo.push_back({nullptr, {}, {}, {}, n->kind, true});
            todo.push_back({b->right.get(), t.world, {}, {}, NodeKind::TermBase, false});
            todo.push_back({b->left.get(), t.world, {}, {}, NodeKind::TermBase, false});
            break;
        }
        case NodeKind::Iff: {
            // Translated from the root of its normal form, which holds no
            // equivalence, with the same world and counter.
            normal_forms.push_back(normalize_formula(f));
            todo.push_back({normal_forms.back().get(), std::move(t.world), {}, {}, NodeKind::TermBase, false});
            break;
        }
        default: done.push_back(ObjRef(const_cast<Object *>(f))); break;
        }
    }
    return std::move(done.back());
}

std::vector<ObjRef> frame_axioms(const std::vector<ObjRef> &sorted_names) {
    const ObjRef rel(make_str("R"));
    const ObjRef x(new Variable(1, VarKind::Individual, ObjRef(sort_ind())));
    const ObjRef y(new Variable(2, VarKind::Individual, ObjRef(sort_ind())));
    const ObjRef z(new Variable(3, VarKind::Individual, ObjRef(sort_ind())));
    const ObjRef rxy = atom(rel, {x, y});
    std::vector<ObjRef> out;
    out.push_back(ObjRef(new Forall(x, atom(rel, {x, x}))));
    ObjRef chain(new And(rxy, atom(rel, {y, z})));
    ObjRef trans(new Implies(std::move(chain), atom(rel, {x, z})));
    out.push_back(ObjRef(new Forall(x, ObjRef(new Forall(y, ObjRef(new Forall(z, std::move(trans))))))));
    for (const ObjRef &p : sorted_names) {
        poll_interrupt();
        if (is_name(p.get(), "R") || is_constant_name(p.get()))
            continue;
        ObjRef hyp(new And(atom(p, {x}), rxy));
        ObjRef mono(new Implies(std::move(hyp), atom(p, {y})));
        out.push_back(ObjRef(new Forall(x, ObjRef(new Forall(y, std::move(mono))))));
    }
    return out;
}

std::vector<ObjRef> predicate_names(const Object *formula) {
    ValueSet seen;
    walk_connectives(formula, [&](const Object *f) {
        if (is_kind(f, NodeKind::PredicateApp)) {
            const ObjRef &p = static_cast<const PredicateApp *>(f)->pred;
            if (!is_constant_name(p.get()))
                seen.insert(p);
        }
        return false;
    });
    return seen.items();
}

const Object *first_non_propositional(const Object *formula) {
    const Object *bad = nullptr;
    walk_connectives(formula, [&](const Object *f) {
        const Node *n = node_of(f);
        switch (n ? n->kind : NodeKind::TermBase) {
        case NodeKind::PredicateApp: {
            auto *p = static_cast<const PredicateApp *>(n);
            if (p->arity == 0 && p->args.empty())
                return false;
            break;
        }
        case NodeKind::Not:
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: return false;
        default: break;
        }
        bad = f;
        return true;
    });
    return bad;
}

}  // namespace orv
