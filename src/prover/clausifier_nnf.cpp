// Implication elimination and the negation normal form (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/fold.h"

namespace orv {
namespace cnf_detail {

namespace {

// ---- implication elimination ---------------------------------------------------------

// The first unsupported node in pre-order, left before right.
struct ElimCheck {
    static void enter(const Object *o) {
        if (classify(o) == C::Other)
            unsupported("Unsupported formula node: ", o);
    }
    static void children(const Object *o, std::vector<const Object *> &out) { formula_operands(o, classify(o), out); }
};

// A -> B becomes ~A | B and A <-> B becomes (~A | B) & (~B | A), both
// sides built once; atoms are kept, everything else is built anew.
struct Elim {
    static void children(const Object *o, std::vector<const Object *> &out) {
        C c = classify(o);
        if (c == C::Other)
            unsupported("Unsupported formula node: ", o);
        formula_operands(o, c, out);
    }
    static ObjRef combine(const Object *o, std::span<ObjRef> k) {
        switch (C c = classify(o)) {
        case C::Atom: return ref(o);
        case C::Implies: return new_or(new_not(std::move(k[0])), std::move(k[1]));
        case C::Iff: return new_and(new_or(new_not(k[0]), k[1]), new_or(new_not(k[1]), k[0]));
        default: return rebuilt(o, c, k);
        }
    }
};

// ---- negation normal form ------------------------------------------------------------

// N(o), or N(~o) with `neg`. `in_elim`: inside an implication or
// equivalence, whose rewrite makes the negations of atoms anew.
struct NnfNode {
    const Object *o;
    bool neg, in_elim;
};

struct Nnf {
    // ~x stands for N(~x) and ~~x for N(x); a negated atom is a leaf.
    static bool forward(NnfNode &n) {
        if (classify(n.o) != C::Not)
            return false;
        const Object *x = operand_of(n.o).get();
        if (!n.neg && classify(x) == C::Atom)
            return false;
        n = {x, !n.neg, n.in_elim};
        return true;
    }
    static void children(const NnfNode &n, std::vector<NnfNode> &out);
    static ObjRef combine(const NnfNode &n, std::span<ObjRef> k);
};

void Nnf::children(const NnfNode &n, std::vector<NnfNode> &out) {
    switch (C c = classify(n.o)) {
    case C::Atom:
    case C::Not: return;  // an atom or a negated atom
    case C::Other: unsupported(n.neg ? "Unsupported negated formula operand: " : "Unsupported formula node: ", n.o);
    case C::Implies:
    case C::Iff:
        // The rewrite's messages first, as `eliminate_implications` gives them.
        if (!n.in_elim)
            elim_check(n.o);
        nnf_operands(n.o, c, n.neg, [&](const Object *x, bool neg) { out.push_back({x, neg, true}); });
        return;
    default: nnf_operands(n.o, c, n.neg, [&](const Object *x, bool neg) { out.push_back({x, neg, n.in_elim}); });
    }
}

ObjRef Nnf::combine(const NnfNode &n, std::span<ObjRef> k) {
    const Object *o = n.o;
    bool neg = n.neg;
    switch (C c = classify(o)) {
    case C::Atom: return neg ? new_not(ref(o)) : ref(o);
    case C::Not: return n.in_elim ? new_not(operand_of(o)) : ref(o);
    case C::And:
    case C::Or: return make_binary(((c == C::And) != neg) ? NodeKind::And : NodeKind::Or, k[0], k[1]);
    case C::Forall:
    case C::Exists:
        return make_quantifier(((c == C::Forall) != neg) ? NodeKind::Forall : NodeKind::Exists, quant(o)->variable,
                               k[0]);
    case C::Implies: return make_binary(neg ? NodeKind::And : NodeKind::Or, k[0], k[1]);
    default: {  // Iff
        NodeKind outer = neg ? NodeKind::Or : NodeKind::And, inner = neg ? NodeKind::And : NodeKind::Or;
        return make_binary(outer, make_binary(inner, k[0], k[1]), make_binary(inner, k[2], k[3]));
    }
    }
}

}  // namespace

void elim_check(const Object *root) {
    ElimCheck w;
    walk_tree(root, w);
}

ObjRef elim_walk(const ObjRef &root) {
    Elim w;
    return fold<const Object *, ObjRef>(root.get(), w);
}

ObjRef nnf_walk(const ObjRef &root, bool root_in_elim) {
    Nnf w;
    return fold<NnfNode, ObjRef>(NnfNode{root.get(), false, root_in_elim}, w);
}

}  // namespace cnf_detail

using namespace cnf_detail;

namespace detail {
ObjRef nnf_unchecked(const ObjRef &formula) { return nnf_walk(formula); }
}  // namespace detail

ObjRef eliminate_implications(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Elim), "eliminate_implications");
    return elim_walk(formula);
}

ObjRef to_nnf(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Pipeline), "to_nnf");
    return nnf_walk(formula);
}

}  // namespace orv
