// Distribution of disjunctions over conjunctions, clause extraction, and
// the clause sets the one-walk pipeline shares (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/interrupt.h"

namespace orv {
namespace cnf_detail {

namespace {

// ---- distribution ------------------------------------------------------------------------

inline bool is_and_node(const ObjRef &o) {
    const Node *n = as_node(o.get());
    return n && n->kind == NodeKind::And;
}

// `tree` with every leaf of its top conjunction structure replaced by
// `leaf(x)`, the conjunctions rebuilt.
template <typename F> ObjRef map_conjuncts(const ObjRef &tree, F &&leaf) {
    if (!is_and_node(tree))
        return leaf(tree);
    struct Frame {
        const Binary *b;
        uint8_t phase;
    };
    std::vector<Frame> stack{{bin(tree.get()), 0}};
    std::vector<ObjRef> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.phase < 2) {
            const ObjRef &x = f.phase == 0 ? f.b->left : f.b->right;
            ++f.phase;
            if (is_and_node(x))
                stack.push_back({bin(x.get()), 0});
            else
                vals.push_back(leaf(x));
            continue;
        }
        ObjRef r = std::move(vals.back());
        vals.pop_back();
        vals.back() = new_and(std::move(vals.back()), std::move(r));
        stack.pop_back();
    }
    return vals.back();
}

}  // namespace

ObjRef distribute_walk(const ObjRef &root) {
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
        case C::Not:
            vals.emplace_back(const_cast<Object *>(o));
            stack.pop_back();
            continue;
        case C::And:
        case C::Or: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                stack.push_back({x, classify(x), 0});
                continue;
            }
            ObjRef y = std::move(vals.back());
            vals.pop_back();
            ObjRef x = std::move(vals.back());
            if (f.c == C::And) {
                vals.back() = new_and(std::move(x), std::move(y));
            } else {
                // Each conjunct of the left side, with each conjunct of the
                // right side: the left side's structure outside.
                vals.back() = map_conjuncts(x, [&](const ObjRef &xi) {
                    return map_conjuncts(y, [&](const ObjRef &yj) { return new_or(xi, yj); });
                });
            }
            stack.pop_back();
            continue;
        }
        default: unsupported("Unsupported formula in CNF distribution: ", o);
        }
    }
    return vals.back();
}

// ---- clause extraction -------------------------------------------------------------------

namespace {

// The conjuncts of `root`'s conjunction structure, left to right.
std::vector<const Object *> conjuncts_of(const Object *root) {
    std::vector<const Object *> out, stack{root};
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        if (classify(o) == C::And) {
            stack.push_back(bin(o)->right.get());
            stack.push_back(bin(o)->left.get());
        } else {
            out.push_back(o);
        }
    }
    return out;
}

}  // namespace

std::vector<Ref<Clause>> extract_clauses(const ObjRef &root) {
    std::vector<Ref<Clause>> clauses;
    std::vector<Ref<Literal>> lits;
    std::vector<const Object *> stack;
    for (const Object *conj : conjuncts_of(root.get())) {
        lits.clear();
        stack.assign(1, conj);
        while (!stack.empty()) {
            poll_interrupt();
            const Object *o = stack.back();
            stack.pop_back();
            switch (classify(o)) {
            case C::Or:
                stack.push_back(bin(o)->right.get());
                stack.push_back(bin(o)->left.get());
                break;
            case C::Not: {
                const ObjRef &op = operand_of(o);
                bare_assert(classify(op.get()) == C::Atom);
                lits.push_back(make_literal(op, false));
                break;
            }
            case C::Atom: lits.push_back(make_literal(ObjRef(const_cast<Object *>(o)), true)); break;
            default: unsupported("Unexpected formula inside clause: ", o);
            }
        }
        Ref<Clause> c = make_clause(lits);
        if (!c->is_tautology())
            clauses.push_back(std::move(c));
    }
    return clauses;
}

// `x` becomes the clauses of x & y: those of x, then those of y. The
// smaller side moves, so a long chain of conjunctions costs linear time.
void conjoin(ClauseSet &x, ClauseSet &&y) {
    if (x.size() >= y.size()) {
        for (Lits &l : y)
            x.push_back(std::move(l));
        return;
    }
    for (auto it = x.rbegin(); it != x.rend(); ++it)
        y.push_front(std::move(*it));
    x = std::move(y);
}

// `x` becomes the clauses of x | y: each clause of x joined with each clause
// of y, the clauses of x outside (the order distribution gives them).
void disjoin(ClauseSet &x, const ClauseSet &y) {
    ClauseSet prod;
    for (const Lits &a : x)
        for (const Lits &b : y) {
            poll_interrupt();
            Lits l;
            l.reserve(a.size() + b.size());
            l.insert(l.end(), a.begin(), a.end());
            l.insert(l.end(), b.begin(), b.end());
            prod.push_back(std::move(l));
        }
    x = std::move(prod);
}

void finish_clauses(const ClauseSet &set, std::vector<Ref<Clause>> &out) {
    std::vector<Ref<Literal>> lits;
    for (const Lits &l : set) {
        poll_interrupt();
        lits.assign(l.begin(), l.end());
        Ref<Clause> cl = make_clause(lits);
        if (!cl->is_tautology())
            out.push_back(std::move(cl));
    }
}

// `formula_to_clauses(distribute_cnf(f))` for a quantifier-free formula in
// negation normal form, without building the distributed formula: the
// clauses of a disjunction are the unions of a clause of its left side with
// a clause of its right side, the left side's clause outside. False (and
// nothing built) for a formula of any other shape.
bool clauses_of_nnf(const ObjRef &root, std::vector<Ref<Clause>> &out) {
    using Set = ClauseSet;
    std::vector<Ref<Literal>> keep;  // one literal per leaf, shared by the clauses
    struct Frame {
        const Object *o;
        uint8_t phase;
    };
    std::vector<Frame> stack{{root.get(), 0}};
    std::vector<Set> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        C c = classify(f.o);
        if (c == C::Atom || c == C::Not) {
            ObjRef atom(const_cast<Object *>(f.o));
            if (c == C::Not) {
                atom = operand_of(f.o);
                if (classify(atom.get()) != C::Atom)
                    return false;
            }
            keep.push_back(make_literal(atom, c == C::Atom));
            vals.push_back(Set{Lits{keep.back().get()}});
            stack.pop_back();
            continue;
        }
        if (c != C::And && c != C::Or)
            return false;
        if (f.phase < 2) {
            const Object *x = f.phase == 0 ? bin(f.o)->left.get() : bin(f.o)->right.get();
            ++f.phase;
            stack.push_back({x, 0});
            continue;
        }
        Set y = std::move(vals.back());
        vals.pop_back();
        if (c == C::And)
            conjoin(vals.back(), std::move(y));
        else
            disjoin(vals.back(), y);
        stack.pop_back();
    }
    finish_clauses(vals.back(), out);
    return true;
}

}  // namespace cnf_detail

using namespace cnf_detail;

ObjRef distribute_cnf(const ObjRef &formula) {
    Est e = estimate(formula.get(), Measure::Distribute);
    // The result is a conjunction of disjunctions: about one node per literal
    // and one conjunction per clause.
    check_nodes({e.clauses + e.literals, 0, 0}, "distribute_cnf");
    return distribute_walk(formula);
}

std::vector<Ref<Clause>> formula_to_clauses(const ObjRef &formula) {
    check_clauses(estimate(formula.get(), Measure::Extract), "formula_to_clauses");
    return extract_clauses(formula);
}

}  // namespace orv
