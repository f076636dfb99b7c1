// C++-only checks of the saturation engine's loop through `fol::saturate`:
// refutations read back as proofs whose steps are in order, a saturation,
// each limit's status, interruption from inside one costly inference, and
// searches on several threads under a host lock that the loop releases;
// and of `fol::prove` on formulas: names of the clause form in a proof, the
// limits inside the clause form, a symbol named like a Skolem symbol.
#include "core/interrupt.h"
#include "core/object.h"
#include "prover/clausifier.h"
#include "prover/engine.h"
#include "prover/engine_index.h"
#include "prover/engine_memory.h"
#include "prover/engine_order.h"
#include "prover/engine_settings.h"
#include "prover/engine_subst.h"
#include "check.h"
#include "nodes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace orv;
using fol::InClause;
using fol::InLiteral;
using fol::Status;

static InClause cl(std::vector<std::pair<ObjRef, bool>> lits, fol::Origin origin = fol::Origin::Axiom) {
    InClause c;
    c.origin = origin;
    for (auto &[a, positive] : lits)
        c.literals.push_back(InLiteral{a, positive});
    return c;
}

static fol::Limits limits(int64_t steps = 10000, double seconds = 60, int64_t bytes = int64_t(1) << 30) {
    fol::Limits l;
    l.max_steps = steps;
    l.deadline = Deadline::after(seconds);
    l.memory_bytes = bytes;
    return l;
}

// Premises before conclusions, the last step the empty clause.
static bool well_formed(const fol::Result &r) {
    if (r.status != Status::Proved || r.proof.empty() || !r.proof.back().literals.empty())
        return false;
    for (size_t i = 0; i < r.proof.size(); ++i) {
        if (r.proof[i].id != int64_t(i))
            return false;
        for (int64_t p : r.proof[i].premises)
            if (p < 0 || p >= int64_t(i))
                return false;
    }
    return true;
}

static void test_refutations() {
    ObjRef x = var(0), y = var(1), a = cst("a"), b = cst("b");
    // P(a), P(x) -> Q(x), ~Q(a).
    fol::Result r = fol::saturate({cl({{atom("P", {a}), true}}),
                                   cl({{atom("P", {x}), false}, {atom("Q", {x}), true}}),
                                   cl({{atom("Q", {a}), false}}, fol::Origin::NegatedGoal)},
                                  limits());
    CHECK(well_formed(r));
    CHECK(r.proof.size() == 5);
    // Negative literals that merge under x -> y must not let ~Q(x) | ~Q(y)
    // delete P | ~Q(y) (there is no factoring of negative literals).
    ObjRef p = atom("P", {});
    r = fol::saturate({cl({{atom("Q", {x}), false}, {atom("Q", {y}), false}}), cl({{p, true}, {atom("Q", {a}), true}}),
                       cl({{p, false}, {atom("Q", {a}), true}})},
                      limits());
    CHECK(well_formed(r));
    // Equality: a = b, P(a), ~P(b) by paramodulation (or, when a = b comes
    // first, by rewriting the other two).
    r = fol::saturate({cl({{equation(a, b), true}}), cl({{atom("P", {a}), true}}), cl({{atom("P", {b}), false}})},
                      limits());
    CHECK(well_formed(r));
    bool paramodulation = false;
    for (const fol::OutStep &s : r.proof)
        paramodulation =
            paramodulation || s.rule == fol::Rule::Paramodulation || s.rule == fol::Rule::Demodulation;
    CHECK(paramodulation);
    // Under the former order of given clauses it is a paramodulation.
    fol::Options sizes;
    sizes.goal_symbol_weights = sizes.positive_literal_weights = false;
    sizes.goal_picks = 1;
    sizes.weight_picks = 4;
    r = fol::saturate({cl({{equation(a, b), true}}), cl({{atom("P", {a}), true}}), cl({{atom("P", {b}), false}})},
                      limits(), sizes);
    CHECK(well_formed(r));
    paramodulation = false;
    for (const fol::OutStep &s : r.proof)
        paramodulation = paramodulation || s.rule == fol::Rule::Paramodulation;
    CHECK(paramodulation);
}

// R(x, f(x)) and the transitivity of R go on for ever under every
// selection (R(x, f(f(x))), ...); with ~Q(a) there is no proof.
static std::vector<InClause> endless() {
    ObjRef x = var(0), y = var(1), z = var(2), a = cst("a");
    return {cl({{atom("R", {x, app("f", {x})}), true}}),
            cl({{atom("R", {x, y}), false}, {atom("R", {y, z}), false}, {atom("R", {x, z}), true}}),
            cl({{atom("Q", {a}), false}}, fol::Origin::NegatedGoal)};
}

