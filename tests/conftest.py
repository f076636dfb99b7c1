"""Helpers and fixtures shared by the test files: node builders, the atoms,
variables, constants and worlds that most tests use, the two visitor paths,
a check for LaTeX packages, the deepest ILTP problems and the runners of
child interpreters."""

import collections.abc
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest


# ---- the package under test --------------------------------------------------------------------
#
# `PYTHONPATH=build/NAME/stage python -m pytest tests` names the staged
# package relative to the folder the run starts in, and every child
# interpreter a test starts inherits that environment, also where it runs in
# another folder. The entries are made absolute here, before anything is
# imported from them, so that every child imports the package this run
# tests. An entry that names nothing stops the run (`pytest_configure`):
# after a failed `scripts/dev.sh`, which removes its stage before building,
# the run would otherwise test whatever other copy of the package the
# interpreter finds, such as the one scripts/test.sh installs into
# build/venv.


def _absolute_pythonpath():
    """Makes the entries of PYTHONPATH absolute; returns those that name nothing."""
    entries = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    if entries:
        os.environ["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in entries)
    return [p for p in entries if not os.path.exists(p)]


_MISSING_ON_PYTHONPATH = _absolute_pythonpath()


def pytest_configure(config):
    if _MISSING_ON_PYTHONPATH:
        raise pytest.UsageError(
            "PYTHONPATH names " + ", ".join(_MISSING_ON_PYTHONPATH) + ", which does not exist: the package"
            " imported from elsewhere would be tested instead (did scripts/dev.sh fail?)")

from orvanta.constructive.kripke import World
from orvanta.core.ast import (And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
                              Variable)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.prover.clausifier import Literal
from orvanta.sol.ast_ext import PredicateVariable

REPO = Path(__file__).resolve().parents[1]

# ---- node builders and common values ----------------------------------------------------------


def atom(name, *args):
    """The atom `name(args...)`; without arguments a propositional atom."""
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def predicate(name):
    """The builder of one predicate's atoms: `predicate("P")(x)` is P(x)."""
    return lambda *args: atom(name, *args)


def function(name):
    """The builder of one function's applications: `function("f")(x)` is f(x)."""
    return lambda *args: FunctionApp(func=name, arity=len(args), args=tuple(args))


def imp(left, right):
    return Implies(left=left, right=right)


def not_(operand):
    return Not(operand=operand)


def all_(variable, body):
    return Forall(variable=variable, body=body)


def ex(variable, body):
    return Exists(variable=variable, body=body)


def eq(left, right):
    """The equation `left = right`."""
    return Equality(left=left, right=right)


def pos(atom_):
    """The positive literal of an atom."""
    return Literal(atom_, True)


def neg(atom_):
    """The negative literal of an atom."""
    return Literal(atom_, False)


f, g = function("f"), function("g")
P, Q, R = atom("P"), atom("Q"), atom("R")
x, y, z = Variable(0), Variable(1), Variable(2)
a, b, c, d = (Constant(n) for n in "abcd")
w0, w1, w2 = (World(id=i, name=f"w{i}") for i in range(3))
X = PredicateVariable("X", 0, 1)


@contextlib.contextmanager
def invalid(message):
    """Expects an InvalidFormulaError whose one argument is exactly `message`."""
    with pytest.raises(InvalidFormulaError) as info:
        yield info
    assert info.value.args == (message,)


# ---- visitors ----------------------------------------------------------------------------------


@pytest.fixture(params=["ready", "subclass"])
def make(request):
    """Builds a visitor of the given class, or of an empty subclass of it."""

    def build(cls, *args, **kwargs):
        if request.param == "subclass":
            cls = type("Derived" + cls.__name__, (cls,), {})
        return cls(*args, **kwargs)

    return build


# ---- LaTeX -------------------------------------------------------------------------------------


def latex_available(package):
    """True when pdflatex is installed and finds the LaTeX package `package`."""
    if shutil.which("pdflatex") is None or shutil.which("kpsewhich") is None:
        return False
    return subprocess.run(["kpsewhich", package + ".sty"], capture_output=True).returncode == 0


def assert_latex_compiles(tmp_path, package, blocks, timeout):
    """Compiles the blocks, one after another, in an article that loads amsmath
    and `package`, and expects pdflatex to make the PDF."""
    doc = (
        "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{" + package + "}\n\\begin{document}\n"
        + "\n\n".join(blocks)
        + "\n\\end{document}\n"
    )
    (tmp_path / "doc.tex").write_text(doc)
    run = subprocess.run(
        ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "doc.tex"],
        cwd=tmp_path, capture_output=True, text=True, timeout=timeout,
    )
    assert run.returncode == 0, run.stdout[-3000:]
    assert (tmp_path / "doc.pdf").exists()


