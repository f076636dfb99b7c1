// The indexes over the active clauses, and subsumption.
#include "prover/engine_index.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace fol {
namespace detail {

// Files clause g in the tables its literals serve: units, demodulators, resolution partners and,
// when the bank has equality, the into and from postings. Only literals flagged in c.elig reach
// the resolution, into and from tables.
void InferenceIndex::insert(uint32_t g, const EClause &c, TermBank &b, Order &order, bool maximal_sides_only) {
    if (c.lits.size() == 1) {
        const uint32_t key = lit_key(b, c.lits[0]);
        const TermId a = lit_atom(c.lits[0]);
        EVec<uint32_t> &list = units[key];
        // unit_first stores positions in units[key], not clause ids. The position is taken before
        // the push, so it is g's index in the list. For key 7 and a first-argument symbol 12, the
        // map key is (7 << 32) | 12.
        if (b.rec(a).nargs > 0)
            unit_first[(uint64_t(key) << 32) | b.rec(b.arg(a, 0)).sym].push_back(uint32_t(list.size()));
        list.push_back(g);
        // Only positive unit equations become demodulators, once for each orientation that passes
        // the test below.
        if (!lit_neg(c.lits[0]) && b.is_equation(a)) {
            for (uint32_t side = 0; side < 2; ++side) {
                const TermId l = b.arg(a, side), r = b.arg(a, 1 - side);
                // Only where every variable of r occurs in l: the rewrite
                // instantiates r from the match alone.
                if (b.is_var(l) || order.kbo(r, l) == kGt || order.kbo(r, l) == kEq || !(order.var_condition(l, r) & 1))
                    continue;
                // Filed under the top symbol of l, which the test above keeps from being a
                // variable. side records which argument of the equation l is.
                demod[b.rec(l).sym].push_back({g, side});
            }
        }
    }
    EVec<std::pair<TermId, uint64_t>> stack;
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        if (!c.elig[i])
            continue;
        const uint32_t l = c.lits[i];
        const TermId a = lit_atom(l);
        // Resolution partners are found by literal key; the last field is 0 here, where into
        // postings carry a position.
        resolution[lit_key(b, l)].push_back({g, i, a, 0});
        if (!b.has_equality())
            continue;
        // Each position that into_positions reports for the atom is filed under the symbol of the
        // subterm there, with the literal index and the position.
        into_positions(b, order, a, maximal_sides_only, stack, [&](TermId u, uint64_t pos) {
            into[b.rec(u).sym].push_back({g, i, u, pos});
            return false;
        });
        if (!lit_neg(l) && b.is_equation(a)) {
            for (uint32_t side = 0; side < 2; ++side) {
                TermId s = b.arg(a, side), t = b.arg(a, 1 - side);
                // Only a side strictly smaller than the other is skipped. An unorientable or equal
                // pair yields postings for both sides.
                if (order.kbo(t, s) == kGt)
                    continue;
                Posting p{g, i, s, side};
                // A variable side has no symbol to key on, so it goes to one list apart from the
                // symbol-keyed ones.
                if (b.is_var(s))
                    from_var.push_back(p);
                else
                    from[b.rec(s).sym].push_back(p);
            }
        }
    }
}

// Files g for subsumption under the key of its first literal in first_, and once under each
// distinct key in any_. All its entries are one Entry, whose keys field points at the clause's
// packed keys in keys_.
void SubsumptionIndex::insert(uint32_t g, const EClause &c, const TermBank &b) {
    // The empty clause is never filed here, so it is never found as a subsumer or as subsumed.
    if (c.lits.empty())
        return;
    // Positions in keys_ stay below 2^32 (about 16 GiB of keys).
    if (keys_.size() + 2 * c.lits.size() + 1 >= UINT32_MAX)
        throw LimitReached{Status::MemoryLimit};
    // Weights beyond UINT32_MAX are capped; remove_subsumed caps its own side the same way, so the
    // comparison stays consistent.
    const uint32_t weight = uint32_t(std::min<uint64_t>(c.weight, UINT32_MAX));
    const uint64_t ground = ground_lit_bits(b, c.lits.data(), c.lits.data() + c.lits.size());
    const Entry entry{g, uint32_t(c.lits.size()), c.sig, weight, uint32_t(keys_.size()), ground};
    first_[lit_key(b, c.lits[0])].push_back(entry);
    std::vector<uint32_t> keys;
    for (uint32_t l : c.lits)
        keys.push_back(lit_key(b, l));
    SubsumptionTest::pack(keys.data(), keys.size(), keys_);
    // any_ gets one entry per distinct key, so P(x) | P(y) is listed once under that key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (uint32_t k : keys)
        any_[k].push_back(entry);
}