static void test_saturation_and_limits() {
    ObjRef a = cst("a"), b = cst("b");
    fol::Result r = fol::saturate({cl({{atom("P", {a}), true}}), cl({{atom("P", {b}), false}})}, limits());
    CHECK(r.status == Status::Saturated && r.proof.empty() && r.stats.given == 2);

    r = fol::saturate(endless(), limits(7));
    CHECK(r.status == Status::StepLimit && r.stats.given == 7);
    r = fol::saturate(endless(), limits(int64_t(1) << 40, 0.2));
    CHECK(r.status == Status::TimeLimit);
    r = fol::saturate(endless(), limits(int64_t(1) << 40, 0));
    CHECK(r.status == Status::TimeLimit && r.stats.given == 0);
    r = fol::saturate(endless(), limits(int64_t(1) << 40, 1e300, int64_t(1) << 20));
    CHECK(r.status == Status::MemoryLimit);
    // An input that holds the empty clause is a proof with no steps; with no
    // time at all there is none (nothing is read).
    r = fol::saturate({cl({})}, limits(0));
    CHECK(well_formed(r) && r.proof.size() == 1);
    r = fol::saturate({cl({})}, limits(0, 0));
    CHECK(r.status == Status::TimeLimit && r.proof.empty() && r.stats.kept == 0);
}

// P(x0) | ... | P(x(n-1)) and ~P(f(x0)) | ... : every inference between
// them builds a clause of about 2n literals.
static std::vector<InClause> wide(int n) {
    std::vector<std::pair<ObjRef, bool>> pos, negs;
    for (int i = 0; i < n; ++i) {
        pos.push_back({atom("P", {var(i)}), true});
        negs.push_back({atom("P", {app("f", {var(i)})}), false});
    }
    return {cl(pos), cl(negs)};
}

static void test_limits_inside_one_inference() {
    fol::Result r = fol::saturate(wide(20000), limits(int64_t(1) << 40, 0.5));
    CHECK(r.status == Status::TimeLimit);
    CHECK(r.stats.given <= 2);  // stopped inside the first inferences
    r = fol::saturate(wide(20000), limits(int64_t(1) << 40, 1e300, int64_t(50) << 20));
    CHECK(r.status == Status::MemoryLimit);
    // A term of 2^61 positions and 61 distinct subterms is read, searched
    // and exported without unfolding it.
    ObjRef t = cst("a");
    for (int i = 0; i < 60; ++i)
        t = app("g", {t, t});
    ObjRef x = var(0), y = var(1);
    r = fol::saturate({cl({{atom("P", {t}), true}}),
                       cl({{atom("P", {app("g", {x, y})}), false}, {atom("P", {x}), true}}),
                       cl({{atom("P", {cst("a")}), false}})},
                      limits(1000, 60, int64_t(100) << 20));
    CHECK(well_formed(r));
}

struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stop") {}
};

static void test_interruption() {
    // The host's interrupt check throws once the search has run a while;
    // the error leaves `saturate` from inside the first inferences.
    static auto stop_at = std::chrono::steady_clock::now();
    stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    host_hooks().check_interrupt = [] {
        if (std::chrono::steady_clock::now() > stop_at)
            throw Stop();
    };
    bool stopped = false;
    try {
        fol::saturate(wide(20000), limits(int64_t(1) << 40, 1e300, int64_t(1) << 40));
    } catch (const Stop &) {
        stopped = true;
    }
    host_hooks().check_interrupt = nullptr;
    CHECK(stopped);
}

// ---- threads ----

// A host lock as Python's GIL is one: a thread holds it while it uses
// shared values, and the loop of each search lets go of it (HostReleased).
static std::mutex host_lock;
static thread_local bool holds_host = false;
static thread_local int releases = 0;
static std::atomic<int> asked{0}, asked_without_host{0};

static void take_host() {
    host_lock.lock();
    holds_host = true;
}

static void drop_host() {
    holds_host = false;
    host_lock.unlock();
}

// What a search gave: its status, counts and proof steps.
static std::string summary(const fol::Result &r) {
    std::string out = fol::status_name(r.status);
    auto number = [&](uint64_t n) {
        out += ' ';
        out += std::to_string(n);
    };
    for (int64_t n : {r.stats.given, r.stats.generated, r.stats.kept, r.stats.subsumed, r.stats.simplified})
        number(uint64_t(n));
    for (const fol::OutStep &st : r.proof) {
        out += " [";
        out += fol::rule_name(st.rule);
        number(st.literals.size());
        for (int64_t p : st.premises)
            number(uint64_t(p));
        out += ']';
    }
    return out;
}

