"""Typed use of the package, as a caller with a type checker writes it.

tests/test_typing.py runs mypy over this file (every ``assert_type`` must
hold, and every ``type: ignore`` must still be needed: the misuses below have
to stay errors) and runs it, so that what the types say is what the package
does.
"""

import copy
import sys
from typing import Any, Dict, FrozenSet, List, Optional, Set, Tuple, assert_type

from orvanta.config import SolverConfig
from orvanta.constructive.kripke import KripkeModel, World
from orvanta.constructive.ljt import FALSUM, LJTProofNode, LJTProofTree, LJTProver, Sequent, prove_ljt
from orvanta.constructive.matrix import FormulaTree, Position, PositionType
from orvanta.constructive.prefix import (
    Prefix,
    PrefixConstant,
    PrefixSubstitution,
    PrefixSymbol,
    PrefixVariable,
    unify_prefixes,
)
from orvanta.constructive.resolution import (
    PrefixedClause,
    PrefixedResolutionProofResult,
    TranslationResolutionResult,
    clausify_prefixed,
    prove_prefixed_resolution,
    prove_translation_resolution,
)
from orvanta.constructive.tableau import TableauProofResult, TableauProver, prove_tableau
from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    Formula,
    FunctionApp,
    Iff,
    Implies,
    Not,
    Or,
    PredicateApp,
    Term,
    Variable,
    VariableKind,
    canonicalize_bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)
from orvanta.core.parser import to_string
from orvanta.core.signature import Signature
from orvanta.core.sorts import FunctionSort, Ind, Nat, ParameterizedSort, PrimitiveSort, Sort, is_compatible
from orvanta.core.substitutions import compose_substitutions, substitute_formula, unify_formulas, unify_terms
from orvanta.core.visitors import ASTVisitor, ExportVisitor, SizeVisitor
from orvanta.prover.clausifier import Clause, Literal, reset_skolem_counters, to_cnf
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses
from orvanta.prover.proof import INFERENCE_RULES, SIMPLIFICATION_RULES, Definition, ProofDAG, ProofStep
from orvanta.prover.rules import (
    InferenceRule,
    apply_rule,
    extract_subterms,
    factor_clause,
    get_resolution_rules,
    paramodulate,
    resolve_clauses,
)
from orvanta.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred, FunctionVariable, PredicateVariable
from orvanta.sol.substitutions_ext import ho_pattern_unify, substitute_predicate

Subst = Dict[Variable, Term]


def atom(name: str, *args: Term) -> PredicateApp:
    return PredicateApp(pred=name, arity=len(args), args=args)


def formulas() -> None:
    x, y = Variable(id=0), Variable(id=1, kind=VariableKind.INDIVIDUAL, sort=Ind)
    a = Constant(name="a")
    fx = FunctionApp(func="f", arity=1, args=(x,), return_sort=Ind)
    body: Formula = Implies(left=atom("P", fx), right=Exists(variable=y, body=atom("Q", x, y)))
    formula = Forall(variable=x, body=body)
    assert_type(formula.variable, Variable)
    assert_type(formula.body, Formula)
    assert_type(fx.args, Tuple[Term, ...])
    assert_type(x.sort, Sort)
    assert_type(free_variables(formula), Set[Variable])
    assert_type(formula_depth(formula), int)
    assert_type(canonicalize_bound_variables(formula), Formula)
    assert formula_size(formula) > formula_depth(formula) and not free_variables(formula)
    assert isinstance(Equality(left=a, right=fx), Formula)
    text: str = to_string(formula, notation="latex")
    assert text
    assert is_compatible(Ind, Ind) and not is_compatible(Nat, Ind)
    sorts: List[Sort] = [PrimitiveSort("Ind"), ParameterizedSort("List", (Ind,)), FunctionSort((Ind,), Nat)]
    assert str(sorts[2]) == "Ind -> Nat"


