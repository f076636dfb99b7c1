// The numbered substitutions and the refutation search of prefixed
// resolution.
#include "constructive/prefixed.h"

#include "core/interrupt.h"
#include "core/object.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

namespace orv {
namespace prefixed {

// ---- substitutions -----------------------------------------------------------------------

size_t Subst::bytes() const {
    size_t n = sizeof(Subst) + bindings.size() * sizeof(Binding);
    for (const Binding &b : bindings)
        n += b.word.size() * sizeof(Sym);
    return n;
}

// ---- the search ------------------------------------------------------------------------

std::vector<Pair> complementary_pairs(const Problem &p, std::span<const uint32_t> clause) {
    // Literals are grouped by atom; within a group, a run of literals of one
    // polarity is jumped over at once, so the work is the clause's length
    // (times its logarithm) plus the pairs found.
    std::vector<std::pair<uint32_t, uint32_t>> by_atom;  // (atom, position)
    by_atom.reserve(clause.size());
    for (size_t i = 0; i < clause.size(); ++i)
        by_atom.push_back({p.lits[clause[i]].atom, uint32_t(i)});
    std::sort(by_atom.begin(), by_atom.end());
    std::vector<std::pair<uint32_t, uint32_t>> found;  // (i, j), positions i < j
    std::vector<size_t> skip;
    auto pol = [&](size_t k) { return p.lits[clause[by_atom[k].second]].polarity; };
    for (size_t begin = 0; begin < by_atom.size();) {
        size_t end = begin + 1;
        while (end < by_atom.size() && by_atom[end].first == by_atom[begin].first)
            ++end;
        // skip[k]: the first entry after k whose polarity differs from k's.
        skip.assign(end - begin, end);
        for (size_t k = end - 1; k-- > begin;)
            skip[k - begin] = pol(k + 1) != pol(k) ? k + 1 : skip[k + 1 - begin];
        for (size_t i = begin; i < end; ++i) {
            for (size_t k = i + 1; k < end;) {
                poll_interrupt();
                if (pol(k) == pol(i)) {
                    k = skip[k - begin];
                    continue;
                }
                found.push_back({by_atom[i].second, by_atom[k].second});
                ++k;
            }
        }
        begin = end;
    }
    std::sort(found.begin(), found.end());
    std::vector<Pair> out;
    out.reserve(found.size());
    for (auto [i, j] : found) {
        if (p.lits[clause[i]].polarity_one)
            out.push_back({clause[i], clause[j]});
        else
            out.push_back({clause[j], clause[i]});
    }
    return out;
}

namespace {

[[noreturn]] void out_of_budget(size_t bytes) {
    throw MemoryError("prefixed refutation search: its state would take more than " + std::to_string(bytes >> 20) +
                      " MB");
}

struct Searcher {
    Problem &p;
    const std::function<const Ordering &()> &ordering_source;
    const Ordering *ordering = nullptr;
    size_t budget;
    size_t held = 0;

    Lists<Pair> pairs;                     // per clause
    std::vector<uint8_t> always_closed;    // per clause: holds a true falsum
    // The instantiated word of each literal under the substitution with the
    // serial number `stamp[lit]`.
    std::vector<Word> inst;
    std::vector<uint64_t> stamp;
    uint64_t serial = 0;

    struct Level {
        std::vector<uint32_t> unclosed;  // sorted; [0] is the target
        const Subst *subst;              // the substitution of this level
        uint64_t subst_serial;
        uint64_t counter;
        size_t pair = 0;
        std::optional<Unifier> unifier;
        Subst child;  // the unifier the level below works under
        uint64_t child_serial = 0;
        uint64_t child_number = 0;
        size_t bytes = 0;
    };
    // A deque: a level refers to its parent's unifier, which must not move
    // when levels are pushed or popped.
    std::deque<Level> levels;
    Subst empty;

    NumberedRep rep;

    Searcher(Problem &problem, const std::function<const Ordering &()> &src, size_t b)
        : p(problem), ordering_source(src), budget(b), rep{&problem.syms} {}

    bool admissible(const Subst &s) {
        if (!ordering)
            ordering = &ordering_source();
        return ordering->admits(rep, s, [](Sym x) { return x; });
    }

    const Word &instantiated(uint32_t lit, const Subst &s, uint64_t s_serial) {
        if (stamp[lit] != s_serial) {
            const std::span<const Sym> w = p.word(lit);
            instantiate_once(rep, s, w.data(), w.data() + w.size(), inst[lit]);
            stamp[lit] = s_serial;
        }
        return inst[lit];
    }

