"""Formulas on which the provers that keep the interpreter's lock work for
a while (tens of milliseconds to a second), for the tests of threads and of
the end of the program; child interpreters import them from here.

The pigeonhole formula for n pigeons and n - 1 holes (each pigeon sits in
some hole, so some hole holds two) is valid intuitionistically: LJT and the
tableau prove it, with work that grows quickly with n. Without some of the
conclusion's disjuncts it is not valid: the tableau builds a countermodel.
Chains of equivalences blow up the clause forms (the prefixed matrix, the
CNF)."""

from orvanta.core.ast import And, Exists, Forall, Iff, Implies, Not, Or, PredicateApp, Variable


def _atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def _fold(cls, items):
    out = items[0]
    for item in items[1:]:
        out = cls(left=out, right=item)
    return out


def pigeonhole(pigeons, holes, drop=0):
    """Pigeons in holes imply two in one hole; without the first `drop`
    disjuncts of the conclusion (then not valid when drop > 0)."""
    sits = [[_atom(f"p{i}_{j}") for j in range(holes)] for i in range(pigeons)]
    shared = [And(left=sits[i][j], right=sits[k][j])
              for j in range(holes) for i in range(pigeons) for k in range(i + 1, pigeons)]
    return Implies(left=_fold(And, [_fold(Or, row) for row in sits]), right=_fold(Or, shared[drop:]))


def equivalences(n, *args):
    """q0 <-> q1 <-> ... <-> q(n-1), each atom over `args`."""
    return _fold(Iff, [_atom(f"q{i}", *args) for i in range(n)])


def skolem_formula(n, copies=1):
    """`copies` times, in a conjunction, Not (forall x exists y: q0(x, y) <->
    ... <-> q(n-1)(x, y)): its clause form names a Skolem constant for each
    copy and blows up the equivalences."""
    x, y = Variable(0), Variable(1)
    one = Not(operand=Forall(variable=x, body=Exists(variable=y, body=equivalences(n, x, y))))
    return _fold(And, [one] * copies)


# What each prover that keeps the lock works on in the loops of the tests:
# (prover, the statement that makes it and the call that runs it, as code
# for a child interpreter); every call takes some tens of milliseconds.
LOOP_CALLS = {
    "ljt": ("from orvanta.constructive.ljt import LJTProver\nprover = LJTProver()\nformula = pigeonhole(5, 4)",
            "prover.prove(formula, [])"),
    "tableau": ("from orvanta.constructive.tableau import TableauProver\nprover = TableauProver()\n"
                "formula = pigeonhole(4, 3, drop=1)",
                "prover.prove(formula, [])"),
    "prefixed": ("from orvanta.constructive.resolution import PrefixedResolutionProver\n"
                 "prover = PrefixedResolutionProver()\nformula = Implies(left=equivalences(4), right=equivalences(4))",
                 "prover.prove(formula, [])"),
    "to_cnf": ("from orvanta.core.signature import Signature\nfrom orvanta.prover.clausifier import to_cnf\n"
               "signature = Signature()\nformula = skolem_formula(5, 4)",
               "to_cnf(formula, signature)"),
}