// Appends the keys in literal order, then the count of distinct keys, then each distinct key with
// its multiplicity in ascending order. Keys 5, 3, 5 give 5 3 5, 2, 3 1, 5 2. Readers find the
// count at offset n and the i-th pair at 1 + 2i past it.
void SubsumptionTest::pack(const uint32_t *keys, size_t n, EVec<uint32_t> &out) {
    std::vector<uint32_t> sorted(keys, keys + n);
    std::sort(sorted.begin(), sorted.end());
    out.insert(out.end(), keys, keys + n);
    const size_t count_at = out.size();
    out.push_back(0);
    for (size_t i = 0; i < n;) {
        size_t k = i;
        while (k < n && sorted[k] == sorted[i])
            ++k;
        out.push_back(sorted[i]);
        out.push_back(uint32_t(k - i));
        ++out[count_at];
        i = k;
    }
}

void SubsumptionTest::target(const EClause &d, const TermBank &b) {
    scratch_.clear();
    for (uint32_t l : d.lits)
        scratch_.push_back(lit_key(b, l));
    dpacked_.clear();
    pack(scratch_.data(), scratch_.size(), dpacked_);
    target(d, dpacked_.data());
}

// Builds dkeys_: the (key, literal index) pairs of d, ordered by key and then by index, which
// admits, place_ground and next_match search. For keys 5, 3, 5 the start offsets are 0 for key 3
// and 1 for key 5, so dkeys_ becomes (3,1), (5,0), (5,2).
void SubsumptionTest::target(const EClause &d, const uint32_t *packed) {
    // The literals by key and then by index: each distinct key's literals
    // from where the counts of the keys before it end.
    const uint32_t m = uint32_t(d.lits.size());
    const uint32_t *counts = packed + m;
    scratch_.resize(counts[0]);
    for (uint32_t i = 0, at = 0; i < counts[0]; ++i) {
        scratch_[i] = at;
        at += counts[2 + 2 * i];
    }
    dkeys_.resize(m);
    for (uint32_t j = 0; j < m; ++j) {
        uint32_t lo = 0, hi = counts[0];  // the key's place among the distinct keys
        // Looks for the last distinct key not above packed[j]. Every key of d is among them, so lo
        // ends on the literal's own key.
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) / 2;
            (counts[1 + 2 * mid] <= packed[j] ? lo : hi) = mid;
        }
        dkeys_[scratch_[lo]++] = {packed[j], j};
    }
    // Any argument index built for an earlier target is stale now; narrow rebuilds it when first
    // needed.
    dargs_made_ = false;
}

// Packs c's keys afresh into cown_, for a pattern clause whose packing is not stored. ckeys_
// points into cown_ and holds only until cown_ is packed again.
void SubsumptionTest::pattern(const EClause &c, const TermBank &b) {
    scratch_.clear();
    for (uint32_t cl : c.lits)
        scratch_.push_back(lit_key(b, cl));
    cown_.clear();
    pack(scratch_.data(), scratch_.size(), cown_);
    ckeys_ = cown_.data();
    vars_made_ = false;
}

// The packing stored in keys_ is used in place. Resetting vars_made_ makes the variable lists be
// rebuilt for the new c.
void SubsumptionTest::pattern(const EClause &, const uint32_t *packed) {
    ckeys_ = packed;
    vars_made_ = false;
}

// Decides whether c subsumes d. target must already have run for d and pattern for c, since the
// steps read dkeys_ and ckeys_. Cheap checks come first: more literals, a signature bit absent
// from d, greater weight, or a key used more often than d holds.
bool SubsumptionTest::test(const EClause &c, const EClause &d, TermBank &b, Subst &s) {
    if (c.lits.size() > d.lits.size() || (c.sig & ~d.sig) != 0 || c.weight > d.weight || !admits(c))
        return false;
    s.ensure_vars(std::max(c.nvars, d.nvars) + 1);
    // Each literal of c goes to a literal of d of its own (an injective map
    // under one matcher). Letting two literals of c share one of d would
    // delete d in favour of a clause whose merged form the calculus never
    // derives (there is no factoring of negative literals), e.g.
    // ~Q(u) | ~Q(y) would delete P | ~Q(y).
    return place_ground(c, d, b, s) && search(c, d, b, s);
}

