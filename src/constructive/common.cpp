// Helpers shared by the intuitionistic provers.
#include "constructive/common.h"

#include <limits>

#include "core/fold.h"
#include "core/hash_table.h"

namespace orv {

namespace {

NodeKind kind_of(const Object *o) {
    const Node *n = as_node(o);
    return n ? n->kind : NodeKind::TermBase;
}

[[noreturn]] void not_a_formula(const Object *o) {
    throw TypeError("Expected a formula, got " + obj_class_text(o));
}

}  // namespace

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
// A conjunction or disjunction: `unit` is its identity (verum for a
// conjunction, falsum for a disjunction), the other constant absorbs.
ObjRef make_lattice(NodeKind k, bool (*unit)(const Object *), bool (*zero)(const Object *), const ObjRef &a,
                    const ObjRef &b, const Object *orig) {
    if (unit(a.get()))
        return b;
    if (unit(b.get()))
        return a;
    if (zero(a.get()))
        return a;
    if (zero(b.get()))
        return b;
    if (orig)
        return ObjRef(const_cast<Object *>(orig));
    return make_binary(k, a, b);
}

ObjRef make_and(const ObjRef &a, const ObjRef &b, const Object *orig) {
    return make_lattice(NodeKind::And, is_verum, is_falsum, a, b, orig);
}

ObjRef make_or(const ObjRef &a, const ObjRef &b, const Object *orig) {
    return make_lattice(NodeKind::Or, is_falsum, is_verum, a, b, orig);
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

// Post-order walk over the connectives of a formula: `negation(v)` gives a
// negation's value from its operand's, `binary(b, l, r)` a binary
// connective's from its operands', `opaque(n)` the value of anything else.
template <typename V, typename Negation, typename BinaryF, typename Opaque>
V fold_connectives(const Object *root, Negation negation, BinaryF binary, Opaque opaque) {
    struct Connectives {
        Negation &negation;
        BinaryF &binary;
        Opaque &opaque;
        // A connective reached along several paths (a formula built with
        // shared subformulas) is folded once: its value is kept here. A node
        // held only by one C++ owner cannot be reached twice, so it is not
        // entered. (The fold holds plain pointers, which leave the counts
        // of owners as they are.)
        PointerMap<V> memo;

        static bool shared(const Node *n) { return n->self_py() != nullptr || n->ref_count() > 1; }
        // Every node is checked to be a formula when the walk reaches it.
        bool known(const Object *o, V &out) {
            const Node *n = as_node(o);
            if (!n || !n->is_formula_kind())
                not_a_formula(o);
            if (n->kind < NodeKind::Not || n->kind > NodeKind::Iff) {
                out = opaque(n);
                return true;
            }
            if (shared(n)) {
                if (const V *seen = memo.get(n)) {
                    out = *seen;
                    return true;
                }
            }
            return false;
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            auto *n = static_cast<const Node *>(o);
            if (n->kind == NodeKind::Not) {
                out.push_back(static_cast<const Not *>(n)->operand.get());
                return;
            }
            auto *b = static_cast<const Binary *>(n);
            out.push_back(b->left.get());
            out.push_back(b->right.get());
        }
        V combine(const Object *o, std::span<V> kids) {
            auto *n = static_cast<const Node *>(o);
            V v = n->kind == NodeKind::Not
                      ? negation(std::move(kids[0]))
                      : binary(static_cast<const Binary *>(n), std::move(kids[0]), std::move(kids[1]));
            if (shared(n))
                memo.insert(n, v);
            return v;
        }
    } w{negation, binary, opaque, {}};
    return fold<const Object *, V>(root, w);
}

}  // namespace

ObjRef normalize_formula(const Object *root) {
    return fold_connectives<ObjRef>(
        root, [](ObjRef a) { return make_implies(a, falsum(), nullptr); },
        [](const Binary *b, ObjRef l, ObjRef r) {
            bool same = l.get() == b->left.get() && r.get() == b->right.get();
            const Object *orig = same ? b : nullptr;
            switch (b->kind) {
            case NodeKind::And: return make_and(l, r, orig);
            case NodeKind::Or: return make_or(l, r, orig);
            case NodeKind::Implies: return make_implies(l, r, orig);
            default: {
                ObjRef lr = make_implies(l, r, nullptr);
                ObjRef rl = make_implies(r, l, nullptr);
                return make_and(lr, rl, nullptr);
            }
            }
        },
        // Atoms, equalities, quantified formulas and the bare `Formula` are
        // opaque propositions.
        [](const Node *n) { return ObjRef(const_cast<Node *>(n)); });
}

int64_t formula_weight(const Object *root) {
    // Dyckhoff's weight: atoms and constants 1, a conjunction its parts plus
    // 2, a disjunction or an implication its parts plus 1 (a negation counts
    // as the implication A -> falsum, an equivalence as the conjunction of two
    // implications). Saturates instead of overflowing.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 4;
    auto add = [](int64_t a, int64_t b) { return (a >= kMax - b) ? kMax : a + b; };
    return fold_connectives<int64_t>(
        root, [&](int64_t a) { return add(a, 2); },
        [&](const Binary *b, int64_t l, int64_t r) {
            int64_t parts = add(l, r);
            switch (b->kind) {
            case NodeKind::And: return add(parts, 2);
            case NodeKind::Iff: return add(add(parts, parts), 4);
            default: return add(parts, 1);
            }
        },
        [](const Node *) { return int64_t(1); });
}

}  // namespace orv
