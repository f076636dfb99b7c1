"""Capture-avoiding substitution: the transformer, what it does to the
caller's mapping, the entry functions with their sort checks, and
composition.

Transformer behaviour runs through three paths that must agree: the plain
class over a plain dict (one native walk), an empty subclass (every step
through Python, on the live dict) and the plain class over a mapping that is
not a plain dict."""

import collections
import textwrap

import pytest

import orvanta.core.exceptions as exceptions
import orvanta.core.substitutions as subst_mod
import orvanta.core.visitors as visitors
from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    Formula,
    Not,
    PredicateApp,
    Term,
    Variable,
    VariableKind,
)
from orvanta.core.exceptions import InvalidFormulaError, SortMismatchError
from orvanta.core.sorts import Bool, Ind, Nat
from orvanta.core.substitutions import (
    SubstitutionTransformer,
    apply_substitution,
    compose_substitutions,
    substitute_formula,
    substitute_term,
)
from orvanta.sol.ast_ext import ForallPred, PredicateVariable

from conftest import c, d, f, predicate, run_python, x, y, z

u = Variable(5)
P = predicate("P")


def v(i, sort=Ind, kind=VariableKind.INDIVIDUAL):
    return Variable(id=i, sort=sort, kind=kind)


class Sub(SubstitutionTransformer):
    pass


class DictLike(collections.abc.MutableMapping):
    """A mapping that is not a dict, in insertion order."""

    def __init__(self, items=()):
        self._d = dict(items)

    def __getitem__(self, k):
        return self._d[k]

    def __setitem__(self, k, val):
        self._d[k] = val

    def __delitem__(self, k):
        del self._d[k]

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)


PATHS = {
    "native": lambda m: (SubstitutionTransformer, m),
    "subclass": lambda m: (Sub, m),
    "mapping": lambda m: (SubstitutionTransformer, DictLike(m)),
}


@pytest.fixture(params=sorted(PATHS))
def run(request):
    """run(node, mapping) -> (result, mapping after the visit, transformer)"""

    def go(node, mapping):
        cls, m = PATHS[request.param](mapping)
        t = cls(m)
        return t.visit(node), m, t

    return go


# ---- the module ------------------------------------------------------------------------


def test_module_passes_on_its_imports():
    assert subst_mod.UnificationError is exceptions.UnificationError
    assert subst_mod.SortMismatchError is exceptions.SortMismatchError
    for name in ["Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality",
                 "Forall", "Exists", "free_variables", "bound_variables", "is_compatible", "sort_of_term",
                 "ASTTransformer"]:
        assert hasattr(subst_mod, name), name
    assert subst_mod.__doc__ == "Substitutions and term/formula unification algorithms."
    assert not hasattr(subst_mod, "__all__")


def test_transformer_class():
    assert issubclass(SubstitutionTransformer, visitors.ASTTransformer)
    assert SubstitutionTransformer is not visitors.SubstitutionTransformer
    assert SubstitutionTransformer.__doc__ == "AST transformer for capture-avoiding variable substitution."
    table = SubstitutionTransformer._dispatch_table
    assert table == visitors.ASTTransformer._dispatch_table
    assert table is not visitors.ASTTransformer._dispatch_table
    assert SubstitutionTransformer.__annotations__ == {
        "mapping": "Dict[Variable, Term]",
        "scope_bound_vars": "Set[Variable]",
    }
    m = {x: c}
    t = SubstitutionTransformer(m)
    assert t.mapping is m and t.scope_bound_vars == set()


# ---- the walk ---------------------------------------------------------------------------

w2, w3, w6 = v(2), v(3), v(6)
n2 = v(2, sort=Nat)

