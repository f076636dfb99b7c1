#!/usr/bin/env python3
"""The first-order engine side by side with the E prover.

Every problem runs in both systems under the same time limit: our engine in
a worker process with its own clock set to the limit, E (``eprover --auto
--tptp3-format -s --cpu-limit=N``, verdict from its "# SZS status" line) as
a subprocess of a worker. The table shows each verdict and time; the summary
counts the problems each system solved (a refutation, or a saturation, which
means satisfiable) per group and in total, and lists every disagreement: a
problem one system refutes and the other saturates, or a verdict against the
problem's expected status, is a wrong answer of one of them. Exit status 1
on any disagreement.

Problem sets (``--set``):

- "generated": chains, pigeonhole formulas, random 3-SAT, group theory,
  random non-ground clause sets.
- "syj2": the ILTP SYJ2 problems in the relational translation the
  translation prover hands to the engine (bench/iltp_translated.py).
- "all": both of these.
- "iltp-fo": the ILTP first-order problems read classically
  (``--iltp-fo-file``, default iltp-fo-dev.json in shared/bench beside the
  repository: 1,262 problems), grouped by domain. A worker reads a problem
  with the TPTP reader of bench/tptp.py and gives its formulas to the
  engine; E reads the original text, the axiom files it includes in a
  temporary TPTP folder. The expected status is the header's classical one
  ("% Status   :"; Theorem or Unsatisfiable: a refutation, Satisfiable or
  CounterSatisfiable: saturation; without one, an intuitionistic Theorem is
  a classical one too).
- "iff": chains of equivalences p0 <=> p1 <=> ... <=> p(n-1), nested to the
  left and to the right, with p1 ... p(n-1) and goal p0, for n = 10 to
  1,000, and the same under a quantifier; the note gives the number of
  clauses of the engine's clause form ("too large" when it does not fit in
  the engine's memory), so its growth with n shows.

By default a problem is a clause set (the clauses of ``to_cnf``): the engine
gets it through ``refute_clauses``, E as TPTP cnf. With ``--formulas``
(always for "iltp-fo" and "iff") problems are given as formulas: to the
engine through ``TheoremProver(config=SolverConfig(...)).prove`` (its own
clause form), to E as TPTP fof (E clausifies them itself). The engine has no
step limit and ENGINE_MEMORY_MB of memory. ``run_pairs`` runs any list of
(premises, goal) formula pairs the same way, for other benchmarks.

Every problem is built (read, translated, clausified) in the worker process
that runs it, never up front, and one pool of ``-j`` worker processes runs
both systems, so at most ``-j`` provers run at once.

    python3 bench/engine.py [--set generated|syj2|iltp-fo|iff|all] [--formulas] [--timeout 10] [-j 4]
                            [--only 'SET*,SWV00*'] [--stride K] [--sample N [--seed S]] [--no-e] [--json PATH]
    python3 bench/engine.py --fuzz 20000 [--fuzz-seed 0] [--timeout 2] [-j 4]

A subset: ``--only`` keeps the problems whose names match one of the
patterns, ``--stride K`` every K-th of them, ``--sample N`` N of them drawn
with a fixed seed (``--seed``, 0 by default), all in their order.

``--json PATH`` writes every problem's results: for the engine its status
("Unsat", "Sat" or "Unknown"), seconds, CPU seconds, note (failure
reason) and search statistics (given_clauses, generated, kept, subsumed, simplified, and for
"iff" the clause form's size); for E its status, seconds, CPU seconds and
note (its SZS status). bench/fo_report.py reads such a file of an "iltp-fo"
run: where the engine falls behind E, and what changed from an earlier run.

The engine's limit is wall-clock time, E's CPU time: on a loaded machine
the engine gets less CPU than E within the same limit. The summary shows
the share of CPU each system got over its wall-clock time.

``--engine-option NAME=VALUE`` (repeatable) sets a search option of the
engine's ``SolverConfig`` (``prover_selection=none``,
``pick_ratio=1,4,1``, ``ground_check=false``, ``axiom_tolerance=1.5``:
a number is read as one; the ``prover_`` prefix may be left out), to
measure one option against the defaults.

``--fuzz N`` runs N random small clause sets (bench/engine_fuzz.py) through
both systems instead and lists every disagreement with its seed and TPTP text.

E comes from Debian: when ``eprover`` is missing the script installs it with
``apt-get install -y eprover`` (the package itself never does). This build
of E 2.6 aborts in picosat on a few problems: they count as unsolved by E,
with E's exit status in the note.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fnmatch
import json
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))

UNSAT, SAT, UNKNOWN = "Unsat", "Sat", "Unknown"

# The engine's limits besides time: no step limit, and this much memory.
ENGINE_MAX_STEPS = 10**15
ENGINE_MEMORY_MB = 2048
# Search options of the engine's SolverConfig (--engine-option NAME=VALUE).
ENGINE_OPTIONS: dict = {}


@dataclass
class Problem:
    name: str
    build: Callable[[], Tuple[list, list]]  # -> (axiom clauses, negated-goal clauses)
    expected: str = UNKNOWN
    # -> (premise formulas, goal formula or None), for problems given as formulas
    formulas: Optional[Callable[[], Tuple[list, object]]] = None
    group: str = ""  # the line of the per-group summary it counts in (family, domain)
    # -> (TPTP text, {included file: text}): what E reads in "formulas" mode
    # instead of the fof text of `formulas` (the original problem file)
    e_input: Optional[Callable[[], Tuple[str, Dict[str, str]]]] = None
    count_clauses: bool = False  # report the size of the engine's clause form


@dataclass
class Verdict:
    status: str
    seconds: float  # wall clock
    note: str = ""  # the engine's failure reason or proof size; E's SZS status
    stats: dict = field(default_factory=dict)  # the engine's search statistics
    # CPU seconds the system got (on a loaded machine far fewer than `seconds`
    # for the engine, whose limit is wall-clock time, while E's is CPU time)
    cpu_seconds: Optional[float] = None


# ---- generated problems -----------------------------------------------------------------------


def _ast():
    from orvanta.core import ast
    from orvanta.prover.clausifier import Clause, Literal

    return ast, Clause, Literal


def _builders():
    ast, Clause, Literal = _ast()

    def atom(name, *args):
        return ast.PredicateApp(pred=name, arity=len(args), args=tuple(args))

    def fn(name, *args):
        return ast.FunctionApp(func=name, arity=len(args), args=tuple(args))

    def lit(a, positive=True):
        return Literal(atom=a, positive=positive)

    def clause(*lits):
        return Clause(frozenset(lits))

    def eq(l, r):
        return ast.Equality(left=l, right=r)

    return ast, atom, fn, lit, clause, eq


def chain(n):
    def build():
        ast, atom, fn, lit, clause, eq = _builders()
        x, a = ast.Variable(0), ast.Constant("a")
        t = a
        for _ in range(n):
            t = fn("f", t)
        return [clause(lit(atom("P", a))), clause(lit(atom("P", x), False), lit(atom("P", fn("f", x))))], [
            clause(lit(atom("P", t), False))]

    return build


def pigeonhole(n):
    """n + 1 pigeons in n holes: unsatisfiable."""

    def build():
        ast, atom, fn, lit, clause, eq = _builders()
        p = {(i, j): atom(f"p{i}_{j}") for i in range(n + 1) for j in range(n)}
        cls = [clause(*(lit(p[i, j]) for j in range(n))) for i in range(n + 1)]
        for j in range(n):
            for i in range(n + 1):
                for k in range(i + 1, n + 1):
                    cls.append(clause(lit(p[i, j], False), lit(p[k, j], False)))
        return cls, []

    return build


def random_3sat(nvars, ratio, seed):
    def build():
        ast, atom, fn, lit, clause, eq = _builders()
        rng = random.Random(seed)
        atoms = [atom(f"v{i}") for i in range(nvars)]
        cls = []
        for _ in range(int(nvars * ratio)):
            picked = rng.sample(atoms, 3)
            cls.append(clause(*(lit(v, rng.random() < 0.5) for v in picked)))
        return cls, []

    return build


def group(goal):
    """Group axioms (left identity, left inverse, associativity) and a goal."""

    def build():
        ast, atom, fn, lit, clause, eq = _builders()
        x, y, z = ast.Variable(0), ast.Variable(1), ast.Variable(2)
        e, a, b = ast.Constant("e"), ast.Constant("a"), ast.Constant("b")
        m = lambda s, t: fn("m", s, t)  # noqa: E731
        i = lambda s: fn("i", s)  # noqa: E731
        axioms = [clause(lit(eq(m(e, x), x))), clause(lit(eq(m(i(x), x), e))),
                  clause(lit(eq(m(m(x, y), z), m(x, m(y, z)))))]
        goals = {
            "right_identity": [clause(lit(eq(m(a, e), a), False))],
            "right_inverse": [clause(lit(eq(m(a, i(a)), e), False))],
            "double_inverse": [clause(lit(eq(i(i(a)), a), False))],
            "inverse_of_product": [clause(lit(eq(i(m(a, b)), m(i(b), i(a))), False))],
            "involution_commutes": [clause(lit(eq(m(a, b), m(b, a)), False))],
            "identity_unique": [clause(lit(eq(m(x, ast.Constant("u")), x))), clause(lit(eq(ast.Constant("u"), e), False))],
        }
        extra = [clause(lit(eq(m(x, x), e)))] if goal == "involution_commutes" else []
        return axioms + extra, goals[goal]

    return build


def random_clauses(seed, nclauses, equality):
    """Random non-ground clauses over P/1, Q/2, f/1, a, b (status unknown)."""

    def build():
        ast, atom, fn, lit, clause, eq = _builders()
        rng = random.Random(seed)
        vs = [ast.Variable(i) for i in range(3)]
        consts = [ast.Constant(n) for n in "abc"]

        def term(d):
            r = rng.random()
            if d > 0 and r < 0.3:
                return fn("f", term(d - 1)) if rng.random() < 0.7 else fn("g", term(d - 1), term(d - 1))
            return rng.choice(vs) if r < 0.65 else rng.choice(consts)

        def at():
            r = rng.random()
            if equality and r < 0.35:
                return eq(term(2), term(2))
            return atom("P", term(2)) if r < 0.7 else atom("Q", term(1), term(1))

        cls = [clause(*(lit(at(), rng.random() < 0.5) for _ in range(rng.randint(1, 3)))) for _ in range(nclauses)]
        return cls, []

    return build


def generated_problems() -> List[Problem]:
    probs = [Problem(f"chain_{n}", chain(n), UNSAT) for n in (10, 100, 1000)]
    probs += [Problem(f"php_{n}", pigeonhole(n), UNSAT) for n in (3, 4, 5, 6, 7)]
    probs += [Problem(f"3sat_{v}_{r}_{s}", random_3sat(v, r, s)) for v in (20, 40, 60) for r in (3.5, 4.26, 5.0)
              for s in range(2)]
    probs += [Problem(f"group_{g}", group(g), UNSAT) for g in
              ("right_identity", "right_inverse", "double_inverse", "inverse_of_product", "involution_commutes",
               "identity_unique")]
    probs += [Problem(f"random_{'eq' if eqn else 'ne'}_{n}_{s}", random_clauses(s, n, eqn))
              for eqn in (False, True) for n in (6, 12, 20) for s in range(4)]
    return probs


def syj2_problems(path=None) -> List[Problem]:
    """The translated SYJ2 problems, each translated only when a worker
    builds it (the parent reads names and statuses alone)."""
    import json

    try:
        from iltp import expected_status
        from iltp_translated import DEFAULT_FILE
    except Exception as e:  # the translation method or the data is absent
        print(f"(no SYJ2 problems: {e})", file=sys.stderr)
        return []
    path = Path(path) if path else DEFAULT_FILE
    try:
        entries = json.loads(path.read_text())
    except OSError as e:
        print(f"(no SYJ2 problems: {e})", file=sys.stderr)
        return []
    expected = {"Theorem": UNSAT, "Non-Theorem": SAT}
    out = []
    for entry in entries:
        formulas = _syj2_formulas(str(path), entry["name"])
        out.append(Problem("syj2_" + entry["name"], _clausify_builder(formulas),
                           expected.get(expected_status(entry), UNKNOWN), formulas, group=entry["name"].split("+")[0]))
    return out


def expected_from_header(text: str) -> str:
    """The classical status in an ILTP/TPTP header as a verdict: Theorem,
    Unsatisfiable or ContradictoryAxioms -> Unsat (a refutation exists);
    CounterSatisfiable or Satisfiable -> Sat; otherwise, an intuitionistic
    Theorem is a classical one too -> Unsat; else Unknown."""
    from tptp import header_status, intuitionistic_status

    status = header_status(text)
    if status in ("Theorem", "Unsatisfiable", "ContradictoryAxioms"):
        return UNSAT
    if status in ("CounterSatisfiable", "Satisfiable"):
        return SAT
    if status is None and intuitionistic_status(text) == "Theorem":
        return UNSAT
    return UNKNOWN


def iltp_fo_problems(path=None) -> List[Problem]:
    """The ILTP first-order problems of `path` (default: iltp-fo-dev.json in
    shared/bench beside the repository), grouped by domain. A worker reads a
    problem's text only when it runs it; E reads the original text."""
    from tptp import DEFAULT_FO_FILE

    path = Path(path) if path else DEFAULT_FO_FILE
    try:
        data = json.loads(path.read_text())
        axioms = data["axioms"]
        return [Problem(entry["name"], _clausify_builder(_fo_formulas(entry, axioms)),
                        expected_from_header(entry["text"]), _fo_formulas(entry, axioms), group=entry["domain"],
                        e_input=_fo_text(entry, axioms))
                for entry in data["problems"]]
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"(no ILTP first-order problems in {path}: {type(e).__name__}: {e})", file=sys.stderr)
        return []


