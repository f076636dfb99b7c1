// Second-order template instantiation: the algorithm of the
// `SOLInstantiateRule` inference rule.
//
// The rule instantiates a second-order axiom (a formula universally
// quantified over a predicate variable, such as an induction axiom) for one
// goal and returns the clauses of the first-order instance. It matches a
// template taken from the axiom against the goal, substitutes the matched
// predicate into the axiom's body and converts the instance to clauses;
// when there is no match and the goal is universally quantified it converts
// an induction instance of the goal instead.
//
// The operations it relies on (the matcher, the predicate substitution, the
// induction instance, the clausifier, the kind test of the second-order
// quantifier) belong to its caller, who may supply its own: they are the
// virtual members of `SolOperations`, called in a fixed order that the rule
// documents. The values they exchange are opaque to the rule.
#pragma once

#include "core/ast.h"

#include <vector>

namespace orv {

class SolOperations {
public:
    virtual ~SolOperations() = default;
    // Looks every operation up, in a fixed order, before anything else.
    virtual void load() = 0;
    // Kind tests (an instance of a class derived from the kind counts).
    virtual bool is_forall_pred(const ObjRef &v) = 0;
    virtual bool is_implies(const ObjRef &v) = 0;
    virtual bool is_forall(const ObjRef &v) = 0;
    // A field of a node (`variable`, `body`, `right`).
    virtual ObjRef field(const ObjRef &v, const char *name) = 0;
    // Matches `tmpl` against `target`, under the one bound variable
    // `bound_var` when it is given. True, with the value matched for `pvar`,
    // when the match result is a match (true in a truth test) that holds
    // `pvar`.
    virtual bool match(const ObjRef &tmpl, const ObjRef &target, const ObjRef *bound_var, const ObjRef &pvar,
                       ObjRef &value) = 0;
    // The template of a matched value: the second element of a pair
    // (parameters, body), else the value itself.
    virtual ObjRef template_of(const ObjRef &value) = 0;
    // `formula` with `pvar` replaced by `value` as the match gave it.
    virtual ObjRef substitute(const ObjRef &formula, const ObjRef &pvar, const ObjRef &value) = 0;
    // `formula` with `pvar` replaced by lambda `param`. `tmpl`.
    virtual ObjRef substitute_abstraction(const ObjRef &formula, const ObjRef &pvar, const ObjRef &param,
                                          const ObjRef &tmpl) = 0;
    // The induction instance of a goal's body in its variable.
    virtual ObjRef induction(const ObjRef &body, const ObjRef &variable) = 0;
    // Appends the clauses of `formula` to `out`, in order.
    virtual void to_cnf(const ObjRef &formula, std::vector<ObjRef> &out) = 0;
};

// The clauses of one instance of `axiom` for `goal` (empty when nothing
// applies):
//  1. `ops.load()`.
//  2. When `axiom` is a ForallPred over P with body B: the template T is the
//     right side of B when B is an implication, B itself otherwise.
//     a. When T and `goal` are both Forall: match T's body against the
//        goal's body under T's variable x (read: T.body, goal.body,
//        T.variable); on a match, the instance is B with P replaced by
//        lambda x. template_of(value).
//     b. Otherwise, or without a match: match T against `goal`; on a match
//        the instance is B with P replaced by the value as matched.
//     The clauses of the first instance found are the result.
//  3. Otherwise, when `goal` is a Forall, the clauses of the induction
//     instance of its body in its variable (read: body, then variable).
// Whatever an operation throws passes through.
std::vector<ObjRef> match_and_instantiate(SolOperations &ops, const ObjRef &axiom, const ObjRef &goal);

}  // namespace orv