CASES = [
    # (mapping, formula, expected)
    ({x: c}, Forall(x, P(x)), Forall(x, P(x))),
    ({x: c}, And(left=P(x), right=Forall(x, P(x))), And(left=P(c), right=Forall(x, P(x)))),
    ({y: f(x)}, Forall(x, P(x, y)), Forall(w2, P(w2, f(x)))),
    # a key that does not occur still forbids its id
    ({y: f(x), z: c}, Forall(x, P(x, y)), Forall(w3, P(w3, f(x)))),
    # the search for a fresh id starts at the bound variable's own id
    ({y: f(u)}, Forall(u, P(u, y)), Forall(w6, P(w6, f(u)))),
    # ids are compared whatever the sort
    ({y: f(x)}, Forall(x, P(x, y, n2)), Forall(w3, P(w3, f(x), n2))),
    # renamed although the bound variable does not occur in the body
    ({y: f(x)}, Forall(x, P(y)), Forall(w2, P(f(x)))),
    # an enclosing bound variable is forbidden
    ({y: f(x)}, Forall(z, Forall(x, P(x, y))), Forall(z, Forall(w3, P(w3, f(x))))),
    # simultaneous: a replacement is not substituted again
    ({x: y, y: c}, P(x, y), P(y, c)),
    ({y: d}, Forall(x, Forall(x, P(x, y))), Forall(x, Forall(x, P(x, d)))),
    # a key with the id of a variable but another sort is another variable
    ({v(0, sort=Nat): c}, P(x), P(x)),
    # a replacement of a key that is not free in the body plays no part
    ({y: f(x)}, Forall(x, And(left=P(x), right=Forall(y, P(y)))), Forall(x, And(left=P(x), right=Forall(y, P(y))))),
    (
        {x: c},
        Exists(y, Equality(left=x, right=f(y))),
        Exists(y, Equality(left=c, right=f(y))),
    ),
]


@pytest.mark.parametrize("mapping,formula,expected", CASES)
def test_capture_avoiding_substitution(run, mapping, formula, expected):
    before = dict(mapping)
    result, m, t = run(formula, dict(mapping))
    assert result == expected
    assert dict(m.items()) == before
    assert t.scope_bound_vars == set()


def test_fresh_variable_keeps_sort_and_kind(run):
    xb = v(0, sort=Bool, kind=VariableKind.PREDICATE)
    result, _, _ = run(Forall(xb, P(xb, y)), {y: f(xb)})
    fresh = result.variable
    assert (fresh.id, fresh.sort, fresh.kind) == (2, Bool, VariableKind.PREDICATE)


def test_withdrawn_binding_moves_to_the_end(run):
    _, m, _ = run(Forall(x, P(x, y)), {x: c, y: d, z: c})
    assert list(m.keys()) == [y, z, x]
    assert dict(m.items()) == {x: c, y: d, z: c}


def test_result_sharing(run):
    # Atoms come back new, around the very objects of the input and mapping.
    atom = P(c, z)
    repl = f(d)
    result, _, _ = run(atom, {x: repl})
    assert result == atom and result is not atom
    assert result.args[0] is c and result.args[1] is z
    result, _, _ = run(P(x), {x: repl})
    assert result.args[0] is repl
    # A second-order quantifier: only its body is substituted.
    X = PredicateVariable("X", 0, 1)
    so = ForallPred(variable=X, body=P(x))
    result, _, _ = run(so, {x: c})
    assert type(result) is ForallPred and result.variable is X and result.body == P(c)


def test_overrides_see_the_live_mapping_and_scope():
    seen = []

    class Spy(SubstitutionTransformer):
        def visit_variable(self, node):
            seen.append((node.id, sorted(k.id for k in self.mapping), sorted(s.id for s in self.scope_bound_vars)))
            return super().visit_variable(node)

    m = {x: c, y: d}
    result = Spy(m).visit(And(left=P(x), right=Forall(x, Exists(z, P(x, y, z)))))
    assert result == And(left=P(c), right=Forall(x, Exists(z, P(x, d, z))))
    assert seen == [(0, [0, 1], []), (0, [1], [0, 2]), (1, [1], [0, 2]), (2, [1], [0, 2])]
    assert list(m) == [y, x]


def test_operations_are_called_as_documented():
    calls = []

    class Spy(SubstitutionTransformer):
        def _generate_fresh_variable(self, *, base_var, forbidden):
            calls.append(("fresh", base_var, set(forbidden)))
            return super()._generate_fresh_variable(base_var, forbidden)

        def _rename_bound_variable(self, formula, old_var, new_var):
            calls.append(("rename", old_var, new_var))
            return super()._rename_bound_variable(formula, old_var, new_var)

        def _handle_quantifier(self, bound_var, body, constructor):
            calls.append(("quantifier", bound_var, constructor))
            return super()._handle_quantifier(bound_var, body, constructor)

    result = Spy({y: f(x), z: c}).visit(Forall(x, P(x, y)))
    assert result == Forall(w3, P(w3, f(x)))
    assert calls == [
        ("quantifier", x, Forall),
        ("fresh", x, {x, y, z}),
        ("rename", x, w3),
    ]


def test_renaming_uses_the_module_class():
    made = []

    class Noisy(SubstitutionTransformer):
        def __init__(self, mapping):
            made.append(mapping)
            super().__init__(mapping)

    Noisy({y: f(x)}).visit(Forall(x, P(x, y)))
    assert len(made) == 1  # the renaming walk is not of the subclass