class Atoms(ASTVisitor[int]):
    """Counts nothing but atoms: a visitor of the caller's own."""

    def visit_variable(self, node: Variable) -> int:
        return 0

    def visit_constant(self, node: Constant) -> int:
        return 0

    def visit_function_app(self, node: FunctionApp) -> int:
        return 0

    def visit_predicate_app(self, node: PredicateApp) -> int:
        return 1

    def visit_equality(self, node: Equality) -> int:
        return 1

    def visit_not(self, node: Not) -> int:
        return self.visit(node.operand)

    def visit_and(self, node: And) -> int:
        return self.visit(node.left) + self.visit(node.right)

    def visit_or(self, node: Or) -> int:
        return self.visit(node.left) + self.visit(node.right)

    def visit_implies(self, node: Implies) -> int:
        return self.visit(node.left) + self.visit(node.right)

    def visit_iff(self, node: Iff) -> int:
        return self.visit(node.left) + self.visit(node.right)

    def visit_forall(self, node: Forall) -> int:
        return self.visit(node.body)

    def visit_exists(self, node: Exists) -> int:
        return self.visit(node.body)

    def visit_forall_pred(self, node: ForallPred) -> int:
        return self.visit(node.body)

    def visit_exists_pred(self, node: ExistsPred) -> int:
        return self.visit(node.body)

    def visit_forall_func(self, node: ForallFunc) -> int:
        return self.visit(node.body)

    def visit_exists_func(self, node: ExistsFunc) -> int:
        return self.visit(node.body)


def copies() -> None:
    """Python 3.13's copy.replace: a record's copy with changed fields, of the record's own class."""
    if sys.version_info >= (3, 13):
        p, q = atom("P"), atom("Q")
        both = copy.replace(And(left=p, right=p), right=q)
        assert_type(both, And)
        assert both == And(p, q)
        assert_type(copy.replace(Variable(id=0), id=1), Variable)
        assert_type(copy.replace(World(id=0, name="w0"), name="w1").name, str)


def visitors_and_unification() -> None:
    x, y = Variable(id=0), Variable(id=1)
    a = Constant(name="a")
    p = And(left=atom("P", x), right=Not(operand=atom("Q", y)))
    assert Atoms().visit(p) == 2
    assert_type(ExportVisitor("prefix").visit(p), str)
    assert_type(SizeVisitor().visit(p), int)

    mgu = unify_terms(x, a)
    assert_type(mgu, Dict[Variable, Term])
    assert mgu == {x: a}
    assert unify_formulas(atom("P", x), atom("P", a)) == {x: a}
    both: Subst = compose_substitutions({y: x}, mgu)
    assert substitute_formula(atom("P", y), both) == atom("P", x)


def clauses_and_rules() -> None:
    reset_skolem_counters()
    x = Variable(id=0)
    a, b = Constant(name="a"), Constant(name="b")
    c1 = to_cnf(Forall(variable=x, body=Implies(left=atom("P", x), right=atom("Q", x))))
    assert_type(c1, List[Clause])
    c2 = Clause(frozenset({Literal(atom("P", a))}))
    literals: FrozenSet[Literal] = c2.literals
    assert len(literals) == 1 and c2.is_unit and not c2.is_empty

    for resolvent, unifier, (l1, l2) in resolve_clauses(c1[0], c2):
        assert_type(resolvent, Clause)
        assert_type(unifier, Dict[Variable, Term])
        assert_type(l1, Literal)
        assert resolvent == Clause(frozenset({Literal(atom("Q", a))})) and l1.positive != l2.positive

    eq = Clause(frozenset({Literal(Equality(left=a, right=b))}))
    paramodulants: List[Tuple[Clause, Subst]] = paramodulate(eq, c2)
    assert [c for c, _ in paramodulants] == [Clause(frozenset({Literal(atom("P", b))}))]
    assert factor_clause(c2) == []
    assert extract_subterms(FunctionApp(func="f", arity=1, args=(a,))) == [FunctionApp(func="f", arity=1, args=(a,)), a]

    rules: List[InferenceRule] = get_resolution_rules()
    assert [r.name for r in rules] == ["BinaryResolution", "Factoring", "Paramodulation"]
    assert apply_rule(rules[0], [c1[0], c2])


def ljt_and_kripke() -> None:
    p, q = atom("p"), atom("q")
    tree = prove_ljt(Implies(left=And(left=p, right=q), right=And(left=q, right=p)))
    assert_type(tree, Optional[LJTProofTree])
    assert tree is not None and tree.is_valid()
    root: LJTProofNode = tree.root
    sequent: Sequent = root.sequent
    assert root.rule == "R_Imp" and sequent.antecedents == () and isinstance(tree.size, int)
    assert LJTProver().prove(p, premises=[p]) is not None
    assert prove_ljt(Or(left=p, right=Not(operand=p))) is None
    assert isinstance(tree.to_dict()["depth"], int)

    w0, w1 = World(0, "w0"), World(id=1, name="w1")
    model = KripkeModel()
    model.add_relation(w0, w1)
    model.add_valuation(w1, p)
    assert model.evaluate(p, w1) and not model.evaluate(Or(left=p, right=Not(operand=p)), w0)
    reachable: Set[World] = model.accessible_worlds(w0)
    assert reachable == {w0, w1}
    assert FALSUM.pred == "_bot"


