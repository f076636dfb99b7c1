"""The end of a program whose daemon threads are still inside the provers:
it ends with status 0 and its own output, whatever the threads were doing.

The interpreter ends a daemon thread that takes its lock back while it shuts
down by unwinding it, which the native scopes of a search cannot let
through (std::terminate, status 134). Each program here runs several times
as a child process, the runs in parallel: the moment the threads meet the
shutdown differs from run to run, and a fault that shows in half the runs
shows in one of them."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import child_env

# Under the sanitizer every child is several times slower; the runs stay
# as many (the sanitizer is where a thread that outlives the interpreter's
# objects shows).
TIMEOUT = 600 if os.environ.get("ORVANTA_SANITIZED") else 120

LINES = 2000
OUTPUT = "".join(f"line {i}\n" for i in range(LINES))

# What each worker does in a loop: (setup, one call).
ENGINE = """
from orvanta.config import SolverConfig
from orvanta.core.ast import Constant, Forall, FunctionApp, Implies, PredicateApp, Variable
from orvanta.core.signature import Signature
from orvanta.prover.engine import ProofNotFoundError, TheoremProver

def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))

x = Variable(id=0)
premises = [Forall(variable=x, body=Implies(left=atom("P", x), right=atom("P", FunctionApp(func="f", arity=1, args=(x,))))),
            atom("P", Constant(name="a"))]
prover = TheoremProver(signature=Signature(), config=SolverConfig(prover_max_steps=10**6, prover_timeout_sec={seconds}))

def call():
    try:
        prover.prove(target=atom("Q"), premises=premises)
    except ProofNotFoundError:
        pass
"""


def engine(seconds):
    return ENGINE.format(seconds=seconds)


def keeping_the_lock(name):
    """A loop over one of the provers that keep the interpreter's lock and
    let the other threads run at their polls."""
    from _long_calls import LOOP_CALLS

    setup, call = LOOP_CALLS[name]
    return ("from orvanta.core.ast import Implies\nfrom _long_calls import equivalences, pigeonhole, skolem_formula\n"
            + setup + f"\n\ndef call():\n    {call}\n")


# Ways to keep the interpreter busy at the end: (code before the import of
# the package, code after it, what they print at the end). An exit handler
# registered after the import runs before the package's own (the handlers
# run last in, first out), one registered before it runs after; the
# finalizer of a global runs once the interpreter has begun to shut down.
BUSY_HANDLER = """
def busy():
    end = time.monotonic() + 0.3
    while time.monotonic() < end:  # Python code: the workers take turns with it
        pass
    time.sleep(0.1)
    print("exit handler done", flush=True)

atexit.register(busy)
"""
SLOW_FINALIZER = """
class SlowExit:
    # What it uses is bound here: the module's names may be gone by then.
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(0.3)
        write(1, b"shut down\\n")

# Held by a module of its own, which the shutdown drops (the workers' frames
# keep this module's names alive to the end).
holder = type(sys)("slow_exit")
holder.keeper = SlowExit()
sys.modules["slow_exit"] = holder
del holder
"""
ENDINGS = {
    "plain": ("", "", ""),
    "busy exit handler": ("", BUSY_HANDLER, "exit handler done\n"),
    "busy exit handler registered before the import": (BUSY_HANDLER, "", "exit handler done\n"),
    "slow finalizer": ("", SLOW_FINALIZER, "shut down\n"),
}


def program(work, workers, ending="plain"):
    before, after, _ = ENDINGS[ending]
    return "\n".join([
        "import atexit, os, sys, threading, time",
        before,
        work,
        after,
        textwrap.dedent(f"""
            def worker():
                while True:
                    call()

            for _ in range({workers}):
                threading.Thread(target=worker, daemon=True).start()
            time.sleep(0.2)
            print("\\n".join(f"line {{i}}" for i in range({LINES})))
        """),
    ])


def run_many(code, runs, env=None):
    """Runs `code` `runs` times at once in child interpreters; returns the
    finished processes (status, stdout, stderr)."""
    env = child_env(**(env or {"ORVANTA_LEAK_WARNINGS": None}))
    children = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env) for _ in range(runs)]
    done = []
    try:
        for child in children:
            out, err = child.communicate(timeout=TIMEOUT)
            done.append((child.returncode, out, err))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    return done


def expect_clean_ends(done, output):
    bad = [(status, err[-2000:]) for status, out, err in done if (status, out, err) != (0, output, "")]
    assert bad == [], f"{len(bad)} of {len(done)} runs ended badly: {bad[:3]}"


# (what the workers do, how many, how the program ends, runs). The
# engine's searches of 5 ms on 4 threads with a plain end are the program
# that aborted in 19 runs of 20; it runs most often.
CASES = [
    ("engine, 5 ms", engine(0.005), 4, "plain", 10),
    ("engine, 1 ms", engine(0.001), 1, "plain", 4),
    ("engine, 1 ms", engine(0.001), 16, "plain", 4),
    ("engine, 100 ms", engine(0.1), 4, "plain", 4),
    ("engine, 100 ms", engine(0.1), 16, "plain", 4),
    ("engine, 5 ms", engine(0.005), 4, "busy exit handler", 4),
    ("engine, 5 ms", engine(0.005), 4, "busy exit handler registered before the import", 4),
    ("engine, 100 ms", engine(0.1), 4, "busy exit handler", 4),
    ("engine, 5 ms", engine(0.005), 4, "slow finalizer", 4),
    ("engine, 100 ms", engine(0.1), 4, "slow finalizer", 4),
    *[(name, keeping_the_lock(name), 4, ending, 3)
      for name in ("ljt", "tableau", "prefixed", "to_cnf") for ending in ("plain", "busy exit handler")],
]


@pytest.mark.parametrize("work, workers, ending, runs", [case[1:] for case in CASES],
                         ids=[f"{c[0]}, {c[2]} workers, {c[3]}" for c in CASES])
def test_daemon_threads_inside_a_prover_let_the_program_end(work, workers, ending, runs):
    done = run_many(program(work, workers, ending), runs)
    expect_clean_ends(done, OUTPUT + ENDINGS[ending][2])


def test_objects_held_at_the_end_are_reported_only_on_request():
    # The daemon threads hold provers and formulas when the program ends:
    # nanobind's report of instances alive at exit names them. A user's
    # program (which did nothing wrong) does not print it; the package's
    # own test runs ask for it.
    code = program(engine(0.005), 2)
    (quiet_status, quiet_out, quiet_err), = run_many(code, 1)
    (status, out, err), = run_many(code, 1, env={"ORVANTA_LEAK_WARNINGS": "1"})
    assert (quiet_status, quiet_out, quiet_err) == (0, OUTPUT, "")
    assert (status, out) == (0, OUTPUT) and "leaked" in err, err[-2000:]
