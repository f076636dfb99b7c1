#!/usr/bin/env python3
"""Runs an intuitionistic prover over the ILTP SYJ2 benchmark problems.

Every problem runs in a process of its own under a time limit. The table
shows each problem's expected status, the prover's verdict and the time
taken; the summary counts the problems solved and lists every wrong verdict:
a proof of a non-theorem, or, from a prover that claims completeness, "no
proof" for a theorem. A proof that fails the prover's own check of its
result counts as wrong too, and so does a countermodel that does not refute
its problem. "ljt" builds each derivation, "ljt-decide" only decides
(`is_provable`). "tableau" runs the labelled tableau at its default limits,
"tableau-deep" with max_depth 1000 and max_worlds 500. "translation" runs
the translation method of intuitionistic resolution (the first-order engine
on the relational translation, stopped by its own clock at 80% of the time
limit less half a second); it answers "Non-Theorem" only when the engine saturates the
translated problem without a proof. "prefixed" runs prefixed resolution up
to multiplicity 3 (its default), "prefixed-deep" up to 6; the method is
incomplete, so a problem it does not refute stays "Unknown", and every proof
is checked again (the final substitution is admissible and closes every
initial clause). "auto" runs the resolution facade's method "auto": the
prefixed method, then the translation method when it finds no proof. The
memory column is each problem's peak resident size.

    python3 bench/iltp.py [FILE] [--prover ljt|ljt-decide|tableau|tableau-deep|translation|prefixed|prefixed-deep|auto]
                          [--timeout 60] [-j 6] [--only 'SYJ201+1.00*,SYJ205*'] [--memory 4096]

FILE defaults to <repo>/../shared/bench/iltp-syj2.json. Exit status 1 when
a verdict is wrong.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fnmatch
import json
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional

REPO = Path(__file__).resolve().parent.parent
DEFAULT_FILE = REPO.parent / "shared" / "bench" / "iltp-syj2.json"

THEOREM, NON_THEOREM, UNKNOWN = "Theorem", "Non-Theorem", "Unknown"


# ---- formulas ---------------------------------------------------------------------


def build_formula(tokens: List[str]):
    """Builds a formula from its postfix token list without recursion."""
    from orvanta.core.ast import And, Iff, Implies, Not, Or, PredicateApp
    from orvanta.constructive.common import FALSUM, VERUM

    binary = {"&": And, "|": Or, "=>": Implies, "<=>": Iff}
    atoms: Dict[str, object] = {}
    stack: list = []
    for tok in tokens:
        if tok in binary:
            right = stack.pop()
            left = stack.pop()
            stack.append(binary[tok](left=left, right=right))
        elif tok == "~":
            stack.append(Not(operand=stack.pop()))
        elif tok == "$true":
            stack.append(VERUM)
        elif tok == "$false":
            stack.append(FALSUM)
        else:
            if tok not in atoms:
                atoms[tok] = PredicateApp(pred=tok, arity=0, args=())
            stack.append(atoms[tok])
    if len(stack) != 1:
        raise ValueError(f"malformed formula: {len(stack)} values left")
    return stack[0]


# ---- prover adapters --------------------------------------------------------------


@dataclass
class Outcome:
    verdict: str  # THEOREM, NON_THEOREM or UNKNOWN
    checked: Optional[bool] = None  # the prover's own check of its result
    note: str = ""


@dataclass
class ProverAdapter:
    name: str
    # Whether "no proof" means "not a theorem" (a complete decision procedure).
    complete: bool
    run: Callable[[object, list], Outcome]


def _run_ljt(target, premises) -> Outcome:
    from orvanta.constructive.ljt import prove_ljt

    tree = prove_ljt(target, premises)
    if tree is None:
        return Outcome(NON_THEOREM)
    return Outcome(THEOREM, checked=tree.is_valid(), note=f"size {tree.size}, depth {tree.depth}")


def _run_ljt_decide(target, premises) -> Outcome:
    from orvanta.constructive.ljt import LJTProver

    return Outcome(THEOREM if LJTProver().is_provable(target, premises) else NON_THEOREM)


def _tableau_runner(max_depth: int, max_worlds: int) -> Callable[[object, list], Outcome]:
    def run(target, premises) -> Outcome:
        from orvanta.constructive.kripke import World
        from orvanta.constructive.tableau import prove_tableau

        result = prove_tableau(target, premises, max_depth=max_depth, max_worlds=max_worlds)
        size = result.tree.get_size()
        if result.is_valid:
            return Outcome(THEOREM, note=f"tree {size} nodes")
        model = result.countermodel
        if model is None:
            return Outcome(UNKNOWN, note=f"stopped at a limit, tree {size} nodes")
        # Checked here again: the root world forces every premise and not the target.
        w0 = World(0, "w0")
        refutes = not model.evaluate(target, w0) and all(model.evaluate(p, w0) for p in premises)
        return Outcome(NON_THEOREM, checked=refutes, note=f"countermodel of {len(model.worlds)} worlds, tree {size} nodes")

    return run


# The time limit of the problem being run (the worker's --timeout).
WORKER_TIMEOUT = 60.0


def _run_translation(target, premises) -> Outcome:
    import orvanta.constructive.resolution as res

    # The engine's reason for failing tells a saturated search (the goal does
    # not follow: not a theorem) from a limit.
    failure = {}

    class Watched(res.TheoremProver):
        def prove(self, **kwargs):
            try:
                return super().prove(**kwargs)
            except Exception as e:
                failure["reason"] = getattr(e, "reason", type(e).__name__)
                raise

    res.TheoremProver = Watched
    try:
        result = res.prove_translation_resolution(
            target, premises, max_steps=10**12, timeout_sec=max(0.5, 0.8 * WORKER_TIMEOUT - 0.5))
    except MemoryError as e:
        return Outcome(UNKNOWN, note=str(e)[:80])
    if result is not None:
        return Outcome(THEOREM, note=f"{len(result.proof_dag.steps)} proof steps, "
                                     f"{len(result.premises_fol)} axioms")
    reason = failure.get("reason", "?")
    if reason == "saturated":
        return Outcome(NON_THEOREM, note="saturated")
    return Outcome(UNKNOWN, note=reason)
def _prefixed_checked(result) -> bool:
    """The prefixed method's proof checked again: the final substitution is
    admissible for the tree and closes every initial clause."""
    from orvanta.constructive.common import _is_falsum
    from orvanta.constructive.matrix import FormulaTree
    from orvanta.constructive.prefix import is_admissible

    s = result.substitution
    tree = FormulaTree(target=result.target, premises=list(result.premises), multiplicity=result.multiplicity)
    initial = [step.clause for step in result.steps if step.rule_name == "initial"]

    # Literal records are shared between clauses: each is instantiated once.
    inst = {}

    def key(lit):
        k = inst.get(id(lit))
        if k is None:
            k = inst[id(lit)] = (lit.atom, s.apply(lit.prefix))
        return k

    def closes(clause):
        true, false = set(), set()
        for lit in clause.literals:
            if lit.polarity == 1 and _is_falsum(lit.atom):
                return True
            (true if lit.polarity == 1 else false).add(key(lit))
        return not true.isdisjoint(false)

    return bool(is_admissible(tree, s)) and all(closes(c) for c in initial)


def _prefixed_outcome(result) -> Outcome:
    import resource

    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
    initial = sum(step.rule_name == "initial" for step in result.steps)
    return Outcome(THEOREM, checked=_prefixed_checked(result),
                   note=f"prefixed: multiplicity {result.multiplicity}, {initial} clauses, "
                        f"{len(result.steps) - initial} steps, peak {peak} MB")


def _prefixed_runner(max_multiplicity: int) -> Callable[[object, list], Outcome]:
    def run(target, premises) -> Outcome:
        import resource

        from orvanta.constructive.resolution import prove_prefixed_resolution

        result = prove_prefixed_resolution(target, premises, max_multiplicity=max_multiplicity)
        if result is None:
            # The method is incomplete: no refutation is no verdict.
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
            return Outcome(UNKNOWN, note=f"no refutation up to multiplicity {max_multiplicity}, peak {peak} MB")
        return _prefixed_outcome(result)

    return run


def _run_auto(target, premises) -> Outcome:
    import orvanta.constructive.resolution as res

    # As for "translation": the engine's reason for failing tells a saturated
    # search from a limit. The translation's clock is what remains of the
    # time limit after the prefixed method, less a second.
    failure = {}

    class Watched(res.TheoremProver):
        def prove(self, **kwargs):
            try:
                return super().prove(**kwargs)
            except Exception as e:
                failure["reason"] = getattr(e, "reason", type(e).__name__)
                raise

    res.TheoremProver = Watched
    start = time.perf_counter()

    class Clocked(res.TranslationResolutionProver):
        def __init__(self, max_steps=1000, timeout_sec=10.0):
            left = WORKER_TIMEOUT - 1.0 - (time.perf_counter() - start)
            super().__init__(max_steps=max_steps, timeout_sec=max(0.5, left))

    res.TranslationResolutionProver = Clocked
    try:
        result = res.prove_resolution(target, premises, method="auto", max_steps=10**12)
    except MemoryError as e:
        return Outcome(UNKNOWN, note=str(e)[:80])
    if isinstance(result, res.PrefixedResolutionProofResult):
        return _prefixed_outcome(result)
    if result is not None:
        return Outcome(THEOREM, note=f"translation: {len(result.proof_dag.steps)} proof steps")
    reason = failure.get("reason", "?")
    if reason == "saturated":
        return Outcome(NON_THEOREM, note="saturated")
    return Outcome(UNKNOWN, note=reason)


# Further provers plug in here: a name, whether they are complete, and a
# function from (target, premises) to an Outcome. The tableau is complete in
# the sense that counts here: a "Non-Theorem" comes with a countermodel, so it
# is wrong for a theorem; its limits make it answer "Unknown" instead.
PROVERS: Dict[str, ProverAdapter] = {
    "ljt": ProverAdapter("ljt", complete=True, run=_run_ljt),
    # The same decision without building the derivation.
    "ljt-decide": ProverAdapter("ljt-decide", complete=True, run=_run_ljt_decide),
    "tableau": ProverAdapter("tableau", complete=True, run=_tableau_runner(100, 50)),
    "tableau-deep": ProverAdapter("tableau-deep", complete=True, run=_tableau_runner(1000, 500)),
    "translation": ProverAdapter("translation", complete=True, run=_run_translation),
    # Prefixed resolution is incomplete: "no proof" is no verdict.
    "prefixed": ProverAdapter("prefixed", complete=False, run=_prefixed_runner(3)),
    "prefixed-deep": ProverAdapter("prefixed-deep", complete=False, run=_prefixed_runner(6)),
    # The facade's "auto": prefixed resolution, then the translation method
    # when it finds no proof; "Non-Theorem" only from a saturated engine.
    "auto": ProverAdapter("auto", complete=True, run=_run_auto),
}


# ---- one problem, in its own process ------------------------------------------------


def load_problems(path: Path) -> list:
    with open(path) as f:
        return json.load(f)


def limit_memory(memory_mb: int) -> None:
    """Caps this process's address space at `memory_mb` MB (0: no cap)."""
    if memory_mb > 0:
        import resource

        limit = memory_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def load_case(path: Path, name: str):
    """The problem `name` of the file as (conjecture, premises) formulas."""
    problem = next(p for p in load_problems(path) if p["name"] == name)
    return build_formula(problem["conjecture"]), [build_formula(p) for p in problem["premises"]]