static void test_threads() {
    HostHooks &hooks = host_hooks();
    hooks.release_host = [](bool) noexcept {
        ++releases;
        drop_host();
        return true;
    };
    hooks.reacquire_host = []() noexcept { take_host(); };
    hooks.check_interrupt = [] {
        ++asked;
        if (!holds_host)
            ++asked_without_host;
    };
    // Shared input clauses: a refutation with equality, one by resolution,
    // and a search that ends at its step limit.
    ObjRef x = var(0), a = cst("a"), b = cst("b");
    const std::vector<std::vector<InClause>> problems = {
        {cl({{equation(a, b), true}}), cl({{atom("P", {a}), true}}), cl({{atom("P", {b}), false}})},
        {cl({{atom("P", {a}), true}}), cl({{atom("P", {x}), false}, {atom("Q", {x}), true}}),
         cl({{atom("Q", {a}), false}}, fol::Origin::NegatedGoal)},
        endless()};
    auto run = [&](size_t i) {
        take_host();
        fol::Result r = fol::saturate(problems[i], limits(300));
        const bool held = holds_host && !host_released();
        std::string s = summary(r);
        r = fol::Result();
        drop_host();
        return held ? s : "returned without the host";
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < problems.size(); ++i)
        expected.push_back(run(i));
    CHECK(expected[0].rfind("proved", 0) == 0 && expected[2].rfind("step_limit 300", 0) == 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (size_t k = 0; k < problems.size(); ++k) {
                    const size_t i = (k + t) % problems.size();
                    if (run(i) != expected[i])
                        ++wrong;
                }
        });
    for (std::thread &t : threads)
        t.join();
    CHECK(wrong == 0);
    CHECK(asked_without_host == 0);
    // The host's error, thrown from inside the loop (after the thread let go
    // of the lock), leaves the search with the lock held again.
    hooks.check_interrupt = [] {
        if (!holds_host)
            ++asked_without_host;
        if (releases > 0)
            throw Stop();
    };
    releases = 0;
    take_host();
    bool stopped = false;
    try {
        fol::saturate(endless(), limits(int64_t(1) << 40, 1e300));
    } catch (const Stop &) {
        stopped = holds_host && !host_released() && releases > 0;
    }
    drop_host();
    CHECK(stopped && asked_without_host == 0);
    hooks.release_host = nullptr;
    hooks.reacquire_host = nullptr;
    hooks.check_interrupt = nullptr;
}

// ---- formulas through the engine's clause form ----

static ObjRef conj(std::vector<ObjRef> fs) {
    ObjRef out = fs[0];
    for (size_t i = 1; i < fs.size(); ++i)
        out = make_binary(NodeKind::And, out, fs[i]);
    return out;
}

static ObjRef unary(const char *p, const ObjRef &t) { return atom(p, {t}); }

static void test_formulas_with_names() {
    // forall x ((A..F)(x) | (G..L)(x)) proves forall x (A(x) | G(x)); the
    // disjunction multiplies to 36 clauses, so one side is a name.
    ObjRef x = var(0);
    std::vector<ObjRef> left, right;
    for (const char *p : {"A", "B", "C", "D", "E", "F"})
        left.push_back(unary(p, x));
    for (const char *p : {"G", "H", "I", "J", "K", "L"})
        right.push_back(unary(p, x));
    ObjRef premise = make_quantifier(NodeKind::Forall, x, make_binary(NodeKind::Or, conj(left), conj(right)));
    ObjRef goal = make_quantifier(NodeKind::Forall, x, make_binary(NodeKind::Or, left[0], right[0]));
    fol::Result r = fol::prove({premise}, goal, nullptr, limits());
    CHECK(well_formed(r));
    size_t names = 0;
    for (const fol::Definition &d : r.definitions)
        names += d.atom ? 1 : 0;
    CHECK(names == 1 && r.definitions.size() == 3);  // the name, the premise's record, the goal's
    bool definition_step = false;
    for (const fol::OutStep &s : r.proof)
        definition_step = definition_step || std::string(fol::rule_name(s.rule)) == "Definition";
    CHECK(definition_step);
    // Without the goal's second disjunct it does not follow.
    r = fol::prove({premise}, make_quantifier(NodeKind::Forall, x, left[0]), nullptr, limits());
    CHECK(r.status == Status::Saturated);
}

