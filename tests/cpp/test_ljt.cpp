// C++-only checks of the LJT search's table of known sequents: its answers
// stay exact when it is full and drops entries, the entries that saved the
// most work or were met again outlast the others, its slots stay evenly
// used, and the derivations found do not depend on its size. Deciding
// without building agrees with the search, and a derivation beyond its
// budget is refused with everything built released. The search's records
// stay in order through compaction, and an interrupted search gives back all
// it held.
#include "constructive/common.h"
#include "constructive/ljt.h"
#include "constructive/ljt_formulas.h"
#include "core/ast.h"
#include "core/region.h"
#include "core/truth_constants.h"
#include "check.h"

#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace orv;

using ljt_detail::KnownTable;
using ljt_detail::MemoKey;
using ljt_detail::MemoKeyHash;

static MemoKey random_key(std::mt19937_64 &rng) {
    return MemoKey{uint32_t(rng() % 50), uint32_t(rng() % 20), rng(), rng()};
}

// Many more sequents than fit: every answer is the value put or unknown,
// never the other value; every entry held can be found; each eviction frees
// at least a quarter of the entries; no run of occupied slots grows long.
static void answers_stay_exact_when_full() {
    for (size_t slots : {size_t(16), size_t(64), size_t(4096)}) {
        KnownTable t(slots);
        std::mt19937_64 rng(slots);
        std::unordered_map<MemoKey, bool, MemoKeyHash> truth;
        std::vector<MemoKey> keys;
        size_t wrong = 0, known = 0, longest = 0;
        const size_t puts = slots * 40;
        for (size_t i = 0; i < puts; ++i) {
            MemoKey k = random_key(rng);
            bool v = rng() & 1;
            truth[k] = v;
            keys.push_back(k);
            t.put(k, v, 1 + rng() % 5000);
            CHECK(2 * t.size() <= t.slots() && t.slots() <= slots);
            for (int j = 0; j < 3; ++j) {
                const MemoKey &q = keys[rng() % keys.size()];
                int r = t.get(q);
                known += r >= 0;
                wrong += r >= 0 && (r == 1) != truth[q];
            }
            if (i % 97 == 0)
                longest = std::max(longest, t.longest_run());
            if (i % slots == 0) {
                // Every entry held can be found.
                size_t found = 0;
                for (auto &[k, v] : truth)
                    found += t.get(k) >= 0;
                CHECK(found == t.size());
            }
        }
        CHECK(wrong == 0);
        CHECK(known > 0);
        CHECK(t.slots() == slots);
        CHECK(t.evictions() > 0 && t.evictions() <= puts / (slots / 8));
        // At most half full: runs of a few dozen slots at most, however the
        // entries kept were chosen (kept by their place, they run to
        // hundreds).
        CHECK(longest <= (slots < 4096 ? slots / 2 : 200));
        if (longest > 200)
            std::fprintf(stderr, "longest run %zu of %zu slots\n", longest, slots);
    }
}

// Entries that saved much work, and cheap entries met again and again, stay
// while tens of thousands of cheap entries pass through; cheap entries that
// are never met again go.
static void valuable_entries_stay() {
    KnownTable t(1024);
    std::mt19937_64 rng(7);
    std::vector<MemoKey> costly, popular, plain;
    for (int i = 0; i < 16; ++i) {
        costly.push_back(random_key(rng));
        t.put(costly.back(), i & 1, uint64_t(1) << 20);
        popular.push_back(random_key(rng));
        t.put(popular.back(), !(i & 1), 1);
        plain.push_back(random_key(rng));
        t.put(plain.back(), true, 1);
    }
    for (int i = 0; i < 50000; ++i) {
        t.put(random_key(rng), rng() & 1, 1 + rng() % 8);
        if (i % 20 == 0)
            for (auto &k : popular)
                t.get(k);
    }
    CHECK(t.evictions() > 100);
    int costly_kept = 0, popular_kept = 0, plain_kept = 0;
    for (int i = 0; i < 16; ++i) {
        costly_kept += t.get(costly[i]) == (i & 1);
        popular_kept += t.get(popular[i]) == !(i & 1);
        plain_kept += t.get(plain[i]) >= 0;
    }
    CHECK(costly_kept == 16);
    CHECK(popular_kept == 16);
    CHECK(plain_kept == 0);
}

// ---- derivations with the smallest table and the default one --------------------------