// No key may have more literals in c than in d (both lists ascending).
bool SubsumptionTest::admits(const EClause &c) const {
    // Both c's distinct keys and dkeys_ ascend, so j only moves forward and the check is linear in
    // the two lists.
    const size_t m = dkeys_.size();
    const uint32_t *counts = ckeys_ + c.lits.size();
    size_t j = 0;
    for (uint32_t i = 0; i < counts[0]; ++i) {
        const uint32_t key = counts[1 + 2 * i], n = counts[2 + 2 * i];
        while (j < m && dkeys_[j].first < key)
            ++j;
        size_t k = j;
        while (k < m && dkeys_[k].first == key)
            ++k;
        // If c has keys P, P and d has a single P literal, n is 2 and the run is 1, so c fails
        // before any matching.
        if (n > k - j)
            return false;
        j = k;
    }
    return true;
}

// Each ground literal of c goes to itself in d; the others wait, with the
// range of their key in d.
bool SubsumptionTest::place_ground(const EClause &c, const EClause &d, const TermBank &b, Subst &s) {
    // taken_ marks literals of d already used, so no two literals of c land on one.
    taken_.assign(d.lits.size(), 0);
    fresh_ = true;
    rest_.clear();
    uint32_t key = kNone, lo = 0, hi = 0;  // the last key's range
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        poll_interrupt();
        const uint32_t cl = c.lits[i];
        const TermRec &rec = b.rec(lit_atom(cl));
        // A ground literal can only map to itself. It is placed now, and a missing or already
        // taken copy ends the test.
        if (rec.ground) {
            const int64_t j = instance_in_d(cl, d, s);
            if (j < 0)
                return false;
            taken_[size_t(j)] = 1;
            continue;
        }
        // Consecutive literals with one key reuse the range; the first entries of ckeys_ are c's
        // keys in literal order.
        if (ckeys_[i] != key) {
            key = ckeys_[i];
            // The range covers every dkeys_ pair with this key: from (key, 0) up to the first pair
            // of a higher key.
            const auto from = std::lower_bound(dkeys_.begin(), dkeys_.end(), std::make_pair(key, 0u));
            lo = uint32_t(from - dkeys_.begin());
            hi = uint32_t(std::lower_bound(from, dkeys_.end(), std::make_pair(key + 1, 0u)) - dkeys_.begin());
        }
        // Each pending entry keeps its candidate range in dkeys_, its variable bits and its size,
        // which open and track use as the weight tie-break.
        rest_.push_back({cl, key, lo, hi, rec.vars, rec.size});
    }
    return true;
}

// Returns the index of the literal of d equal to cl under the current bindings, or -1. A kNone
// instance fails at once. !fresh_ is true only when no binding changed since the previous lookup,
// because every change raises fresh_.
int64_t SubsumptionTest::instance_in_d(uint32_t cl, const EClause &d, Subst &s) {
    const TermId inst = s.plugged_if_present(lit_atom(cl), !fresh_);
    fresh_ = false;
    if (inst == kNone)
        return -1;
    const uint32_t lit = mk_lit(inst, lit_neg(cl));
    // This is a binary search, so d.lits must ascend by literal code. A taken copy counts as
    // absent.
    auto at = std::lower_bound(d.lits.begin(), d.lits.end(), lit);
    if (at == d.lits.end() || *at != lit || taken_[size_t(at - d.lits.begin())])
        return -1;
    return at - d.lits.begin();
}