def tableau() -> None:
    p, q = atom("p"), atom("q")
    result = prove_tableau(Or(left=p, right=Not(operand=p)), max_depth=20)
    assert_type(result, TableauProofResult)
    assert not result.is_valid
    countermodel: Optional[KripkeModel] = result.countermodel
    assert countermodel is not None and not countermodel.evaluate(p, World(0, "w0"))
    assert result.tree.get_size() >= 1 and result.tree.root.signed_formula is not None
    prover = TableauProver(max_depth=10, max_worlds=5)
    limit: int = prover.max_depth
    assert limit == 10 and prover.is_valid(Implies(left=p, right=p))
    assert prover.countermodel(Implies(left=p, right=q)) is not None


def prefixes_and_resolution() -> None:
    c0, v1 = PrefixConstant("c0"), PrefixVariable("V1")
    word = Prefix((c0,)).append(v1)
    assert_type(word, Prefix)
    assert_type(word[0], PrefixSymbol)
    assert_type(word[1:], Prefix)
    assert word.variables() == {v1} and word.to_string() == "c0.V1"
    unifiers: List[PrefixSubstitution] = unify_prefixes(word, Prefix((c0, PrefixConstant("c1"))))
    assert Prefix((c0, PrefixConstant("c1"))) in [u.apply(word) for u in unifiers]

    p, q = atom("p"), atom("q")
    commuted = Implies(left=And(left=p, right=q), right=And(left=q, right=p))
    tree = FormulaTree(commuted)
    paths: List[List[Position]] = tree.get_paths()
    assert len(paths) == 2 and isinstance(tree.root.pos_type, PositionType)
    prefixed_clauses, _ = clausify_prefixed(commuted)
    first: PrefixedClause = prefixed_clauses[0]
    assert len(first) >= 2 and not first.is_empty()

    proof = prove_prefixed_resolution(commuted, max_multiplicity=2)
    assert_type(proof, Optional[PrefixedResolutionProofResult])
    assert proof is not None and proof.is_valid and proof.empty_clause_id is not None
    translated = prove_translation_resolution(Implies(left=p, right=p), timeout_sec=5.0)
    assert_type(translated, Optional[TranslationResolutionResult])
    assert translated is not None and translated.frame_axioms


def second_order() -> None:
    x = Variable(id=0)
    pv = PredicateVariable("X", arity=1)
    template = PredicateApp(pred=pv, arity=1, args=(x,))
    target = atom("P", x)
    match = ho_pattern_unify(template, target, bound_vars={x})
    assert match is not None and pv in match
    axiom = ForallPred(variable=pv, body=template)
    assert_type(axiom.variable, PredicateVariable)
    assert substitute_predicate(template, {pv: ((x,), target)}) == target


def settings() -> None:
    config = SolverConfig(prover_max_steps=10)
    signature = Signature()
    signature.register_predicate("P", 1, (Ind,))
    assert config.prover_max_steps == 10 and "P" in signature


def matching() -> None:
    """Class patterns bind a record's fields by position, as at run time."""
    shapes: List[str] = []
    for sort in (Ind, ParameterizedSort("List", (Ind,)), FunctionSort((Ind,), Nat)):
        match sort:
            case PrimitiveSort(name):
                assert_type(name, str)
                shapes.append(name)
            case ParameterizedSort(name, params):
                assert_type(params, Tuple[Sort, ...])
                shapes.append(f"{name}/{len(params)}")
            case FunctionSort(domain, codomain):
                assert_type(domain, Tuple[Sort, ...])
                assert_type(codomain, Sort)
                shapes.append(f"{len(domain)}->{codomain}")
    assert shapes == ["Ind", "List/1", "1->Nat"]

    x = Variable(id=0)
    pv, fv = PredicateVariable("X", arity=1), FunctionVariable("g", index=2, arity=1)
    body = PredicateApp(pred=pv, arity=1, args=(x,))
    quantified: List[Formula] = [
        ForallPred(variable=pv, body=body), ExistsPred(pv, body), ForallFunc(fv, body), ExistsFunc(fv, body),
        Forall(variable=x, body=body),
    ]
    for f in quantified:
        match f:
            case ForallPred(variable, inner) | ExistsPred(variable, inner):
                assert_type(variable, PredicateVariable)
                assert_type(inner, Formula)
                match variable:
                    case PredicateVariable(name, index, arity):
                        assert_type(name, str)
                        assert_type(arity, int)
                        shapes.append(f"{name}{index}/{arity}")
            case ForallFunc(variable, inner) | ExistsFunc(variable, inner):
                assert_type(variable, FunctionVariable)
                match variable:
                    case FunctionVariable(name, index, arity):
                        assert_type(index, int)
                        shapes.append(f"{name}{index}/{arity}")
            case Forall(variable, inner):
                assert_type(variable, Variable)
                shapes.append(f"x{variable.id}")
    assert shapes[3:] == ["X0/1", "X0/1", "g2/1", "g2/1", "x0"]