// A text with numbers filled in (printf style).
template <typename... A> static std::string text(const char *format, A... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

static ObjRef atom(const std::string &name) { return ObjRef(new PredicateApp(name)); }
static ObjRef p(int i) { return atom(text("p%d", i)); }
static ObjRef conj(ObjRef a, ObjRef b) { return ObjRef(new And(std::move(a), std::move(b))); }
static ObjRef disj(ObjRef a, ObjRef b) { return ObjRef(new Or(std::move(a), std::move(b))); }
static ObjRef imp(ObjRef a, ObjRef b) { return ObjRef(new Implies(std::move(a), std::move(b))); }
static ObjRef iff(ObjRef a, ObjRef b) { return ObjRef(new Iff(std::move(a), std::move(b))); }
static ObjRef neg(ObjRef a) { return ObjRef(new Not(std::move(a))); }

struct Problem {
    std::string name;
    std::vector<ObjRef> premises;
    ObjRef target;
};

// (p1 <-> p2) -> all, ..., (pn <-> p1) -> all, with all = p1 & ... & pn:
// all follows. With an extra atom p0, all | p0 | ~p0 does not.
static Problem equivalence_cycle(int n, bool theorem) {
    ObjRef all = p(n);
    for (int i = n - 1; i >= 1; --i)
        all = conj(p(i), all);
    Problem pr{text(theorem ? "equivalence cycle %d" : "equivalence cycle %d with p0", n), {}, all};
    for (int i = 1; i <= n; ++i)
        pr.premises.push_back(imp(iff(p(i), p(i % n + 1)), all));
    if (!theorem)
        pr.target = disj(p(0), disj(all, neg(p(0))));
    return pr;
}

// n + 1 pigeons in n holes: some hole holds two.
static Problem pigeons(int n) {
    auto o = [](int i, int k) { return atom(text("o%d_%d", i, k)); };
    Problem pr{text("pigeons %d", n), {}, {}};
    for (int i = 1; i <= n + 1; ++i) {
        ObjRef any = o(i, n);
        for (int k = n - 1; k >= 1; --k)
            any = disj(o(i, k), any);
        pr.premises.push_back(any);
    }
    for (int k = n; k >= 1; --k)
        for (int i = n + 1; i >= 1; --i)
            for (int j = n + 1; j > i; --j) {
                ObjRef two = conj(o(i, k), o(j, k));
                pr.target = pr.target ? disj(two, pr.target) : two;
            }
    return pr;
}

// ((p1 & ... & pn) | (~~p1 -> f) | (p2 -> f) | ... | (pn -> f)) -> f does
// not give f.
static Problem double_negation_cases(int n) {
    ObjRef f = atom("f");
    ObjRef all = p(n);
    for (int i = n - 1; i >= 1; --i)
        all = conj(p(i), all);
    ObjRef cases = imp(p(n), f);
    for (int i = n - 1; i >= 2; --i)
        cases = disj(imp(p(i), f), cases);
    cases = disj(imp(neg(neg(p(1))), f), cases);
    return Problem{text("double negation cases %d", n), {imp(disj(all, cases), f)}, f};
}

static ObjRef random_formula(std::mt19937_64 &rng, int depth) {
    if (depth == 0 || rng() % 5 == 0)
        return rng() % 12 == 0 ? falsum() : p(int(rng() % 4));
    ObjRef l = random_formula(rng, depth - 1), r = random_formula(rng, depth - 1);
    switch (rng() % 6) {
    case 0: return conj(l, r);
    case 1: return disj(l, r);
    case 2: return iff(l, r);
    case 3: return neg(l);
    default: return imp(l, r);
    }
}

static ObjRef prove(const Problem &pr, size_t known_slots, size_t *evictions, uint64_t budget = 0) {
    std::vector<ObjRef> ants;
    for (auto &x : pr.premises)
        ants.push_back(normalize_formula(x.get()));
    ObjRef goal = normalize_formula(pr.target.get());
    ObjRef seq(new Sequent(ants, goal));
    return ljt_detail::search_with_table(seq, ants, goal, known_slots, evictions, budget);
}

static bool provable(const Problem &pr) {
    std::vector<ObjRef> ants;
    for (auto &x : pr.premises)
        ants.push_back(normalize_formula(x.get()));
    return ljt_provable(ants, normalize_formula(pr.target.get()));
}

static void derivations_do_not_depend_on_the_table() {
    std::vector<Problem> problems = {
        equivalence_cycle(2, true), equivalence_cycle(3, true), equivalence_cycle(4, true),
        equivalence_cycle(2, false), equivalence_cycle(3, false), pigeons(2), pigeons(3),
        double_negation_cases(3), double_negation_cases(5),
    };
    std::mt19937_64 rng(2024);
    for (int i = 0; i < 300; ++i) {
        Problem pr{text("random %d", i), {}, random_formula(rng, 5)};
        for (uint64_t j = rng() % 3; j > 0; --j)
            pr.premises.push_back(random_formula(rng, 3));
        problems.push_back(std::move(pr));
    }
    const size_t named = 9;
    size_t proved = 0, refuted = 0, evicted = 0;
    for (size_t i = 0; i < problems.size(); ++i) {
        const Problem &pr = problems[i];
        size_t tiny_evictions = 0, default_evictions = 0;
        ObjRef tiny = prove(pr, KnownTable::kMinSlots, &tiny_evictions);
        ObjRef normal = prove(pr, 0, &default_evictions);
        CHECK(default_evictions == 0);
        evicted += tiny_evictions > 0;
        CHECK(i >= named || tiny_evictions > 0);
        CHECK(bool(tiny) == bool(normal));
        CHECK(provable(pr) == bool(normal));
        if (bool(tiny) != bool(normal)) {
            std::fprintf(stderr, "%s: verdicts differ\n", pr.name.c_str());
            continue;
        }
        if (!normal) {
            ++refuted;
            continue;
        }
        ++proved;
        const bool same = obj_equal(tiny.get(), normal.get()) && tree_to_ascii(tiny.get()) == tree_to_ascii(normal.get()) &&
                          tree_to_latex(tiny.get()) == tree_to_latex(normal.get()) &&
                          tree_size(tiny.get()).low() == tree_size(normal.get()).low();
        CHECK(same);
        if (!same)
            std::fprintf(stderr, "%s: derivations differ\n", pr.name.c_str());
    }
    // Both verdicts are well represented, and the small table was full for
    // every named problem and many random ones.
    CHECK(proved > 50 && refuted > 50);
    CHECK(evicted > 30);
}

// Outside the fragment (a constant inside a compound antecedent, which the
// normaliser never leaves) the decision runs the search with marks in place
// of nodes: it agrees with the search that builds them.
static void deciding_outside_the_fragment_agrees() {
    std::mt19937_64 rng(99);
    const ObjRef odd = conj(verum(), imp(p(0), verum()));
    size_t proved = 0, tried = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<ObjRef> ants{odd};
        for (uint64_t j = rng() % 3; j > 0; --j)
            ants.push_back(normalize_formula(random_formula(rng, 3).get()));
        ObjRef goal = normalize_formula(random_formula(rng, 4).get());
        ObjRef seq(new Sequent(ants, goal));
        const bool built = bool(ljt_search(seq, ants, goal));
        CHECK(ljt_provable(ants, goal) == built);
        proved += built;
        ++tried;
    }
    CHECK(proved > 30 && proved + 30 < tried);
}

