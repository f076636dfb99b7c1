#!/usr/bin/env python3
"""The ILTP SYJ2 problems as first-order problems: each problem's relational
translation, exactly as the translation prover hands it to the first-order
engine (frame axioms first, then the translated premises; the translated
conjecture as goal).

    from iltp_translated import translated_problems
    for name, expected, premises, goal in translated_problems(only="SYJ201*"):
        ...

Run directly, it prints each problem's size (formulas, nodes of the goal,
predicates) and how long the translation took:

    python3 bench/iltp_translated.py [FILE] [--only 'SYJ201+1.00*']

A problem whose translation would not fit in memory (a deep nest of
equivalences doubles at every level) is reported with its error instead of
a problem.
"""

from __future__ import annotations

import argparse
import fnmatch
import json
import sys
import time
from pathlib import Path
from typing import Iterator, List, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent))

from iltp import DEFAULT_FILE, build_formula, expected_status  # noqa: E402


def translate_problem(target, premises) -> Tuple[list, object]:
    """The (premises, goal) pair the translation prover gives the engine for
    this intuitionistic problem."""
    from orvanta.constructive.common import normalize_formula
    from orvanta.constructive.resolution import _extract_predicate_names, get_frame_axioms, translate_ipc_to_fol
    from orvanta.core.ast import Constant
    from orvanta.core.sorts import Ind

    norm_target = normalize_formula(target)
    norm_premises = [normalize_formula(p) for p in premises]
    names = set(_extract_predicate_names(norm_target))
    for p in norm_premises:
        names |= _extract_predicate_names(p)
    w0 = Constant(name="w0", sort=Ind)
    goal = translate_ipc_to_fol(norm_target, world_term=w0)
    fol_premises = get_frame_axioms(sorted(names)) + [translate_ipc_to_fol(p, world_term=w0) for p in norm_premises]
    return fol_premises, goal


def translated_problems(path: Path = DEFAULT_FILE, only: str = "") -> Iterator[Tuple[str, str, List, object]]:
    """(name, expected status, premises, goal) for every problem of the file
    (or those whose names match one of the comma-separated patterns in
    `only`). A problem whose translation fails is skipped."""
    for name, expected, pair, _ in _each(path, only):
        if isinstance(pair, tuple):
            yield name, expected, pair[0], pair[1]


def _each(path, only):
    problems = json.loads(Path(path).read_text())
    patterns = [p.strip() for p in only.split(",") if p.strip()]
    for problem in problems:
        if patterns and not any(fnmatch.fnmatchcase(problem["name"], pat) for pat in patterns):
            continue
        target = build_formula(problem["conjecture"])
        premises = [build_formula(p) for p in problem["premises"]]
        start = time.perf_counter()
        try:
            pair = translate_problem(target, premises)
        except (MemoryError, ValueError) as e:
            pair = f"{type(e).__name__}: {e}"
        yield problem["name"], expected_status(problem), pair, time.perf_counter() - start


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FILE))
    ap.add_argument("--only", default="")
    args = ap.parse_args(argv)
    from orvanta.core.ast import formula_size

    print(f"{'problem':<16} {'expected':<12} {'formulas':>8} {'goal nodes':>11} {'time':>8}")
    for name, expected, pair, took in _each(args.file, args.only):
        if isinstance(pair, str):
            print(f"{name:<16} {expected:<12} {pair}")
            continue
        premises, goal = pair
        print(f"{name:<16} {expected:<12} {len(premises) + 1:>8} {formula_size(goal):>11} {took:>7.3f}s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