def _fo_formulas(entry, axioms):
    def build():
        from tptp import read_problem

        return read_problem(entry["text"], axioms, entry["name"])

    return build


def _fo_text(entry, axioms):
    """The problem's text and the axiom files it includes (directly or
    through another axiom file), for E."""

    def build():
        files, todo = {}, [entry["text"]]
        while todo:
            for name in re.findall(r"^\s*include\(\s*'([^']*)'", todo.pop(), re.M):
                if name in axioms and name not in files:
                    files[name] = axioms[name]
                    todo.append(axioms[name])
        return entry["text"], files

    return build


def iff_problems() -> List[Problem]:
    """Chains of equivalences: premises p0 <=> p1 <=> ... <=> p(n-1) (nested
    to the left, or to the right) and p1, ..., p(n-1); goal p0 (a theorem).
    The quantified variant ("q") has unary predicates pi(x) under one
    "forall x" around the chain, premises "forall x pi(x)" and goal
    "forall x p0(x)". Each reports the size of the engine's clause form."""
    problems = []
    for quantified in (False, True):
        for nesting in ("left", "right"):
            for n in (10, 20, 50, 100, 200, 500, 1000):
                name = f"iff_{nesting}{'_q' if quantified else ''}_{n}"
                formulas = _iff_chain(n, nesting, quantified)
                problems.append(Problem(name, _clausify_builder(formulas), UNSAT, formulas,
                                        group=f"iff_{nesting}{'_q' if quantified else ''}", count_clauses=True))
    return problems


