"""examples/tour.py, the first thing a new user runs, runs through every
section against the package under test."""

from conftest import REPO, run_python


def test_the_tour_runs_through():
    run = run_python("import runpy, sys; runpy.run_path(sys.argv[1], run_name='__main__')",
                     str(REPO / "examples" / "tour.py"), env={"PYTHONWARNINGS": "error"})
    assert run.returncode == 0 and run.stderr == "", run.stderr[-3000:]
    lines = run.stdout.split("\n")
    titles = [lines[i - 1] for i, line in enumerate(lines) if i and line and line == "-" * len(lines[i - 1])]
    assert titles == ["Formulas and structural queries", "Visitors", "Intuitionistic proofs with LJT",
                      "Kripke tableaux and countermodels", "Clause normal form and resolution",
                      "The first-order engine", "Resolution for intuitionistic logic"]
