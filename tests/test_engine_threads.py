"""The engine and threads: a search lets the other Python threads run (the
main thread wakes for Ctrl-C or a timeout while a worker searches), searches
on several threads at once over shared input give the answers of sequential
runs, and a daemon thread still searching when the program ends lets it end."""

import re
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import a, all_, child_env, eq, ex, f, imp, predicate, run_child, x, y
from orvanta.constructive.resolution import TranslationResolutionProver
from orvanta.core.ast import And, Constant, Implies, Not, Or, PredicateApp
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses
from test_engine import ENDLESS_CLAUSES, NON_THEOREMS, THEOREMS, Name

P, Q = predicate("P"), predicate("Q")


@pytest.fixture
def no_switching():
    """Python threads switch only where one blocks or lets go of the
    interpreter on its own: a thread inside a native call that keeps the
    interpreter keeps it until the call returns."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(old)


def endless_search(seconds):
    """A search that neither proves nor saturates: it runs to its time limit."""
    with pytest.raises(ProofNotFoundError) as info:
        refute_clauses(*ENDLESS_CLAUSES, max_steps=10**12, timeout_sec=seconds, memory_mb=2000)
    return info.value.reason


def wake_by_ctrl_c(alarm, worker):
    alarm(0.05)
    with pytest.raises(KeyboardInterrupt):
        worker.join()


def wake_by_timeout(alarm, worker):
    worker.join(timeout=0.05)


@pytest.mark.parametrize("wake", [wake_by_ctrl_c, wake_by_timeout], ids=["ctrl-c", "timeout"])
def test_the_main_thread_wakes_while_a_worker_searches(no_switching, alarm, wake):
    # The worker held the interpreter for its whole search: Ctrl-C and the
    # end of a wait reached the main thread only once the search was over.
    # (The worker's end is an event of its own: in Python 3.11 a join that
    # Ctrl-C interrupts marks the thread as stopped.)
    searching, finished, results = threading.Event(), threading.Event(), []

    def work():
        searching.set()
        results.append(endless_search(3))
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    searching.wait()  # returns once the worker lets go of the interpreter
    wake(alarm, worker)
    assert results == [] and not finished.is_set()
    # The main thread's Ctrl-C is not the worker's: its search runs on to
    # its own limit.
    finished.wait()
    worker.join()
    assert results == ["time_limit"]


# ---- several searches at once, on shared input -------------------------------------------------


class Tagged(PredicateApp):
    """A caller's atom class with its own equality and hash, which the engine
    asks while it reads its input."""

    def __eq__(self, other):
        return isinstance(other, PredicateApp) and (self.pred, self.args) == (other.pred, other.args)

    def __hash__(self):
        return hash((self.pred, self.args))


def tagged(name, *args):
    return Tagged(pred=Name(name), arity=len(args), args=tuple(args))


def named(name):
    """The builder of a predicate's atoms whose symbol is a text subclass."""
    return lambda *args: PredicateApp(pred=Name(name), arity=len(args), args=tuple(args))


NP, NQ = named("P"), named("Q")
k = Constant(name=Name("k"))

# (target, premises) over caller subclass nodes (ground: the substitution
# refuses them) and text-subclass symbols, of equal values in distinct
# objects.
OWN_CLASSES = {
    "subclass atoms": (tagged("Q", k), [tagged("P", k), imp(tagged("P", Constant(name=Name("k"))), tagged("Q", k))]),
    "subclass atoms, no proof": (tagged("Q", k), [imp(tagged("Q", k), tagged("P", k)), tagged("P", k)]),
    "text subclass symbols": (NQ(k), [all_(x, imp(NP(x), NQ(x))), NP(Constant(name=Name("k")))]),
    "text subclass symbols with equality": (
        eq(f(k), f(a)), [eq(Constant(name=Name("k")), a), ex(y, NP(y))]),
}

# Problems of every entry point, each giving what a caller sees: a proof's
# steps with the literals of each clause in sorted order and every Skolem
# symbol shown as "sk" (their numbers come from process-wide counters, so
# they follow the order in which calls clausify, and a clause orders its
# literals by their texts), or the failure's reason and statistics.
CLAUSES = ([Clause(frozenset({Literal(P(x)), Literal(Q(x))})), Clause(frozenset({Literal(P(a), False)}))],
           [Clause(frozenset({Literal(Q(a), False)}))])


