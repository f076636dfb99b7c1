"""Prefixed resolution: literals and clauses, clausification, derivation
records and their renderings, the refutation search, the prover and the two
rules; results against LJT and against a literal rendition of the search."""

import dataclasses
import os
import random
from types import SimpleNamespace

import pytest

pytest.importorskip("orvanta.constructive.prefix")
pytest.importorskip("orvanta.constructive.matrix")

import _prefixed_reference as reference
from conftest import P, Q, R, atom, imp, run_capped, run_python, run_until_interrupted
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.ljt import prove_ljt
from orvanta.constructive.prefix import Prefix, PrefixConstant, PrefixSubstitution, PrefixVariable, is_admissible
from orvanta.constructive.resolution import (
    PrefixedClause,
    PrefixedLiteral,
    PrefixedResolutionProofResult,
    PrefixedResolutionProver,
    PrefixedResolutionStep,
    clausify_prefixed,
    factor_prefixed_clause,
    prove_prefixed_resolution,
    resolve_prefixed_clauses,
)
from orvanta.core.ast import And, Iff, Not, Or

SANITIZED = bool(os.environ.get("ORVANTA_SANITIZED"))

c0, c1, c2, c3 = (PrefixConstant(f"c{i}") for i in range(4))
V1, V2, V3 = (PrefixVariable(f"V{i}") for i in range(1, 4))


def pre(*symbols):
    return Prefix(tuple(symbols))


def lit(text):
    """A literal from its text: "P^1:c0.V1" (names starting with V are
    variables; "eps" the empty prefix; "_bot" falsum)."""
    head, prefix = text.split(":")
    name, pol = head.split("^")
    syms = () if prefix == "eps" else tuple(
        PrefixVariable(s) if s.startswith("V") else PrefixConstant(s) for s in prefix.split(".")
    )
    return PrefixedLiteral(Prefix(syms), int(pol), FALSUM if name == "_bot" else atom(name))


def clause(*texts):
    return PrefixedClause(frozenset(lit(t) for t in texts))


def subst(**bindings):
    """A substitution from words written like literal prefixes ("" empty)."""
    s = PrefixSubstitution()
    for var, word in bindings.items():
        syms = [] if not word else [PrefixVariable(x) if x.startswith("V") else PrefixConstant(x) for x in word.split(".")]
        s = s.bind(PrefixVariable(var), tuple(syms))
    return s


def words(s):
    return s.to_dict()


NO_ORDER = SimpleNamespace(tree_order={})


def search(clauses, tree=NO_ORDER):
    return PrefixedResolutionProver()._search_refutation(
        target=P, premises=(), initial_clauses=list(clauses), tree=tree, multiplicity=1
    )


# ---- literals and clauses ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "literal, text",
    [
        (PrefixedLiteral(pre(c0, V1), 1, P), "P^1:c0.V1"),
        (PrefixedLiteral(pre(c0), 1, FALSUM), "_bot^1:c0"),
        (PrefixedLiteral(pre(), 0, P), "P^0:eps"),
        (PrefixedLiteral(pre(c0, c1), 0, VERUM), "_top^0:c0.c1"),
        (PrefixedLiteral(polarity=0, atom=Q, prefix=pre(c0)), "Q^0:c0"),
    ],
)
def test_literal_text(literal, text):
    assert literal.to_string() == str(literal) == text


def test_literal_operations():
    l = lit("P^0:c0.V1")
    assert l.negate() == lit("P^1:c0.V1") and l.negate().negate() == l
    assert l.variables() == {V1} and l.constants() == {c0}
    assert str(lit("P^1:c0.V1").substitute(subst(V1=""))) == "P^1:c0"
    assert str(lit("P^1:c0.V1").substitute(subst(V1="c1"))) == "P^1:c0.c1"
    # One pass: V2 inserted for V1 stays although V2 is bound too.
    one_pass = PrefixSubstitution(mapping={V1: (c1, V2), V2: (c2,)})
    assert str(lit("P^1:c0.V1").substitute(one_pass)) == "P^1:c0.c1.V2"
    with pytest.raises(dataclasses.FrozenInstanceError):
        l.polarity = 1
    assert hash(lit("P^1:c0.V1")) == hash(lit("P^1:c0.V1"))
    assert lit("P^1:c0.V1") != PrefixedLiteral(pre(c0, PrefixConstant("V1")), 1, P)

    # A prefix of a caller's class is compared as the host compares it.
    class AnyPrefix(Prefix):
        def __eq__(self, other):
            return True

        __hash__ = Prefix.__hash__

    assert PrefixedLiteral(pre(c0), 1, P) == PrefixedLiteral(AnyPrefix((c1,)), 1, P)
    assert PrefixedLiteral(AnyPrefix((c1,)), 1, P) == PrefixedLiteral(pre(c0), 1, P)


