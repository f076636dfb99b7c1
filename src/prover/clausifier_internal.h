// What the sources of the clausifier share (clausifier.h lists the steps):
// the classification of nodes, the pieces of a step's walk, the size
// counts, and the walks one stage hands to another or to the one-walk
// `to_cnf`. Nothing outside the clausifier's sources includes this header.
//
//   clausifier_sizes.cpp      sizes counted before building (MemoryError)
//   clausifier_nnf.cpp        implication elimination, negation normal form
//   clausifier_variables.cpp  standardization, fresh variables, substituted
//                             atoms, the variables of plain formulas
//   clausifier_skolem.cpp     Skolem counters and terms, Skolemization,
//                             dropping universals
//   clausifier_clauses.cpp    distribution, clause extraction, clause sets
//   clausifier.cpp            the one-walk pipeline and the entry points
//
// Every walk is a `fold` or `walk_tree` (core/fold.h) over the formula's
// connectives: the walker names the operands it descends into and builds a
// node's result from theirs, so the stack is explicit and every step polls
// for interruption. A node is read by `classify`, so a caller's subclass
// of a node class is handled as that class, and no walk descends into an
// atom.
#pragma once

#include "prover/clausifier.h"

#include "prover/clause.h"

#include "core/size_budget.h"
#include "core/substitutions.h"
#include "core/visitors.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orv::cnf_detail {

// ---- classification -----------------------------------------------------------------

// The kinds the steps tell apart; a caller's subclass of a node class has
// its base's kind.
enum class C : uint8_t { Atom, Not, And, Or, Implies, Iff, Forall, Exists, Other };

inline C classify(const Object *o) noexcept {
    const Node *n = as_node(o);
    if (!n)
        return C::Other;
    switch (n->kind) {
    case NodeKind::PredicateApp:
    case NodeKind::Equality: return C::Atom;
    case NodeKind::Not: return C::Not;
    case NodeKind::And: return C::And;
    case NodeKind::Or: return C::Or;
    case NodeKind::Implies: return C::Implies;
    case NodeKind::Iff: return C::Iff;
    case NodeKind::Forall: return C::Forall;
    case NodeKind::Exists: return C::Exists;
    default: return C::Other;
    }
}

inline bool is_binary(C c) noexcept { return c == C::And || c == C::Or || c == C::Implies || c == C::Iff; }
inline bool is_quantifier(C c) noexcept { return c == C::Forall || c == C::Exists; }

inline const ObjRef &operand_of(const Object *o) { return static_cast<const Not *>(o)->operand; }
inline const Binary *bin(const Object *o) { return static_cast<const Binary *>(o); }
inline const Quantifier *quant(const Object *o) { return static_cast<const Quantifier *>(o); }
inline ObjRef ref(const Object *o) { return ObjRef(const_cast<Object *>(o)); }

[[noreturn]] inline void unsupported(const char *prefix, const Object *o) {
    throw ValueError(std::string(prefix) + obj_class_text(o));
}

inline ObjRef new_not(ObjRef x) { return ObjRef(new Not(std::move(x))); }
inline ObjRef new_and(ObjRef l, ObjRef r) { return ObjRef(new And(std::move(l), std::move(r))); }
inline ObjRef new_or(ObjRef l, ObjRef r) { return ObjRef(new Or(std::move(l), std::move(r))); }

inline NodeKind binary_kind(C c) {
    switch (c) {
    case C::And: return NodeKind::And;
    case C::Or: return NodeKind::Or;
    case C::Implies: return NodeKind::Implies;
    default: return NodeKind::Iff;
    }
}

// ---- pieces of the walks ------------------------------------------------------------