// The number in `message` after `before`.
static uint64_t number_after(const std::string &message, const std::string &before) {
    size_t at = message.find(before);
    return at == std::string::npos ? 0 : std::stoull(message.substr(at + before.size()));
}

// A derivation of about 2 MB (de Bruijn's formula on nine atoms) under
// budgets of 1 and 2 MB is refused as soon as it passes the budget, naming
// the nodes and bytes built and the budget, and releases all it built; under
// a large budget it is the same derivation as under the memory budget.
static void derivations_beyond_the_budget_are_refused() {
    const Problem pr = equivalence_cycle(9, true);
    ObjRef normal = prove(pr, 0, nullptr);
    CHECK(normal && tree_size(normal.get()).low() == 51154);
    ObjRef large = prove(pr, 0, nullptr, uint64_t(1) << 40);
    CHECK(large && obj_equal(large.get(), normal.get()) && tree_to_ascii(large.get()) == tree_to_ascii(normal.get()));
    size_t refused = 0;
    for (uint64_t budget : {uint64_t(1) << 20, uint64_t(2) << 20, uint64_t(64) << 20}) {
        [[maybe_unused]] const size_t in_use = mallinfo2().uordblks;  // not read under the sanitizers
        std::string message;
        try {
            ObjRef r = prove(pr, 0, nullptr, budget);
            CHECK(r && obj_equal(r.get(), normal.get()));
        } catch (const MemoryError &e) {
            message = e.what();
        }
        if (message.empty())
            continue;
        ++refused;
        CHECK(message.rfind("LJT derivation: stopped after building ", 0) == 0);
        const uint64_t nodes = number_after(message, "building "), bytes = number_after(message, "(about ");
        CHECK(nodes > 1000 && bytes > budget && bytes < budget + (uint64_t(1) << 20) + 4096);
        CHECK(number_after(message, "memory budget of ") == budget);
#ifndef SANITIZED
        // Everything the search held is released (the allocator keeps a few
        // blocks of its own).
        const size_t after = mallinfo2().uordblks;
        CHECK(after < in_use + (size_t(64) << 10));
#endif
    }
    CHECK(refused == 2);
}

