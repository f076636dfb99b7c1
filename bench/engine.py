#!/usr/bin/env python3
"""The first-order engine side by side with the E prover.

Every problem is a clause set (premise clauses and the clauses of the negated
goal). Our engine runs on it in a worker process with its own clock set to
the time limit; E gets the same clauses in TPTP CNF
(``eprover --auto -s --cpu-limit=N FILE``, verdict from its "# SZS status"
line) under the same limit. The table shows each verdict and time; the
summary counts the problems each system solved (a refutation, or a
saturation, which means satisfiable) and lists every disagreement: a problem
one system refutes and the other saturates is a wrong answer of one of them.

Problem sets: "generated" (chains, pigeonhole formulas, random 3-SAT, group
theory, random non-ground clause sets) and "syj2" (the ILTP SYJ2 problems in
the relational translation the translation prover hands to the engine, read
through bench/iltp_translated.py). ``run_pairs`` runs any list of
(premises, goal) formula pairs the same way, for other benchmarks.

    python3 bench/engine.py [--set generated|syj2|all] [--timeout 10] [-j 4] [--only 'php*,group*'] [--no-e]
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
import tempfile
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
    try:
        from iltp_translated import DEFAULT_FILE, translated_problems

        problems = list(translated_problems(Path(path) if path else DEFAULT_FILE))
    except Exception as e:  # the translation method or the data is absent
        print(f"(no SYJ2 problems: {e})", file=sys.stderr)
        return []
    expected = {"Theorem": UNSAT, "Non-Theorem": SAT}
    out = []
    for name, status, premises, goal in problems:
        out.append(Problem("syj2_" + name, _clausify_builder(premises, goal), expected.get(status, UNKNOWN)))
    return out


def _clausify_builder(premises, goal):
    def build():
        from orvanta.prover.clausifier import negate_and_clausify, reset_skolem_counters, to_cnf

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
        if atom.pred in ("_bot", "_top") and atom.arity == 0:
            text = "$false" if atom.pred == "_bot" else "$true"
        elif atom.arity == 0:
            text = self.symbol("p", atom.pred, 0)
        else:
            text = self.symbol("p", atom.pred, atom.arity) + "(" + ",".join(self.term(a) for a in atom.args) + ")"
        return text if lit.positive else "~" + text

    def problem(self, axioms, goal):
        lines = []
        for role, clauses in (("axiom", axioms), ("negated_conjecture", goal)):
            for c in clauses:
                body = " | ".join(sorted(self.literal(l) for l in c.literals)) or "$false"
                lines.append(f"cnf(c{len(lines)}, {role}, ({body})).")
        return "\n".join(lines) + "\n"


def to_tptp(axioms, goal) -> str:
    return _Tptp().problem(axioms, goal)


# ---- running ----------------------------------------------------------------------------------

_PROBLEMS: List[Problem] = []


def _run_ours(index: int, timeout: float) -> Verdict:
    from orvanta.prover.engine import ProofNotFoundError, refute_clauses

    prob = _PROBLEMS[index]
    axioms, goal = prob.build()
    start = time.perf_counter()
    try:
        dag = refute_clauses(axioms, goal, max_steps=10**15, timeout_sec=timeout, memory_mb=2048)
        return Verdict(UNSAT, time.perf_counter() - start, f"{len(dag.steps)} steps, {dag.stats['given_clauses']} given")
    except ProofNotFoundError as e:
        status = SAT if e.reason == "saturated" else UNKNOWN
        return Verdict(status, time.perf_counter() - start, e.reason)


def _write_tptp(index: int, folder: str) -> str:
    prob = _PROBLEMS[index]
    axioms, goal = prob.build()
    path = os.path.join(folder, f"{index}.p")
    Path(path).write_text(to_tptp(axioms, goal))
    return path


def ensure_eprover() -> Optional[str]:
    exe = shutil.which("eprover")
    if exe:
        return exe
    print("eprover missing: apt-get install -y eprover", file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "eprover"], stdout=subprocess.DEVNULL, check=False)
    return shutil.which("eprover")


def _run_e(exe: str, path: str, timeout: float) -> Verdict:
    start = time.perf_counter()
    try:
        proc = subprocess.run([exe, "--auto", "-s", f"--cpu-limit={max(1, int(round(timeout)))}", path],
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


def run_problems(problems: List[Problem], timeout: float = 10.0, jobs: int = 4, use_e: bool = True,
                 out=sys.stdout) -> dict:
    """Runs both systems on every problem and prints the table and summary;
    returns the counts and the disagreements."""
    global _PROBLEMS
    _PROBLEMS = list(problems)
    exe = ensure_eprover() if use_e else None
    if use_e and not exe:
        print("(E is not available: our engine alone)", file=out)
    ctx = multiprocessing.get_context("fork")
    ours: List[Optional[Verdict]] = [None] * len(problems)
    theirs: List[Optional[Verdict]] = [None] * len(problems)
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=ctx) as pool:
            futs = {pool.submit(_run_ours, i, timeout): i for i in range(len(problems))}
            paths = {}
            if exe:
                for i in range(len(problems)):
                    paths[i] = pool.submit(_write_tptp, i, folder)
                e_futs = {}
                with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as threads:
                    for i, f in paths.items():
                        try:
                            path = f.result()
                        except MemoryError as e:
                            # The clause set itself does not fit (our
                            # clausifier refuses it): neither system gets it.
                            theirs[i] = Verdict(UNKNOWN, 0.0, f"not clausified: {e}"[:60])
                            continue
                        e_futs[threads.submit(_run_e, exe, path, timeout)] = i
                    for f in concurrent.futures.as_completed(e_futs):
                        theirs[e_futs[f]] = f.result()
            for f in concurrent.futures.as_completed(futs):
                i = futs[f]
                try:
                    ours[i] = f.result()
                except Exception as e:  # a crash of the worker counts as no answer
                    ours[i] = Verdict(UNKNOWN, timeout, f"{type(e).__name__}: {e}"[:60])

    print(f"{'problem':<28} {'expected':<8} {'orvanta':<8} {'time':>7}  {'E':<8} {'time':>7}  note", file=out)
    disagreements, wrong = [], []
    solved_ours = solved_e = 0
    for prob, o, t in zip(problems, ours, theirs):
        solved_ours += o.status != UNKNOWN
        line = f"{prob.name:<28} {prob.expected:<8} {o.status:<8} {o.seconds:>6.2f}s"
        if t is not None:
            solved_e += t.status != UNKNOWN
            line += f"  {t.status:<8} {t.seconds:>6.2f}s"
            if UNKNOWN not in (o.status, t.status) and o.status != t.status:
                disagreements.append(prob.name)
                line += "  DISAGREE"
        else:
            line += " " * 19
        if prob.expected != UNKNOWN and o.status not in (UNKNOWN, prob.expected):
            wrong.append(prob.name)
            line += "  WRONG"
        print(line + "  " + o.note, file=out)
    print(file=out)
    print(f"solved within {timeout:g} s: orvanta {solved_ours}" + (f", E {solved_e}" if exe else "")
          + f" of {len(problems)}", file=out)
    print(f"disagreements: {disagreements or 'none'}; wrong against the expected status: {wrong or 'none'}", file=out)
    return {"orvanta": solved_ours, "E": solved_e if exe else None, "total": len(problems),
            "disagreements": disagreements, "wrong": wrong}


def run_pairs(pairs, timeout: float = 10.0, jobs: int = 4, use_e: bool = True, names=None, expected=None,
              out=sys.stdout) -> dict:
    """Runs both systems on (premises, goal) formula pairs (goal None: refute
    the premises); `names` and `expected` ("Unsat", "Sat" or "Unknown") per
    pair are optional."""
    problems = []
    for k, (premises, goal) in enumerate(pairs):
        name = names[k] if names else f"pair_{k}"
        problems.append(Problem(name, _clausify_builder(list(premises), goal),
                                expected[k] if expected else UNKNOWN))
    return run_problems(problems, timeout=timeout, jobs=jobs, use_e=use_e, out=out)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--set", choices=("generated", "syj2", "all"), default="generated")
    ap.add_argument("--timeout", type=float, default=None, help="seconds per problem (10; 2 with --fuzz)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-e", action="store_true")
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
    result = run_problems(problems, timeout=10.0 if args.timeout is None else args.timeout, jobs=args.jobs, use_e=not args.no_e)
    return 1 if result["disagreements"] or result["wrong"] else 0


if __name__ == "__main__":
    sys.exit(main())
