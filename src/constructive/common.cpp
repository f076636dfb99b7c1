// Helpers shared by the intuitionistic provers.
#include "constructive/common.h"

#include <limits>

namespace orv {

namespace {

bool is_named_atom(const Object *f, const Object *constant, const char *name) {
    if (f == constant)
        return true;
    const Node *n = as_node(f);
    if (!n || n->kind != NodeKind::PredicateApp || n->klass)
        return false;
    auto *p = static_cast<const PredicateApp *>(n);
    if (p->arity != 0 || !p->args.empty() || !p->pred || p->pred->otype != ObjType::Str)
        return false;
    return static_cast<const Str *>(p->pred.get())->value == name;
}

NodeKind kind_of(const Object *o) {
    const Node *n = as_node(o);
    return n ? n->kind : NodeKind::TermBase;
}

bool is_formula(const Object *o) {
    const Node *n = as_node(o);
    return n && n->is_formula_kind();
}

[[noreturn]] void not_a_formula(const Object *o) {
    throw TypeError("Expected a formula, got " + obj_class_text(o));
}

}  // namespace

const ObjRef &falsum() {
    static ProcessValue f(+[] { return ObjRef(new PredicateApp(std::string("_bot"))); });
    return f.get();
}

const ObjRef &verum() {
    static ProcessValue t(+[] { return ObjRef(new PredicateApp(std::string("_top"))); });
    return t.get();
}

bool is_falsum(const Object *f) { return is_named_atom(f, falsum().get(), "_bot"); }
bool is_verum(const Object *f) { return is_named_atom(f, verum().get(), "_top"); }

bool is_atomic(const Object *f) {
    switch (kind_of(f)) {
    case NodeKind::PredicateApp:
    case NodeKind::Equality:
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc: return true;
    default: return false;
    }
}

namespace {

// Simplified connectives over normal forms: the constants never stay inside
// a compound formula, except falsum as the consequent of an implication.
// `orig` is returned when it has exactly the given children and no rule
// fires, so a normal form comes back as the same object.
ObjRef make_and(const ObjRef &a, const ObjRef &b, const Object *orig) {
    if (is_verum(a.get()))
        return b;
    if (is_verum(b.get()))
        return a;
    if (is_falsum(a.get()))
        return a;
    if (is_falsum(b.get()))
        return b;
    if (orig)
        return ObjRef(const_cast<Object *>(orig));
    return ObjRef(new And(a, b));
}

ObjRef make_or(const ObjRef &a, const ObjRef &b, const Object *orig) {
    if (is_falsum(a.get()))
        return b;
    if (is_falsum(b.get()))
        return a;
    if (is_verum(a.get()))
        return a;
    if (is_verum(b.get()))
        return b;
    if (orig)
        return ObjRef(const_cast<Object *>(orig));
    return ObjRef(new Or(a, b));
}

ObjRef make_implies(const ObjRef &a, const ObjRef &b, const Object *orig) {
    if (is_verum(a.get()))
        return b;
    if (is_verum(b.get()))
        return b;
    if (is_falsum(a.get()))
        return verum();
    if (orig)
        return ObjRef(const_cast<Object *>(orig));
    return ObjRef(new Implies(a, b));
}

struct Frame {
    const Object *node;
    bool expanded;
};

}  // namespace

ObjRef normalize_formula(const Object *root) {
    if (!is_formula(root))
        not_a_formula(root);
    // Post-order walk; results of finished subformulas wait on `done`.
    std::vector<Frame> st;
    std::vector<ObjRef> done;
    st.push_back({root, false});
    while (!st.empty()) {
        Frame fr = st.back();
        st.pop_back();
        const Node *n = as_node(fr.node);
        if (!n || !n->is_formula_kind())
            not_a_formula(fr.node);
        switch (n->kind) {
        case NodeKind::Not: {
            auto *x = static_cast<const Not *>(n);
            if (!fr.expanded) {
                st.push_back({n, true});
                st.push_back({x->operand.get(), false});
                continue;
            }
            ObjRef a = std::move(done.back());
            done.pop_back();
            done.push_back(make_implies(a, falsum(), nullptr));
            continue;
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            if (!fr.expanded) {
                st.push_back({n, true});
                st.push_back({b->right.get(), false});
                st.push_back({b->left.get(), false});
                continue;
            }
            ObjRef r = std::move(done.back());
            done.pop_back();
            ObjRef l = std::move(done.back());
            done.pop_back();
            bool same = l.get() == b->left.get() && r.get() == b->right.get();
            const Object *orig = same ? n : nullptr;
            switch (n->kind) {
            case NodeKind::And: done.push_back(make_and(l, r, orig)); break;
            case NodeKind::Or: done.push_back(make_or(l, r, orig)); break;
            case NodeKind::Implies: done.push_back(make_implies(l, r, orig)); break;
            default: {
                ObjRef lr = make_implies(l, r, nullptr);
                ObjRef rl = make_implies(r, l, nullptr);
                done.push_back(make_and(lr, rl, nullptr));
                break;
            }
            }
            continue;
        }
        default:
            // Atoms, equalities, quantified formulas and the bare `Formula`
            // are opaque propositions.
            done.push_back(ObjRef(const_cast<Node *>(n)));
            continue;
        }
    }
    return std::move(done.back());
}

int64_t formula_weight(const Object *root) {
    if (!is_formula(root))
        not_a_formula(root);
    // Dyckhoff's weight: atoms and constants 1, a conjunction its parts plus
    // 2, a disjunction or an implication its parts plus 1 (a negation counts
    // as the implication A -> falsum, an equivalence as the conjunction of two
    // implications). Saturates instead of overflowing.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 4;
    auto add = [](int64_t a, int64_t b) { return (a >= kMax - b) ? kMax : a + b; };
    std::vector<Frame> st;
    std::vector<int64_t> done;
    st.push_back({root, false});
    while (!st.empty()) {
        Frame fr = st.back();
        st.pop_back();
        const Node *n = as_node(fr.node);
        if (!n || !n->is_formula_kind())
            not_a_formula(fr.node);
        switch (n->kind) {
        case NodeKind::Not:
            if (!fr.expanded) {
                st.push_back({n, true});
                st.push_back({static_cast<const Not *>(n)->operand.get(), false});
            } else {
                done.back() = add(done.back(), 2);
            }
            continue;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            if (!fr.expanded) {
                st.push_back({n, true});
                st.push_back({b->right.get(), false});
                st.push_back({b->left.get(), false});
                continue;
            }
            int64_t r = done.back();
            done.pop_back();
            int64_t l = done.back();
            done.pop_back();
            int64_t parts = add(l, r);
            switch (n->kind) {
            case NodeKind::And: done.push_back(add(parts, 2)); break;
            case NodeKind::Iff: done.push_back(add(add(parts, parts), 4)); break;
            default: done.push_back(add(parts, 1)); break;
            }
            continue;
        }
        default: done.push_back(1); continue;
        }
    }
    return done.back();
}

}  // namespace orv