def _iff_chain(n, nesting, quantified):
    def build():
        from orvanta.core.ast import Forall, Iff, PredicateApp, Variable

        x = Variable(id=0)

        def p(i):
            return PredicateApp(pred=f"p{i}", arity=1, args=(x,)) if quantified else PredicateApp(pred=f"p{i}", arity=0, args=())

        def closed(f):
            return Forall(variable=x, body=f) if quantified else f

        if nesting == "left":
            chain = p(0)
            for i in range(1, n):
                chain = Iff(left=chain, right=p(i))
        else:
            chain = p(n - 1)
            for i in range(n - 2, -1, -1):
                chain = Iff(left=p(i), right=chain)
        return [closed(chain)] + [closed(p(i)) for i in range(1, n)], closed(p(0))

    return build


class NotTranslated(Exception):
    """The problem's translation does not fit in memory."""


def _syj2_formulas(path, name):
    def build():
        from iltp_translated import translated_problems

        for _, _, premises, goal in translated_problems(Path(path), only=name):
            return premises, goal
        raise NotTranslated(f"{name}: no translation")

    return build


def _clausify_builder(formulas):
    """The clause sets of `to_cnf` of the (premises, goal) pair that
    `formulas()` gives."""

    def build():
        from orvanta.prover.clausifier import negate_and_clausify, reset_skolem_counters, to_cnf

        premises, goal = formulas()
        reset_skolem_counters()
        axioms = [c for p in premises for c in to_cnf(p)]
        return axioms, (negate_and_clausify(goal) if goal is not None else [])

    return build