    bool closed(uint32_t clause, const Subst &s, uint64_t s_serial) {
        if (always_closed[clause])
            return true;
        for (const Pair &pr : pairs[clause]) {
            if (s.bindings.empty()) {
                const std::span<const Sym> a = p.word(pr.pos), b = p.word(pr.neg);
                if (std::equal(a.begin(), a.end(), b.begin(), b.end()))
                    return true;
                continue;
            }
            if (instantiated(pr.pos, s, s_serial) == instantiated(pr.neg, s, s_serial))
                return true;
        }
        return false;
    }

    void charge(size_t bytes) {
        held += bytes;
        if (held > budget)
            out_of_budget(budget);
    }

    // Opens the level for `remaining` under `s`. Returns 1 when every clause
    // is closed and `s` is admissible (success), 0 when the level fails at
    // once, 2 when a level was pushed.
    int open(const std::vector<uint32_t> &remaining, size_t from, const Subst *s, uint64_t s_serial,
             uint64_t counter) {
        std::vector<uint32_t> unclosed;
        for (size_t i = from; i < remaining.size(); ++i) {
            poll_interrupt();
            if (!closed(remaining[i], *s, s_serial))
                unclosed.push_back(remaining[i]);
        }
        if (unclosed.empty())
            return admissible(*s) ? 1 : 0;
        // `remaining` is kept sorted by the number of pairs (stable), so the
        // filtered list is too.
        if (pairs[unclosed[0]].empty())
            return 0;
        Level lv;
        lv.bytes = sizeof(Level) + unclosed.capacity() * sizeof(uint32_t);
        charge(lv.bytes);
        lv.unclosed = std::move(unclosed);
        lv.subst = s;
        lv.subst_serial = s_serial;
        lv.counter = counter;
        levels.push_back(std::move(lv));
        return 2;
    }

    std::optional<Refutation> run() {
        const size_t n = p.clauses.size();
        always_closed.assign(n, 0);
        for (size_t c = 0; c < n; ++c) {
            poll_interrupt();
            const std::vector<Pair> found = complementary_pairs(p, p.clauses[c]);
            pairs.push_back(found);
            for (uint32_t l : p.clauses[c])
                if (p.lits[l].true_falsum)
                    always_closed[c] = 1;
            charge(found.size() * sizeof(Pair));
        }
        inst.resize(p.lits.size());
        stamp.assign(p.lits.size(), ~uint64_t(0));
        // The open clauses in the order every level sorts them to: by their
        // number of pairs, fewest first, ties in list order.
        std::vector<uint32_t> order(n);
        for (size_t c = 0; c < n; ++c)
            order[c] = uint32_t(c);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t x, uint32_t y) { return pairs[x].size() < pairs[y].size(); });
        const uint64_t empty_serial = ++serial;
        int r = open(order, 0, &empty, empty_serial, n);
        if (r == 1)
            return Refutation{{}, uint64_t(n) + 1};
        if (r == 0)
            return std::nullopt;
        while (!levels.empty()) {
            poll_interrupt();
            Level &lv = levels.back();
            const uint32_t target = lv.unclosed[0];
            if (!lv.unifier) {
                if (lv.pair >= pairs[target].size()) {
                    held -= lv.bytes;
                    levels.pop_back();
                    continue;
                }
                const Pair &pr = pairs[target][lv.pair];
                lv.unifier.emplace(Unifier::from_raw(rep, p.word(pr.pos), p.word(pr.neg), *lv.subst));
            }
            if (!lv.unifier->next(lv.child)) {
                lv.unifier.reset();
                ++lv.pair;
                continue;
            }
            if (!admissible(lv.child))
                continue;
            lv.child_number = ++lv.counter;
            lv.child_serial = ++serial;
            const size_t child_bytes = lv.child.bytes();
            held -= std::min(held, lv.bytes);
            lv.bytes = sizeof(Level) + lv.unclosed.capacity() * sizeof(uint32_t) + child_bytes;
            charge(lv.bytes);
            const size_t depth = levels.size();
            r = open(lv.unclosed, 1, &lv.child, lv.child_serial, lv.counter);
            if (r == 2)
                continue;
            if (r == 1) {
                Refutation out;
                for (size_t i = 0; i < depth; ++i) {
                    Level &l = levels[i];
                    const Pair &pr = pairs[l.unclosed[0]][l.pair];
                    out.connections.push_back({l.unclosed[0], l.child_number, pr.pos, pr.neg, std::move(l.child)});
                }
                out.final_number = levels.back().counter + 1;
                return out;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<Refutation> search(Problem &p, const std::function<const Ordering &()> &ordering,
                                 size_t memory_budget) {
    Searcher s(p, ordering, memory_budget);
    return s.run();
}

}  // namespace prefixed
}  // namespace orv