static void test_formula_limits_and_skolem_names() {
    // p0 & p0 & ... (2^22 times) built with sharing: a clause form of
    // millions of literals; the limits stop it before any given clause.
    ObjRef f = atom("p0", {});
    for (int i = 0; i < 22; ++i)
        f = make_binary(NodeKind::And, f, f);
    fol::Result r = fol::prove({f}, ObjRef(), nullptr, limits(10000, 0.2, int64_t(1) << 40));
    CHECK(r.status == Status::TimeLimit && r.stats.given == 0);
    r = fol::prove({f}, ObjRef(), nullptr, limits(10000, 60, int64_t(1) << 20));
    CHECK(r.status == Status::MemoryLimit && r.stats.given == 0);
    // A constant named like the Skolem constant the call makes is another
    // symbol: ?x P(x) and ~P(sk_c<n>) are satisfiable.
    ObjRef x = var(0);
    std::string name = "sk_c";
    name += std::to_string(next_skolem_constant());
    ObjRef clash = cst(name.c_str());
    r = fol::prove({make_quantifier(NodeKind::Exists, x, unary("P", x)), ObjRef(new Not(unary("P", clash)))}, ObjRef(),
                   nullptr, limits());
    CHECK(r.status == Status::Saturated);
    // Nested equivalences p1 <-> (p2 <-> ... <-> p0) with p0, ..., p(n-1)
    // proved: clauses linear in n.
    for (int n : {40, 400}) {
        ObjRef chain = atom("p0", {});
        std::vector<ObjRef> premises;
        for (int i = 1; i < n; ++i) {
            std::string p = "p";
            p += std::to_string(i);
            chain = make_binary(NodeKind::Iff, atom(p.c_str(), {}), chain);
            premises.push_back(atom(p.c_str(), {}));
        }
        premises.push_back(chain);
        r = fol::prove(premises, atom("p0", {}), nullptr, limits());
        CHECK(r.status == Status::Proved);
    }
}

// A deadline is made once: none for a limit the clock cannot express,
// already passed for no time (or NaN), else ahead.
static void test_deadlines() {
    CHECK(!Deadline().is_set() && !Deadline().passed());
    CHECK(!Deadline::after(kNoTimeLimitSeconds).is_set() && !Deadline::after(HUGE_VAL).is_set());
    CHECK(Deadline::after(0).passed() && Deadline::after(-5).passed() && Deadline::after(NAN).passed());
    const Deadline ahead = Deadline::after(60);
    CHECK(ahead.is_set() && !ahead.passed());
    // A step that leaves time for what follows it takes an earlier point.
    CHECK(ahead.earlier_by(120).passed() && !ahead.earlier_by(1).passed() && !ahead.earlier_by(-5).passed());
    CHECK(!Deadline().earlier_by(5).is_set());
    // A scope without a deadline leaves the one in force alone.
    {
        ScopedDeadline outer(Deadline::after(0));
        ScopedDeadline inner{Deadline()};
        bool thrown = false;
        try {
            check_deadline();
        } catch (const DeadlineReached &) {
            thrown = true;
        }
        CHECK(thrown);
    }
    check_deadline();  // none in force any more
}

// The engine's memory counts what it hands out, reuses freed blocks by size,
// unmaps a large block when it is freed, refuses growth past its limit, and
// gives everything back at once.
static void test_engine_memory() {
    using namespace fol::detail;
    EngineMemory m(int64_t(64) << 20);
    {
        MemoryScope scope(m);
        CHECK(EngineMemory::current() == &m);
        EVec<uint32_t> small(10);
        const int64_t one = m.held();
        CHECK(one >= 40 && one < 4096);
        CHECK(EngineMemory::owner_of(small.data()) == &m);
        const uint32_t *first = small.data();
        small = EVec<uint32_t>();  // freed: the next block of its class is the same
        EVec<uint32_t> again(10);
        CHECK(again.data() == first && m.held() == one);
        {
            EVec<char> big(size_t(8) << 20);
            CHECK(m.held() >= one + (int64_t(8) << 20));
            CHECK(EngineMemory::owner_of(big.data()) == &m);
        }
        CHECK(m.held() == one);  // a large block goes back when freed
        bool refused = false;
        try {
            EVec<char> huge(size_t(128) << 20);
        } catch (const fol::detail::LimitReached &lr) {
            refused = lr.status == Status::MemoryLimit;
        }
        CHECK(refused && m.held() == one);
        // An engine run from a callback has its own memory for a while.
        EngineMemory other(int64_t(1) << 20);
        {
            MemoryScope inner(other);
            EVec<int> v(3);
            CHECK(EngineMemory::owner_of(v.data()) == &other);
        }
        CHECK(EngineMemory::current() == &m);
        EMap<uint32_t, EVec<uint64_t>> map;
        for (uint32_t k = 0; k < 1000; ++k)
            map[k % 37].push_back(k);
        CHECK(map.size() == 37 && m.held() > one);
        m.release_all();  // the containers above are destroyed without a visit
    }
    CHECK(EngineMemory::current() == nullptr);
    bool outside = false;
    try {
        EVec<int> v(1);
    } catch (const std::logic_error &) {
        outside = true;
    }
    CHECK(outside);
}