# ---- deep ILTP problems -----------------------------------------------------------------------


@pytest.fixture(scope="session")
def iltp_problems():
    """The deepest problems of the ILTP families SYJ201 to SYJ212 that
    bench/iltp.py runs, SYJ202+1.020 and SYJ208+1.020 (conjectures 4,201
    levels deep), as the benchmark's file iltp-syj2.json holds them, kept in
    tests/data/iltp-deep.json: name, status, premises, conjecture,
    family_status; formulas are postfix token lists."""
    return json.loads((REPO / "tests" / "data" / "iltp-deep.json").read_text())


POSTFIX_BINARY = {"&": (And, " & "), "|": (Or, " | "), "=>": (Implies, " => "), "<=>": (Iff, " <=> ")}
POSTFIX_ATOMS = {"$true": "_top", "$false": "_bot"}


def postfix_formula(tokens):
    """The formula of a postfix token list, with its depth and the length of
    its infix text, all computed without recursion."""
    stack = []
    for tok in tokens:
        if tok == "~":
            node, depth, length = stack.pop()
            length += 3 if isinstance(node, (And, Or, Implies, Iff)) else 1
            stack.append((Not(operand=node), depth + 1, length))
        elif tok in POSTFIX_BINARY:
            right, left = stack.pop(), stack.pop()
            cls, sep = POSTFIX_BINARY[tok]
            stack.append((cls(left=left[0], right=right[0]), 1 + max(left[1], right[1]),
                          left[2] + right[2] + 2 + len(sep)))
        else:
            name = POSTFIX_ATOMS.get(tok, tok)
            stack.append((atom(name), 1, len(name)))
    (node, depth, length), = stack
    return node, depth, length


def address_space_cap(limit):
    """A `preexec_fn` for a child process that caps its address space
    (RLIMIT_AS) at `limit` bytes, or at the limit already in force where that
    is lower (a container, `ulimit -v`), so that a runaway child fails with
    MemoryError instead of filling the machine. None under the sanitizers,
    whose shadow memory needs a large address space."""
    import resource

    if os.environ.get("ORVANTA_SANITIZED"):
        return None

    def cap():
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        value = min(v for v in (limit, soft, hard) if v != resource.RLIM_INFINITY)
        resource.setrlimit(resource.RLIMIT_AS, (value, hard))

    return cap


def child_env(**changes):
    """The environment of a child interpreter that sees this package and
    these tests: this one's, its PYTHONPATH the tests' folder and every folder
    this interpreter imports from (all absolute, so the child may run in any
    folder), nanobind's report of instances alive at exit on (a test looks for
    "leaked" in it), with `changes` applied (a value None removes the
    variable)."""
    tests = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([tests] + [os.path.abspath(p) for p in sys.path if p])
    env["ORVANTA_LEAK_WARNINGS"] = "1"
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_python(code, *args, env=None, flags=(), memory_cap=None, preexec_fn=None, timeout=300, **kwargs):
    """Runs `code` (dedented; `args` on its command line, `flags` before
    `-c`) in a child interpreter with the environment `child_env(**env)`, its
    address space capped at `memory_cap` bytes when given
    (`address_space_cap`) and `preexec_fn` run before it starts; other
    keywords go to `subprocess.run`. Returns the finished process: check its
    status."""
    steps = [step for step in (address_space_cap(memory_cap) if memory_cap else None, preexec_fn) if step]

    def prepare():
        for step in steps:
            step()

    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code), *args], capture_output=True,
                          text=True, timeout=timeout, env=child_env(**(env or {})),
                          preexec_fn=prepare if steps else None, **kwargs)


