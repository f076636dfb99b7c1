from orvanta.core.ast import And, Not, PredicateApp, Variable, formula_depth


def test_package_loads_and_builds_nodes():
    p = PredicateApp(pred="P", arity=0, args=())
    f = And(left=p, right=Not(operand=p))
    assert formula_depth(f) == 3
    assert Variable(0) == Variable(id=0)