def test_generate_fresh_variable_direct():
    t = SubstitutionTransformer({})
    assert t._generate_fresh_variable(base_var=x, forbidden={x, v(1, sort=Nat), v(3)}) == v(2)
    assert t._generate_fresh_variable(base_var=v(4), forbidden={x, y}) == v(4)
    renamed = t._rename_bound_variable(Forall(y, P(x, y)), y, z)
    assert renamed == Forall(y, P(x, y))
    assert t._rename_bound_variable(P(x, y), y, z) == P(x, z)


# ---- errors in the middle of a walk ------------------------------------------------------


class Boom(Exception):
    pass


def _raising_transformer(base):
    class Raising(base):
        def visit_constant(self, node):
            if node.name == "boom":
                raise Boom()
            return super().visit_constant(node)

    return Raising


@pytest.mark.parametrize(
    "formula,error",
    [
        # a node the dispatch does not know, deep inside quantifiers
        (Forall(x, Forall(y, And(left=P(x, y), right=Not(operand="junk")))), InvalidFormulaError),
        # an equation side replaced by a formula: the kind check fails
        (Forall(y, Exists(z, Equality(left=x, right=y))), AssertionError),
    ],
)
def test_mapping_kept_when_a_walk_fails(run, formula, error):
    mapping = {x: P(c) if error is AssertionError else c, y: d, z: c}
    with pytest.raises(error):
        run(formula, mapping)
    # Every binding is still there (withdrawn ones appended again).
    # (run's mapping is a copy; check through a transformer we keep)
    for cls in (SubstitutionTransformer, Sub):
        m = dict(mapping)
        t = cls(m)
        with pytest.raises(error):
            t.visit(formula)
        assert dict(m) == mapping
        assert t.scope_bound_vars == set()


def test_mapping_kept_when_an_override_raises():
    m = {x: c, y: d}
    t = _raising_transformer(SubstitutionTransformer)(m)
    with pytest.raises(Boom):
        t.visit(Forall(x, Exists(y, And(left=P(x, y), right=P(Constant("boom"))))))
    assert dict(m) == {x: c, y: d} and list(m) == [y, x]  # put back innermost first
    assert t.scope_bound_vars == set()


def test_mapping_kept_on_recursion_error():
    formula = P(x)
    for i in range(5000):
        formula = Forall(v(1 + i % 3), Not(operand=formula))
    m = {x: c, y: d, z: c}
    t = Sub(m)
    with pytest.raises(RecursionError):
        t.visit(formula)
    assert dict(m) == {x: c, y: d, z: c}
    assert t.scope_bound_vars == set()
    # The native walk has no depth limit.
    out = substitute_formula(formula, m)
    inner = out
    while not isinstance(inner, PredicateApp):
        inner = inner.body.operand if isinstance(inner, Forall) else inner.operand
    assert inner == P(c)


# ---- the entry functions ----------------------------------------------------------------------


def test_empty_mapping_returns_the_argument():
    term, formula = f(x), Forall(x, P(x))
    assert substitute_term(term, {}) is term
    assert substitute_formula(formula, {}) is formula
    assert apply_substitution({}, term) is term
    assert substitute_term(formula, {}) is formula  # not examined
    junk = object()
    assert substitute_formula(junk, {}) is junk


def test_entry_functions_substitute():
    m = {x: c}
    assert substitute_term(f(x, y), m) == f(c, y)
    assert apply_substitution(m, f(x)) == f(c)
    assert substitute_formula(Forall(y, P(x, y)), m) == Forall(y, P(c, y))
    m = {x: c, y: d}
    substitute_formula(Forall(x, P(x, y)), m)
    assert list(m) == [y, x]


@pytest.mark.parametrize(
    "mapping,var,expected,actual",
    [
        ({v(3): Constant("k", sort=Nat)}, v(3), Ind, Nat),
        # the first incompatible binding in order is reported
        ({y: c, v(7, sort=Bool): c, v(8): Constant("n", sort=Nat)}, v(7, sort=Bool), Bool, Ind),
        # a binding for a variable that does not occur is checked too
        ({z: f(x), v(4, sort=Nat): x}, v(4, sort=Nat), Nat, Ind),
    ],
)
def test_sort_validation(mapping, var, expected, actual):
    for call in (lambda: substitute_term(x, mapping), lambda: substitute_formula(P(x), mapping),
                 lambda: subst_mod._validate_mapping_sorts(mapping)):
        with pytest.raises(SortMismatchError) as err:
            call()
        assert str(err.value) == (
            f"Sort mismatch in substitution: variable v{var.id} has sort {expected}, "
            f"but replacement term has sort {actual}."
        )
        assert err.value.expected_sort == expected and err.value.actual_sort == actual