// The operands a step descends into, given to `f` in order: a negation's
// operand, a connective's left and right sides, a quantifier's body; none
// for an atom.
template <typename F> void each_operand(const Object *o, C c, F &&f) {
    if (c == C::Not) {
        f(operand_of(o).get());
    } else if (is_binary(c)) {
        f(bin(o)->left.get());
        f(bin(o)->right.get());
    } else if (is_quantifier(c)) {
        f(quant(o)->body.get());
    }
}
inline void formula_operands(const Object *o, C c, std::vector<const Object *> &out) {
    each_operand(o, c, [&](const Object *x) { out.push_back(x); });
}

// The operands through which the negation normal form reads `o` (of kind
// `c`) under the polarity `neg`, each with its own polarity, given to
// `f(x, neg)` in order: a negation's operand under the other polarity; a
// conjunction's or disjunction's sides and a quantifier's body under
// `neg`; for a -> b (~a | b, or a & ~b under a negation) a under the other
// polarity and b under `neg`; for a <-> b, (~a | b) & (~b | a) or under a
// negation (a & ~b) | (b & ~a): the four sides in that order.
template <typename F> void nnf_operands(const Object *o, C c, bool neg, F &&f) {
    switch (c) {
    case C::Not: f(operand_of(o).get(), !neg); break;
    case C::And:
    case C::Or:
        f(bin(o)->left.get(), neg);
        f(bin(o)->right.get(), neg);
        break;
    case C::Implies:
        f(bin(o)->left.get(), !neg);
        f(bin(o)->right.get(), neg);
        break;
    case C::Iff: {
        const Object *a = bin(o)->left.get(), *b = bin(o)->right.get();
        f(a, !neg);
        f(b, neg);
        f(b, !neg);
        f(a, neg);
        break;
    }
    case C::Forall:
    case C::Exists: f(quant(o)->body.get(), neg); break;
    default: break;
    }
}

// A negation, connective or quantifier `o` of kind `c` built anew (of the
// plain class) over the results of its operands; a quantifier keeps its
// variable.
inline ObjRef rebuilt(const Object *o, C c, std::span<ObjRef> k) {
    if (c == C::Not)
        return new_not(std::move(k[0]));
    if (is_quantifier(c))
        return make_quantifier(c == C::Forall ? NodeKind::Forall : NodeKind::Exists, quant(o)->variable,
                               std::move(k[0]));
    return make_binary(binary_kind(c), std::move(k[0]), std::move(k[1]));
}

// A node read under a polarity: `neg` stands for its negation.
struct Polarized {
    const Object *o;
    bool neg;
};

// A binding made in an environment on the way down a quantifier and undone
// on the way up.
struct Rebinding {
    ObjRef key, old;
    bool had_old = false;
};
inline Rebinding rebind(Subst &env, const ObjRef &key, ObjRef value) {
    Rebinding r{key, {}, false};
    if (const ObjRef *old = env.find(key.get())) {
        r.old = *old;
        r.had_old = true;
    }
    env.set(key, std::move(value));
    return r;
}
inline void undo(Subst &env, const Rebinding &r) {
    if (r.had_old)
        env.set(r.key, r.old);
    else
        env.take(r.key.get());
}

// ---- sizes (clausifier_sizes.cpp) ---------------------------------------------------

// What is counted.
enum class Measure : uint8_t {
    Tree,        // nodes of the formula, every occurrence of a shared one counted
    Elim,        // nodes `eliminate_implications` builds
    Pipeline,    // the negation normal form and the clauses `to_cnf` makes
    Distribute,  // clauses and literals of `distribute_cnf` (negations are leaves)
    Extract,     // clauses and literals of `formula_to_clauses`
};

struct Est {
    Count nodes, clauses, literals;
};

// The counts of the result of `m` on `root`, shared subformulas counted at
// every occurrence.
Est estimate(const Object *root, Measure m);
// Throw `MemoryError` naming `step` when the formula nodes, or the clauses
// and literals, of `e` would not fit in memory.
void check_nodes(const Est &e, const char *step);
void check_clauses(const Est &e, const char *step);

// ---- implication elimination and negation normal form (clausifier_nnf.cpp) ----------