def test_clause_basics():
    empty = PrefixedClause()
    assert len(empty) == 0 and empty.is_empty() and str(empty) == "[]"
    assert empty.variables() == set() and empty.constants() == set()
    assert empty.substitute(subst(V1="c1")) == PrefixedClause()
    c = clause("P^1:c0.V1", "P^1:c0.V2")
    assert len(c) == 2 and not c.is_empty()
    assert c.substitute(subst(V1="", V2="")) == clause("P^1:c0")
    assert clause("P^1:c0.V1", "Q^0:c0.V1").variables() == {V1}
    assert clause("P^1:c0.V1", "Q^0:c1").constants() == {c0, c1}
    a = PrefixedClause(frozenset([lit("P^0:c0"), lit("P^1:c0")]))
    b = PrefixedClause(literals=frozenset([lit("P^1:c0"), lit("P^0:c0")]))
    assert a == b and hash(a) == hash(b)
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.literals = frozenset()


@pytest.mark.parametrize(
    "texts, expected",
    [
        (["P^1:c0", "P^0:c0"], "[ P^0:c0, P^1:c0 ]"),
        # "_" sorts after the upper-case and before the lower-case letters.
        (["p^0:c0", "_bot^1:c0", "Q^0:c0"], "[ Q^0:c0, _bot^1:c0, p^0:c0 ]"),
        (["\u00e9^0:c0", "z^0:c0", "\U0001d4ab^0:c0"], "[ z^0:c0, \u00e9^0:c0, \U0001d4ab^0:c0 ]"),
    ],
)
def test_clause_text_sorts_by_code_point(texts, expected):
    assert str(clause(*texts)) == expected


# ---- clausification ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "target, premises, multiplicity, expected",
    [
        (imp(P, P), None, 1, ["[ P^0:c0.c1, P^1:c0.c1.V1 ]"]),
        (Or(left=P, right=Q), None, 1, ["[ P^0:c0, Q^0:c0 ]"]),
        (And(left=P, right=Q), None, 1, ["[ P^0:c0 ]", "[ Q^0:c0 ]"]),
        (P, [FALSUM, FALSUM], 1, ["[ P^0:c0, _bot^1:c0 ]"]),
        (Q, [imp(P, Q)], 1, ["[ P^0:c0.V1, Q^0:c0 ]", "[ Q^0:c0, Q^1:c0.V1.V2 ]"]),
        (Q, [imp(P, Q)], 2, ["[ P^0:c0.V1, P^0:c0.V3, Q^0:c0 ]", "[ P^0:c0.V1, Q^0:c0, Q^1:c0.V3.V4 ]",
                             "[ P^0:c0.V3, Q^0:c0, Q^1:c0.V1.V2 ]", "[ Q^0:c0, Q^1:c0.V1.V2, Q^1:c0.V3.V4 ]"]),
    ],
)
def test_clausify(target, premises, multiplicity, expected):
    clauses, tree = clausify_prefixed(target, premises, multiplicity)
    assert [str(c) for c in clauses] == expected
    # The clauses are those of the returned tree's paths, in order.
    again = [PrefixedClause(frozenset(PrefixedLiteral(p.prefix, p.polarity, p.formula) for p in path))
             for path in tree.get_paths()]
    assert clauses == again


@pytest.mark.parametrize("premises", [None, [], ()])
@pytest.mark.parametrize("multiplicity", [1, 0, -3])
def test_clausify_defaults(premises, multiplicity):
    clauses, _ = clausify_prefixed(imp(P, P), premises, multiplicity)
    assert clauses == clausify_prefixed(imp(P, P))[0]


def test_clausify_matches_the_tree_paths_on_random_problems():
    rng = random.Random(7)
    for _ in range(150):
        target, premises = random_formula(rng, 3), [random_formula(rng, 2) for _ in range(rng.randrange(3))]
        m = rng.randrange(1, 4)
        clauses, tree = clausify_prefixed(target, premises, m)
        expected = [PrefixedClause(frozenset(PrefixedLiteral(p.prefix, p.polarity, p.formula) for p in path))
                    for path in tree.get_paths()]
        assert clauses == expected


def test_clausify_refuses_paths_beyond_memory():
    premises = [Or(left=atom(f"A{i}"), right=atom(f"B{i}")) for i in range(45)]
    with pytest.raises(MemoryError) as info:
        clausify_prefixed(P, premises)
    assert str(info.value).startswith("prefixed clausification: 35184372088832 vertical paths")
    with pytest.raises(MemoryError):
        prove_prefixed_resolution(P, premises)


