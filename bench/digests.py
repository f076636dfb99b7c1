#!/usr/bin/env python3
"""Digests of the intuitionistic provers' results on SYJ2, to compare builds.

For each problem and prover, in a process of its own under a time limit,
prints one JSON line: the verdict and a SHA-256 digest of every text the
result has (LJT: the ASCII and LaTeX derivations and `to_dict`, or, for a
derivation of more than `--max-size` nodes, its size, depth and structural
hash; tableau: the result's text and `to_dict`, the tree's text, LaTeX and
measures, the countermodel; resolution: the result's text and `to_dict`),
with the peak resident memory. Two builds are compared by running this
against each and comparing the lines (`diff`), leaving out `memory` (or
reading it as a figure of its own).

    python3 bench/digests.py [FILE] [--prover ljt,ljt-provable,tableau,prefixed,translation,auto]
                             [--timeout 30] [-j 2] [--only ...] [--max-size 200000] [--memory 8192]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fnmatch
import hashlib
import json
import sys
from pathlib import Path
from typing import Callable, Dict

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from iltp import DEFAULT_FILE, limit_memory, load_case, load_problems, worker_record  # noqa: E402


def sha(text) -> str:
    if not isinstance(text, str):
        text = json.dumps(text, sort_keys=True, default=repr)
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()[:24]


def _ljt(target, premises, max_size):
    from orvanta.constructive.ljt import LJTProver

    tree = LJTProver().prove(target, premises)
    if tree is None:
        return {"verdict": None}
    out = {"verdict": True, "size": tree.size, "depth": tree.depth, "hash": hash(tree.root),
           "valid": tree.is_valid()}
    if tree.size <= max_size:
        out.update(ascii=sha(tree.to_ascii()), latex=sha(tree.to_latex()), dict=sha(tree.to_dict()),
                   repr=sha(repr(tree.root)))
    return out


def _ljt_provable(target, premises, max_size):
    from orvanta.constructive.ljt import LJTProver

    return {"verdict": LJTProver().is_provable(target, premises)}


def _tableau(target, premises, max_size):
    from orvanta.constructive.tableau import prove_tableau

    r = prove_tableau(target, premises)
    out = {"verdict": r.is_valid, "inconclusive": r.inconclusive, "size": r.tree.get_size(),
           "depth": r.tree.get_depth(), "countermodel": sha(str(r.countermodel))}
    if out["size"] <= max_size:
        out.update(text=sha(str(r)), dict=sha(r.to_dict()), tree=sha(r.tree.to_string()),
                   latex=sha(r.tree.to_latex()))
    return out


def _resolution(result) -> dict:
    if result is None:
        return {"verdict": None}
    return {"verdict": result.is_valid, "text": sha(str(result)), "dict": sha(result.to_dict())}


def _prefixed(target, premises, max_size):
    from orvanta.constructive.resolution import prove_prefixed_resolution

    return _resolution(prove_prefixed_resolution(target, premises))


def _translation(target, premises, max_size):
    from orvanta.constructive.resolution import prove_translation_resolution

    return _resolution(prove_translation_resolution(target, premises, max_steps=10**12, timeout_sec=1e6))


def _auto(target, premises, max_size):
    from orvanta.constructive.resolution import prove_resolution

    return _resolution(prove_resolution(target, premises, method="auto", max_steps=10**12, timeout_sec=1e6))


PROVERS: Dict[str, Callable] = {
    "ljt": _ljt,
    "ljt-provable": _ljt_provable,
    "tableau": _tableau,
    "prefixed": _prefixed,
    "translation": _translation,
    "auto": _auto,
}


def worker(path: Path, name: str, prover: str, max_size: int, memory_mb: int) -> None:
    import resource

    limit_memory(memory_mb)
    target, premises = load_case(path, name)
    try:
        out = PROVERS[prover](target, premises, max_size)
    except MemoryError as e:
        out = {"error": "MemoryError: " + str(e)}
    out["memory"] = round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
    print(json.dumps(out, sort_keys=True))


def run_case(path: Path, name: str, prover: str, timeout: float, max_size: int, memory_mb: int) -> dict:
    cmd = [sys.executable, str(Path(__file__).resolve()), str(path), "--worker", name, "--prover", prover,
           "--max-size", str(max_size), "--memory", str(memory_mb)]
    return worker_record(cmd, timeout, "timeout")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FILE), help="benchmark JSON file")
    ap.add_argument("--prover", default=",".join(PROVERS), help="comma-separated provers (default: all)")
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds per case (default 30)")
    ap.add_argument("--only", default="", help="comma-separated problem names or patterns (fnmatch)")
    ap.add_argument("-j", "--jobs", type=int, default=1, help="cases run in parallel")
    ap.add_argument("--max-size", type=int, default=200_000,
                    help="largest LJT derivation or tableau whose texts are digested")
    ap.add_argument("--memory", type=int, default=8192, help="address-space limit per case in MB (0: none)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    path = Path(args.file)
    if args.worker:
        worker(path, args.worker, args.prover, args.max_size, args.memory)
        return 0
    names = [p["name"] for p in load_problems(path)]
    if args.only:
        patterns = [s.strip() for s in args.only.split(",") if s.strip()]
        names = [n for n in names if any(fnmatch.fnmatchcase(n, pat) for pat in patterns)]
    provers = [p.strip() for p in args.prover.split(",") if p.strip()]
    cases = [(prover, name) for prover in provers for name in names]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(run_case, path, name, prover, args.timeout, args.max_size, args.memory)
                   for prover, name in cases]
        for (prover, name), fut in zip(cases, futures):
            print(json.dumps({"prover": prover, "problem": name, **fut.result()}, sort_keys=True), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
