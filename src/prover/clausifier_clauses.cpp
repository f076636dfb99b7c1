// Distribution of disjunctions over conjunctions, clause extraction, and
// the clause sets the one-walk pipeline shares (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/fold.h"
#include "core/interrupt.h"

namespace orv {
namespace cnf_detail {

namespace {

// ---- distribution ------------------------------------------------------------------------

// The fold of `map_conjuncts`: the conjunctions rebuilt over `leaf` of
// everything else.
template <typename F> struct ConjunctMap {
    F &leaf;

    static void children(const Object *o, std::vector<const Object *> &out) {
        if (classify(o) == C::And)
            formula_operands(o, C::And, out);
    }
    ObjRef combine(const Object *o, std::span<ObjRef> k) {
        return classify(o) == C::And ? new_and(std::move(k[0]), std::move(k[1])) : leaf(ref(o));
    }
};

// `tree` with every leaf of its top conjunction structure replaced by
// `leaf(x)`, the conjunctions rebuilt.
template <typename F> ObjRef map_conjuncts(const ObjRef &tree, F &&leaf) {
    if (classify(tree.get()) != C::And)
        return leaf(tree);
    ConjunctMap<F> w{leaf};
    return fold<const Object *, ObjRef>(tree.get(), w);
}

struct Distribute {
    static void children(const Object *o, std::vector<const Object *> &out) {
        switch (C c = classify(o)) {
        case C::Atom:
        case C::Not: break;
        case C::And:
        case C::Or: formula_operands(o, c, out); break;
        default: unsupported("Unsupported formula in CNF distribution: ", o);
        }
    }
    static ObjRef combine(const Object *o, std::span<ObjRef> k) {
        switch (classify(o)) {
        case C::And: return new_and(std::move(k[0]), std::move(k[1]));
        case C::Or: {
            // Each conjunct of the left side, with each conjunct of the
            // right side: the left side's structure outside.
            const ObjRef &x = k[0], &y = k[1];
            return map_conjuncts(x, [&](const ObjRef &xi) {
                return map_conjuncts(y, [&](const ObjRef &yj) { return new_or(xi, yj); });
            });
        }
        default: return ref(o);  // an atom or a negation
        }
    }
};

// ---- clause extraction -------------------------------------------------------------------

// One walk through the conjunctions, and below each conjunct (a clause)
// through its disjunctions, making the literals in pre-order. A clause is
// made when the next conjunct is reached, and the last one after the walk.
struct ClausePart {
    const Object *o;
    bool in_clause;  // below a conjunct
};

struct Extract {
    std::vector<Ref<Clause>> clauses;
    std::vector<Ref<Literal>> lits;
    bool open = false;  // `lits` are those of a clause not yet made

    void finish() {
        if (!open)
            return;
        open = false;
        Ref<Clause> c = make_clause(lits);
        if (!c->is_tautology())
            clauses.push_back(std::move(c));
    }
    void enter(const ClausePart &n) {
        C c = classify(n.o);
        if (!n.in_clause) {
            if (c == C::And)
                return;
            finish();
            open = true;
            lits.clear();
        }
        switch (c) {
        case C::Or: break;
        case C::Not: {
            const ObjRef &op = operand_of(n.o);
            bare_assert(classify(op.get()) == C::Atom);
            lits.push_back(make_literal(op, false));
            break;
        }
        case C::Atom: lits.push_back(make_literal(ref(n.o), true)); break;
        default: unsupported("Unexpected formula inside clause: ", n.o);
        }
    }
    static void children(const ClausePart &n, std::vector<ClausePart> &out) {
        C c = classify(n.o);
        if (c == C::And || c == C::Or)
            each_operand(n.o, c, [&](const Object *x) { out.push_back({x, c == C::Or || n.in_clause}); });
    }
};

// ---- clauses of a negation normal form ---------------------------------------------------

// The fold of `clauses_of_nnf`: a literal's set is made as the walk reaches
// it; a node of another shape ends the walk (`bad`).
struct NnfClauses {
    std::vector<Ref<Literal>> keep;  // one literal per leaf, shared by the clauses
    bool bad = false;

    bool known(const Object *o, ClauseSetRef &out) {
        if (bad)
            return true;
        C c = classify(o);
        if (c == C::And || c == C::Or)
            return false;
        if (c == C::Atom || (c == C::Not && classify(operand_of(o).get()) == C::Atom)) {
            keep.push_back(make_literal(c == C::Atom ? ref(o) : operand_of(o), c == C::Atom));
            out = unit_clause_set(keep.back().get());
        } else {
            bad = true;
        }
        return true;
    }
    static void children(const Object *o, std::vector<const Object *> &out) { formula_operands(o, classify(o), out); }
    ClauseSetRef combine(const Object *o, std::span<ClauseSetRef> k) {
        if (bad)
            return nullptr;
        if (classify(o) == C::And)
            conjoin(*k[0], std::move(*k[1]));
        else
            disjoin(*k[0], *k[1]);
        return std::move(k[0]);
    }
};

}  // namespace

ObjRef distribute_walk(const ObjRef &root) {
    Distribute w;
    return fold<const Object *, ObjRef>(root.get(), w);
}

std::vector<Ref<Clause>> extract_clauses(const ObjRef &root) {
    Extract w;
    walk_tree(ClausePart{root.get(), false}, w);
    w.finish();
    return std::move(w.clauses);
}

// ---- clause sets -------------------------------------------------------------------------

ClauseSetRef unit_clause_set(Literal *lit) {
    auto set = std::make_unique<ClauseSet>();
    set->push_back(Lits{lit});
    return set;
}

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

bool clauses_of_nnf(const ObjRef &root, std::vector<Ref<Clause>> &out) {
    NnfClauses w;
    ClauseSetRef set = fold<const Object *, ClauseSetRef>(root.get(), w);
    if (w.bad)
        return false;
    finish_clauses(*set, out);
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