def outcome(call):
    try:
        result = call()
    except ProofNotFoundError as e:
        return e.reason, {k: v for k, v in e.stats.items() if k != "seconds"}
    if result is None:
        return None
    dag = getattr(result, "proof_dag", result)
    return [(sorted(re.sub(r"\bsk_[cf]\d+", "sk", literal) for literal in step.to_dict()["clause"].split(" | ")),
             step.rule, step.premises) for step in dag.steps]


PROBLEMS = {
    **{f"theorem {n}": (lambda t=t, p=p: TheoremProver().prove(target=t, premises=p)) for n, (t, p) in THEOREMS.items()},
    **{f"non-theorem {n}": (lambda t=t, p=p: TheoremProver().prove(target=t, premises=p))
       for n, (t, p) in NON_THEOREMS.items()},
    **{n: (lambda t=t, p=p: TheoremProver().prove(target=t, premises=p)) for n, (t, p) in OWN_CLASSES.items()},
    "clauses": lambda: refute_clauses(*CLAUSES),
    "clauses at the step limit": lambda: refute_clauses(*ENDLESS_CLAUSES, max_steps=300, timeout_sec=60),
    "translation": lambda: TranslationResolutionProver().prove(
        Implies(And(PredicateApp("p", 0, ()), PredicateApp("q", 0, ())),
                And(PredicateApp("q", 0, ()), PredicateApp("p", 0, ())))),
    "translation, not valid": lambda: TranslationResolutionProver().prove(
        Or(PredicateApp("p", 0, ()), Not(PredicateApp("p", 0, ())))),
}


def test_searches_on_several_threads_give_the_answers_of_sequential_runs():
    names = sorted(PROBLEMS)
    expected = {n: outcome(PROBLEMS[n]) for n in names}
    assert expected["clauses"] != expected["clauses at the step limit"]  # the outcomes tell problems apart
    got, errors = [], []

    def work(shift):
        try:
            for _ in range(3):
                for n in names[shift:] + names[:shift]:  # each thread in its own order
                    got.append((n, outcome(PROBLEMS[n])))
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i * len(names) // 4,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(got) == 4 * 3 * len(names)
    assert [n for n, out in got if out != expected[n]] == []


# ---- the end of the program --------------------------------------------------------------------


def test_searches_on_threads_and_ctrl_c_leave_nothing_behind():
    # nanobind reports every instance still alive at the end: a reference
    # taken or dropped without the GIL, or a search left by an exception
    # without taking the GIL back, would show there (or crash).
    code = textwrap.dedent("""
        import signal, threading
        from test_engine_threads import PROBLEMS, endless_search, outcome

        def answer_all():
            for call in PROBLEMS.values():
                outcome(call)

        workers = [threading.Thread(target=answer_all) for _ in range(3)]
        workers.append(threading.Thread(target=endless_search, args=(1,)))
        for w in workers:
            w.start()
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            endless_search(100)
        except KeyboardInterrupt:
            print("interrupted")
        for w in workers:
            w.join()
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=300)
    assert proc.returncode == 0 and proc.stdout.split() == ["interrupted"], proc.stderr
    assert "leaked" not in proc.stderr, proc.stderr


def test_a_daemon_thread_searching_at_the_end_of_the_program_lets_it_end():
    # The worker's search ends while the interpreter shuts down (a global's
    # __del__ keeps the shutdown going): the interpreter ends any thread
    # that takes it back then, by unwinding it, which the search's scopes
    # cannot let through (std::terminate). It waits for the process to end.
    out = run_child("""
        import threading, time
        from test_engine_threads import endless_search

        class SlowExit:
            def __del__(self):
                time.sleep(2.5)
                print("shut down", flush=True)

        keeper = SlowExit()
        threading.Thread(target=endless_search, args=(1,), daemon=True).start()
        time.sleep(0.2)
        print("main done", flush=True)
    """)
    assert out.split("\n")[:2] == ["main done", "shut down"]