// Ordered rewriting decides whether the instance of an equation's other
// side is smaller without building it: the answer is the ordering's on the
// built instance, for every pair of small patterns and every term the first
// matches (over f/2, g/1, a, b and three variables), under every kind of
// symbol weights. The weighted orderings keep a term above its arguments
// and never put two terms above each other.
static void test_instance_comparison(fol::KboWeights weights) {
    using namespace fol::detail;
    EngineMemory memory(int64_t(1) << 30);
    MemoryScope scope(memory);
    TermBank bank(memory);
    Order order(bank);
    Subst sub(bank);
    std::vector<ObjRef> small = {var(0), var(1), var(2), cst("a"), cst("b")};
    for (size_t i = 0, n = small.size(); i < n; ++i) {
        small.push_back(app("g", {small[i]}));
        for (size_t j = 0; j < n; ++j)
            small.push_back(app("f", {small[i], small[j]}));
    }
    std::vector<ObjRef> big = small;
    for (size_t i = 0; i < small.size(); ++i) {
        big.push_back(app("g", {small[i]}));
        for (size_t j = i % 3; j < small.size(); j += 3)
            big.push_back(app("f", {small[i], small[j]}));
    }
    // One clause: the variables keep their numbers.
    bank.begin_clause();
    bank.import_atom(atom("P", {var(0), var(1), var(2)}));
    std::vector<TermId> terms;  // the small ones first: the patterns
    for (const ObjRef &t : big) {
        const TermId a = bank.import_atom(atom("P", {t}));
        order.count_symbols(a, false);
        terms.push_back(bank.arg(a, 0));
    }
    const std::vector<TermId> patterns(terms.begin(), terms.begin() + ptrdiff_t(small.size()));
    order.set_precedence();
    order.set_weights(weights);
    sub.ensure_vars(3);
    int64_t compared = 0, wrong = 0;
    for (TermId l : patterns) {
        if (bank.is_var(l))
            continue;
        for (TermId s : terms) {
            const size_t mark = sub.mark();
            if (!sub.match(l, s))
                continue;
            for (TermId r : patterns) {
                const bool vars_ok = (order.var_condition(l, r) & 1) != 0;
                const bool lazy = order.instance_smaller(s, r, sub, vars_ok);
                const bool built = order.kbo(s, sub.plug(r)) == kGt;
                ++compared;
                wrong += lazy != built ? 1 : 0;
            }
            sub.undo(mark);
        }
    }
    CHECK(compared > 10000);
    CHECK(wrong == 0);
    int64_t not_above_args = 0, both_ways = 0;
    for (TermId t : terms) {
        for (uint32_t i = 0; i < bank.rec(t).nargs; ++i)
            not_above_args += order.kbo(t, bank.arg(t, i)) == kGt ? 0 : 1;
        for (TermId u : patterns)
            both_ways += order.kbo(t, u) == kGt && order.kbo(u, t) == kGt ? 1 : 0;
    }
    CHECK(not_above_args == 0);
    CHECK(both_ways == 0);
}

// Which literals of a clause take part under "unless_positive_maximal": the
// heaviest negative literal alone, unless a positive literal is above every
// negative one.
static void test_unless_positive_maximal_selection() {
    using namespace fol::detail;
    EngineMemory memory(int64_t(1) << 30);
    MemoryScope scope(memory);
    TermBank bank(memory);
    Order order(bank);
    const ObjRef x = var(0), y = var(1), z = var(2);
    struct Case {
        const char *name;
        std::vector<std::pair<ObjRef, bool>> lits;  // (atom, negative)
        std::vector<uint8_t> eligible;              // in the order given
    };
    const std::vector<Case> cases = {
        // R(z, y) is incomparable with both negative literals.
        {"rule", {{atom("S", {x, y}), true}, {atom("R", {z, x}), true}, {atom("R", {z, y}), false}}, {1, 0, 0}},
        // ~R(f(x), x) is above P(x): the selection stays.
        {"negative above", {{atom("P", {x}), false}, {atom("R", {app("f", {x}), x}), true}}, {0, 1}},
        // Two positive literals.
        {"two positive", {{atom("S", {x, y}), true}, {atom("R", {z, x}), false}, {atom("R", {z, y}), false}}, {1, 0, 0}},
        // A positive literal above every negative one: no selection.
        {"positive above", {{atom("P", {x}), true}, {atom("R", {app("f", {x}), x}), false}}, {0, 1}},
    };
    std::vector<std::vector<uint32_t>> clauses;
    for (const Case &c : cases) {
        bank.begin_clause();
        std::vector<uint32_t> lits;
        for (const auto &[a, negative] : c.lits) {
            const TermId t = bank.import_atom(a);
            order.count_symbols(t, false);
            lits.push_back(mk_lit(t, negative));
        }
        clauses.push_back(lits);
    }
    order.set_precedence();
    for (size_t k = 0; k < cases.size(); ++k) {
        std::vector<uint8_t> elig;
        order.eligible(clauses[k], fol::Selection::UnlessPositiveMaximal, elig);
        const bool ok = elig == cases[k].eligible;
        if (!ok)
            std::fprintf(stderr, "unless_positive_maximal selection: %s\n", cases[k].name);
        CHECK(ok);
    }
}