// Backtracking search that places each pending literal of c on an untaken literal of d under one
// growing substitution. A match pushes a new frame. An exhausted frame is popped, and back_to
// undoes the previous frame's choice so that frame tries its next candidate. Bindings are undone
// before either return.
bool SubsumptionTest::search(const EClause &c, const EClause &d, TermBank &b, Subst &s) {
    if (rest_.empty())
        return true;
    start_search();
    const size_t base = s.mark();
    open(d, b, s);  // no variable is bound yet: no literal is ready
    for (;;) {
        poll_interrupt();
        Frame &f = frames_.back();
        // f.next records how far the frame's candidates have been tried, so after backtracking the
        // scan resumes there.
        const int64_t to = next_match(f, d, b, s);
        if (to >= 0) {
            f.to = uint32_t(to);
            taken_[f.to] = 1;
            placed_[f.r] = 1;
            if (tracking_)
                free_.clear(place_[f.r]);
            // There is one frame per pending literal, so a full stack means every literal is
            // placed.
            if (frames_.size() == rest_.size()) {
                s.undo(base);
                return true;
            }
            // Only a match that bound new variables can ready literals or change the choice order.
            // Tracking is switched on here, the first time the lists are needed.
            if (s.mark() != f.mark) {
                if (lists_ && !tracking_)
                    track(c, b);
                note_bindings(f.mark, s);
            }
            open(d, b, s);
            continue;
        }
        // No choice left at this depth: the one before takes its next.
        frames_.pop_back();
        if (frames_.empty()) {
            s.undo(base);
            return false;
        }
        back_to(frames_.back(), s);
    }
}

// Lists the variables of each pending literal, in rest_'s order, through lit_var_at_ offsets into
// lit_vars_. It also builds the inverse, each variable's literals, through var_lit_at_ offsets
// into var_lits_. Literals with variables {0,2} and {2} give lit_var_at_ 0, 2, 3 and var_lits_ 0
// for variable 0 and 0, 1 for variable 2.
void SubsumptionTest::variables_of(const EClause &c, TermBank &b) {
    lit_var_at_.clear();
    lit_vars_.clear();
    uint32_t nvars = 0;
    for (uint32_t cl : c.lits) {
        const TermId atom = lit_atom(cl);
        const TermRec &rec = b.rec(atom);
        if (rec.ground)
            continue;  // not pending
        lit_var_at_.push_back(uint32_t(lit_vars_.size()));
        const size_t first = lit_vars_.size();
        if (!(rec.vars & var_bit(63))) {
            // Below 63 the set of bits is the set of variables.
            for (uint64_t bits = rec.vars; bits; bits &= bits - 1)
                lit_vars_.push_back(uint32_t(__builtin_ctzll(bits)));
        } else {
            // With bit 63 set, the bits cannot list the variables, so the atom's occurrences are
            // walked instead.
            b.occurrences(atom, false, [&](TermId u, uint64_t) {
                if (b.is_var(u))
                    lit_vars_.push_back(b.var_index(u));
            });
        }
        for (size_t k = first; k < lit_vars_.size(); ++k)
            nvars = std::max(nvars, lit_vars_[k] + 1);
    }
    lit_var_at_.push_back(uint32_t(lit_vars_.size()));
    // Each variable's literals, by counting.
    var_lit_at_.assign(size_t(nvars) + 1, 0);
    // Counts go one slot up and prefix sums turn them into start offsets. For the example,
    // var_lit_at_ goes 0,1,0,2 and then 0,1,1,3.
    for (uint32_t v : lit_vars_)
        ++var_lit_at_[v + 1];
    for (uint32_t v = 0; v < nvars; ++v)
        var_lit_at_[v + 1] += var_lit_at_[v];
    var_lits_.resize(lit_vars_.size());
    EVec<uint32_t> &next = scratch_;  // where each variable's next literal goes
    next.assign(var_lit_at_.begin(), var_lit_at_.end() - 1);
    for (uint32_t r = 0; r + 1 < lit_var_at_.size(); ++r) {
        poll_interrupt();
        for (uint32_t k = lit_var_at_[r]; k < lit_var_at_[r + 1]; ++k)
            var_lits_[next[lit_vars_[k]]++] = r;
    }
    vars_made_ = true;
}

// Up to this many pending literals, all of whose variables are below 63,
// are followed by one word of bound variables and scans of the literals.
static constexpr size_t kScannedLiterals = 64;

// With at most 64 pending literals and all variables below 63, bound_ keeps the bound variables as
// one word and ready literals are found by scanning. Otherwise lists_ is set, and per-variable
// lists and counters take over once track runs.
void SubsumptionTest::start_search() {
    const uint32_t n = uint32_t(rest_.size());
    placed_.assign(n, 0);
    ready_flag_.assign(n, 0);
    ready_.clear();
    frames_.clear();
    cursor_ = 0;
    bound_ = 0;
    tracking_ = false;
    lists_ = n > kScannedLiterals;
    for (const Pending &p : rest_)
        lists_ = lists_ || (p.vars & var_bit(63)) != 0;
}

