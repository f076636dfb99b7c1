// Second-order operations on formulas: higher-order pattern matching of a
// template whose predicate variables stand for unknown predicates,
// substitution of predicates for predicate variables, and the induction
// instance over the natural numbers.
//
// A predicate variable stands for a predicate: `PredicateApp` nodes whose
// `pred` is a `PredicateVariable` are its applications. Its value is a
// `PredicateBinding`: a formula (the body) over parameters, as in
// lambda x1 ... xn. body; applying it to terms t1 ... tn gives the body with
// each xi replaced by ti (capture avoiding).
//
// Every walk here keeps its own stack (input of any depth), polls for
// interruption once per step, and visits a shared subformula once per
// occurrence. Nodes are dispatched like the core's walks: a value that is no
// node of the core's own classes (an instance of a caller's subclass, a host
// value) where a term or formula is walked raises TypeError.
#pragma once

#include "core/ast.h"

#include <vector>

namespace orv {

struct PredicateBinding {
    ObjRef var;                  // the predicate variable
    std::vector<ObjRef> params;  // distinct variables
    ObjRef body;                 // a formula
    // True when the value is the body alone (a predicate variable applied to
    // no argument): the host shows it without a parameter tuple.
    bool bare = false;
};
using PredicateMap = std::vector<PredicateBinding>;

// Higher-order pattern matching of `tmpl` against `target`.
//
// The template's predicate variables (those not bound by a second-order
// quantifier of the template) are the unknowns. Each application of one must
// be a pattern: its arguments are distinct variables, each bound either by a
// first-order quantifier of the template around it or listed in
// `bound_vars`. Everything else in the template is rigid and must be met in
// the target as it stands, up to the renaming of bound variables: a
// quantifier matches a quantifier of the same kind over a variable of the
// same sort and kind (the two variables are paired inside it); a free
// variable of the template matches itself only; other nodes match equal
// nodes, child by child.
//
// `bound_vars` are variables of the template bound by a binder around it
// whose counterpart around the target is not given. Each is paired with one
// variable of the target that is free at that position (so free in the
// target): at its first rigid occurrence the variable met there; otherwise,
// where it is the argument of an unknown, the first variable of the same
// sort and kind among the free variables of the matched subformula (in
// their first-occurrence order) that is not paired already. A variable left
// without a partner is not in the target at all.
//
// An application F(x1, ..., xn) matched against a subformula s gives F the
// value lambda x1 ... xn. s', where s' is s with the partner of each xi
// replaced by xi. The parameters are the template's own variables, except
// one that occurs free in s as itself without being a partner, which is
// replaced by a fresh variable (id above every id of both inputs). s may
// contain no other variable bound around it in the target, and no variable
// paired with a bound variable of the template that is not among the
// arguments. Every further application of F must give the same value up to
// the renaming of bound variables and of its parameters.
//
// True with `out` holding one binding per unknown in the order of first
// occurrence (pre-order, left to right) when the template matches; false
// when it does not, or when an application of an unknown is no pattern.
// `bound_vars` must hold variables (TypeError otherwise).
bool ho_pattern_unify(const ObjRef &tmpl, const ObjRef &target, const std::vector<ObjRef> *bound_vars,
                      PredicateMap &out);

// True when `a` and `b` are equal up to the renaming of bound variables
// (first-order and second-order binders alike pair their variables).
bool alpha_equivalent(const ObjRef &a, const ObjRef &b);

// Replaces every application of a predicate variable of `mapping` in
// `formula` (not below a second-order quantifier that binds it) by the
// variable's body with its parameters replaced by the application's
// arguments, through the core substitution (sorts checked, capture
// avoiding). A quantifier of `formula` whose variable occurs free in a body
// (other than as a parameter), or a second-order quantifier binding a
// predicate or function variable a body uses freely, is renamed to a fresh
// variable in its scope, so nothing a body brings along is captured.
// Everything else is rebuilt as the core's rebuilding walk does.
//
// Checked first: each binding's `var` is a `PredicateVariable` (TypeError),
// given once (ValueError); its parameters are distinct (ValueError)
// variables (TypeError); its body is a formula (TypeError). An application
// with another number of arguments than its variable's parameters raises
// ValueError.
ObjRef substitute_predicate(const ObjRef &formula, const PredicateMap &mapping);

// The induction instance over the natural numbers for `body` in `variable`:
//   (body[0/x] and forall x (body -> body[s(x)/x])) -> forall x body
// with 0 the constant "0" and s the unary function "s", both of sort Nat.
// `variable` must be a `Variable` and `body` a formula (TypeError); the
// substitution checks sorts, so a variable whose sort is not Nat raises
// SortMismatchError.
ObjRef instantiate_induction(const ObjRef &body, const ObjRef &variable);

}  // namespace orv
