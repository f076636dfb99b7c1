#!/usr/bin/env python3
"""Where the engine falls behind E on the ILTP first-order problems, from the
per-problem results of ``bench/engine.py --set iltp-fo --json RUN.json``.

    python3 bench/fo_report.py RUN.json [--before OLD.json] [--smallest 20] [--iltp-fo-file FILE]

prints:

- per domain, the problems each system solved, both, only ours, only E;
- every disagreement (the engine against E or against the header's status);
- for the problems only E solves: how many have equality, how many have
  definitions by equivalence (an equivalence with an atom on one side,
  ``p(X) <=> ...``, anywhere in a formula), their
  sizes, and the engine's failure reasons and search statistics (given,
  generated, kept clauses, medians);
- the smallest of them (fewest formulas), one line each, for a close look;
- the problems only the engine solves;
- with ``--before``, what changed from an earlier run (solved per domain
  side by side, every problem gained or lost).

Each problem's shape (formulas, equalities, equivalences, definitions,
existential quantifiers, deepest term) is read from the problem file with
bench/tptp.py.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
from pathlib import Path
from typing import Dict, List, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))

UNKNOWN = "Unknown"


def solved(result: dict, system: str) -> bool:
    v = result.get(system)
    return v is not None and v["status"] != UNKNOWN


def shape(formulas) -> dict:
    """Counts over a problem's formulas (walked with a stack: formulas may be
    deep)."""
    from orvanta.core.ast import (And, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
                                  PredicateApp)

    counts = {"formulas": len(formulas), "equalities": 0, "iffs": 0, "definitions": 0, "exists": 0,
              "term_depth": 0}
    for f in formulas:
        stack = [f]
        while stack:
            node = stack.pop()
            if isinstance(node, (And, Or, Implies, Iff)):
                if isinstance(node, Iff):
                    counts["iffs"] += 1
                    counts["definitions"] += isinstance(node.left, PredicateApp) or isinstance(node.right, PredicateApp)
                stack += [node.left, node.right]
            elif isinstance(node, Not):
                stack.append(node.operand)
            elif isinstance(node, (Forall, Exists)):
                counts["exists"] += isinstance(node, Exists)
                stack.append(node.body)
            else:
                counts["equalities"] += isinstance(node, Equality)
                terms = [(t, 1) for t in ((node.left, node.right) if isinstance(node, Equality) else node.args)]
                while terms:
                    t, depth = terms.pop()
                    counts["term_depth"] = max(counts["term_depth"], depth)
                    if isinstance(t, FunctionApp):
                        terms += [(a, depth + 1) for a in t.args]
    return counts


def shapes(names, path) -> Dict[str, dict]:
    from tptp import read_formulas

    data = json.loads(Path(path).read_text())
    out = {}
    for entry in data["problems"]:
        if entry["name"] in names:
            out[entry["name"]] = shape([f for _, _, f in read_formulas(entry["text"], data["axioms"], entry["name"])])
    return out


def per_domain(results: List[dict]) -> Dict[str, List[int]]:
    table: Dict[str, List[int]] = {}
    for r in results:
        row = table.setdefault(r["group"], [0] * 6)
        so, se = solved(r, "orvanta"), solved(r, "E")
        for k, flag in enumerate((True, so, se, so and se, so and not se, se and not so)):
            row[k] += flag
    return table


def median(values) -> str:
    values = [v for v in values if v is not None]
    return f"{statistics.median(values):,.0f}" if values else "-"


def report(run: dict, problem_file: str, before: Optional[dict] = None, smallest: int = 20) -> None:
    results = run["results"]
    print(f"run: {run.get('label', '')} ({run.get('engine', '')}, {run.get('date', '')}, "
          f"timeout {run.get('timeout')} s, -j {run.get('jobs')}, load {run.get('load_average')})")
    print()
    table = per_domain(results)
    print(f"{'domain':<8} {'problems':>8} {'orvanta':>8} {'E':>6} {'both':>6} {'only ours':>9} {'only E':>7}")
    total = [sum(row[k] for row in table.values()) for k in range(6)]
    for name, row in sorted(table.items()) + [("total", total)]:
        print(f"{name:<8} {row[0]:>8} {row[1]:>8} {row[2]:>6} {row[3]:>6} {row[4]:>9} {row[5]:>7}")
    print()

    conflicts = []
    for r in results:
        o, e, x = r["orvanta"], r.get("E"), r["expected"]
        verdicts = [v["status"] for v in (o, e) if v and v["status"] != UNKNOWN] + ([x] if x != UNKNOWN else [])
        if len(set(verdicts)) > 1:
            conflicts.append(r)
    print(f"disagreements: {len(conflicts)}")
    for r in conflicts:
        print(f"  {r['name']}: header {r['expected']}, orvanta {r['orvanta']['status']} ({r['orvanta']['note']}), "
              f"E {r['E']['status']} ({r['E']['note']})")
    print()

    only_e = [r for r in results if solved(r, "E") and not solved(r, "orvanta")]
    only_ours = [r for r in results if solved(r, "orvanta") and not solved(r, "E")]
    unsolved = [r for r in results if not solved(r, "E") and not solved(r, "orvanta")]
    facts = shapes({r["name"] for r in only_e + only_ours}, problem_file)
    print(f"only E solves {len(only_e)}:")
    if only_e:
        fs = [facts[r["name"]] for r in only_e]
        n = len(fs)
        print(f"  with equality {sum(f['equalities'] > 0 for f in fs)}, with equivalences {sum(f['iffs'] > 0 for f in fs)}, "
              f"with definitions by equivalence {sum(f['definitions'] > 0 for f in fs)} of {n}")
        print(f"  formulas: median {median(f['formulas'] for f in fs)}, min {min(f['formulas'] for f in fs)}, "
              f"max {max(f['formulas'] for f in fs)}; definitions: median {median(f['definitions'] for f in fs)}")
        reasons: Dict[str, int] = {}
        for r in only_e:
            reasons[r["orvanta"]["note"]] = reasons.get(r["orvanta"]["note"], 0) + 1
        print("  the engine's end: " + ", ".join(f"{k} {v}" for k, v in sorted(reasons.items(), key=lambda kv: -kv[1])))
        st = [r["orvanta"]["stats"] for r in only_e]
        print(f"  the engine's search (medians): given {median(s.get('given_clauses') for s in st)}, "
              f"generated {median(s.get('generated') for s in st)}, kept {median(s.get('kept') for s in st)}; "
              f"kept/generated {median(100 * s['kept'] / s['generated'] for s in st if s.get('generated'))} %")
        print(f"  E's time (median): {statistics.median(r['E']['seconds'] for r in only_e):.2f} s")
        by_domain: Dict[str, int] = {}
        for r in only_e:
            by_domain[r["group"]] = by_domain.get(r["group"], 0) + 1
        print("  by domain: " + ", ".join(f"{k} {v}" for k, v in sorted(by_domain.items(), key=lambda kv: -kv[1])))
        print()
        print(f"  the {smallest} smallest (fewest formulas):")
        print(f"  {'problem':<16} {'form':>4} {'eq':>4} {'iff':>4} {'defs':>4} {'ex':>4} {'tdep':>4}  {'end':<13} "
              f"{'given':>8} {'generated':>10} {'kept':>10}  {'E':>6}")
        for r in sorted(only_e, key=lambda r: (facts[r["name"]]["formulas"], r["name"]))[:smallest]:
            f, s = facts[r["name"]], r["orvanta"]["stats"]
            print(f"  {r['name']:<16} {f['formulas']:>4} {f['equalities']:>4} {f['iffs']:>4} {f['definitions']:>4} "
                  f"{f['exists']:>4} {f['term_depth']:>4}  {r['orvanta']['note']:<13} {s.get('given_clauses', '-'):>8} "
                  f"{s.get('generated', '-'):>10} {s.get('kept', '-'):>10}  {r['E']['seconds']:>5.2f}s {r['E']['note']}")
    print()
    print(f"only the engine solves {len(only_ours)}:")
    for r in only_ours:
        f = facts[r["name"]]
        print(f"  {r['name']:<16} {f['formulas']:>4} formulas  orvanta {r['orvanta']['status']} "
              f"{r['orvanta']['seconds']:.2f}s  E {r['E']['note']} {r['E']['seconds']:.2f}s")
    print()
    print(f"neither solves {len(unsolved)}")

    if before:
        print()
        old = {r["name"]: r for r in before["results"]}
        old_table = per_domain([old[r["name"]] for r in results if r["name"] in old])
        print(f"against {before.get('label', '')} ({before.get('engine', '')}, {before.get('date', '')}):")
        print(f"{'domain':<8} {'problems':>8} {'before':>7} {'now':>5}")
        for name, row in sorted(table.items()):
            print(f"{name:<8} {row[0]:>8} {old_table.get(name, [0, 0])[1]:>7} {row[1]:>5}")
        for r in results:
            o = old.get(r["name"])
            if o is not None and solved(o, "orvanta") != solved(r, "orvanta"):
                change = "gained" if solved(r, "orvanta") else "lost"
                print(f"  {change} {r['name']}: before {o['orvanta']['note']} {o['orvanta']['seconds']:.2f}s, "
                      f"now {r['orvanta']['note']} {r['orvanta']['seconds']:.2f}s")


def main(argv=None) -> int:
    from tptp import DEFAULT_FO_FILE

    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("run")
    ap.add_argument("--before", default="", help="an earlier run to compare with")
    ap.add_argument("--smallest", type=int, default=20)
    ap.add_argument("--iltp-fo-file", default=str(DEFAULT_FO_FILE))
    args = ap.parse_args(argv)
    run = json.loads(Path(args.run).read_text())
    before = json.loads(Path(args.before).read_text()) if args.before else None
    report(run, args.iltp_fo_file, before, args.smallest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