def test_wrong_kind_results_fail_the_kind_check():
    with pytest.raises(AssertionError):
        substitute_term(P(x), {x: c})
    with pytest.raises(AssertionError):
        substitute_formula(f(x), {x: c})


def test_unsupported_nodes():
    class MyVar(Variable):
        pass

    with pytest.raises(TypeError, match="^Unsupported AST node type: MyVar$"):
        substitute_term(MyVar(4), {x: c})
    with pytest.raises(TypeError, match="^Unsupported AST node type: str$"):
        substitute_formula(And(left=P(x), right="oops"), {x: c})
    # Inside a quantifier the free-variable query meets it first.
    with pytest.raises(InvalidFormulaError, match="Unsupported AST node type"):
        substitute_formula(Forall(x, And(left=P(x), right="oops")), {y: c})
    with pytest.raises(TypeError):
        substitute_term(x, {x: "not a term"})  # sort_of_term refuses the value


def test_a_replaced_module_transformer_is_used():
    seen = []

    class Counting(SubstitutionTransformer):
        def visit_variable(self, node):
            seen.append(node)
            return super().visit_variable(node)

    original = subst_mod.SubstitutionTransformer
    subst_mod.SubstitutionTransformer = Counting
    try:
        assert substitute_formula(P(x, y), {x: c}) == P(c, y)
    finally:
        subst_mod.SubstitutionTransformer = original
    assert seen == [x, y]


def test_kind_checks_follow_python_optimize():
    code = textwrap.dedent(
        """
        from orvanta.core.ast import Constant, Equality, PredicateApp, Variable
        from orvanta.core.substitutions import SubstitutionTransformer
        x = Variable(0)
        p = PredicateApp(pred="P", arity=0, args=())
        e = SubstitutionTransformer({x: p}).visit(Equality(left=x, right=Constant("c")))
        print(type(e.left).__name__)
        """
    )
    out = run_python(code, flags=["-O"], check=True)
    assert out.stdout.strip() == "PredicateApp"


# ---- composition ------------------------------------------------------------------------------

a, b = Constant("a"), Constant("b")


@pytest.mark.parametrize(
    "s1,s2,expected",
    [
        ({}, {}, []),
        ({y: x}, {x: y}, [(y, x)]),
        ({y: a, x: b}, {x: f(y)}, [(x, f(a)), (y, a)]),
        ({x: x, y: a}, {}, [(y, a)]),  # a self-binding of s1 is dropped
        # equality is structural: another kind is another variable
        ({}, {x: v(0, kind=VariableKind.FUNCTION)}, [(x, v(0, kind=VariableKind.FUNCTION))]),
        ({z: c}, {x: f(z), y: z}, [(x, f(c)), (y, c), (z, c)]),
    ],
)
def test_compose(s1, s2, expected):
    c1, c2 = dict(s1), dict(s2)
    result = compose_substitutions(s1, s2)
    assert list(result.items()) == expected
    assert result is not s1 and result is not s2
    assert list(s1.items()) == list(c1.items()) and list(s2.items()) == list(c2.items())


def test_compose_shares_values_and_checks_sorts():
    t = f(y)
    assert compose_substitutions({}, {x: t})[x] is t
    assert compose_substitutions({y: a}, {})[y] is a
    bad1, bad2 = {v(1, sort=Nat): a}, {v(2, sort=Bool): a}
    with pytest.raises(SortMismatchError, match="variable v1 "):
        compose_substitutions(bad1, bad2)
    with pytest.raises(SortMismatchError, match="variable v2 "):
        compose_substitutions({}, bad2)


# ---- deep input ---------------------------------------------------------------------------------


def test_deep_terms_and_formulas():
    depth = 100_000
    t, expected = x, c
    for _ in range(depth):
        t, expected = f(t), f(expected)
    assert substitute_term(t, {x: c}) == expected
    formula = P(t)
    for i in range(depth):
        formula = Exists(v(1 + i % 4), And(left=formula, right=P(y)))
    m = {x: c, y: d}
    out = substitute_formula(formula, m)
    assert out.body.right == P(d) and dict(m) == {x: c, y: d}


def test_shared_subterms_are_not_walked_again():
    # A term whose tree doubles at every level but has 60 distinct nodes.
    t = x
    for _ in range(60):
        t = f(t, t)
    out = substitute_term(t, {x: c})
    node = out
    for _ in range(60):
        node = node.args[1]
    assert node == c