void SubsumptionTest::track(const EClause &c, TermBank &b) {
    if (!vars_made_)
        variables_of(c, b);
    const uint32_t n = uint32_t(rest_.size());
    order_.resize(n);
    for (uint32_t r = 0; r < n; ++r)
        order_[r] = r;
    // The order of choice is fewest candidates in d, then larger weight, then lower index, which
    // makes it total.
    std::sort(order_.begin(), order_.end(), [&](uint32_t x, uint32_t y) {
        const Pending &p = rest_[x], &q = rest_[y];
        const uint32_t pn = p.hi - p.lo, qn = q.hi - q.lo;
        return pn != qn ? pn < qn : p.weight != q.weight ? p.weight > q.weight : x < y;
    });
    place_.resize(n);
    unbound_.resize(n);
    as_few_.resize(n);
    // Walking backwards lets as_few_[k] copy the end of its equal-count run from k+1. Counts
    // 1,3,3,5 give 1,3,3,4.
    for (uint32_t k = n; k-- > 0;) {
        const Pending &p = rest_[order_[k]];
        const bool last = k + 1 == n || rest_[order_[k + 1]].hi - rest_[order_[k + 1]].lo != p.hi - p.lo;
        as_few_[k] = last ? k + 1 : as_few_[k + 1];
        place_[order_[k]] = k;
        // unbound_ starts at each literal's full variable count; note_bindings counts it down.
        unbound_[k] = lit_var_at_[k + 1] - lit_var_at_[k];
    }
    // free_ is indexed by place in the order of choice; literals already placed are removed.
    free_.reset(n, true);
    for (uint32_t r = 0; r < n; ++r)
        if (placed_[r])
            free_.clear(place_[r]);
    // sharing_ marks, by place, the literals with some but not all of their variables bound.
    sharing_.reset(n, false);
    tracking_ = true;
}

// Literals whose variables are all bound go first, in the order they became ready, each with one
// candidate: its own instance in d.
void SubsumptionTest::open(const EClause &d, const TermBank &b, const Subst &s) {
    if (cursor_ < ready_.size()) {
        const uint32_t r = ready_[cursor_++];
        // next 0 and end 1 give the Instance frame a single try. cursor_after records the cursor
        // past this literal for back_to.
        frames_.push_back({r, From::Instance, 0, 1, 0, 0, s.mark(), bound_, ready_.size(), cursor_});
        return;
    }
    uint32_t best = kNone;
    if (tracking_) {
        // The first free literal in the order of choice has the fewest
        // candidates; of those as few, the first sharing a bound variable,
        // if any, goes first.
        const size_t k0 = free_.first(0, rest_.size());
        // k1 searches only the run of literals with as few candidates as k0 for one also in
        // sharing_. If it finds none, k0 stands.
        const size_t k1 = free_.first(k0, as_few_[k0], &sharing_);
        best = order_[k1 < as_few_[k0] ? k1 : k0];
    } else {
        // A scan (with lists, nothing is bound yet).
        for (uint32_t r = 0; r < rest_.size(); ++r) {
            if (placed_[r])
                continue;
            if (best != kNone) {
                const Pending &p = rest_[r], &q = rest_[best];
                const uint32_t pn = p.hi - p.lo, qn = q.hi - q.lo;
                // Among equal candidate counts, a literal sharing a bound variable wins, then a
                // strictly heavier one; remaining ties keep the earlier literal.
                const bool ps = (p.vars & bound_) != 0, qs = (q.vars & bound_) != 0;
                if (pn > qn || (pn == qn && (ps < qs || (ps == qs && p.weight <= q.weight))))
                    continue;
            }
            best = r;
        }
    }
    // A Key frame tries the whole key range unless narrow finds a shorter list.
    Frame f{best, From::Key, rest_[best].lo, rest_[best].hi, 0, 0, s.mark(), bound_, ready_.size(), cursor_};
    narrow(f, d, b, s);
    frames_.push_back(f);
}

// For a full set, the bits past n in the last word stay clear, so first never reports a place
// beyond n. For n = 70 the second word is 0x3f.
void SubsumptionTest::Bits::reset(size_t n, bool full) {
    w_.assign((n + 63) / 64, full ? ~uint64_t(0) : 0);
    if (full && (n & 63))
        w_.back() = (uint64_t(1) << (n & 63)) - 1;
}

