"""A short tour of orvanta: building formulas, then proving them.

    python examples/tour.py
"""

from orvanta.core.ast import (
    And,
    Exists,
    Forall,
    FunctionApp,
    Implies,
    Not,
    PredicateApp,
    Term,
    Variable,
    bound_variables,
    canonicalize_bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)


def atom(name: str, *args: Term) -> PredicateApp:
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def section(title: str) -> None:
    print()
    print(title)
    print("-" * len(title))


def tour_formulas():
    section("Formulas and structural queries")
    x, y = Variable(id=0), Variable(id=1)
    f_xy = FunctionApp(func="f", arity=2, args=(x, y))
    formula = Forall(variable=x, body=Implies(left=atom("P", f_xy), right=Exists(variable=y, body=atom("Q", x, y))))
    from orvanta.core.parser import to_string

    # Nodes print as their records; the infix text is the readable form.
    print("formula:", to_string(formula))
    record = repr(formula)
    print("its record:", record[:record.rfind(", ", 0, 72)] + f", ... ({len(record)} characters)")
    print("free variables:", sorted(v.id for v in free_variables(formula)))
    print("bound variables:", sorted(v.id for v in bound_variables(formula)))
    print("depth:", formula_depth(formula), " size:", formula_size(formula))

    # Alpha-equivalent formulas have one canonical form.
    z = Variable(id=7)
    a = Forall(variable=x, body=atom("R", x))
    b = Forall(variable=z, body=atom("R", z))
    print("canonical forms equal:", canonicalize_bound_variables(a) == canonicalize_bound_variables(b))

    # Nodes are immutable values: equal structure, equal hash.
    p, q = atom("P"), atom("Q")
    print("And(P, Q) == And(P, Q):", And(left=p, right=q) == And(left=p, right=q))
    print("usable as dict keys:", {Not(operand=p): "not P"}[Not(operand=p)])


def tour_visitors():
    section("Visitors")
    from orvanta.core.visitors import DepthVisitor, ExportVisitor, SizeVisitor, SubstitutionTransformer

    x, y = Variable(id=0), Variable(id=1)
    formula = Forall(variable=x, body=Implies(left=atom("P", x, y), right=Not(operand=atom("Q", y))))
    for notation in ("infix", "prefix", "latex"):
        print(f"{notation}:", ExportVisitor(notation).visit(formula))
    print("size:", SizeVisitor().visit(formula), " depth:", DepthVisitor().visit(formula))

    # Substituting x for y would be captured by the quantifier: it is renamed.
    renamed = SubstitutionTransformer({y: x}).visit(formula)
    print("y := x:", ExportVisitor().visit(renamed))

    # A subclass's override applies at every depth of the inherited walk.
    class Named(ExportVisitor):
        def visit_variable(self, node):
            return "xyz"[node.id] if node.id < 3 else super().visit_variable(node)

    print("named:", Named().visit(renamed))


def tour_ljt():
    section("Intuitionistic proofs with LJT")
    from orvanta.constructive.ljt import FALSUM, prove_ljt
    from orvanta.core.ast import Or
    from orvanta.core.parser import to_string

    p, q = atom("p"), atom("q")
    classics = {
        "commuted conjunction": Implies(left=And(left=p, right=q), right=And(left=q, right=p)),
        "double negation of excluded middle": Not(operand=Not(operand=Or(left=p, right=Not(operand=p)))),
        "excluded middle": Or(left=p, right=Not(operand=p)),
        "Peirce's law": Implies(left=Implies(left=Implies(left=p, right=q), right=p), right=p),
    }
    for name, formula in classics.items():
        tree = prove_ljt(formula)
        print(f"{name}: {to_string(formula)}")
        if tree is None:
            print("  not intuitionistically valid")
            continue
        print(f"  proved: {tree.size} nodes, depth {tree.depth}, valid {tree.is_valid()}")
        print("  " + tree.to_ascii().replace("\n", "\n  "))
    # Premises become the antecedents of the root sequent.
    tree = prove_ljt(q, [Implies(left=p, right=q), p])
    assert tree is not None
    print("q from p => q and p: the root sequent", tree.root.sequent, "by", tree.root.rule)
    trivial = prove_ljt(FALSUM, [FALSUM])
    assert trivial is not None
    print(f"the derivation of {trivial.root.sequent} in LaTeX (bussproofs):")
    print(trivial.to_latex())


