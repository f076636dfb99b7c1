"""A plain recursive statement of the clausification steps, for comparison
with the native ones on small formulas: the clausifier tests check each
step against it, and bench/cnf.py times `to_cnf` against it.

Skolem numbers come from this module's own counters; `reset()` restarts
them. `to_cnf` returns, for each clause, the frozenset of (atom, positive)
pairs, tautologies left out.
"""

import itertools

from orvanta.core.ast import (
    And, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Constant, Variable,
    free_variables, bound_variables,
)
from orvanta.core.substitutions import substitute_formula

_ATOMS = (PredicateApp, Equality)
_constants = itertools.count()
_functions = itertools.count()


def reset():
    global _constants, _functions
    _constants = itertools.count()
    _functions = itertools.count()


def eliminate_implications(f):
    if isinstance(f, _ATOMS):
        return f
    if isinstance(f, Not):
        return Not(operand=eliminate_implications(f.operand))
    if isinstance(f, Implies):
        a = eliminate_implications(f.left)
        b = eliminate_implications(f.right)
        return Or(left=Not(operand=a), right=b)
    if isinstance(f, Iff):
        a = eliminate_implications(f.left)
        b = eliminate_implications(f.right)
        return And(left=Or(left=Not(operand=a), right=b), right=Or(left=Not(operand=b), right=a))
    if isinstance(f, And):
        return And(left=eliminate_implications(f.left), right=eliminate_implications(f.right))
    if isinstance(f, Or):
        return Or(left=eliminate_implications(f.left), right=eliminate_implications(f.right))
    if isinstance(f, Forall):
        return Forall(variable=f.variable, body=eliminate_implications(f.body))
    if isinstance(f, Exists):
        return Exists(variable=f.variable, body=eliminate_implications(f.body))
    raise ValueError(f"Unsupported formula node: {type(f)}")


def to_nnf(f):
    if isinstance(f, _ATOMS):
        return f
    if isinstance(f, Not):
        op = f.operand
        if isinstance(op, Not):
            return to_nnf(op.operand)
        if isinstance(op, And):
            return Or(left=to_nnf(Not(op.left)), right=to_nnf(Not(op.right)))
        if isinstance(op, Or):
            return And(left=to_nnf(Not(op.left)), right=to_nnf(Not(op.right)))
        if isinstance(op, Forall):
            return Exists(variable=op.variable, body=to_nnf(Not(op.body)))
        if isinstance(op, Exists):
            return Forall(variable=op.variable, body=to_nnf(Not(op.body)))
        if isinstance(op, (Implies, Iff)):
            return to_nnf(Not(eliminate_implications(op)))
        if isinstance(op, _ATOMS):
            return f
        raise ValueError(f"Unsupported negated formula operand: {type(op)}")
    if isinstance(f, And):
        return And(left=to_nnf(f.left), right=to_nnf(f.right))
    if isinstance(f, Or):
        return Or(left=to_nnf(f.left), right=to_nnf(f.right))
    if isinstance(f, Forall):
        return Forall(variable=f.variable, body=to_nnf(f.body))
    if isinstance(f, Exists):
        return Exists(variable=f.variable, body=to_nnf(f.body))
    if isinstance(f, (Implies, Iff)):
        return to_nnf(eliminate_implications(f))
    raise ValueError(f"Unsupported formula node: {type(f)}")


def standardize_variables(formula):
    all_vars = free_variables(formula) | bound_variables(formula)
    counter = itertools.count(max((v.id for v in all_vars), default=0) + 1)

    def std(f, env):
        if isinstance(f, _ATOMS):
            return substitute_formula(f, env) if env else f
        if isinstance(f, Not):
            return Not(operand=std(f.operand, env))
        for cls in (And, Or, Implies, Iff):
            if isinstance(f, cls):
                return cls(left=std(f.left, env), right=std(f.right, env))
        for cls in (Forall, Exists):
            if isinstance(f, cls):
                v = f.variable
                new_var = Variable(id=next(counter), sort=v.sort, kind=v.kind)
                new_env = dict(env)
                new_env[v] = new_var
                return cls(variable=new_var, body=std(f.body, new_env))
        raise ValueError(f"Unsupported formula: {type(f)}")

    return std(formula, {})