def run_worker(cmd: List[str], timeout: float):
    """Runs a worker process: ("timeout", None), ("error", the last line of
    its error output) or ("ok", the record of its last output line)."""
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    except subprocess.TimeoutExpired:
        return "timeout", None
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        return "error", (proc.stderr.strip().splitlines() or [f"exit status {proc.returncode}"])[-1]
    return "ok", json.loads(lines[-1])


def worker_record(cmd: List[str], timeout: float, timeout_outcome: str) -> dict:
    """The record a worker process prints, or {"outcome": ...} saying that it
    ran out of time (`timeout_outcome`) or failed (its last error line)."""
    status, data = run_worker(cmd, timeout)
    if status == "ok":
        return data
    return {"outcome": timeout_outcome if status == "timeout" else "error: " + data}


def worker(path: Path, name: str, prover: str, memory_mb: int) -> None:
    limit_memory(memory_mb)
    target, premises = load_case(path, name)
    adapter = PROVERS[prover]
    start = time.perf_counter()
    try:
        outcome = adapter.run(target, premises)
        error = None
    except MemoryError as e:
        # The message says which step refused what size (or that an
        # allocation failed): a refusal before any work shows as such.
        outcome, error = Outcome(UNKNOWN), f"MemoryError: {e}" if str(e) else "MemoryError"
    elapsed = time.perf_counter() - start
    import resource

    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"verdict": outcome.verdict, "checked": outcome.checked, "note": outcome.note,
                      "error": error, "time": elapsed, "memory": peak_mb}))