# ---- TPTP ---------------------------------------------------------------------------------------


class _Tptp:
    def __init__(self):
        self.names = {}

    def symbol(self, kind, name, arity):
        # One quoted name per (kind, name, arity): E sees distinct symbols
        # exactly where the engine does.
        key = (kind, name, arity)
        if key not in self.names:
            text = f"{kind}:{name}/{arity}"
            self.names[key] = "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"
        return self.names[key]

    def term(self, t):
        from orvanta.core.ast import Constant, FunctionApp, Variable

        out, stack = [], [t]
        while stack:  # iterative: terms may be deep
            node = stack.pop()
            if isinstance(node, str):
                out.append(node)
            elif isinstance(node, Variable):
                out.append(f"X{node.id}")
            elif isinstance(node, Constant):
                out.append(self.symbol("f", node.name, 0))
            elif isinstance(node, FunctionApp):
                stack.append(")")
                for k, a in reversed(list(enumerate(node.args))):
                    stack.append(a)
                    if k:
                        stack.append(",")
                stack.append(self.symbol("f", node.func, node.arity) + "(")
            else:
                raise ValueError(f"no TPTP form for {node!r}")
        return "".join(out)

    def literal(self, lit):
        from orvanta.core.ast import Equality

        atom = lit.atom
        if isinstance(atom, Equality):
            return f"{self.term(atom.left)} {'=' if lit.positive else '!='} {self.term(atom.right)}"
        text = self.atom(atom)
        return text if lit.positive else "~" + text

    def atom(self, atom):
        from orvanta.core.ast import Equality

        if isinstance(atom, Equality):
            return f"{self.term(atom.left)} = {self.term(atom.right)}"
        if atom.pred in ("_bot", "_top") and atom.arity == 0:
            return "$false" if atom.pred == "_bot" else "$true"
        if atom.arity == 0:
            return self.symbol("p", atom.pred, 0)
        return self.symbol("p", atom.pred, atom.arity) + "(" + ",".join(self.term(a) for a in atom.args) + ")"

    def formula(self, f):
        """The fof text of a first-order formula (iteratively: formulas may
        be deep), universally closed over its free variables."""
        from orvanta.core.ast import And, Exists, Forall, Iff, Implies, Not, Or, free_variables

        binary = {And: "&", Or: "|", Implies: "=>", Iff: "<=>"}
        out, stack = [], [f]
        while stack:
            node = stack.pop()
            if isinstance(node, str):
                out.append(node)
            elif isinstance(node, Not):
                stack += [")", node.operand, "~("]
            elif isinstance(node, (Forall, Exists)):
                q = "!" if isinstance(node, Forall) else "?"
                stack += [")", node.body, f"{q}[X{node.variable.id}]: ("]
            elif isinstance(node, tuple(binary)):
                op = next(v for k, v in binary.items() if isinstance(node, k))
                stack += [")", node.right, f" {op} ", node.left, "("]
            else:
                out.append(self.atom(node))
        text = "".join(out)
        free = sorted(free_variables(f), key=lambda v: v.id)
        if free:
            text = "![" + ",".join(f"X{v.id}" for v in free) + "]: (" + text + ")"
        return text

    def fof_problem(self, premises, goal):
        lines = [f"fof(a{k}, axiom, ({self.formula(p)}))." for k, p in enumerate(premises)]
        if goal is not None:
            lines.append(f"fof(goal, conjecture, ({self.formula(goal)})).")
        return "\n".join(lines) + "\n"

    def problem(self, axioms, goal):
        lines = []
        for role, clauses in (("axiom", axioms), ("negated_conjecture", goal)):
            for c in clauses:
                body = " | ".join(sorted(self.literal(l) for l in c.literals)) or "$false"
                lines.append(f"cnf(c{len(lines)}, {role}, ({body})).")
        return "\n".join(lines) + "\n"


