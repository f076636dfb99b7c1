// Implication elimination and the negation normal form (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/interrupt.h"

namespace orv {
namespace cnf_detail {

namespace {

// Takes the last `n` values off `vals`.
inline void pop_values(std::vector<ObjRef> &vals, size_t n) { vals.resize(vals.size() - n); }

}  // namespace

// ---- implication elimination ---------------------------------------------------------

// Raises what `eliminate_implications` raises for `root`, building nothing:
// the first unsupported node in its walk order (left before right).
void elim_check(const Object *root) {
    std::vector<const Object *> stack{root};
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        switch (classify(o)) {
        case C::Atom: break;
        case C::Not: stack.push_back(operand_of(o).get()); break;
        case C::And:
        case C::Or:
        case C::Implies:
        case C::Iff:
            stack.push_back(bin(o)->right.get());
            stack.push_back(bin(o)->left.get());
            break;
        case C::Forall:
        case C::Exists: stack.push_back(quant(o)->body.get()); break;
        case C::Other: unsupported("Unsupported formula node: ", o);
        }
    }
}

ObjRef elim_walk(const ObjRef &root) {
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
        case C::Atom:
            vals.emplace_back(const_cast<Object *>(o));
            stack.pop_back();
            continue;
        case C::Other: unsupported("Unsupported formula node: ", o);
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
        case C::Exists:
            if (f.phase++ == 0) {
                const Object *x = quant(o)->body.get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = make_quantifier(as_node(o)->kind == NodeKind::Forall ? NodeKind::Forall : NodeKind::Exists,
                                          quant(o)->variable, std::move(vals.back()));
            stack.pop_back();
            continue;
        default: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                stack.push_back({x, classify(x), 0});
                continue;
            }
            C c = f.c;
            ObjRef b = std::move(vals.back());
            vals.pop_back();
            ObjRef a = std::move(vals.back());
            ObjRef r;
            if (c == C::Implies)
                r = new_or(new_not(a), std::move(b));
            else if (c == C::Iff)
                r = new_and(new_or(new_not(a), b), new_or(new_not(b), a));
            else
                r = make_binary(binary_kind(c), std::move(a), std::move(b));
            vals.back() = std::move(r);
            stack.pop_back();
            continue;
        }
        }
    }
    return vals.back();
}

// ---- negation normal form ------------------------------------------------------------

ObjRef nnf_walk(const ObjRef &root, bool root_in_elim) {
    enum class Shape : uint8_t { Bin, Quant, Pair };
    struct Child {
        const Object *o;
        bool neg;
    };
    struct Frame {
        const Object *o;
        bool neg, in_elim, planned;
        Shape shape;
        NodeKind outer, inner;  // the node kind(s) built
        uint8_t n, next;
        Child kids[4];
    };
    std::vector<Frame> stack;
    std::vector<ObjRef> vals;
    auto push = [&](const Object *o, bool neg, bool in_elim) {
        Frame f;
        f.o = o;
        f.neg = neg;
        f.in_elim = in_elim;
        f.planned = false;
        f.n = f.next = 0;
        stack.push_back(f);
    };
    push(root.get(), false, root_in_elim);
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (!f.planned) {
            const Object *o = f.o;
            C c = classify(o);
            bool neg = f.neg;
            switch (c) {
            case C::Atom:
                vals.emplace_back(neg ? new_not(ObjRef(const_cast<Object *>(o))) : ObjRef(const_cast<Object *>(o)));
                stack.pop_back();
                continue;
            case C::Other:
                unsupported(neg ? "Unsupported negated formula operand: " : "Unsupported formula node: ", o);
            case C::Not: {
                const Object *x = operand_of(o).get();
                if (!neg && classify(x) == C::Atom) {
                    vals.emplace_back(f.in_elim ? new_not(operand_of(o)) : ObjRef(const_cast<Object *>(o)));
                    stack.pop_back();
                    continue;
                }
                // ~x becomes N(~x); ~~x becomes N(x).
                f.o = x;
                f.neg = !neg;
                continue;
            }
            case C::And:
            case C::Or:
                f.shape = Shape::Bin;
                f.outer = ((c == C::And) != neg) ? NodeKind::And : NodeKind::Or;
                f.n = 2;
                f.kids[0] = {bin(o)->left.get(), neg};
                f.kids[1] = {bin(o)->right.get(), neg};
                break;
            case C::Forall:
            case C::Exists:
                f.shape = Shape::Quant;
                f.outer = ((c == C::Forall) != neg) ? NodeKind::Forall : NodeKind::Exists;
                f.n = 1;
                f.kids[0] = {quant(o)->body.get(), neg};
                break;
            case C::Implies:
            case C::Iff: {
                if (!f.in_elim)
                    elim_check(o);
                f.in_elim = true;
                const Object *a = bin(o)->left.get(), *b = bin(o)->right.get();
                if (c == C::Implies) {
                    // ~a | b, or a & ~b under a negation.
                    f.shape = Shape::Bin;
                    f.outer = neg ? NodeKind::And : NodeKind::Or;
                    f.n = 2;
                    f.kids[0] = {a, !neg};
                    f.kids[1] = {b, neg};
                } else if (!neg) {
                    // (~a | b) & (~b | a)
                    f.shape = Shape::Pair;
                    f.outer = NodeKind::And;
                    f.inner = NodeKind::Or;
                    f.n = 4;
                    f.kids[0] = {a, true};
                    f.kids[1] = {b, false};
                    f.kids[2] = {b, true};
                    f.kids[3] = {a, false};
                } else {
                    // (a & ~b) | (b & ~a)
                    f.shape = Shape::Pair;
                    f.outer = NodeKind::Or;
                    f.inner = NodeKind::And;
                    f.n = 4;
                    f.kids[0] = {a, false};
                    f.kids[1] = {b, true};
                    f.kids[2] = {b, false};
                    f.kids[3] = {a, true};
                }
                break;
            }
            }
            f.planned = true;
        }
        if (f.next < f.n) {
            Child k = f.kids[f.next++];
            bool in_elim = f.in_elim;
            push(k.o, k.neg, in_elim);
            continue;
        }
        ObjRef r;
        switch (f.shape) {
        case Shape::Bin: r = make_binary(f.outer, vals[vals.size() - 2], vals[vals.size() - 1]); break;
        case Shape::Quant: r = make_quantifier(f.outer, quant(f.o)->variable, vals.back()); break;
        case Shape::Pair: {
            size_t b = vals.size() - 4;
            r = make_binary(f.outer, make_binary(f.inner, vals[b], vals[b + 1]),
                            make_binary(f.inner, vals[b + 2], vals[b + 3]));
            break;
        }
        }
        pop_values(vals, f.n);
        vals.push_back(std::move(r));
        stack.pop_back();
    }
    return vals.back();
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