@dataclass
class Result:
    name: str
    expected: str
    verdict: str
    time: float
    checked: Optional[bool] = None
    note: str = ""
    error: Optional[str] = None
    memory: Optional[float] = None  # peak resident size in MB


def expected_status(problem: dict) -> str:
    status = problem["status"]
    if status == "Unsolved":
        status = problem.get("family_status", status)
    return status


def run_one(path: Path, problem: dict, prover: str, timeout: float, memory_mb: int) -> Result:
    cmd = [sys.executable, str(Path(__file__).resolve()), str(path), "--worker", problem["name"],
           "--prover", prover, "--memory", str(memory_mb), "--timeout", str(timeout)]
    start = time.perf_counter()
    status, data = run_worker(cmd, timeout)
    if status == "timeout":
        return Result(problem["name"], expected_status(problem), "timeout", timeout)
    if status == "error":
        return Result(problem["name"], expected_status(problem), "error", time.perf_counter() - start, error=data)
    verdict = data["verdict"] if not data["error"] else "error"
    return Result(problem["name"], expected_status(problem), verdict, data["time"], data["checked"],
                  data["note"], data["error"], data.get("memory"))


def is_wrong(r: Result, complete: bool) -> bool:
    if r.verdict in (THEOREM, NON_THEOREM) and r.checked is False:
        return True
    if r.verdict == THEOREM and r.expected == NON_THEOREM:
        return True
    if r.verdict == NON_THEOREM and r.expected == THEOREM and complete:
        return True
    return False


