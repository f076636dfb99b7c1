// Second-order template instantiation (see sol_rules.h).
#include "prover/sol_rules.h"

namespace orv {

std::vector<ObjRef> match_and_instantiate(SolOperations &ops, const ObjRef &axiom, const ObjRef &goal) {
    // Loading comes first because every later call on `ops` uses the operations it looks up.
    ops.load();
    std::vector<ObjRef> clauses;
    if (ops.is_forall_pred(axiom)) {
        ObjRef pvar = ops.field(axiom, "variable");
        ObjRef body = ops.field(axiom, "body");
        // The template is only the conclusion, but each instance below substitutes into the whole
        // body, so a premise of the axiom stays in the resulting clauses.
        ObjRef conc = ops.is_implies(body) ? ops.field(body, "right") : body;
        ObjRef value;
        if (ops.is_forall(conc) && ops.is_forall(goal)) {
            ObjRef tmpl_body = ops.field(conc, "body");
            ObjRef goal_body = ops.field(goal, "body");
            ObjRef param = ops.field(conc, "variable");
            // Passing `param` lets the template body's variable pair with the goal's variable; on
            // success P becomes lambda param applied to the matched template.
            if (ops.match(tmpl_body, goal_body, &param, pvar, value)) {
                ObjRef tmpl = ops.template_of(value);
                ops.to_cnf(ops.substitute_abstraction(body, pvar, param, tmpl), clauses);
                return clauses;
            }
        }
        // Reached when either side is not a Forall or the nested match failed.
        if (ops.match(conc, goal, nullptr, pvar, value)) {
            ops.to_cnf(ops.substitute(body, pvar, value), clauses);
            return clauses;
        }
    }
    // Also reached when the axiom is a ForallPred but neither match succeeded.
    if (ops.is_forall(goal)) {
        ObjRef goal_body = ops.field(goal, "body");
        ObjRef variable = ops.field(goal, "variable");
        ops.to_cnf(ops.induction(goal_body, variable), clauses);
    }
    return clauses;
}

}  // namespace orv