// A clause of the engine with the distinct literals of `lits`, in order.
static fol::detail::EClause clause_of_literals(fol::detail::TermBank &bank, std::vector<uint32_t> lits,
                                               uint32_t nvars) {
    using namespace fol::detail;
    std::sort(lits.begin(), lits.end());
    lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
    EClause c;
    for (uint32_t l : lits) {
        c.lits.push_back(l);
        c.weight += bank.rec(lit_atom(l)).size;
        c.sig |= uint64_t(1) << (lit_key(bank, l) % 64);
    }
    c.nvars = nvars;
    return c;
}

// Subsumption answers the same whether each test prepares both clauses, one
// subsumed clause is prepared once for many subsuming ones (forward) or one
// subsuming clause once for many subsumed ones (backward), and that answer
// is the one of trying every injective map of literals under one matcher;
// the index, with its prefilters (ground literals among them), finds a
// subsumer exactly when there is one and deletes exactly the subsumed.
static void test_subsumption_preparation() {
    using namespace fol::detail;
    EngineMemory memory(int64_t(1) << 30);
    MemoryScope scope(memory);
    TermBank bank(memory);
    Subst sub(bank);
    ObjRef x = var(0), y = var(1), a = cst("a");
    bank.begin_clause();  // one numbering of x and y throughout
    std::vector<uint32_t> pool;
    for (const ObjRef &at : {atom("P", {x}), atom("P", {a}), atom("P", {app("f", {x})}), atom("Q", {x, y}),
                             atom("Q", {y, x}), atom("Q", {a, x}), atom("Q", {x, x}), atom("Q", {a, a}),
                             equation(x, app("f", {y}))}) {
        const TermId t = bank.import_atom(at);
        pool.push_back(mk_lit(t, false));
        pool.push_back(mk_lit(t, true));
    }
    // Clauses of one to three literals of the pool.
    std::vector<EClause> clauses;
    for (size_t i = 0; i < pool.size(); ++i)
        for (size_t j = i; j < pool.size(); j += 3)
            for (size_t k = j; k < pool.size(); k += 5) {
                clauses.push_back(clause_of_literals(bank, {pool[i], pool[j], pool[k]}, 2));
            }
    sub.ensure_vars(3);
    // Every injective map of c's literals into d's, in order, under one matcher.
    auto brute = [&](const EClause &c, const EClause &d) {
        std::vector<uint32_t> to(c.lits.size(), 0);
        std::vector<uint8_t> used(d.lits.size(), 0);
        bool found = false;
        auto place = [&](auto &self, size_t i) -> void {
            if (found)
                return;
            if (i == c.lits.size()) {
                found = true;
                return;
            }
            for (size_t j = 0; j < d.lits.size() && !found; ++j) {
                if (used[j] || lit_neg(c.lits[i]) != lit_neg(d.lits[j]))
                    continue;
                const size_t mark = sub.mark();
                if (sub.match(lit_atom(c.lits[i]), lit_atom(d.lits[j]))) {
                    used[j] = 1;
                    self(self, i + 1);
                    used[j] = 0;
                }
                sub.undo(mark);
            }
        };
        place(place, 0);
        return found;
    };
    const size_t n = clauses.size();
    std::vector<uint8_t> expected(n * n);
    int64_t subsumed = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            expected[i * n + j] = brute(clauses[i], clauses[j]);
            subsumed += expected[i * n + j];
        }
    CHECK(n > 50 && subsumed > int64_t(n) && subsumed < int64_t(n * n / 2));
    // Each clause's literal keys, as the index keeps them.
    std::vector<EVec<uint32_t>> keys(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint32_t> k;
        for (uint32_t l : clauses[i].lits)
            k.push_back(lit_key(bank, l));
        SubsumptionTest::pack(k.data(), k.size(), keys[i]);
    }
    SubsumptionTest test;
    int64_t wrong = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            wrong += test(clauses[i], clauses[j], bank, sub) != bool(expected[i * n + j]);
    for (size_t j = 0; j < n; ++j) {  // forward: one subsumed clause
        test.target(clauses[j], bank);
        for (size_t i = 0; i < n; ++i) {
            test.pattern(clauses[i], keys[i].data());
            wrong += test.test(clauses[i], clauses[j], bank, sub) != bool(expected[i * n + j]);
        }
    }
    for (size_t i = 0; i < n; ++i) {  // backward: one subsuming clause
        test.pattern(clauses[i], bank);
        for (size_t j = 0; j < n; ++j) {
            test.target(clauses[j], keys[j].data());
            wrong += test.test(clauses[i], clauses[j], bank, sub) != bool(expected[i * n + j]);
        }
    }
    CHECK(wrong == 0);
    // Forward through the index: each clause against all the others.
    ClauseStore store(clauses.begin(), clauses.end());
    int64_t found = 0;
    for (size_t j = 0; j < n; ++j) {
        SubsumptionIndex index;
        bool any = false;
        for (size_t i = 0; i < n; ++i)
            if (i != j) {
                index.insert(uint32_t(i), store[i], bank);
                any = any || expected[i * n + j];
            }
        const int64_t by = index.subsumer(store[j], store, bank, sub);
        found += by >= 0;
        wrong += (by >= 0) != any || (by >= 0 && !expected[size_t(by) * n + j]);
    }
    // Backward through the index: each clause deletes the ones it subsumes.
    int64_t deleted = 0;
    for (size_t i = 0; i < n; ++i) {
        SubsumptionIndex index;
        for (size_t j = 0; j < n; ++j) {
            store[j].dead = false;
            index.insert(uint32_t(j), store[j], bank);
        }
        deleted += index.remove_subsumed(uint32_t(i), store, bank, sub);
        for (size_t j = 0; j < n; ++j)
            wrong += store[j].dead != (j != i && expected[i * n + j]);
    }
    // The clauses of a key, and of those the ones that may hold a given
    // ground literal: every one that holds it, in the same order.
    {
        SubsumptionIndex index;
        for (size_t j = 0; j < n; ++j) {
            store[j].dead = false;
            index.insert(uint32_t(j), store[j], bank);
        }
        for (uint32_t l : pool) {
            if (!bank.rec(lit_atom(l)).ground)
                continue;
            EVec<uint32_t> all, some;
            index.holding(lit_key(bank, l), store, all);
            index.holding(lit_key(bank, l), store, some, lit_bit(l));
            size_t k = 0, holders = 0;
            for (uint32_t j : all) {
                const bool holds = std::count(store[j].lits.begin(), store[j].lits.end(), l) > 0;
                holders += holds;
                const bool listed = k < some.size() && some[k] == j;
                k += listed;
                wrong += holds && !listed;
            }
            wrong += k != some.size() || holders == 0;
        }
    }
    CHECK(wrong == 0 && found > 0 && deleted > int64_t(n));
    CHECK(sub.mark() == 0);
}