// Returns the first place in [from, to) set here and, if also is given, also set there, or to if
// there is none. Bits below from in the first word are masked off.
size_t SubsumptionTest::Bits::first(size_t from, size_t to, const Bits *also) const {
    for (size_t i = from >> 6; (i << 6) < to; ++i) {
        uint64_t w = w_[i] & (also ? also->w_[i] : ~uint64_t(0));
        if (i == from >> 6)
            w &= ~uint64_t(0) << (from & 63);
        if (w) {
            const size_t k = (i << 6) + size_t(__builtin_ctzll(w));
            return k < to ? k : to;
        }
    }
    return to;
}

// Candidates past this many are narrowed by argument.
static constexpr uint32_t kScannedCandidates = 8;

// The candidates of a literal with an argument that must go to a known
// term (ground, or a variable bound): the literals of d with that term
// there, of the argument whose term is in the fewest arguments of d. A
// literal left out would have failed to match; the others keep their order.
void SubsumptionTest::narrow(Frame &f, const EClause &d, const TermBank &b, const Subst &s) {
    // Eight candidates or fewer are scanned by key directly.
    if (f.end - f.next <= kScannedCandidates)
        return;
    const TermId atom = lit_atom(rest_[f.r].lit);
    uint32_t fewest = f.end - f.next;
    for (uint32_t i = 0; i < b.rec(atom).nargs; ++i) {
        const TermId a = b.arg(atom, i);
        // Non-ground compound arguments, and variables whose binding comes back kNone, give no
        // term to look up.
        const TermId to = b.rec(a).ground ? a : b.is_var(a) ? s.binding(a) : kNone;
        if (to == kNone)
            continue;
        if (!dargs_made_)
            index_by_argument(d, b);
        // A term absent from every argument of d gives count 0. The frame then has no candidates
        // and the search backtracks at once.
        const auto [first, count] = by_term_.marked(to) ? by_term_.value(to) : std::make_pair(kNone, 0u);
        // The list counts the term at every key and position of d, and next_match filters on both,
        // so the count bounds the real candidates from above.
        if (count < fewest) {
            fewest = count;
            f.from = From::Argument;
            f.next = first;
            f.pos = i;
        }
    }
}

// Builds one list per term of every argument occurrence in d. by_term_ holds each list's head link
// and length; dargs_ holds the links.
void SubsumptionTest::index_by_argument(const EClause &d, const TermBank &b) {
    by_term_.reset(b.num_terms());
    dargs_.clear();
    // From the last literal to the first in the order of dkeys_, so that
    // each list is in that order (of the literals, within a key).
    for (size_t k = dkeys_.size(); k-- > 0;) {
        poll_interrupt();
        const auto [key, j] = dkeys_[k];
        const TermId atom = lit_atom(d.lits[j]);
        for (uint32_t i = 0; i < b.rec(atom).nargs; ++i) {
            const TermId t = b.arg(atom, i);
            // When mark reports a term not yet seen in this build, its list starts empty.
            if (by_term_.mark(t))
                by_term_.value(t) = {kNone, 0};
            auto &[first, count] = by_term_.value(t);
            // Prepending while walking backwards leaves each list in dkeys_ order.
            dargs_.push_back({j, key, i, first});
            first = uint32_t(dargs_.size() - 1);
            ++count;
        }
    }
    dargs_made_ = true;
}

// Returns the next literal of d that the frame's literal can be placed on, with s extended by the
// match, or -1 when the candidates are spent.
int64_t SubsumptionTest::next_match(Frame &f, const EClause &d, const TermBank &, Subst &s) {
    const Pending &p = rest_[f.r];
    switch (f.from) {
    case From::Instance: {
        const bool first = f.next < f.end;
        f.next = f.end;
        return first ? instance_in_d(p.lit, d, s) : -1;
    }
    case From::Key:
        while (f.next < f.end) {
            const uint32_t j = dkeys_[f.next++].second;
            // Taken literals are skipped, which keeps the map from c to d injective.
            if (!taken_[j] && s.match(lit_atom(p.lit), lit_atom(d.lits[j])))
                return j;
        }
        return -1;
    case From::Argument:
        while (f.next != kNone) {
            const ArgLink &a = dargs_[f.next];
            f.next = a.next;
            // Links for other keys or other argument positions of the same term are passed over.
            if (a.key == p.key && a.pos == f.pos && !taken_[a.lit] && s.match(lit_atom(p.lit), lit_atom(d.lits[a.lit])))
                return a.lit;
        }
        return -1;
    }
    return -1;
}