def test_clausify_refuses_path_counts_beyond_floating_point():
    # A premise-side chain ((P -> P) -> P) ... -> P: the path count passes
    # 1e308 at multiplicity 8 (it used to become NaN there and let the paths
    # be built), and is refused at once like the one at multiplicity 5.
    out, err = run_capped(
        """
        from orvanta.core.ast import Implies, PredicateApp
        from orvanta.constructive.resolution import clausify_prefixed
        P, Q = (PredicateApp(pred=n, arity=0, args=()) for n in "PQ")
        f = P
        for _ in range(8):
            f = Implies(left=f, right=P)
        for m in (5, 8):
            try:
                clausify_prefixed(Q, [f], m)
                print("built")
            except MemoryError as e:
                print(e)
        """
    )
    lines = out.splitlines()
    assert [line.split(" would take more than ")[0] for line in lines] == [
        "prefixed clausification: about 6.52e+189 vertical paths with about 6.94e+192 literals in all",
        "prefixed clausification: about 7.69e+1233 vertical paths with about 5.15e+1237 literals in all",
    ], err
    assert all(line.endswith(" MB") for line in lines), err


# ---- steps and results -------------------------------------------------------------------------


def result(**changes):
    fields = dict(is_valid=True, target=imp(P, P), premises=(), steps=(), empty_clause_id=None,
                  substitution=PrefixSubstitution(), multiplicity=1)
    fields.update(changes)
    return PrefixedResolutionProofResult(**fields)


def test_minimal_result_renders_four_lines():
    assert result().to_string().split("\n") == [
        "=== Prefixed Resolution Proof (IPC) ===",
        "Target: (P => P)",
        "Status: VALID (Intuitionistically Proven)",
        "Multiplicity: 1",
    ]
    assert result().to_dict() == {"is_valid": True, "target": "(P => P)", "premises": [], "multiplicity": 1,
                                  "empty_clause_id": None, "substitution": {}, "steps": []}


def test_full_result_report_and_dict():
    s = PrefixSubstitution(mapping={V1: (c1, V2), V2: ()})
    steps = (
        PrefixedResolutionStep("init_1", "initial", (), clause("P^0:c0")),
        PrefixedResolutionStep("s3", "resolution", ("a", "b"), PrefixedClause(), s, (lit("P^1:c0"), lit("P^0:c0"))),
    )
    r = result(is_valid=False, premises=(Q, R), steps=steps, empty_clause_id="s3", substitution=s, multiplicity=2)
    assert r.to_string().split("\n") == [
        "=== Prefixed Resolution Proof (IPC) ===",
        "Target: (P => P)",
        "Premises: Q, R",
        "Status: UNPROVABLE",
        "Multiplicity: 2",
        "Derivation Steps:",
        "  [init_1] [ P^0:c0 ] (initial)",
        "  [s3] [] (resolution from a, b)",
        "Prefix Substitution:",
        "  sigma(V1) = c1.V2",
        "  sigma(V2) = ",
    ]
    d = r.to_dict()
    assert list(d) == ["is_valid", "target", "premises", "multiplicity", "empty_clause_id", "substitution", "steps"]
    assert d["premises"] == ["Q", "R"] and d["substitution"] == {"V1": "c1.V2", "V2": ""}
    assert d["steps"][1] == {"id": "s3", "rule": "resolution", "premises": ["a", "b"], "clause": "[]",
                             "substitution": {"V1": "c1.V2", "V2": ""}}
    # New containers every time; the record follows reassignments.
    d["steps"].clear()
    assert r.to_dict()["steps"] != [] and r.to_dict() is not r.to_dict()
    r.multiplicity = 5
    assert "Multiplicity: 5" in r.to_string() and r.to_dict()["multiplicity"] == 5


def test_step_record():
    a = PrefixedResolutionStep(id="init_1", rule_name="initial", premise_ids=(), clause=PrefixedClause())
    b = PrefixedResolutionStep("init_1", "initial", (), PrefixedClause())
    assert a.substitution == PrefixSubstitution() and a.substitution is not b.substitution
    assert a.parent_literals is None and a == b
    assert a.to_dict() == {"id": "init_1", "rule": "initial", "premises": [], "clause": "[]", "substitution": {}}
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.id = "x"