// Raises what `eliminate_implications` raises for `root`, building nothing:
// the first unsupported node in its walk order (left before right).
void elim_check(const Object *root);
ObjRef elim_walk(const ObjRef &root);
// The negation normal form of `root`. Implications and equivalences are
// rewritten as `eliminate_implications` would and the result brought into
// negation normal form directly; inside such a rewritten part (and in the
// whole formula with `root_in_elim`) the negations of atoms are the
// rewrite's new nodes.
ObjRef nnf_walk(const ObjRef &root, bool root_in_elim = false);

// ---- variables (clausifier_variables.cpp) -------------------------------------------

// `Variable(id=next, sort=base.sort, kind=base.kind)`, and `next` one
// more; OverflowError when `next` is past 2**63 - 1.
ObjRef fresh_variable(const Object *base, uint64_t &next);
// The sort of a bound variable (its `sort` field).
ObjRef sort_of_variable(const Object *v);
// A substituted atom: `substitute_formula(atom, mapping)` for a non-empty
// mapping, whose sorts were checked, given only the bindings of the atom's
// own variables (the result is the same; the walk always builds a new atom).
ObjRef substitute_atom(const ObjRef &atom, const Subst &mapping);
// The free variables of a plain formula (`Node::kPlain`) in first-seen order
// (left to right, each once), and the largest id among its free and bound
// variables, in one walk that keeps the variables bound on the current path
// (linear in the formula, however deep its quantifiers nest).
void plain_variables(const Object *root, std::vector<ObjRef> *free_out, int64_t &max_id);
ObjRef standardize_walk(const ObjRef &root);

// ---- Skolemization and dropping universals (clausifier_skolem.cpp) --------------------

// The Skolem term of an existential over `var` below the universal
// variables `outer` (outermost first): the next "sk_c<n>" constant when
// `outer` is empty, else the next "sk_f<n>" applied to `outer`, of the sort
// of `var`, registered in `sink` when there is one.
ObjRef skolem_term(const ObjRef &var, const std::vector<ObjRef> &outer, SkolemSink *sink);
ObjRef drop_walk(const ObjRef &root);

// ---- distribution and clauses (clausifier_clauses.cpp) ------------------------------

ObjRef distribute_walk(const ObjRef &root);
std::vector<Ref<Clause>> extract_clauses(const ObjRef &root);

// Clauses in the making: each a list of literals (repeats allowed), the
// literals owned by the walk that makes them. A walk holds each set by
// pointer, so handing one up the walk moves nothing.
using Lits = std::vector<Literal *>;
using ClauseSet = std::deque<Lits>;
using ClauseSetRef = std::unique_ptr<ClauseSet>;

// The one clause of one literal.
ClauseSetRef unit_clause_set(Literal *lit);
// `x` becomes the clauses of x & y: those of x, then those of y. The
// smaller side moves, so a long chain of conjunctions costs linear time.
void conjoin(ClauseSet &x, ClauseSet &&y);
// `x` becomes the clauses of x | y: each clause of x joined with each clause
// of y, the clauses of x outside (the order distribution gives them).
void disjoin(ClauseSet &x, const ClauseSet &y);
// The clauses of `set`, tautologies left out, appended to `out`.
void finish_clauses(const ClauseSet &set, std::vector<Ref<Clause>> &out);

// The negated universal closure of `goal`, its free variables quantified in
// increasing id order, outermost first (what `negate_and_clausify` and the
// engine's clause form clausify); a goal whose free variables cannot be read
// is reported as the pipeline reports it.
ObjRef negated_closure(const ObjRef &goal, SkolemSink *sink);

// `formula_to_clauses(distribute_cnf(f))` for a quantifier-free formula in
// negation normal form, without building the distributed formula: the
// clauses of a disjunction are the unions of a clause of its left side with
// a clause of its right side, the left side's clause outside. False (and
// no clause made) for a formula of any other shape.
bool clauses_of_nnf(const ObjRef &root, std::vector<Ref<Clause>> &out);

}  // namespace orv::cnf_detail