// A C++ caller sets the search settings by name through the table, checked
// as the bindings check them; a default-made Options holds every default.
static void test_settings_by_name() {
    fol::Options o;
    CHECK(o.selection == fol::Selection::UnlessPositiveMaximal && o.goal_picks == 2 && o.weight_picks == 3 &&
          o.age_picks == 1 && o.axiom_share == 0.25 && o.saturation_search && !o.select_avoid_positive);
    fol::set_setting(o, "prover_selection", std::string("none"));
    fol::set_setting(o, "prover_pick_ratio", fol::PickCounts{1, 4, 1});
    fol::set_setting(o, "prover_axiom_depth", int64_t(0));
    fol::set_setting(o, "prover_saturation_search", false);
    CHECK(o.selection == fol::Selection::Off && o.goal_picks == 1 && o.weight_picks == 4 && o.axiom_depth == 0 &&
          !o.saturation_search);
    // Each refusal with its error and the start of its message.
    struct Refused {
        const char *name;
        fol::SettingValue value;
        bool type_error;
        const char *message;
    };
    const std::vector<Refused> refused = {
        {"prover_selection", std::string("best"), false,
         "prover_selection must be one of none, heaviest, heaviest_always, unless_positive_maximal, got 'best'"},
        {"prover_selection", true, true, "prover_selection must be a text"},
        {"prover_pick_ratio", fol::PickCounts{0, 0, 0}, false, "prover_pick_ratio must be a tuple of three"},
        {"prover_axiom_share", 1.0, false, "prover_axiom_share must be a number between 0 and 1"},
        {"prover_axiom_tolerance", std::nan(""), false, "prover_axiom_tolerance must be a finite number"},
        {"prover_axiom_depth", int64_t(-1), false, "prover_axiom_depth must not be negative, got -1"},
        {"prover_third_search", false, true, "prover_third_search is no longer a setting of the engine"},
        {"prover_foreign_search", true, true, "prover_foreign_search is no longer a setting of the engine: it is now "
                                              "prover_saturation_search"},
        {"prover_bogus", true, true, "prover_bogus is not a setting of the engine"},
    };
    for (const Refused &r : refused) {
        const fol::Options before = o;
        std::string got;
        bool type_error = false;
        try {
            fol::set_setting(o, r.name, r.value);
        } catch (const TypeError &e) {
            got = e.what(), type_error = true;
        } catch (const ValueError &e) {
            got = e.what();
        }
        const bool ok = type_error == r.type_error && got.rfind(r.message, 0) == 0 &&
                        o.selection == before.selection && o.axiom_share == before.axiom_share;
        if (!ok)
            std::fprintf(stderr, "setting %s: %s\n", r.name, got.c_str());
        CHECK(ok);
    }
}