def test_clause_and_step_records_behave_as_frozen_records():
    import copy

    c = clause("P^1:c0.V1", "P^0:c0")
    step = PrefixedResolutionStep("s2", "resolution", ("init_1",), PrefixedClause(), subst(V1=""), tuple(c.literals))
    # Declared fields: the record facility's functions see them; the step's
    # substitution is made anew by its factory.
    assert [f.name for f in dataclasses.fields(step)] == ["id", "rule_name", "premise_ids", "clause",
                                                          "substitution", "parent_literals"]
    assert dataclasses.fields(PrefixedResolutionStep)[4].default_factory is PrefixSubstitution
    assert PrefixedClause.__match_args__ == ("literals",) and dataclasses.is_dataclass(c)
    assert dataclasses.replace(step, id="s9").id == "s9" and dataclasses.replace(step, id="s9").clause is step.clause
    assert copy.copy(c) == c and copy.copy(step) == step and copy.copy(step).substitution is step.substitution
    # The host's record texts, "..." where a record is met inside itself.
    assert repr(PrefixedResolutionStep("i", "r", (), PrefixedClause())) == (
        "PrefixedResolutionStep(id='i', rule_name='r', premise_ids=(), clause=PrefixedClause(literals=frozenset()), "
        "substitution=PrefixSubstitution(mapping={}), parent_literals=None)")
    inner = []
    looped = PrefixedResolutionStep("x", "r", inner, PrefixedClause())
    inner.append(looped)
    assert repr(looped).startswith("PrefixedResolutionStep(id='x', rule_name='r', premise_ids=[...]")
    # Equality and hash of the fields as a tuple; any collection is kept as given.
    assert hash(c) == hash((c.literals,)) and PrefixedClause([1]) == PrefixedClause([1]) != PrefixedClause((1,))
    with pytest.raises(TypeError, match="missing 4 required positional arguments"):
        PrefixedResolutionStep()

    # A caller's subclass may define a field anew: renderings read it.
    class Renamed(PrefixedResolutionStep):
        @property
        def id(self):
            return "renamed"

    assert Renamed("s1", "resolution", (), PrefixedClause()).to_dict()["id"] == "renamed"


def test_the_native_tree_and_the_python_tree_give_the_same_derivations(monkeypatch):
    from orvanta.constructive import matrix

    calls = []
    plain_variable = matrix.FormulaTree._next_variable

    def counted(self):
        calls.append(1)
        return plain_variable(self)

    rng = random.Random(17)
    problems = [(random_formula(rng, 4), [random_formula(rng, 2) for _ in range(rng.randrange(3))])
                for _ in range(80)]
    native = [prove_prefixed_resolution(t, ps, max_multiplicity=2) for t, ps in problems]
    # The building methods replaced on the class: every level builds a
    # Python tree through them.
    monkeypatch.setattr(matrix.FormulaTree, "_next_variable", counted)
    stepped = [prove_prefixed_resolution(t, ps, max_multiplicity=2) for t, ps in problems]
    assert calls
    assert sum(r is not None for r in native) > 20
    for a, b in zip(native, stepped):
        assert (a is None) == (b is None)
        if a is not None:
            assert a.to_string() == b.to_string() and a.to_dict() == b.to_dict() and repr(a) == repr(b)
            assert a == b


def test_report_refuses_premise_ids_that_are_not_texts():
    step = PrefixedResolutionStep("s1", "resolution", (1,), PrefixedClause())
    with pytest.raises(TypeError):
        result(steps=(step,)).to_string()


# ---- the search --------------------------------------------------------------------------------


def derivation(r):
    return [(s.id, s.rule_name, s.premise_ids) for s in r.steps]


@pytest.mark.parametrize(
    "clauses, expected, final_subst",
    [
        # A true falsum and identical prefixes close a clause without a step.
        ([clause("_bot^1:c0", "P^0:c0")], [("init_1", "initial", ()), ("s2", "empty_clause", ("init_1",))], {}),
        ([clause("P^1:c0", "P^0:c0"), clause("Q^1:c0.c1", "Q^0:c0.c1"), clause("_bot^1:c0")],
         [("init_1", "initial", ()), ("init_2", "initial", ()), ("init_3", "initial", ()),
          ("s4", "empty_clause", ("init_2", "init_3"))], {}),
        ([], [("s1", "empty_clause", ())], {}),
        ([clause("P^1:c0.V1", "P^0:c0")],
         [("init_1", "initial", ()), ("s2", "resolution", ("init_1",)), ("s3", "empty_clause", ("init_1", "s2"))],
         {"V1": ""}),
        ([clause("P^1:c0.V1", "P^0:c0.c1"), clause("Q^1:c0.V2", "Q^0:c0.c2")],
         [("init_1", "initial", ()), ("init_2", "initial", ()), ("s3", "resolution", ("init_1",)),
          ("s4", "resolution", ("init_2",)), ("s5", "empty_clause", ("s3", "s4"))], {"V1": "c1", "V2": "c2"}),
        # The first unifier of init_1 takes s3 and fails below; s4 succeeds.
        ([clause("P^1:c0.V1.V2", "P^0:c0.c1"), clause("Q^1:c0.V1", "Q^0:c0.c1")],
         [("init_1", "initial", ()), ("init_2", "initial", ()), ("s4", "resolution", ("init_1",)),
          ("s5", "empty_clause", ("init_2", "s4"))], {"V1": "c1", "V2": ""}),
        # Fewer pairs first, ties in list order: init_2 is closed first.
        ([clause("P^1:c0.V1", "P^0:c0.c1", "P^0:c0.c2"), clause("Q^1:c0.V1", "Q^0:c0.c2")],
         [("init_1", "initial", ()), ("init_2", "initial", ()), ("s3", "resolution", ("init_2",)),
          ("s4", "empty_clause", ("init_2", "s3"))], {"V1": "c2"}),
    ],
)
def test_search_steps(clauses, expected, final_subst):
    r = search(clauses)
    assert derivation(r) == expected
    assert words(r.substitution) == final_subst and r.empty_clause_id == expected[-1][0]
    assert r.steps[-1].substitution is r.substitution
    for step in r.steps:
        if step.rule_name == "resolution":
            assert step.clause == PrefixedClause() and len(step.parent_literals) == 2
            pos, neg = step.parent_literals
            assert pos.polarity == 1 and neg.polarity == 0 and pos.atom == neg.atom
        else:
            assert step.parent_literals is None


