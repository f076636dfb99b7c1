// The induction instance over the natural numbers.
#include "sol/second_order.h"

#include "core/substitutions.h"
#include "core/visitors.h"

namespace orv {

namespace {

bool is_variable_node(const Object *o) {
    const Node *n = as_node(o);
    return n && n->kind == NodeKind::Variable;
}

}  // namespace

ObjRef instantiate_induction(const ObjRef &body, const ObjRef &variable) {
    // Both inputs are checked before any term is built, so a bad argument throws TypeError with
    // nothing constructed.
    if (!is_variable_node(variable.get()))
        throw TypeError("instantiate_induction: expected Variable, got " + obj_class_text(variable.get()));
    if (!is_formula(body.get()))
        throw TypeError("instantiate_induction: expected a formula as the body, got " + obj_class_text(body.get()));
    // For a body P(x) the result is (P(0) and forall x (P(x) implies P(s(x)))) implies forall x
    // P(x).
    ObjRef nat(sort_nat());
    ObjRef zero(new Constant(std::string("0"), nat));
    ObjRef succ(new FunctionApp(ObjRef(make_str("s")), 1, {variable}, nat));
    Subst at_zero, at_succ;
    at_zero.set(variable, zero);
    at_succ.set(variable, succ);
    // Each substitution replaces only `variable`, so other free variables of the body pass through
    // unchanged into base, step and conclusion.
    ObjRef base = substitute_formula(body, at_zero);
    ObjRef step = substitute_formula(body, at_succ);
    ObjRef premise = make_binary(NodeKind::And, base,
                                 make_quantifier(NodeKind::Forall, variable, make_binary(NodeKind::Implies, body, step)));
    return make_binary(NodeKind::Implies, premise, make_quantifier(NodeKind::Forall, variable, body));
}

}  // namespace orv
