"""Threads beside the provers: the calls that keep the interpreter's lock
let the other threads run at their polls, one prover object used by several
threads at once gives each the answer it gives alone, the main thread's
engine search does not wait for the lock behind busy threads, and Ctrl-C
reaches it (also through handlers that replace themselves, a signal that
comes just as the search starts, and in a child forked from a worker
thread)."""

import re
import signal
import sys
import threading
import time

import pytest

from _long_calls import equivalences, pigeonhole, skolem_formula
from conftest import a, all_, ex, f, imp, predicate, run_child, x, y, z
from orvanta.config import SolverConfig
from orvanta.constructive.ljt import LJTProver
from orvanta.constructive.resolution import PrefixedResolutionProver
from orvanta.constructive.tableau import TableauProver
from orvanta.core.ast import And, Implies, Or, PredicateApp
from orvanta.core.signature import Signature
from orvanta.prover.clausifier import to_cnf
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses
from test_engine import ENDLESS_CLAUSES
from test_engine_threads import endless_search, no_switching, outcome  # noqa: F401 (a fixture)

P, Q, R = predicate("P"), predicate("Q"), predicate("R")

# Premises on which the engine's search runs on without end (a Skolem
# constant among their terms).
ENDLESS = [all_(x, R(x, f(x))), all_(x, all_(y, all_(z, imp(And(left=R(x, y), right=R(y, z)), R(x, z))))),
           ex(x, all_(y, R(y, x)))]