// Records the variables bound since from. Without lists, bound_ takes their bits and a scan
// readies the pending literals that are now fully bound. With lists, only literals holding a newly
// bound variable are visited.
void SubsumptionTest::note_bindings(size_t from, const Subst &s) {
    fresh_ = true;
    if (!lists_) {
        for (size_t k = from; k < s.mark(); ++k)
            bound_ |= var_bit(s.bound_var(k));
        for (uint32_t r = 0; r < rest_.size(); ++r)
            if (!placed_[r] && !ready_flag_[r] && (rest_[r].vars & ~bound_) == 0) {
                ready_flag_[r] = 1;
                ready_.push_back(r);
            }
        return;
    }
    batch_.clear();
    for (size_t k = from; k < s.mark(); ++k) {
        poll_interrupt();
        const uint32_t v = s.bound_var(k);
        for (uint32_t i = var_lit_at_[v]; i < var_lit_at_[v + 1]; ++i) {
            const uint32_t r = var_lits_[i];
            const uint32_t all = lit_var_at_[r + 1] - lit_var_at_[r];
            // Take a literal {x,y}. Binding x moves its count from 2 to 1 and sets sharing_;
            // binding y brings it to 0 and batches it.
            if (unbound_[r]-- == all)
                sharing_.set(place_[r]);
            if (unbound_[r] == 0 && !placed_[r] && !ready_flag_[r])
                batch_.push_back(r);
        }
    }
    // In the order of the literals, as each batch of bindings leaves them.
    std::sort(batch_.begin(), batch_.end());
    for (uint32_t r : batch_)
        make_ready(r);
}

// A ready literal leaves free_, because open hands it out from ready_ and not by order of choice.
void SubsumptionTest::make_ready(uint32_t r) {
    ready_flag_[r] = 1;
    ready_.push_back(r);
    free_.clear(place_[r]);
}

// Undoes all that frame g's choice did so that g can try its next candidate: bound_, the counters,
// the bindings, the taken literal, the literals readied since, g's placement and the cursor.
void SubsumptionTest::back_to(const Frame &g, Subst &s) {
    if (s.mark() != g.mark)
        fresh_ = true;
    bound_ = g.bound_before;
    // Before undoing, each binding g made gives its variables back to their literals; a literal
    // back at its full count leaves sharing_.
    for (size_t k = g.mark; tracking_ && k < s.mark(); ++k) {
        poll_interrupt();
        const uint32_t v = s.bound_var(k);
        for (uint32_t i = var_lit_at_[v]; i < var_lit_at_[v + 1]; ++i) {
            const uint32_t r = var_lits_[i];
            if (++unbound_[r] == lit_var_at_[r + 1] - lit_var_at_[r])
                sharing_.clear(place_[r]);
        }
    }
    s.undo(g.mark);
    taken_[g.to] = 0;
    while (ready_.size() > g.ready_before) {
        const uint32_t r = ready_.back();
        ready_.pop_back();
        ready_flag_[r] = 0;
        if (tracking_ && !placed_[r])
            free_.set(place_[r]);
    }
    placed_[g.r] = 0;
    // g's literal is free again unless it is a ready literal, which open takes from ready_.
    if (tracking_ && !ready_flag_[g.r])
        free_.set(place_[g.r]);
    // Restoring the cursor makes open hand out the same ready literals again, in the same order.
    cursor_ = g.cursor_after;
}