def skolemize(formula, signature=None, outer=()):
    def sk(f, outer_universals):
        if isinstance(f, _ATOMS):
            return f
        if isinstance(f, Not):
            return Not(operand=sk(f.operand, outer_universals))
        if isinstance(f, And):
            return And(left=sk(f.left, outer_universals), right=sk(f.right, outer_universals))
        if isinstance(f, Or):
            return Or(left=sk(f.left, outer_universals), right=sk(f.right, outer_universals))
        if isinstance(f, Forall):
            return Forall(variable=f.variable, body=sk(f.body, outer_universals + [f.variable]))
        if isinstance(f, Exists):
            var = f.variable
            if not outer_universals:
                name = f"sk_c{next(_constants)}"
                term = Constant(name=name, sort=var.sort)
                if signature is not None:
                    try:
                        signature.register_constant(name, var.sort)
                    except Exception:
                        pass
            else:
                name = f"sk_f{next(_functions)}"
                sorts = tuple(u.sort for u in outer_universals)
                term = FunctionApp(func=name, arity=len(outer_universals), args=tuple(outer_universals),
                                   return_sort=var.sort)
                if signature is not None:
                    try:
                        signature.register_function(name, len(outer_universals), sorts, var.sort)
                    except Exception:
                        pass
            return sk(substitute_formula(f.body, {var: term}), outer_universals)
        raise ValueError(f"Unsupported formula in skolemization: {type(f)}")

    return sk(formula, list(outer))


def drop_universals(f):
    if isinstance(f, Forall):
        return drop_universals(f.body)
    if isinstance(f, Exists):
        return Exists(variable=f.variable, body=drop_universals(f.body))
    if isinstance(f, _ATOMS):
        return f
    if isinstance(f, Not):
        return Not(operand=drop_universals(f.operand))
    if isinstance(f, And):
        return And(left=drop_universals(f.left), right=drop_universals(f.right))
    if isinstance(f, Or):
        return Or(left=drop_universals(f.left), right=drop_universals(f.right))
    raise ValueError(f"Unsupported formula: {type(f)}")


def distribute_cnf(f):
    if isinstance(f, (_ATOMS, Not)):
        return f
    if isinstance(f, And):
        return And(left=distribute_cnf(f.left), right=distribute_cnf(f.right))
    if isinstance(f, Or):
        a = distribute_cnf(f.left)
        b = distribute_cnf(f.right)
        if isinstance(a, And):
            return distribute_cnf(And(left=Or(left=a.left, right=b), right=Or(left=a.right, right=b)))
        if isinstance(b, And):
            return distribute_cnf(And(left=Or(left=a, right=b.left), right=Or(left=a, right=b.right)))
        return Or(left=a, right=b)
    raise ValueError(f"Unsupported formula in CNF distribution: {type(f)}")


def formula_to_clauses(f):
    conjuncts = []

    def collect_and(g):
        if isinstance(g, And):
            collect_and(g.left)
            collect_and(g.right)
        else:
            conjuncts.append(g)

    collect_and(f)
    clauses = []
    for c in conjuncts:
        lits = set()

        def collect_or(g):
            if isinstance(g, Or):
                collect_or(g.left)
                collect_or(g.right)
            elif isinstance(g, Not):
                assert isinstance(g.operand, _ATOMS)
                lits.add((g.operand, False))
            elif isinstance(g, _ATOMS):
                lits.add((g, True))
            else:
                raise ValueError(f"Unexpected formula inside clause: {type(g)}")

        collect_or(c)
        clause = frozenset(lits)
        if not any((a, not s) in clause for a, s in clause):
            clauses.append(clause)
    return clauses


def _first_seen(node, bound, out):
    if isinstance(node, Variable):
        if node not in bound and node not in out:
            out.append(node)
    elif isinstance(node, (FunctionApp, PredicateApp)):
        for a in node.args:
            _first_seen(a, bound, out)
    elif isinstance(node, Equality):
        _first_seen(node.left, bound, out)
        _first_seen(node.right, bound, out)
    elif isinstance(node, Not):
        _first_seen(node.operand, bound, out)
    elif isinstance(node, (And, Or, Implies, Iff)):
        _first_seen(node.left, bound, out)
        _first_seen(node.right, bound, out)
    elif isinstance(node, (Forall, Exists)):
        _first_seen(node.body, bound | {node.variable}, out)


def _by_id(formula):
    """Free variables by increasing id; among equal ids, first met first."""
    out = []
    _first_seen(formula, frozenset(), out)
    return sorted(out, key=lambda v: v.id)


def to_cnf(formula, signature=None):
    """The pipeline with free variables taken as the outermost universals."""
    f3 = standardize_variables(to_nnf(eliminate_implications(formula)))
    f4 = skolemize(f3, signature, outer=_by_id(formula))
    return formula_to_clauses(distribute_cnf(drop_universals(f4)))


def negate_and_clausify(goal, signature=None):
    closed = goal
    for v in reversed(_by_id(goal)):
        closed = Forall(variable=v, body=closed)
    return to_cnf(Not(closed), signature)
