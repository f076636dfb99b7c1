#!/usr/bin/env python3
"""The first-order engine side by side with the E prover.

Every problem is a clause set (premise clauses and the clauses of the negated
goal). Our engine runs on it in a worker process with its own clock set to
the time limit; E gets the same clauses in TPTP CNF on its input
(``eprover --auto -s --cpu-limit=N``, verdict from its "# SZS status"
line) under the same limit. The table shows each verdict and time; the
summary counts the problems each system solved (a refutation, or a
saturation, which means satisfiable) and lists every disagreement: a problem
one system refutes and the other saturates is a wrong answer of one of them.

Problem sets: "generated" (chains, pigeonhole formulas, random 3-SAT, group
theory, random non-ground clause sets) and "syj2" (the ILTP SYJ2 problems in
the relational translation the translation prover hands to the engine, read
through bench/iltp_translated.py). ``run_pairs`` runs any list of
(premises, goal) formula pairs the same way, for other benchmarks.

With ``--formulas`` the problems that have formulas (the SYJ2 problems) are
given as formulas instead: to the engine through ``TheoremProver.prove``
(its own clause form) and to E as TPTP fof (E clausifies them itself); the
summary then counts the solved problems per family for both.

Every problem is built (translated, clausified) in the worker process that
runs it, never up front, and one pool of ``-j`` worker processes runs both
systems, so at most ``-j`` provers run at once.

    python3 bench/engine.py [--set generated|syj2|all] [--formulas] [--timeout 10] [-j 4] [--only 'php*,group*'] [--no-e]
    python3 bench/engine.py --fuzz 20000 [--fuzz-seed 0] [--timeout 2] [-j 4]

``--fuzz N`` runs N random small clause sets (bench/engine_fuzz.py) through
both systems instead and lists every disagreement with its seed and TPTP text.

E comes from Debian: when ``eprover`` is missing the script installs it with
``apt-get install -y eprover`` (the package itself never does). Exit status
1 when the two systems disagree on a problem.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fnmatch
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Tuple

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))

UNSAT, SAT, UNKNOWN = "Unsat", "Sat", "Unknown"


@dataclass
class Problem:
    name: str
    build: Callable[[], Tuple[list, list]]  # -> (axiom clauses, negated-goal clauses)
    expected: str = UNKNOWN
    # -> (premise formulas, goal formula or None), for problems given as formulas
    formulas: Optional[Callable[[], Tuple[list, object]]] = None


@dataclass
class Verdict:
    status: str
    seconds: float
    note: str = ""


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
                           expected.get(expected_status(entry), UNKNOWN), formulas))
    return out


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
    from orvanta.core.signature import Signature
    from orvanta.prover.clausifier import reset_skolem_counters
    from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses

    prob = _PROBLEMS[index]
    try:
        given = prob.formulas() if _MODE == "formulas" else prob.build()
    except (MemoryError, NotTranslated) as e:
        return Verdict(UNKNOWN, 0.0, f"not built: {e}"[:60])
    start = time.perf_counter()
    try:
        if _MODE == "formulas":
            reset_skolem_counters()
            prover = TheoremProver(signature=Signature())
            dag = prover.prove(target=given[1], premises=given[0], max_steps=10**15, timeout_sec=timeout)
        else:
            dag = refute_clauses(given[0], given[1], max_steps=10**15, timeout_sec=timeout, memory_mb=2048)
        return Verdict(UNSAT, time.perf_counter() - start, f"{len(dag.steps)} steps, {dag.stats['given_clauses']} given")
    except ProofNotFoundError as e:
        status = SAT if e.reason == "saturated" else UNKNOWN
        return Verdict(status, time.perf_counter() - start, e.reason)
    except MemoryError as e:
        return Verdict(UNKNOWN, time.perf_counter() - start, f"MemoryError: {e}"[:60])


def ensure_eprover() -> Optional[str]:
    exe = shutil.which("eprover")
    if exe:
        return exe
    print("eprover missing: apt-get install -y eprover", file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "eprover"], stdout=subprocess.DEVNULL, check=False)
    return shutil.which("eprover")


def run_e_text(exe: str, text: str, timeout: float) -> Verdict:
    """E on a TPTP text (cnf or fof) under a CPU limit; the verdict from its
    "# SZS status" line."""
    start = time.perf_counter()
    try:
        proc = subprocess.run([exe, "--auto", "-s", f"--cpu-limit={max(1, int(round(timeout)))}"], input=text,
                              capture_output=True, text=True, timeout=timeout + 10)
        out = proc.stdout
    except subprocess.TimeoutExpired:
        return Verdict(UNKNOWN, time.perf_counter() - start, "wall clock")
    took = time.perf_counter() - start
    m = re.search(r"# SZS status (\w+)", out)
    status = m.group(1) if m else "none"
    if status in ("Unsatisfiable", "ContradictoryAxioms", "Theorem"):
        return Verdict(UNSAT, took, status)
    if status in ("Satisfiable", "CounterSatisfiable"):
        return Verdict(SAT, took, status)
    return Verdict(UNKNOWN, took, status)


def _run_e(index: int, timeout: float, exe: str) -> Verdict:
    prob = _PROBLEMS[index]
    try:
        text = to_tptp_fof(*prob.formulas()) if _MODE == "formulas" else to_tptp(*prob.build())
    except (MemoryError, NotTranslated) as e:
        # The problem itself cannot be built (the clause set does not fit):
        # neither system gets it.
        return Verdict(UNKNOWN, 0.0, f"not built: {e}"[:60])
    return run_e_text(exe, text, timeout)


def _run_task(kind: str, index: int, timeout: float, exe: Optional[str]) -> Verdict:
    return _run_ours(index, timeout) if kind == "ours" else _run_e(index, timeout, exe)


def _family(name: str) -> str:
    """SYJ2 problems by family ("syj2_SYJ205+1.003" -> "SYJ205"); every
    other problem by its name up to the first underscore."""
    if name.startswith("syj2_"):
        return name[5:].split("+")[0]
    return name.split("_")[0]


def run_problems(problems: List[Problem], timeout: float = 10.0, jobs: int = 4, use_e: bool = True,
                 out=sys.stdout, mode: str = "clauses") -> dict:
    """Runs both systems on every problem and prints the table and summary;
    returns the counts and the disagreements. Every problem is built in the
    worker that runs it; one pool of `jobs` processes runs both systems (a
    worker waits for its E process), so no more than `jobs` provers run at
    once. `mode` "formulas" gives the problems' formulas to
    `TheoremProver.prove` and to E as fof."""
    global _PROBLEMS, _MODE
    if mode == "formulas":
        problems = [p for p in problems if p.formulas is not None]
    _PROBLEMS, _MODE = list(problems), mode
    exe = ensure_eprover() if use_e else None
    if use_e and not exe:
        print("(E is not available: our engine alone)", file=out)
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

    print(f"{'problem':<28} {'expected':<8} {'orvanta':<8} {'time':>7}  {'E':<8} {'time':>7}  note", file=out)
    disagreements, wrong = [], []
    solved_ours = solved_e = 0
    families = {}
    for prob, o, t in zip(problems, ours, theirs):
        fam = families.setdefault(_family(prob.name), [0, 0, 0])
        fam[0] += 1
        fam[1] += o.status != UNKNOWN
        solved_ours += o.status != UNKNOWN
        line = f"{prob.name:<28} {prob.expected:<8} {o.status:<8} {o.seconds:>6.2f}s"
        if t is not None:
            solved_e += t.status != UNKNOWN
            fam[2] += t.status != UNKNOWN
            line += f"  {t.status:<8} {t.seconds:>6.2f}s"
            if UNKNOWN not in (o.status, t.status) and o.status != t.status:
                disagreements.append(prob.name)
                line += "  DISAGREE"
        else:
            line += " " * 19
        for name, v in (("orvanta", o), ("E", t)):
            if v is not None and prob.expected != UNKNOWN and v.status not in (UNKNOWN, prob.expected):
                wrong.append(f"{prob.name} ({name})")
                line += f"  WRONG ({name})"
        print(line + "  " + o.note, file=out)
    print(file=out)
    given = "formulas (E: fof)" if mode == "formulas" else "clause sets (E: cnf)"
    print(f"given as {given}; solved within {timeout:g} s: orvanta {solved_ours}" + (f", E {solved_e}" if exe else "")
          + f" of {len(problems)}", file=out)
    if any(p.name.startswith("syj2_") for p in problems):
        print("solved per family (orvanta / E / problems): " + ", ".join(
            f"{k} {v[1]}/{v[2] if exe else '-'}/{v[0]}" for k, v in sorted(families.items())), file=out)
    unbuilt = sum(o.note.startswith("not built") for o in ours)
    if unbuilt:
        print(f"not built (translation or clause set too large), counted as unsolved: {unbuilt}", file=out)
    print(f"disagreements: {disagreements or 'none'}; wrong against the expected status: {wrong or 'none'}", file=out)
    return {"orvanta": solved_ours, "E": solved_e if exe else None, "total": len(problems),
            "families": families, "disagreements": disagreements, "wrong": wrong}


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


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--set", choices=("generated", "syj2", "all"), default="generated")
    ap.add_argument("--timeout", type=float, default=None, help="seconds per problem (10; 2 with --fuzz)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-e", action="store_true")
    ap.add_argument("--formulas", action="store_true",
                    help="give the problems as formulas: to TheoremProver.prove and to E as fof (SYJ2 problems)")
    ap.add_argument("--fuzz", type=int, default=0, metavar="N", help="N random small problems instead of a set")
    ap.add_argument("--fuzz-seed", type=int, default=0, help="seed of the first random problem")
    ap.add_argument("--syj2-file", default="", help="the SYJ2 problem file (default: ../shared/bench beside the repository)")
    args = ap.parse_args(argv)
    if args.fuzz:
        from engine_fuzz import run_fuzz

        timeout = 2.0 if args.timeout is None else args.timeout
        return 1 if run_fuzz(args.fuzz, args.fuzz_seed, timeout, args.jobs, not args.no_e) else 0
    problems = []
    if args.set in ("generated", "all"):
        problems += generated_problems()
    if args.set in ("syj2", "all"):
        problems += syj2_problems(args.syj2_file or None)
    pats = [p.strip() for p in args.only.split(",") if p.strip()]
    if pats:
        problems = [p for p in problems if any(fnmatch.fnmatchcase(p.name, q) for q in pats)]
    result = run_problems(problems, timeout=10.0 if args.timeout is None else args.timeout, jobs=args.jobs,
                          use_e=not args.no_e, mode="formulas" if args.formulas else "clauses")
    return 1 if result["disagreements"] or result["wrong"] else 0


if __name__ == "__main__":
    sys.exit(main())