def to_tptp(axioms, goal) -> str:
    return _Tptp().problem(axioms, goal)


def to_tptp_fof(premises, goal) -> str:
    """First-order formulas as TPTP fof: the premises as axioms, the goal as
    conjecture (E clausifies them itself)."""
    return _Tptp().fof_problem(premises, goal)


# ---- running ----------------------------------------------------------------------------------

# The problems and how they are given: "clauses" (the clause sets of
# `to_cnf`, to the engine's `refute_clauses` and to E as cnf) or "formulas"
# (the formulas, to `TheoremProver.prove` and to E as fof). Set in the parent
# before the workers fork.
_PROBLEMS: List[Problem] = []
_MODE = "clauses"


def _run_ours(index: int, timeout: float) -> Verdict:
    from orvanta.prover.engine import refute_clauses

    prob = _PROBLEMS[index]
    try:
        given = prob.formulas() if _MODE == "formulas" else prob.build()
    except (MemoryError, NotTranslated) as e:
        return Verdict(UNKNOWN, 0.0, f"not built: {e}"[:60])
    except ValueError as e:  # a TPTP text the reader cannot read
        return Verdict(UNKNOWN, 0.0, f"not read: {e}"[:200])
    if _MODE == "formulas":
        extra = _clause_form_size(*given) if prob.count_clauses else {}
        verdict = _prove(lambda: _prove_formulas(given[0], given[1], timeout))
        verdict.stats.update(extra)
        return verdict
    from orvanta.config import SolverConfig

    config = SolverConfig(**ENGINE_OPTIONS)
    return _prove(lambda: refute_clauses(given[0], given[1], max_steps=ENGINE_MAX_STEPS, timeout_sec=timeout,
                                         memory_mb=ENGINE_MEMORY_MB, config=config))


def _prove_formulas(premises, goal, timeout):
    """The engine's answer to a problem given as formulas: a ProofDAG, or a
    ProofNotFoundError raised."""
    from orvanta.config import SolverConfig
    from orvanta.core.signature import Signature
    from orvanta.prover.clausifier import reset_skolem_counters
    from orvanta.prover.engine import TheoremProver

    reset_skolem_counters()  # the same Skolem names in every worker, whatever it ran before
    config = SolverConfig(prover_max_steps=ENGINE_MAX_STEPS, prover_timeout_sec=timeout,
                          prover_memory_mb=ENGINE_MEMORY_MB, **ENGINE_OPTIONS)
    return TheoremProver(signature=Signature(), config=config).prove(target=goal, premises=premises)


def _prove(call) -> Verdict:
    """Runs `call` (an engine call) and reads its outcome as a verdict with
    the search statistics."""
    from orvanta.prover.engine import ProofNotFoundError

    start, cpu = time.perf_counter(), time.process_time()
    try:
        dag = call()
        stats = dict(dag.stats)
        verdict = Verdict(UNSAT, 0.0, f"{len(dag.steps)} steps, {stats.get('given_clauses')} given", stats)
    except ProofNotFoundError as e:
        verdict = Verdict(SAT if e.reason == "saturated" else UNKNOWN, 0.0, e.reason, dict(e.stats))
    except MemoryError as e:
        verdict = Verdict(UNKNOWN, 0.0, f"MemoryError: {e}"[:60])
    except (ValueError, TypeError) as e:  # refused input (e.g. a name the engine reserves)
        verdict = Verdict(UNKNOWN, 0.0, f"{type(e).__name__}: {e}"[:100])
    verdict.seconds, verdict.cpu_seconds = time.perf_counter() - start, time.process_time() - cpu
    return verdict


def _clause_form_size(premises, goal) -> dict:
    """The number of clauses and definitions of the engine's clause form
    (None when it does not fit in the engine's memory) and the seconds it
    took."""
    from orvanta._core import _fol_clause_form
    from orvanta.prover.clausifier import reset_skolem_counters

    reset_skolem_counters()
    start = time.perf_counter()
    try:
        form = _fol_clause_form(premises, goal, None, ENGINE_MEMORY_MB * 2**20)
    except MemoryError:
        form = None
    took = time.perf_counter() - start
    if form is None:
        return {"clause_form": None, "clause_form_seconds": took}
    clauses, definitions = form
    return {"clause_form": len(clauses), "clause_form_definitions": len(definitions), "clause_form_seconds": took}


def ensure_eprover() -> Optional[str]:
    exe = shutil.which("eprover")
    if exe:
        return exe
    print("eprover missing: apt-get install -y eprover", file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "eprover"], stdout=subprocess.DEVNULL, check=False)
    return shutil.which("eprover")