// Finds an indexed clause that subsumes d, or returns -1. With with_key, the candidates are every
// clause holding that key. Otherwise they are clauses whose first literal has one of d's keys,
// which every indexed subsumer satisfies because that literal maps onto a literal of d with the
// same key.
int64_t SubsumptionIndex::subsumer(const EClause &d, const ClauseStore &clauses, TermBank &b, Subst &s,
                                   int64_t with_key) {
    std::vector<uint32_t> keys;
    if (with_key >= 0)
        keys.push_back(uint32_t(with_key));
    else
        for (uint32_t l : d.lits)
            keys.push_back(lit_key(b, l));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const uint64_t dsig = d.sig, dweight = d.weight;  // an entry's weight is at most its clause's
    const uint32_t dsize = uint32_t(d.lits.size());
    const uint64_t dground = ground_lit_bits(b, d.lits.data(), d.lits.data() + d.lits.size());
    auto &lists = with_key >= 0 ? any_ : first_;
    bool prepared = false;
    for (uint32_t k : keys) {
        auto it = lists.find(k);
        if (it == lists.end())
            continue;
        EVec<Entry> &list = it->second;
        size_t out = 0;
        int64_t found = -1;
        for (size_t n = 0; n < list.size(); ++n) {
            poll_interrupt();
            const Entry e = list[n];
            if (found < 0 && (e.sig & ~dsig) == 0 && (e.ground & ~dground) == 0 && e.size <= dsize &&
                e.weight <= dweight) {
                const EClause &c = clauses[e.clause];
                // A dead clause that passes the filters is not copied back, so scans compact the
                // list.
                if (c.dead)
                    continue;  // dropped from the list
                // d's target is built once, at the first candidate that passes the filters.
                if (!prepared) {
                    subsumes_.target(d, b);
                    prepared = true;
                }
                subsumes_.pattern(c, keys_.data() + e.keys);
                // After a hit, the rest of the list is still copied through untested, so the
                // compaction completes.
                if (subsumes_.test(c, d, b, s))
                    found = e.clause;
            }
            list[out++] = e;
        }
        list.resize(out);
        if (found >= 0)
            return found;
    }
    return -1;
}

// Marks dead every indexed clause that g subsumes and returns the count. A subsumed clause holds
// every key of g, so only the shortest any_ list among g's keys is scanned. A key with no list
// means no clause qualifies.
int64_t SubsumptionIndex::remove_subsumed(uint32_t g, ClauseStore &clauses, TermBank &b, Subst &s) {
    const EClause &gc = clauses[g];
    if (gc.lits.empty())
        return 0;
    // The literal key with the fewest clauses.
    EVec<Entry> *best = nullptr;
    for (uint32_t l : gc.lits) {
        auto it = any_.find(lit_key(b, l));
        if (it == any_.end())
            return 0;  // no clause holds this key
        if (!best || it->second.size() < best->size())
            best = &it->second;
    }
    const uint64_t gsig = gc.sig;
    const uint32_t gweight = uint32_t(std::min<uint64_t>(gc.weight, UINT32_MAX));  // capped as the entries
    const uint32_t gsize = uint32_t(gc.lits.size());
    const uint64_t gground = ground_lit_bits(b, gc.lits.data(), gc.lits.data() + gc.lits.size());
    // g is the pattern for every candidate, so its keys are packed once. Each candidate is
    // targeted through its stored packing.
    subsumes_.pattern(gc, b);
    int64_t removed = 0;
    size_t out = 0;
    for (size_t n = 0; n < best->size(); ++n) {
        poll_interrupt();
        const Entry e = (*best)[n];
        if (clauses[e.clause].dead)
            continue;
        // These filters are subsumer's with the roles swapped: g's bits must be a subset of the
        // candidate's, and its size and capped weight no larger. g itself is skipped.
        if (e.clause != g && (gsig & ~e.sig) == 0 && (gground & ~e.ground) == 0 && gsize <= e.size &&
            gweight <= e.weight) {
            subsumes_.target(clauses[e.clause], keys_.data() + e.keys);
            if (subsumes_.test(gc, clauses[e.clause], b, s)) {
                // The subsumed clause leaves this list at once; its entries in other lists are
                // left in place.
                clauses[e.clause].dead = true;
                ++removed;
                continue;
            }
        }
        (*best)[out++] = e;
    }
    best->resize(out);
    return removed;
}

// Appends each live clause filed under key to out. With a nonzero ground mask, only entries
// sharing a bit with it are read. Dead entries among those read are dropped from the list.
void SubsumptionIndex::holding(uint32_t key, const ClauseStore &clauses, EVec<uint32_t> &out, uint64_t ground) {
    auto it = any_.find(key);
    if (it == any_.end())
        return;
    EVec<Entry> &list = it->second;
    size_t kept = 0;
    for (size_t n = 0; n < list.size(); ++n) {
        poll_interrupt();
        const Entry e = list[n];
        if (ground != 0 && (e.ground & ground) == 0) {
            list[kept++] = e;  // passed over unread (dead or not)
            continue;
        }
        if (clauses[e.clause].dead)
            continue;
        out.push_back(e.clause);
        list[kept++] = e;
    }
    list.resize(kept);
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
