"""The test run itself. A run given the package's folder as a relative
PYTHONPATH (`PYTHONPATH=build/NAME/stage python -m pytest tests`) hands every
child interpreter the package it tests, wherever the child runs; a PYTHONPATH
entry that names nothing (the stage of a failed `scripts/dev.sh`) stops the
run before it tests whatever other copy of the package the interpreter
finds."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import orvanta

TESTS = Path(__file__).resolve().parent
MODULE = Path(orvanta.__file__).resolve()
# The folder the package was imported from: a stage or site-packages.
PACKAGE_DIR = MODULE.parents[1]

# Runs in a run of its own. `-S`: the child finds the package through
# PYTHONPATH alone, not through site-packages.
PROBE = """
import subprocess, sys

def test_a_child_in_another_folder_imports_the_package_under_test(tmp_path):
    run = subprocess.run([sys.executable, "-S", "-c", "import orvanta; print(orvanta.__file__)"],
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.stdout.strip() == {module!r}, run.stderr
"""


@pytest.mark.parametrize(
    "entries, status, text",
    [
        ([PACKAGE_DIR.name], 0, "1 passed"),
        (["no-such-stage", PACKAGE_DIR.name], 4, "PYTHONPATH names no-such-stage, which does not exist"),
    ],
    ids=["relative", "missing"],
)
def test_a_run_given_a_relative_pythonpath(tmp_path, entries, status, text):
    probe = tmp_path / "test_probe.py"
    probe.write_text(PROBE.format(module=str(MODULE)))
    # Relative to the folder the run starts in, as a shell user writes it;
    # the tests' helpers come in as a plugin.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*entries, str(TESTS)]))
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest", str(probe)],
                         cwd=PACKAGE_DIR.parent, env=env, capture_output=True, text=True, timeout=300)
    out = run.stdout + run.stderr
    assert run.returncode == status and text in out, out