@pytest.mark.parametrize(
    "clauses, tree",
    [
        ([clause("P^0:c0", "Q^1:c0")], NO_ORDER),  # no complementary pair
        ([clause("P^1:c0.c1", "P^0:c0.c2")], NO_ORDER),  # no unifier
        # V1 -> c1 would close the cycle V1 < c1 < V1.
        ([clause("P^1:c0.V1", "P^0:c0.c1")], SimpleNamespace(tree_order={c0: {V1}, V1: {c1}, c1: set()})),
        ([], SimpleNamespace(tree_order={c0: {c1}, c1: {c0}})),  # a cyclic ordering admits nothing
    ],
)
def test_search_fails(clauses, tree):
    assert search(clauses, tree) is None


def test_search_takes_set_order_out_of_the_result():
    lits = [lit("P^1:c0.V1"), lit("P^0:c0.c1"), lit("P^0:c0.c2"), lit("Q^1:c0.V1"), lit("Q^0:c0.c2")]
    found = set()
    for seed in range(8):
        random.Random(seed).shuffle(lits)
        r = search([PrefixedClause(frozenset(lits[:3] + lits[3:]))])
        found.add(repr([(s.id, s.parent_literals, words(s.substitution)) for s in r.steps]))
    assert len(found) == 1


class Counting(PrefixedResolutionProver):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []

    def _search_refutation(self, target, premises, initial_clauses, tree, multiplicity):
        self.calls.append((target, premises, len(initial_clauses), multiplicity))
        return super()._search_refutation(target, premises, initial_clauses, tree, multiplicity)


def test_prover_limits_and_examples():
    for given, stored in [(0, 1), (-5, 1), (1, 1), (7, 7), (float("nan"), 1)]:
        p = PrefixedResolutionProver(max_multiplicity=given, max_steps=given)
        assert (p.max_multiplicity, p.max_steps) == (stored, stored)
    r = PrefixedResolutionProver().prove(imp(P, P))
    assert r.is_valid and r.multiplicity == 1 and r.empty_clause_id == "s3"
    assert r.to_string().split("\n") == [
        "=== Prefixed Resolution Proof (IPC) ===",
        "Target: (P => P)",
        "Status: VALID (Intuitionistically Proven)",
        "Multiplicity: 1",
        "Derivation Steps:",
        "  [init_1] [ P^0:c0.c1, P^1:c0.c1.V1 ] (initial)",
        "  [s2] [] (resolution from init_1)",
        "  [s3] [] (empty_clause from init_1, s2)",
        "Prefix Substitution:",
        "  sigma(V1) = ",
    ]
    assert r.to_dict()["substitution"] == {"V1": ""}
    assert prove_prefixed_resolution(imp(P, P)) == r
    # Normalised goals and premises come back; premises as a tuple.
    r = prove_prefixed_resolution(Iff(left=P, right=P), [Not(operand=Q)])
    assert r.target == And(left=imp(P, P), right=imp(P, P)) and r.premises == (imp(Q, FALSUM),)
    plain = prove_prefixed_resolution(imp(P, P))
    for premises in (None, [], ()):
        assert prove_prefixed_resolution(imp(P, P), premises) == plain
    assert prove_prefixed_resolution(imp(P, P), max_steps=1) == plain