def tour_tableau():
    section("Kripke tableaux and countermodels")
    from orvanta.constructive.kripke import World
    from orvanta.constructive.tableau import prove_tableau
    from orvanta.core.ast import Or
    from orvanta.core.parser import to_string

    p, q = atom("p"), atom("q")
    proof = prove_tableau(Implies(left=And(left=p, right=q), right=And(left=q, right=p)))
    print(proof.to_string())

    # Excluded middle fails: the open branch is read off as a Kripke model in
    # which w0 forces neither p nor not-p.
    result = prove_tableau(Or(left=p, right=Not(operand=p)))
    print()
    print(result.to_string())
    model, w0 = result.countermodel, World(0, "w0")
    assert model is not None
    print("w0 forces p | ~p:", model.evaluate(Or(left=p, right=Not(operand=p)), w0))
    print("w0 forces ~~(p | ~p):", model.evaluate(Not(operand=Not(operand=Or(left=p, right=Not(operand=p)))), w0))

    # When a limit cuts the search, the open branch proves nothing either way.
    hard = Implies(left=Not(operand=Implies(left=p, right=q)), right=Not(operand=q))
    cut = prove_tableau(hard)
    print(f"{to_string(hard)}: no verdict at the search limit (inconclusive {cut.inconclusive},",
          f"countermodel {cut.countermodel})")


def tour_clauses():
    section("Clause normal form and resolution")
    from orvanta.core.ast import Constant, Exists, Or
    from orvanta.prover.clausifier import reset_skolem_counters, to_cnf
    from orvanta.prover.rules import resolve_clauses

    reset_skolem_counters()
    x, y = Variable(id=0), Variable(id=1)
    # Everyone has a parent; a parent of someone is older than them.
    has_parent = Forall(variable=x, body=Exists(variable=y, body=atom("Parent", y, x)))
    older = Forall(variable=x, body=Forall(variable=y, body=Implies(left=atom("Parent", y, x), right=atom("Older", y, x))))
    from orvanta.core.parser import to_string

    def show(clause):
        # A clause's own text shows its atoms as records; the infix printer
        # is shorter for a tour.
        return " | ".join(("" if lit.positive else "~") + to_string(lit.atom) for lit in clause.literals) or "[]"

    # Each to_cnf call names new Skolem functions and variables (the counters
    # run on until reset), so the clauses resolved are the ones shown.
    (c1,), (c2,) = to_cnf(has_parent), to_cnf(older)
    for formula, clause in ((has_parent, c1), (older, c2)):
        print(to_string(formula), "gives", [show(clause)])
    for result in resolve_clauses(c1, c2):
        print("resolvent:", show(result[0]))
    open_formula = Exists(variable=y, body=Or(left=atom("P", x, y), right=atom("Q", Constant(name="a"))))
    print("free x stays universal:", to_string(open_formula), "gives", [show(c) for c in to_cnf(open_formula)])


def tour_engine():
    section("The first-order engine")
    from orvanta.config import SolverConfig
    from orvanta.core.ast import Constant
    from orvanta.core.signature import Signature
    from orvanta.prover.engine import ProofNotFoundError, TheoremProver

    x = Variable(id=0)
    socrates = Constant(name="socrates")
    premises = [
        Forall(variable=x, body=Implies(left=atom("Human", x), right=atom("Mortal", x))),
        atom("Human", socrates),
    ]
    prover = TheoremProver(signature=Signature(), config=SolverConfig(prover_max_steps=100, prover_timeout_sec=5.0))
    proof = prover.prove(target=atom("Mortal", socrates), premises=premises)
    print(proof.to_string())
    try:
        prover.prove(target=atom("Mortal", Constant(name="zeus")), premises=premises)
    except ProofNotFoundError as e:
        print("Mortal(zeus): not provable, reason:", e.reason)


def tour_resolution():
    section("Resolution for intuitionistic logic")
    from orvanta.constructive.resolution import prove_prefixed_resolution, prove_resolution, prove_translation_resolution
    from orvanta.core.ast import Or
    from orvanta.core.parser import to_string

    p, q = atom("p"), atom("q")
    commuted = Implies(left=And(left=p, right=q), right=And(left=q, right=p))
    prefixed = prove_prefixed_resolution(commuted)
    assert prefixed is not None
    print(prefixed.to_string())
    double_negation = Implies(left=p, right=Not(operand=Not(operand=p)))
    translated = prove_translation_resolution(double_negation)
    assert translated is not None and translated.proof_dag is not None
    print(f"translation method on {to_string(double_negation)}: valid {translated.is_valid},",
          f"{len(translated.frame_axioms)} frame axioms, {len(translated.proof_dag.steps)} proof steps")
    facade = prove_resolution(Or(left=p, right=Not(operand=p)), method="auto", timeout_sec=1.0)
    print("facade (method auto) on excluded middle:",
          "None, no proof found (resolution never answers 'not valid')" if facade is None else facade.is_valid)


SECTIONS = [tour_formulas, tour_visitors, tour_ljt, tour_tableau, tour_clauses, tour_engine, tour_resolution]


if __name__ == "__main__":
    for run in SECTIONS:
        run()