static ObjRef prove_with(const std::vector<ObjRef> &ants, const ObjRef &goal, size_t memo_entries,
                         size_t *region_peak) {
    ObjRef seq(new Sequent(ants, goal));
    return ljt_detail::search_with_table(seq, ants, goal, 0, nullptr, 0, memo_entries, region_peak);
}

// The memo of derivations cleared every few entries: the region of records
// is compacted at each clear, keeping in order what the open frames hold,
// and the derivation is the same, within the fragment and outside it (an
// antecedent with a constant inside, where the plain search runs).
static void compacted_records_keep_the_derivation() {
    const ObjRef odd = conj(verum(), imp(p(0), verum()));
    size_t proved = 0;
    for (const Problem &pr : {equivalence_cycle(7, true), pigeons(3), equivalence_cycle(5, false),
                              double_negation_cases(5)})
        for (bool outside : {false, true}) {
            std::vector<ObjRef> ants;
            for (auto &x : pr.premises)
                ants.push_back(normalize_formula(x.get()));
            if (outside)
                ants.push_back(odd);
            const ObjRef goal = normalize_formula(pr.target.get());
            size_t whole_peak = 0, compacted_peak = 0;
            const ObjRef whole = prove_with(ants, goal, 0, &whole_peak);
            const ObjRef compacted = prove_with(ants, goal, 256, &compacted_peak);
            const bool same = bool(whole) == bool(compacted) &&
                              (!whole || (obj_equal(whole.get(), compacted.get()) &&
                                          tree_to_ascii(whole.get()) == tree_to_ascii(compacted.get())));
            CHECK(same);
            if (!same)
                std::fprintf(stderr, "%s: derivations differ after compaction\n", pr.name.c_str());
            proved += bool(whole);
            // What was proved stays within a few blocks.
            CHECK(compacted_peak <= 8 * Region::kBlockBytes);
        }
    CHECK(proved >= 4);
}

// Ctrl-C at any point of a search (deciding, proving, making the nodes)
// gives back all it held.
struct Stop {};
static int g_asks_left = 0;
static void stop_when_asked_enough() {
    if (--g_asks_left == 0)
        throw Stop{};
}

static void interrupted_searches_give_everything_back() {
    const Problem pr = equivalence_cycle(9, true);
    std::vector<ObjRef> ants;
    for (auto &x : pr.premises)
        ants.push_back(normalize_formula(x.get()));
    const ObjRef goal = normalize_formula(pr.target.get());
    host_hooks().check_interrupt = &stop_when_asked_enough;
    size_t stopped = 0;
    for (int asks : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}) {
        [[maybe_unused]] const size_t in_use = mallinfo2().uordblks;
        g_asks_left = asks;
        try {
            prove_with(ants, goal, 0, nullptr);
        } catch (const Stop &) {
            ++stopped;
        }
#ifndef SANITIZED
        CHECK(mallinfo2().uordblks < in_use + (size_t(64) << 10));
#endif
    }
    host_hooks().check_interrupt = nullptr;
    CHECK(stopped > 0);
}

int main() {
    answers_stay_exact_when_full();
    valuable_entries_stay();
    derivations_do_not_depend_on_the_table();
    deciding_outside_the_fragment_agrees();
    derivations_beyond_the_budget_are_refused();
    compacted_records_keep_the_derivation();
    interrupted_searches_give_everything_back();
    if (failures)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