@pytest.fixture
def switching():
    """Python threads switch every 0.1 ms: a call that keeps the lock lets
    the others run that often."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    yield
    sys.setswitchinterval(old)


# ---- one prover object on several threads -----------------------------------------------------


def skolem_free(text):
    """A text with every Skolem symbol shown as "sk": their numbers come
    from process-wide counters, so they follow the order in which calls
    clausify."""
    return re.sub(r"\bsk_[cf]\d+", "sk", text)


def shared_calls():
    """Calls on shared prover objects (and one signature), each giving what
    a caller sees of its answer; each runs for some tens of milliseconds."""
    ljt = LJTProver()
    tableau = TableauProver(max_depth=60, max_worlds=30, max_nodes=500_000)
    prefixed = PrefixedResolutionProver(max_multiplicity=2, max_steps=5000)
    signature = Signature()
    engine = TheoremProver(signature=signature, config=SolverConfig(prover_max_steps=3000, prover_timeout_sec=60))
    valid, invalid = pigeonhole(5, 4), pigeonhole(4, 3, drop=1)
    return {
        "LJT, derivation": lambda: ljt.prove(valid, []).to_dict(),
        "LJT, provable": lambda: ljt.is_provable(valid, []),
        "tableau, countermodel": lambda: tableau.prove(invalid, []).to_dict(),
        "tableau, proof": lambda: tableau.prove(pigeonhole(3, 2), []).to_dict(),
        "prefixed": lambda: prefixed.prove(Implies(left=equivalences(4), right=equivalences(4)), []).to_dict(),
        "engine, proof": lambda: outcome(lambda: engine.prove(target=ex(x, Q(x)),
                                                              premises=[all_(x, imp(P(x), Q(x))), ex(x, P(x))])),
        "engine, step limit": lambda: outcome(lambda: engine.prove(target=Q(a), premises=ENDLESS)),
        "to_cnf": lambda: sorted(skolem_free(str(c)) for c in to_cnf(skolem_formula(5, 4), signature)),
    }


def test_shared_provers_give_each_thread_its_own_answer(switching):
    calls = shared_calls()
    names = sorted(calls)
    expected = {n: calls[n]() for n in names}
    assert expected["tableau, countermodel"]["countermodel"] is not None
    assert expected["engine, step limit"][0] == "step_limit"
    got, errors = [], []

    def work(shift):
        try:
            for n in names[shift:] + names[:shift]:  # each thread in its own order
                got.append((n, calls[n]()))
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i * 3,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(got) == 3 * len(names)
    assert [n for n, answer in got if answer != expected[n]] == []


def test_a_shared_tableau_prover_keeps_its_limits():
    tableau = TableauProver(max_depth=60, max_worlds=30, max_nodes=500_000)
    threads = [threading.Thread(target=tableau.prove, args=(pigeonhole(4, 3, drop=1), [])) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert (tableau.max_depth, tableau.max_worlds, tableau.max_nodes) == (60, 30, 500_000)


def tenths_a_python_thread_runs_in(call):
    """The tenths of `call()`'s time in which a counting thread gets on with
    its loop (without the call letting go of the lock, it would stand still
    from the start of the call's search to its end)."""
    stamps, stop = [], threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 64 == 0:
                stamps.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    while not stamps:
        time.sleep(0.001)
    start = time.perf_counter()
    result = call()
    end = time.perf_counter()
    stop.set()
    counter.join()
    return result, (end - start, sorted({int((s - start) / (end - start) * 10) for s in stamps if start <= s < end}))


def test_a_long_call_lets_a_python_thread_run(switching):
    # LJT's search keeps the lock; at its polls it lets it go once the
    # switch interval has passed.
    formula, prover = pigeonhole(6, 5), LJTProver()
    proved, (seconds, tenths) = tenths_a_python_thread_runs_in(lambda: prover.is_provable(formula, []))
    assert proved
    assert len(tenths) >= 5, (seconds, tenths)


def test_a_call_that_polls_often_hands_the_lock_over_at_the_default_interval():
    # A waiting thread asks for the lock only after a whole switch interval
    # with no switch in between, and a call's yield counts as one: yields one
    # interval apart (to_cnf polls often enough to make them) woke the
    # counting thread just before it would ask and took the lock straight
    # back, so it stood still for most of the call.
    old = sys.getswitchinterval()
    sys.setswitchinterval(0.005)
    try:
        atoms = [(PredicateApp(pred=f"a{i}", arity=0, args=()), PredicateApp(pred=f"b{i}", arity=0, args=()))
                 for i in range(17)]
        formula = And(left=atoms[0][0], right=atoms[0][1])
        for a, b in atoms[1:]:
            formula = Or(left=And(left=a, right=b), right=formula)
        clauses, (seconds, tenths) = tenths_a_python_thread_runs_in(lambda: to_cnf(formula))
    finally:
        sys.setswitchinterval(old)
    assert len(clauses) == 2**17
    assert len(tenths) >= 5, (seconds, tenths)


# ---- the main thread's search beside busy threads ----------------------------------------------


def given_clauses_in(seconds):
    """How far the engine's main-thread search gets in `seconds`."""
    with pytest.raises(ProofNotFoundError) as info:
        refute_clauses(*ENDLESS_CLAUSES, max_steps=10**12, timeout_sec=seconds, memory_mb=2000)
    assert info.value.reason == "time_limit"
    return info.value.stats["given_clauses"]


def spin(seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


# Busy threads that keep the lock for longer than the search runs: a pure
# Python loop, and a native call that keeps the lock (it lets it go only
# after the switch interval, here 1000 s).
BUSY = {
    "python loop": lambda: spin(1.0),
    "native call": lambda: LJTProver().prove(pigeonhole(6, 5), []),
}


@pytest.mark.parametrize("busy", sorted(BUSY))
def test_the_main_threads_search_does_not_wait_behind_a_busy_thread(no_switching, busy):
    # The search asks for the lock only when a signal has come (its
    # handlers watched since the first search): it runs on while the other
    # thread keeps the lock, and waits for it only to return. Had it asked
    # every few milliseconds, it would have stood still from its first
    # question until the other thread let go, past its time limit.
    alone = given_clauses_in(0.5)
    go = threading.Event()

    def work():
        go.wait()
        BUSY[busy]()

    worker = threading.Thread(target=work)
    worker.start()
    go.set()  # the worker takes the lock once the search lets it go
    beside = given_clauses_in(0.5)
    worker.join()
    assert beside > alone / 10, (alone, beside)


# ---- Ctrl-C ------------------------------------------------------------------------------------


def test_a_handler_that_installs_a_new_one_still_interrupts_the_search():
    # The first signal's handler puts a new handler in place (which took the
    # search's watch of the signal away); the second signal still reaches
    # the search, through the new handler.
    seen = []

    def second(signum, frame):
        seen.append("second")
        raise KeyboardInterrupt

    def first(signum, frame):
        seen.append("first")
        signal.signal(signal.SIGALRM, second)

    old = signal.signal(signal.SIGALRM, first)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.1, 0.1)
        with pytest.raises(KeyboardInterrupt):
            endless_search(30)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert seen == ["first", "second"]


def test_a_signal_as_the_search_starts_interrupts_it(alarm):
    # Signals that come just before the call, while its input is read, or
    # just after its search has begun: each stops the call (a signal whose
    # handler had not run when the search started would let it run to its
    # time limit).
    for i in range(60):
        try:
            alarm(1e-6 + i * 5e-5)
            endless_search(10)
        except KeyboardInterrupt:
            continue
        pytest.fail(f"the signal at {i * 5e-5:.5f} s did not stop the search")


def test_ctrl_c_reaches_a_search_in_a_child_forked_from_a_worker_thread():
    # In the child of a fork, the thread that forked is the main thread:
    # the one that runs signal handlers, and whose searches ask for them.
    out = run_child("""
        import os, signal, sys, threading, time
        from test_engine_threads import endless_search

        def fork_and_search():
            ready_r, ready_w = os.pipe()
            pid = os.fork()
            if pid == 0:
                signal.signal(signal.SIGINT, signal.default_int_handler)
                os.write(ready_w, b"x")
                start = time.monotonic()
                try:
                    endless_search(3)
                    print("ran to its limit", flush=True)
                except KeyboardInterrupt:
                    print("interrupted after", time.monotonic() - start, flush=True)
                os._exit(0)
            os.read(ready_r, 1)
            time.sleep(0.3)
            os.kill(pid, signal.SIGINT)
            os.waitpid(pid, 0)

        worker = threading.Thread(target=fork_and_search)
        worker.start()
        worker.join()
    """)
    words = out.split()
    assert words[:2] == ["interrupted", "after"], out
    assert float(words[2]) < 2.0, out