def run_e_text(exe: str, text: str, timeout: float, includes: Optional[Dict[str, str]] = None) -> Verdict:
    """E on a TPTP text (cnf or fof) under a CPU limit; the verdict from its
    "# SZS status" line. `includes` ({path: text}) are the files the text
    includes, put in a temporary TPTP folder for E."""
    start, cpu = time.perf_counter(), _children_cpu()
    with tempfile.TemporaryDirectory(prefix="bench-e-") as folder:
        for name, content in (includes or {}).items():
            target = Path(folder, name)
            if Path(folder) not in target.resolve().parents:
                return Verdict(UNKNOWN, 0.0, f"include path outside the folder: {name}")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(content)
        try:
            proc = subprocess.run([exe, "--auto", "--tptp3-format", "-s", f"--cpu-limit={max(1, int(round(timeout)))}"],
                                  input=text, capture_output=True, text=True, timeout=timeout + 10, cwd=folder,
                                  env=dict(os.environ, TPTP=folder))
            out = proc.stdout
        except subprocess.TimeoutExpired:
            return Verdict(UNKNOWN, time.perf_counter() - start, "wall clock")
    took, cpu = time.perf_counter() - start, _children_cpu() - cpu
    m = re.search(r"# SZS status (\w+)", out)
    if m is None:  # E failed (this build of E 2.6 aborts in picosat on some problems)
        last = (proc.stderr.strip().splitlines() or [""])[-1]
        return Verdict(UNKNOWN, took, f"no SZS status, exit {proc.returncode}: {last}"[:100], cpu_seconds=cpu)
    status = m.group(1)
    if status in ("Unsatisfiable", "ContradictoryAxioms", "Theorem"):
        return Verdict(UNSAT, took, status, cpu_seconds=cpu)
    if status in ("Satisfiable", "CounterSatisfiable"):
        return Verdict(SAT, took, status, cpu_seconds=cpu)
    return Verdict(UNKNOWN, took, status, cpu_seconds=cpu)


def _children_cpu() -> float:
    """CPU seconds of the finished child processes (E) of this process."""
    import resource

    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _run_e(index: int, timeout: float, exe: str) -> Verdict:
    prob = _PROBLEMS[index]
    try:
        if _MODE == "formulas" and prob.e_input is not None:
            text, includes = prob.e_input()
            return run_e_text(exe, text, timeout, includes)
        text = to_tptp_fof(*prob.formulas()) if _MODE == "formulas" else to_tptp(*prob.build())
    except (MemoryError, NotTranslated) as e:
        # The problem itself cannot be built (the clause set does not fit):
        # neither system gets it.
        return Verdict(UNKNOWN, 0.0, f"not built: {e}"[:60])
    except ValueError as e:
        return Verdict(UNKNOWN, 0.0, f"not read: {e}"[:200])
    return run_e_text(exe, text, timeout)


def _run_task(kind: str, index: int, timeout: float, exe: Optional[str]) -> Verdict:
    return _run_ours(index, timeout) if kind == "ours" else _run_e(index, timeout, exe)


def _group(prob: Problem) -> str:
    """The summary line a problem counts in: its group, or its name up to
    the first underscore."""
    return prob.group or prob.name.split("_")[0]


def _solved(v: Optional[Verdict]) -> bool:
    return v is not None and v.status != UNKNOWN


def _note(v: Verdict) -> str:
    """The engine's note with its search statistics (and the size of its
    clause form when it was counted)."""
    st = v.stats
    parts = [v.note]
    if "clause_form" in st:
        parts.append(f"clause form {st['clause_form'] if st['clause_form'] is not None else 'too large'}")
    if "given_clauses" in st and v.status != UNSAT:
        parts.append(f"given {st['given_clauses']}, generated {st.get('generated')}, kept {st.get('kept')}")
    return "; ".join(p for p in parts if p)