def test_prover_tries_each_multiplicity_once():
    peirce = imp(imp(imp(P, Q), P), P)  # not intuitionistically valid
    prover = Counting(max_multiplicity=3)
    assert prover.prove(peirce) is None
    assert [c[3] for c in prover.calls] == [1, 2, 3]
    prover = Counting(max_multiplicity=1)
    prover.prove(peirce)
    assert len(prover.calls) == 1
    # A caller's search replaces ours at every level; an instance attribute too.
    prover = Counting()
    prover._search_refutation = lambda **kw: "found"
    assert prover.prove(peirce) == "found"
    # A formula that needs two copies of its premise-side implication.
    needs_two = Not(operand=Not(operand=Or(left=P, right=Not(operand=P))))
    prover = Counting()
    r = prover.prove(needs_two)
    assert r is not None and r.multiplicity == 2 and [c[3] for c in prover.calls] == [1, 2]
    assert prove_prefixed_resolution(needs_two, max_multiplicity=1) is None


def test_prover_is_deterministic_across_hash_seeds():
    code = """
        from conftest import P, Q, R, imp
        from orvanta.core.ast import And, Or, Not
        from orvanta.constructive.resolution import prove_prefixed_resolution
        goals = [Not(operand=Not(operand=Or(left=P, right=Not(operand=P)))),
                 imp(And(left=imp(P, Q), right=imp(Q, R)), imp(P, R)),
                 imp(Or(left=P, right=Q), Or(left=Q, right=P))]
        for g in goals:
            print(prove_prefixed_resolution(g).to_dict())
    """
    outs = {run_python(code, env={"PYTHONHASHSEED": seed}).stdout for seed in ("0", "1", "4242")}
    assert len(outs) == 1 and outs.pop().count("is_valid") == 3


# ---- against LJT and against the literal search -----------------------------------------------


def random_formula(rng, depth):
    if depth == 0 or rng.random() < 0.25:
        r = rng.random()
        return FALSUM if r < 0.08 else VERUM if r < 0.1 else rng.choice([P, Q, R])
    kind = rng.choice([And, Or, imp, imp, Not])
    if kind is Not:
        return Not(operand=random_formula(rng, depth - 1))
    if kind is imp:
        return imp(random_formula(rng, depth - 1), random_formula(rng, depth - 1))
    return kind(left=random_formula(rng, depth - 1), right=random_formula(rng, depth - 1))


def closes(c, s):
    lits = c.substitute(s).literals
    return any(l.polarity == 1 and l.atom == FALSUM for l in lits) or any(
        a.atom == b.atom and a.polarity != b.polarity and a.prefix == b.prefix for a in lits for b in lits)


def test_sound_against_ljt_and_derivations_close_every_clause():
    rng = random.Random(11)
    proved = 0
    for _ in range(300):
        target = random_formula(rng, 4)
        premises = [random_formula(rng, 2) for _ in range(rng.randrange(2))]
        r = prove_prefixed_resolution(target, premises, max_multiplicity=2)
        if r is None:
            continue
        proved += 1
        assert prove_ljt(target, premises) is not None, (target, premises)
        clauses, tree = clausify_prefixed(r.target, list(r.premises), r.multiplicity)
        assert [s.clause for s in r.steps if s.rule_name == "initial"] == clauses
        assert is_admissible(tree, r.substitution)
        assert all(closes(c, r.substitution) for c in clauses)
    assert proved > 30


def test_search_matches_the_literal_search():
    rng = random.Random(3)
    compared = 0
    for _ in range(200):
        target = random_formula(rng, 4)
        premises = [random_formula(rng, 2) for _ in range(rng.randrange(2))]
        m = rng.randrange(1, 3)
        clauses, tree = clausify_prefixed(target, premises, m)
        if len(clauses) > 60:
            continue
        compared += 1
        r = PrefixedResolutionProver()._search_refutation(target=target, premises=(), initial_clauses=clauses,
                                                          tree=tree, multiplicity=m)
        expected = reference.search(clauses, tree)
        if expected is None:
            assert r is None
            continue
        steps, final, s = expected
        assert r.empty_clause_id == final and words(r.substitution) == s.to_dict()
        assert [(x.id, x.rule_name, x.premise_ids, x.parent_literals, x.substitution.mapping) for x in r.steps] == [
            (i, rule, prem, parents, mapping) for i, rule, prem, parents, mapping in steps]
    assert compared > 100


def plain_steps(r):
    return [(x.id, x.rule_name, x.premise_ids, x.parent_literals, x.substitution.mapping) for x in r.steps]


def test_a_variable_meeting_a_variable_after_a_constant_binds_the_first_words_variable():
    # unify_prefixes(c0.c1.V1, c0.V2.V3) lists {V2: c1, V1: V3}, never V3 -> V1;
    # the refutation below takes that unifier at s22.
    S = atom("S")
    premises = [Or(left=Or(left=Not(operand=S), right=And(left=VERUM, right=P)), right=Or(left=Not(operand=P), right=Q)),
                imp(And(left=imp(S, P), right=VERUM), Not(operand=Or(left=S, right=P)))]
    r = prove_prefixed_resolution(imp(P, S), premises, max_multiplicity=2)
    s22 = next(s for s in r.steps if s.id == "s22")
    assert list(s22.substitution.to_dict().items()) == [("V5", "c2"), ("V8", "V7")]
    clauses = [s.clause for s in r.steps if s.rule_name == "initial"]
    clauses_again, tree = clausify_prefixed(r.target, list(r.premises), r.multiplicity)
    steps, final, _ = reference.search(clauses_again, tree)
    assert clauses == clauses_again and plain_steps(r) == steps and r.empty_clause_id == final