def engine() -> None:
    x = Variable(id=0)
    socrates = Constant(name="socrates")
    premises = [Forall(variable=x, body=Implies(left=atom("Man", x), right=atom("Mortal", x))), atom("Man", socrates)]
    prover = TheoremProver(signature=Signature(), config=SolverConfig(prover_max_steps=100, prover_timeout_sec=5.0))
    proof = prover.prove(target=atom("Mortal", socrates), premises=premises)
    assert_type(proof, ProofDAG)
    last = proof.steps[-1]
    assert_type(last, ProofStep)
    assert_type(last.clause, Clause)
    assert_type(last.premises, Tuple[int, ...])
    assert_type(proof.conclusion, Optional[Clause])
    assert proof.conclusion is not None and proof.conclusion.is_empty
    assert last.rule in INFERENCE_RULES + SIMPLIFICATION_RULES
    assert_type(proof.stats, Dict[str, float])
    assert_type(proof.to_dict(), Dict[str, Any])
    definitions: Tuple[Definition, ...] = proof.definitions
    assert all(d.name is None for d in definitions)
    assert proof.to_string().count("\n") == len(proof) + len(definitions)

    # Without a target the premises are refuted; limits may be given per call.
    refuted = TheoremProver().prove(premises=(atom("P"), Not(operand=atom("P"))), max_steps=10, timeout_sec=1.0)
    assert len(refuted) >= 3
    try:
        refute_clauses([Clause(frozenset({Literal(atom("P"))}))], negated_goal=[], max_steps=10, memory_mb=64.5)
    except ProofNotFoundError as e:
        assert_type(e.reason, str)
        assert_type(e.stats, Dict[str, float])
        assert_type(e.is_limit, bool)
        assert e.reason == ProofNotFoundError.SATURATED and not e.is_limit
    else:
        raise AssertionError("a satisfiable clause set was refuted")


def misuses(formula: Formula, x: Variable, c: Clause, word: Prefix, proof: ProofDAG) -> None:
    """Never run: each line must stay a type error (mypy reports an unused
    ignore otherwise)."""
    Variable(id="0")  # type: ignore[arg-type]
    x.id = 3  # type: ignore[misc]
    Not(formula, formula)  # type: ignore[call-arg]
    resolve_clauses(c)  # type: ignore[call-arg]
    prove_ljt(formula).root  # type: ignore[union-attr]
    word.append("c1")  # type: ignore[arg-type]
    prove_tableau(formula).countermodel.worlds  # type: ignore[union-attr]
    substitute_formula(formula, {x: formula})  # type: ignore[dict-item]
    Sort()  # type: ignore[abstract]

    class Place(World):  # type: ignore[misc]
        pass

    PositionType("ALPHA", "utf-8")  # type: ignore[call-arg]
    TheoremProver(signature="sig", config=3).prove(target=1, premises=2)  # type: ignore[arg-type]
    TheoremProver(
        signature="sig",  # type: ignore[arg-type]
        config=3,  # type: ignore[arg-type]
    ).prove(
        target=1,  # type: ignore[arg-type]
        premises=2,  # type: ignore[arg-type]
        max_steps="10",  # type: ignore[arg-type]
    )
    refute_clauses([formula])  # type: ignore[list-item]
    proof.conclusion.is_empty  # type: ignore[union-attr]
    if sys.version_info >= (3, 13):
        c.__replace__(literal=frozenset())  # type: ignore[call-arg]
    SolverConfig(prover_timeout_sec="10")  # type: ignore[arg-type]


def main() -> None:
    for part in (formulas, copies, visitors_and_unification, clauses_and_rules, ljt_and_kripke, tableau,
                 prefixes_and_resolution, second_order, settings, matching, engine):
        part()


if __name__ == "__main__":
    main()