def run_child(code, memory_cap=None, timeout=300):
    """Runs `code` (dedented) in a child interpreter that sees this package
    and these tests, its address space capped at `memory_cap` bytes when
    given (`address_space_cap`); expects it to succeed (else fails with its
    standard error) and returns its standard output."""
    proc = run_python(code, memory_cap=memory_cap, timeout=timeout)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stderr[-3000:]}"
    return proc.stdout


@pytest.fixture
def alarm():
    """Delivers Ctrl-C (as SIGALRM raising KeyboardInterrupt) in this process
    after a delay: `alarm(seconds)`."""
    old = signal.signal(signal.SIGALRM, signal.default_int_handler)
    yield lambda seconds: signal.setitimer(signal.ITIMER_REAL, seconds)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


def run_until_interrupted(setup, work, after, pause=0.5, args=(), memory_cap=6 << 30):
    """Runs, in a child interpreter that sees this package and these tests
    (`args` on its command line, `sys` and `time` imported, its address
    space capped at `memory_cap` bytes by `address_space_cap`; None for no
    cap), the code `setup`; then prints "started" and runs the statements
    `work`, which must stop on Ctrl-C; then prints the value of the
    expression `after` and returns that line. SIGINT goes to the child
    `pause` seconds after "started". The child tells when the work stopped
    ("interrupted <time.time()>", or "finished" when it ran to its end); the
    bound on the delay only tells an interruption apart from work that ran
    on to its end (the machine may be loaded). Every failed check shows the
    child's standard error."""
    import time

    script = "\n".join([
        "import sys, time",
        textwrap.dedent(setup),
        'print("started", flush=True)',
        "try:",
        textwrap.indent(textwrap.dedent(work).strip("\n"), "    "),
        '    print("finished")',
        "except KeyboardInterrupt:",
        '    print("interrupted", time.time())',
        f"print({after})",
    ])
    cap = address_space_cap(memory_cap) if memory_cap else None

    def prepare():
        # Ctrl-C must reach the child even where this process ignores it (a
        # job started in the background by a shell without job control).
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if cap:
            cap()

    child = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env(), preexec_fn=prepare)
    try:
        first = child.stdout.readline()
        if first == "started\n":
            time.sleep(pause)
            sent = time.time()
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert first == "started\n", f"the child did not start: {first + out!r}\n{err[-3000:]}"
    assert child.returncode == 0, err[-3000:]
    lines = out.split("\n")
    assert lines[0].startswith("interrupted") and len(lines) > 1, f"{out!r}\n{err[-3000:]}"
    assert float(lines[0].split()[1]) - sent < 30, err[-3000:]
    return lines[1]


def run_capped(script, cap=2 << 30, timeout=300):
    """`run_child` for work that would outgrow the machine without a cap: the
    child's address space is capped at `cap` bytes (or the limit in force),
    and the calling test is skipped under the sanitizer, where address-space
    limits do not apply. Returns (stdout, the tail of stderr): show stderr in
    every assertion."""
    if os.environ.get("ORVANTA_SANITIZED"):
        pytest.skip("address-space limits do not apply under the sanitizer")
    proc = run_python(script, memory_cap=cap, timeout=timeout)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stderr[-3000:]}"
    return proc.stdout, proc.stderr[-3000:]


class PlainMapping(collections.abc.Mapping):
    """A read-only mapping that is no dict: callers' mappings reach code
    that must use only the mapping protocol."""

    def __init__(self, d):
        self.d = d

    def __getitem__(self, k):
        return self.d[k]

    def __iter__(self):
        return iter(self.d)

    def __len__(self):
        return len(self.d)