def is_solved(r: Result) -> bool:
    return r.verdict in (THEOREM, NON_THEOREM) and r.verdict == r.expected and r.checked is not False


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FILE), help="benchmark JSON file")
    ap.add_argument("--prover", default="ljt", choices=sorted(PROVERS), help="prover to run")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per problem (default 60)")
    ap.add_argument("--only", default="", help="comma-separated problem names or patterns (fnmatch)")
    ap.add_argument("-j", "--jobs", type=int, default=1, help="problems run in parallel")
    ap.add_argument("--memory", type=int, default=4096, help="address-space limit per problem in MB (0: none)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    path = Path(args.file)

    if args.worker:
        global WORKER_TIMEOUT
        WORKER_TIMEOUT = args.timeout
        worker(path, args.worker, args.prover, args.memory)
        return 0

    problems = load_problems(path)
    if args.only:
        patterns = [p.strip() for p in args.only.split(",") if p.strip()]
        problems = [p for p in problems if any(fnmatch.fnmatchcase(p["name"], pat) for pat in patterns)]
    adapter = PROVERS[args.prover]
    print(f"prover {args.prover}, {len(problems)} problems, {args.timeout:g} s each, {args.jobs} in parallel")
    print(f"{'problem':<16} {'expected':<12} {'verdict':<12} {'time':>9} {'memory':>9}  note")

    results: List[Result] = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run_one, path, p, args.prover, args.timeout, args.memory): p for p in problems}
        order = {p["name"]: i for i, p in enumerate(problems)}
        for fut in concurrent.futures.as_completed(futures):
            r = fut.result()
            results.append(r)
            mark = "  WRONG" if is_wrong(r, adapter.complete) else ""
            note = r.error or r.note
            mem = f"{r.memory:>7.0f}MB" if r.memory is not None else " " * 9
            print(f"{r.name:<16} {r.expected:<12} {r.verdict:<12} {r.time:>8.2f}s {mem}  {note}{mark}", flush=True)
    results.sort(key=lambda r: order[r.name])

    solved = [r for r in results if is_solved(r)]
    wrong = [r for r in results if is_wrong(r, adapter.complete)]
    timeouts = [r for r in results if r.verdict == "timeout"]
    errors = [r for r in results if r.verdict == "error"]
    print()
    print(f"solved {len(solved)} of {len(results)}: "
          f"{sum(r.verdict == THEOREM for r in solved)} theorems proved, "
          f"{sum(r.verdict == NON_THEOREM for r in solved)} non-theorems refuted")
    print(f"timeouts {len(timeouts)}, errors {len(errors)}, unknown "
          f"{sum(r.verdict == UNKNOWN for r in results)}")
    families: Dict[str, List[int]] = {}
    for r in results:
        tally = families.setdefault(r.name.split("+")[0], [0, 0])
        tally[0] += is_solved(r)
        tally[1] += 1
    print("solved per family: " + ", ".join(f"{f} {k}/{n}" for f, (k, n) in sorted(families.items())))
    if solved:
        print(f"time of the solved problems: {sum(r.time for r in solved):.1f} s in total")
    measured = [r.memory for r in results if r.memory is not None]
    if measured:
        print(f"peak memory per problem: median {sorted(measured)[len(measured) // 2]:.0f} MB, "
              f"largest {max(measured):.0f} MB")
    print(f"wrong verdicts: {len(wrong)}")
    for r in wrong:
        why = "proof failed its check" if r.checked is False else f"expected {r.expected}"
        print(f"  {r.name}: {r.verdict} ({why})")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