def run_problems(problems: List[Problem], timeout: float = 10.0, jobs: int = 4, use_e: bool = True,
                 out=sys.stdout, mode: str = "clauses", json_path: Optional[str] = None, label: str = "") -> dict:
    """Runs both systems on every problem and prints the table and summary;
    returns the counts and the disagreements. Every problem is built in the
    worker that runs it; one pool of `jobs` processes runs both systems (a
    worker waits for its E process), so no more than `jobs` provers run at
    once. `mode` "formulas" gives the problems' formulas to
    `TheoremProver.prove` and to E as fof (or, for a problem that has one,
    its original TPTP text). `json_path`: where to write every problem's
    results; `label` names the run there."""
    global _PROBLEMS, _MODE
    if mode == "formulas":
        problems = [p for p in problems if p.formulas is not None]
    _PROBLEMS, _MODE = list(problems), mode
    exe = ensure_eprover() if use_e else None
    if use_e and not exe:
        print("(E is not available: our engine alone)", file=out)
    load_before = os.getloadavg()
    started = time.perf_counter()
    ctx = multiprocessing.get_context("fork")
    ours: List[Optional[Verdict]] = [None] * len(problems)
    theirs: List[Optional[Verdict]] = [None] * len(problems)
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=ctx) as pool:
        futs = {}
        for i in range(len(problems)):
            futs[pool.submit(_run_task, "ours", i, timeout, None)] = ("ours", i)
            if exe:
                futs[pool.submit(_run_task, "e", i, timeout, exe)] = ("e", i)
        for f in concurrent.futures.as_completed(futs):
            kind, i = futs[f]
            try:
                v = f.result()
            except Exception as e:  # a crash of the worker counts as no answer
                v = Verdict(UNKNOWN, timeout, f"{type(e).__name__}: {e}"[:60])
            (ours if kind == "ours" else theirs)[i] = v
    load_after = os.getloadavg()

    print(f"{'problem':<28} {'expected':<8} {'orvanta':<8} {'time':>7}  {'E':<8} {'time':>7}  note", file=out)
    conflicts = []  # (problem, verdict of the engine, verdict of E)
    disagreements, wrong = [], []
    groups: Dict[str, List[int]] = {}  # group -> [problems, orvanta, E, both, only orvanta, only E]
    for prob, o, t in zip(problems, ours, theirs):
        g = groups.setdefault(_group(prob), [0] * 6)
        so, se = _solved(o), _solved(t)
        for k, flag in enumerate((True, so, se, so and se, so and not se, se and not so)):
            g[k] += flag
        line = f"{prob.name:<28} {prob.expected:<8} {o.status:<8} {o.seconds:>6.2f}s"
        line += f"  {t.status:<8} {t.seconds:>6.2f}s" if t is not None else " " * 19
        conflict = False
        if so and se and o.status != t.status:
            disagreements.append(prob.name)
            line += "  DISAGREE"
            conflict = True
        for name, v in (("orvanta", o), ("E", t)):
            if _solved(v) and prob.expected != UNKNOWN and v.status != prob.expected:
                wrong.append(f"{prob.name} ({name})")
                line += f"  WRONG ({name})"
                conflict = True
        if conflict:
            conflicts.append((prob, o, t))
        print(line + "  " + _note(o), file=out)

    print(file=out)
    total = [sum(g[k] for g in groups.values()) for k in range(6)]
    if len(groups) > 1:
        print(f"{'group':<16} {'problems':>8} {'orvanta':>8} {'E':>8} {'both':>8} {'only ours':>9} {'only E':>8}", file=out)
        for name, g in sorted(groups.items()) + [("total", total)]:
            e_cols = [f"{g[k]:>8}" if exe else f"{'-':>8}" for k in (2, 3)]
            print(f"{name:<16} {g[0]:>8} {g[1]:>8} {e_cols[0]} {e_cols[1]} {g[4]:>9} {g[5] if exe else '-':>8}", file=out)
        print(file=out)
    given = "formulas (E: fof)" if mode == "formulas" else "clause sets (E: cnf)"
    print(f"given as {given}; solved within {timeout:g} s: orvanta {total[1]}" + (f", E {total[2]}" if exe else "")
          + f" of {len(problems)}; -j {jobs}, {time.perf_counter() - started:.0f} s wall; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after", file=out)
    shares = []
    for name, vs in (("orvanta", ours), ("E", theirs if exe else [])):
        wall = sum(v.seconds for v in vs if v is not None and v.cpu_seconds is not None)
        cpu = sum(v.cpu_seconds for v in vs if v is not None and v.cpu_seconds is not None)
        if wall > 0:
            shares.append(f"{name} {cpu:.0f} s of {wall:.0f} s ({100 * cpu / wall:.0f}%)")
    if shares:
        print("CPU time over wall-clock time: " + ", ".join(shares), file=out)
    unbuilt = sum(o.note.startswith(("not built", "not read")) for o in ours)
    if unbuilt:
        print(f"not built or not read, counted as unsolved: {unbuilt}", file=out)
    print(f"disagreements: {disagreements or 'none'}; wrong against the expected status: {wrong or 'none'}", file=out)
    for prob, o, t in conflicts:
        print(f"  {prob.name}: expected {prob.expected}, orvanta {o.status} ({o.note}), "
              f"E {t.status if t else '-'} ({t.note if t else ''})", file=out)
    if json_path:
        _write_json(json_path, label, problems, ours, theirs, timeout, jobs, mode, (load_before, load_after))
        print(f"per-problem results: {json_path}", file=out)
    return {"orvanta": total[1], "E": total[2] if exe else None, "total": len(problems),
            "groups": groups, "disagreements": disagreements, "wrong": wrong}


def _write_json(path, label, problems, ours, theirs, timeout, jobs, mode, loads) -> None:
    """Every problem's results, for comparing runs: the engine's verdict,
    time, note and statistics, E's verdict (note: its SZS status) and time."""
    import orvanta

    results = [{"name": p.name, "group": _group(p), "expected": p.expected, "orvanta": asdict(o),
                "E": asdict(t) if t is not None else None} for p, o, t in zip(problems, ours, theirs)]
    record = {"label": label, "timeout": timeout, "jobs": jobs, "mode": mode,
              "engine": str(Path(orvanta.__file__).parent), "date": time.strftime("%Y-%m-%d %H:%M:%S"),
              "load_average": {"before": loads[0], "after": loads[1]}, "results": results}
    Path(path).write_text(json.dumps(record, indent=1) + "\n")


def run_pairs(pairs, timeout: float = 10.0, jobs: int = 4, use_e: bool = True, names=None, expected=None,
              out=sys.stdout, mode: str = "clauses") -> dict:
    """Runs both systems on (premises, goal) formula pairs (goal None: refute
    the premises), as clause sets or (`mode` "formulas") as formulas;
    `names` and `expected` ("Unsat", "Sat" or "Unknown") per pair are
    optional."""
    problems = []
    for k, (premises, goal) in enumerate(pairs):
        name = names[k] if names else f"pair_{k}"
        formulas = (lambda pair=(list(premises), goal): pair)
        problems.append(Problem(name, _clausify_builder(formulas), expected[k] if expected else UNKNOWN, formulas))
    return run_problems(problems, timeout=timeout, jobs=jobs, use_e=use_e, out=out, mode=mode)