// A clause of the engine from atoms (with their negation), its variables
// numbered from 0 in the order the atoms are given.
static fol::detail::EClause engine_clause(fol::detail::TermBank &bank,
                                          const std::vector<std::pair<ObjRef, bool>> &atoms) {
    using namespace fol::detail;
    bank.begin_clause();
    std::vector<uint32_t> lits;
    for (const auto &[a, negative] : atoms)
        lits.push_back(mk_lit(bank.import_atom(a), negative));
    return clause_of_literals(bank, std::move(lits), bank.clause_var_count());
}

// Chains ~(x0 = x1) | ... | ~(x(k-1) = xk) | P(x0, xk), the links given in
// the order `order` makes of 0 ... k-1, with `branch` links ~(x0 = w1) |
// ~(w1 = w2) | ... given first (a dead end beside the chain). A chain
// subsumes another exactly when both have as many links (its links go to
// distinct links, from x0's image to xk's); the tests run past the
// literals scanned one by one, into chains of more than 63 variables.
static void test_subsumption_of_chains() {
    using namespace fol::detail;
    EngineMemory memory(int64_t(1) << 30);
    MemoryScope scope(memory);
    TermBank bank(memory);
    Subst sub(bank);
    auto chain = [&](int k, int order, int branch) {
        std::vector<std::pair<ObjRef, bool>> atoms;
        std::vector<ObjRef> x, w{};
        for (int i = 0; i <= k; ++i)
            x.push_back(var(i));
        for (int i = 1; i <= branch; ++i)
            w.push_back(var(1000 + i));
        for (int i = 0; i < branch; ++i)
            atoms.push_back({equation(i == 0 ? x[0] : w[size_t(i - 1)], w[size_t(i)]), true});
        atoms.push_back({atom("P", {x[0], x[size_t(k)]}), false});
        std::vector<int> links(size_t(k), 0);
        for (int i = 0; i < k; ++i)
            links[size_t(i)] = order == 0 ? i : order == 1 ? k - 1 - i : (i * 7 + 3) % k;  // 7 prime to k below
        for (int i : links)
            atoms.push_back({equation(x[size_t(i)], x[size_t(i + 1)]), true});
        return engine_clause(bank, atoms);
    };
    struct Case {
        int k, order, branch;  // the subsuming chain
        int dk, dorder, dbranch;  // the subsumed one
    };
    const std::vector<Case> cases = {
        {12, 0, 0, 12, 2, 0}, {12, 0, 0, 13, 0, 0}, {13, 2, 0, 12, 0, 0}, {12, 1, 0, 12, 0, 5},
        {12, 0, 0, 11, 0, 4}, {12, 2, 3, 12, 1, 0}, {12, 2, 0, 12, 1, 3}, {4, 0, 0, 4, 1, 9},
        {71, 0, 0, 71, 2, 0}, {71, 2, 0, 72, 1, 0}, {72, 1, 0, 71, 0, 0}, {71, 1, 0, 71, 0, 12},
    };
    SubsumptionTest test;
    for (const Case &t : cases) {
        const EClause c = chain(t.k, t.order, t.branch), d = chain(t.dk, t.dorder, t.dbranch);
        // A dead end on the subsuming side has nowhere to go but a dead end.
        const bool expected = t.k == t.dk && t.branch <= t.dbranch;
        sub.ensure_vars(std::max(c.nvars, d.nvars) + 1);
        const bool both = test(c, d, bank, sub);
        test.target(d, bank);
        test.pattern(c, bank);
        const bool prepared = test.test(c, d, bank, sub);
        if (both != expected || prepared != expected)
            std::fprintf(stderr, "chains: %d (%d, %d) into %d (%d, %d)\n", t.k, t.order, t.branch, t.dk, t.dorder,
                         t.dbranch);
        CHECK(both == expected && prepared == expected);
        CHECK(sub.mark() == 0);
    }
}

int main() {
    test_settings_by_name();
    for (fol::KboWeights weights : {fol::KboWeights::One, fol::KboWeights::Frequency})
        test_instance_comparison(weights);
    test_unless_positive_maximal_selection();
    test_subsumption_preparation();
    test_subsumption_of_chains();
    test_deadlines();
    test_engine_memory();
    test_refutations();
    test_formulas_with_names();
    test_formula_limits_and_skolem_names();
    test_saturation_and_limits();
    test_limits_inside_one_inference();
    test_interruption();
    test_threads();
    if (failures)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
