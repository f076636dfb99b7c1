// What the sources of the clausifier share (clausifier.h lists the steps):
// the classification of nodes, the size counts, and the walks one stage
// hands to another or to the one-walk `to_cnf`. Nothing outside the
// clausifier's sources includes this header.
//
//   clausifier_sizes.cpp      sizes counted before building (MemoryError)
//   clausifier_nnf.cpp        implication elimination, negation normal form
//   clausifier_variables.cpp  standardization, substituted atoms, fresh variables
//   clausifier_skolem.cpp     Skolem counters, Skolemization, dropping universals
//   clausifier_clauses.cpp    distribution, clause extraction, clause sets
//   clausifier.cpp            the one-walk pipeline and the entry points
#pragma once

#include "prover/clausifier.h"

#include "prover/clause.h"

#include "core/size_budget.h"
#include "core/substitutions.h"
#include "core/visitors.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orv::cnf_detail {

// ---- Skolem counters ----------------------------------------------------------------

extern int64_t g_skolem_constants;
extern int64_t g_skolem_functions;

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

inline const ObjRef &operand_of(const Object *o) { return static_cast<const Not *>(o)->operand; }
inline const Binary *bin(const Object *o) { return static_cast<const Binary *>(o); }
inline const Quantifier *quant(const Object *o) { return static_cast<const Quantifier *>(o); }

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
// The walk computes N(node) or, with `neg`, N(~node) for a negation made on
// the way. Implications and equivalences are rewritten as
// `eliminate_implications` would and the result brought into negation
// normal form directly; inside such a rewritten part (`in_elim`) the
// negations of atoms are the rewrite's new nodes.
ObjRef nnf_walk(const ObjRef &root, bool root_in_elim = false);

// ---- variables (clausifier_variables.cpp) -------------------------------------------

// `Variable(id=id, sort=base.sort, kind=base.kind)`.
ObjRef variable_like(const Object *base, int64_t id);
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

ObjRef drop_walk(const ObjRef &root);

// ---- distribution and clauses (clausifier_clauses.cpp) ------------------------------

ObjRef distribute_walk(const ObjRef &root);
std::vector<Ref<Clause>> extract_clauses(const ObjRef &root);

// Clauses in the making: each a list of literals (repeats allowed), the
// literals owned by the walk that makes them.
using Lits = std::vector<Literal *>;
using ClauseSet = std::deque<Lits>;

// `x` becomes the clauses of x & y: those of x, then those of y. The
// smaller side moves, so a long chain of conjunctions costs linear time.
void conjoin(ClauseSet &x, ClauseSet &&y);
// `x` becomes the clauses of x | y: each clause of x joined with each clause
// of y, the clauses of x outside (the order distribution gives them).
void disjoin(ClauseSet &x, const ClauseSet &y);
void finish_clauses(const ClauseSet &set, std::vector<Ref<Clause>> &out);

// `formula_to_clauses(distribute_cnf(f))` for a quantifier-free formula in
// negation normal form, without building the distributed formula: the
// clauses of a disjunction are the unions of a clause of its left side with
// a clause of its right side, the left side's clause outside. False (and
// nothing built) for a formula of any other shape.
bool clauses_of_nnf(const ObjRef &root, std::vector<Ref<Clause>> &out);

}  // namespace orv::cnf_detail