def select(problems: List[Problem], only: str = "", stride: int = 1, sample: int = 0, seed: int = 0) -> List[Problem]:
    """The problems whose names match one of the comma-separated patterns of
    `only` (all when empty), then every `stride`-th of them, then `sample`
    of them drawn with `seed` (all when 0), in their order."""
    pats = [p.strip() for p in only.split(",") if p.strip()]
    if pats:
        problems = [p for p in problems if any(fnmatch.fnmatchcase(p.name, q) for q in pats)]
    problems = problems[::max(1, stride)]
    if 0 < sample < len(problems):
        keep = set(random.Random(seed).sample(range(len(problems)), sample))
        problems = [p for k, p in enumerate(problems) if k in keep]
    return problems


def number_or_text(value: str):
    """An option's value as given on the command line: an int or a float
    when it reads as one, else the text."""
    for kind in (int, float):
        try:
            return kind(value)
        except ValueError:
            pass
    return value


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--set", choices=("generated", "syj2", "iltp-fo", "iff", "all"), default="generated",
                    help="all: generated and syj2")
    ap.add_argument("--timeout", type=float, default=None, help="seconds per problem (10; 2 with --fuzz)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="comma-separated name patterns ('SET*,SWV00*')")
    ap.add_argument("--stride", type=int, default=1, metavar="K", help="every K-th problem")
    ap.add_argument("--sample", type=int, default=0, metavar="N", help="N problems drawn with --seed")
    ap.add_argument("--seed", type=int, default=0, help="seed of --sample")
    ap.add_argument("--no-e", action="store_true")
    ap.add_argument("--formulas", action="store_true",
                    help="give the problems as formulas: to TheoremProver.prove and to E as fof (SYJ2 problems; "
                         "always so for iltp-fo and iff)")
    ap.add_argument("--json", default="", metavar="PATH", help="write every problem's results to PATH")
    ap.add_argument("--engine-option", action="append", default=[], metavar="NAME=VALUE",
                    help="a search option of the engine's SolverConfig, e.g. prover_selection=none or "
                         "prover_pick_ratio=1,4,1 (the prover_ prefix may be left out); repeatable")
    ap.add_argument("--fuzz", type=int, default=0, metavar="N", help="N random small problems instead of a set")
    ap.add_argument("--fuzz-seed", type=int, default=0, help="seed of the first random problem")
    ap.add_argument("--syj2-file", default="", help="the SYJ2 problem file (default: ../shared/bench beside the repository)")
    ap.add_argument("--iltp-fo-file", default="",
                    help="the ILTP first-order problem file (default: iltp-fo-dev.json in ../shared/bench)")
    args = ap.parse_args(argv)
    for option in args.engine_option:
        name, _, value = option.partition("=")
        name = name if name.startswith("prover_") else "prover_" + name
        if value in ("true", "false"):
            ENGINE_OPTIONS[name] = value == "true"
        elif "," in value:
            ENGINE_OPTIONS[name] = tuple(int(v) for v in value.split(","))
        else:
            ENGINE_OPTIONS[name] = number_or_text(value)
    import engine as as_imported  # this file, as engine_fuzz imports it when it runs as a script

    # The step limit is one of the engine's limits, not a search option: a
    # run at a step limit (and a long timeout) makes the same search every time.
    if "prover_max_steps" in ENGINE_OPTIONS:
        global ENGINE_MAX_STEPS
        ENGINE_MAX_STEPS = as_imported.ENGINE_MAX_STEPS = int(ENGINE_OPTIONS.pop("prover_max_steps"))
    as_imported.ENGINE_OPTIONS.update(ENGINE_OPTIONS)
    if args.fuzz:
        from engine_fuzz import run_fuzz

        timeout = 2.0 if args.timeout is None else args.timeout
        return 1 if run_fuzz(args.fuzz, args.fuzz_seed, timeout, args.jobs, not args.no_e) else 0
    problems = []
    if args.set in ("generated", "all"):
        problems += generated_problems()
    if args.set in ("syj2", "all"):
        problems += syj2_problems(args.syj2_file or None)
    if args.set == "iltp-fo":
        problems += iltp_fo_problems(args.iltp_fo_file or None)
    if args.set == "iff":
        problems += iff_problems()
    problems = select(problems, args.only, args.stride, args.sample, args.seed)
    if not problems:
        print("no problems selected", file=sys.stderr)
        return 2
    formulas = args.formulas or args.set in ("iltp-fo", "iff")
    result = run_problems(problems, timeout=10.0 if args.timeout is None else args.timeout, jobs=args.jobs,
                          use_e=not args.no_e, mode="formulas" if formulas else "clauses", json_path=args.json or None,
                          label=" ".join(sys.argv[1:] if argv is None else argv))
    return 1 if result["disagreements"] or result["wrong"] else 0


if __name__ == "__main__":
    sys.exit(main())