def test_the_unifier_that_binds_the_first_words_variable_is_the_admissible_one():
    # With V3 above V1, binding V3 to V1 closes a cycle, V1 to V3 does not:
    # only the second refutes the two clauses.
    tree = SimpleNamespace(tree_order={V3: {c1, V1}, V2: {V1}})
    clauses = [clause("P^1:c0.c1.V1", "P^0:c0.V2.V3"), clause("Q^1:c0.V1", "Q^0:c0.c2")]
    r = search(clauses, tree)
    assert [(x.id, words(x.substitution)) for x in r.steps if x.rule_name == "resolution"] == [
        ("s4", {"V2": "c1", "V1": "V3"}), ("s5", {"V2": "c1", "V1": "c2", "V3": "c2"})]
    assert is_admissible(tree, r.substitution)
    assert plain_steps(r) == reference.search(clauses, tree)[0]


def random_connection_problem(rng):
    """One to three clauses whose complementary literals have prefixes that
    start c0 then a constant on one side, a variable on the other, followed by
    mostly variables; and a random acyclic tree ordering of the symbols."""
    consts = [c1, c2]
    variables = [V1, V2, V3, PrefixVariable("V4")]
    symbols = consts + variables

    def prefix(first):
        rest = (rng.choice(variables if rng.random() < 0.7 else symbols) for _ in range(rng.randrange(3)))
        return Prefix((c0, rng.choice(first)) + tuple(rest))

    clauses = []
    for _ in range(rng.randrange(1, 4)):
        lits = set()
        for a in rng.sample([P, Q, R], rng.randrange(1, 3)):
            pre = [prefix(consts), prefix(variables)]
            rng.shuffle(pre)
            lits |= {PrefixedLiteral(pre[0], 1, a), PrefixedLiteral(pre[1], 0, a)}
        clauses.append(PrefixedClause(frozenset(lits)))
    order = list(symbols)
    rng.shuffle(order)
    tree = {s: set() for s in [c0] + symbols}
    for i, s in enumerate(order):
        tree[s] = {t for t in order[i + 1:] if rng.random() < 0.3}
    return clauses, SimpleNamespace(tree_order=tree)


def test_search_matches_the_literal_search_where_constants_meet_variables():
    rng = random.Random(5)
    refuted = 0
    for _ in range(1500):
        clauses, tree = random_connection_problem(rng)
        r = search(clauses, tree)
        expected = reference.search(clauses, tree)
        assert (r and plain_steps(r)) == (expected and expected[0]), [str(c) for c in clauses]
        refuted += r is not None
    assert 200 < refuted < 1300


# ---- the rules ---------------------------------------------------------------------------------


def entries(results):
    return [(str(c), words(u), str(a), str(b)) for c, u, a, b in results]


@pytest.mark.parametrize(
    "c1, c2, expected",
    [
        (["P^1:c0.V1"], ["P^0:c0.c0"], [("[]", {"V1": "c0"}, "P^1:c0.V1", "P^0:c0.c0")]),
        (["P^1:c0.V1", "Q^1:c0"], ["P^0:c0.c1", "R^0:c0"],
         [("[ Q^1:c0, R^0:c0 ]", {"V1": "c1"}, "P^1:c0.V1", "P^0:c0.c1")]),
        (["P^1:c0.V1"], ["P^0:c0"], [("[]", {"V1": ""}, "P^1:c0.V1", "P^0:c0")]),
        (["P^1:c0.V1.V2"], ["P^0:c0.c1"], [("[]", {"V1": "", "V2": "c1"}, "P^1:c0.V1.V2", "P^0:c0.c1"),
                                           ("[]", {"V1": "c1", "V2": ""}, "P^1:c0.V1.V2", "P^0:c0.c1")]),
        # A constant meets a variable, then two variables: the first word's is bound.
        (["P^1:c0.c1.V1"], ["P^0:c0.V2.V3"],
         [("[]", u, "P^1:c0.c1.V1", "P^0:c0.V2.V3") for u in (
             {"V2": "", "V3": "c1", "V1": ""}, {"V2": "", "V3": "c1.V1"}, {"V2": "c1", "V1": "", "V3": ""},
             {"V2": "c1", "V1": "V3"}, {"V2": "c1.V1", "V3": ""})]),
        (["P^1:c0"], ["P^1:c0"], []),
        (["P^1:c0"], ["Q^0:c0"], []),
        (["P^1:c0.c1"], ["P^0:c0.c2"], []),
        ([], ["P^0:c0"], []),
        (["P^1:c0", "P^0:c0"], ["P^1:c0", "P^0:c0"],
         [("[ P^0:c0, P^1:c0 ]", {}, "P^0:c0", "P^1:c0"), ("[ P^0:c0, P^1:c0 ]", {}, "P^1:c0", "P^0:c0")]),
    ],
)
def test_resolve(c1, c2, expected):
    assert entries(resolve_prefixed_clauses(clause(*c1), clause(*c2))) == expected


def test_resolve_with_a_starting_substitution_and_a_tree():
    start = subst(V2="c1")
    out = resolve_prefixed_clauses(clause("P^1:c0.V1", "Q^1:c0.V2"), clause("P^0:c0.c3"), start)
    assert entries(out) == [("[ Q^1:c0.c1 ]", {"V2": "c1", "V1": "c3"}, "P^1:c0.V1", "P^0:c0.c3")]
    assert words(start) == {"V2": "c1"}
    tree = SimpleNamespace(tree_order={c0: {V1}, V1: {c1}, c1: set()})
    assert len(resolve_prefixed_clauses(clause("P^1:c0.V1"), clause("P^0:c0.c1"))) == 1
    assert resolve_prefixed_clauses(clause("P^1:c0.V1"), clause("P^0:c0.c1"), None, tree) == []


@pytest.mark.parametrize(
    "texts, expected",
    [
        (["P^1:c0.V1", "P^1:c0.c0"], [("[ P^1:c0.c0 ]", {"V1": "c0"})]),
        (["P^1:c0.V1"], []),
        (["P^1:c0", "Q^1:c0", "P^0:c0"], []),
        (["P^1:c0.V1", "P^0:c0.V2"], []),
    ],
)
def test_factor(texts, expected):
    assert [(e[0], e[1]) for e in entries(factor_prefixed_clause(clause(*texts)))] == expected


# ---- hostile inputs and limits -----------------------------------------------------------------


def test_hostile_values_reach_the_caller():
    class Boom(Exception):
        pass

    class BadPrefix:
        @property
        def symbols(self):
            raise Boom()

    with pytest.raises(Boom):
        search([PrefixedClause(frozenset([PrefixedLiteral(BadPrefix(), 1, P), lit("P^0:c0")]))])
    with pytest.raises(AttributeError):
        search([clause("P^1:c0.V1", "P^0:c0")], tree=None)
    # Names with NUL and lone surrogates come back as given.
    odd = PrefixedLiteral(Prefix((PrefixConstant("c\x00\ud800"),)), 1, atom("A\x00"))
    assert str(odd) == "A\x00^1:c\x00\ud800"
    r = search([PrefixedClause(frozenset([odd, odd.negate()]))])
    assert r.steps[0].clause.literals == {odd, odd.negate()}


def test_cycle_through_a_literal_is_collected():
    import gc
    import weakref

    class Box:
        pass

    box = Box()
    box.literal = PrefixedLiteral(pre(c0), box, P)
    gone = weakref.ref(box)
    del box
    gc.collect()
    assert gone() is None


def test_long_clause_and_deep_formula():
    # One path through 100,000 goal-side disjuncts and a premise.
    n = 100_000
    goal = P
    for i in range(n):
        goal = Or(left=Q, right=goal)
    r = prove_prefixed_resolution(goal, [P])
    assert r is not None and words(r.substitution) == {"V1": ""}
    assert len(r.steps[0].clause) == 3


def test_ctrl_c_interrupts_a_long_search():
    setup = """
        from types import SimpleNamespace
        from conftest import P, imp
        from test_prefixed import clause
        from orvanta.constructive.resolution import PrefixedResolutionProver, prove_prefixed_resolution
        # 2**40 ways to close the first clauses, each refuted by the last one.
        clauses = [clause(f"A{i}^1:c0.V{i}", f"A{i}^0:c0.c1", f"A{i}^0:c0.c2") for i in range(1, 41)]
        clauses.append(clause("Z^1:c0.c5", "Z^0:c0.c6", "Z^0:c0.c7", "Z^0:c0.c8"))
    """
    work = """
        PrefixedResolutionProver()._search_refutation(target=P, premises=(), initial_clauses=clauses,
                                                      tree=SimpleNamespace(tree_order={}), multiplicity=1)
    """
    after = run_until_interrupted(setup, work, "prove_prefixed_resolution(imp(P, P)).is_valid", pause=0.5)
    assert after == "True"
