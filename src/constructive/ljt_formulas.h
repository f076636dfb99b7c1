// The numbered formulas of an LJT search, the keys by which sequents are
// remembered, and the decision procedure on antecedent sets.
//
// Internal to the LJT prover.
#pragma once

#include "constructive/ljt_rules.h"
#include "core/formula_table.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orv::ljt_detail {

// What the search needs to know of a numbered formula.
struct FInfo {
    Conn kind;
    bool falsum, verum, atomic;
    // Built from And, Or and Implies over atoms, with the constants only as
    // whole formulas or as the consequent falsum of an implication.
    bool frag;
    uint32_t l, r;
    // Two independent random words: a set of formulas is keyed by their sums.
    uint64_t h1, h2;
};

// The formulas of one search: And, Or and Implies are numbered
// structurally, so the equality tests of the search are comparisons of
// numbers.
class Formulas {
public:
    Formulas();

    uint32_t intern(const Object *f) {
        uint32_t id = table_.intern(f);
        sync();
        return id;
    }
    // The number of `Implies(left=l, right=r)`, built when new.
    uint32_t implies(uint32_t l, uint32_t r) {
        uint32_t id = table_.binary(NodeKind::Implies, l, r);
        sync();
        return id;
    }
    const FInfo &operator[](uint32_t id) const { return info_[id]; }
    const ObjRef &rep(uint32_t id) const { return table_.formula(id); }
    size_t size() const { return info_.size(); }

private:
    FormulaTable table_;
    std::vector<FInfo> info_;
    void sync();
};

// A sequent as remembered: its goal and a key of its antecedents (a set or
// a sequence, as the search requires).
struct MemoKey {
    uint32_t goal;
    uint32_t n;
    uint64_t a, b;
    bool operator==(const MemoKey &o) const { return goal == o.goal && n == o.n && a == o.a && b == o.b; }
};
struct MemoKeyHash {
    size_t operator()(const MemoKey &k) const { return size_t(hash_mix(hash_mix(k.a, k.goal), k.n) ^ k.b); }
};

// `n` copies of `value` in a new array, filled a part at a time between
// polls for Ctrl-C (a table of hundreds of megabytes takes a while to fill).
template <typename T> std::vector<T> filled_array(size_t n, const T &value) {
    constexpr size_t kPart = size_t(1) << 16;
    std::vector<T> v;
    v.reserve(n);
    while (v.size() < n) {
        poll_interrupt();
        v.insert(v.end(), std::min(kPart, n - v.size()), value);
    }
    return v;
}

// Sequents by key, each with a value `V` (none for `void`: a set), in one
// array: open addressing with linear probing, at most three quarters full.
// The entries are plain data, so that emptying or dropping the table costs
// one block whatever it holds. A key is put in once: putting it again keeps
// the first value.
template <typename V> class MemoTable {
    struct Slot {
        MemoKey key;
        [[no_unique_address]] std::conditional_t<std::is_void_v<V>, std::tuple<>, V> value;
    };

public:
    using Value = std::conditional_t<std::is_void_v<V>, std::tuple<>, V>;

    size_t size() const { return count_; }
    // The value of `k`, or null when it is not in.
    const Value *find(const MemoKey &k) const {
        if (slots_.empty())
            return nullptr;
        for (size_t i = index(k);; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.key.goal == kEmpty)
                return nullptr;
            if (s.key == k)
                return &s.value;
        }
    }
    bool contains(const MemoKey &k) const { return find(k) != nullptr; }
    // Puts `k` in with `v` unless it is in already.
    void insert(const MemoKey &k, Value v = {}) {
        if (4 * (count_ + 1) > 3 * slots_.size())
            grow();
        for (size_t i = index(k);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.key == k)
                return;
            if (s.key.goal == kEmpty) {
                s = Slot{k, v};
                ++count_;
                return;
            }
        }
    }
    // Empties the table, keeping its array.
    void clear() {
        for (Slot &s : slots_)
            s.key.goal = kEmpty;
        count_ = 0;
    }
    // Empties the table and gives its array back.
    void release() {
        std::vector<Slot>().swap(slots_);
        count_ = mask_ = 0;
    }
    // Calls `fn` with the value of every entry.
    template <typename Fn> void each_value(Fn &&fn) const {
        for (const Slot &s : slots_)
            if (s.key.goal != kEmpty)
                fn(s.value);
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no formula has this number
    static constexpr size_t kFirstSlots = size_t(1) << 10;
    std::vector<Slot> slots_;
    size_t count_ = 0, mask_ = 0;

    size_t index(const MemoKey &k) const { return MemoKeyHash()(k) & mask_; }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        Slot empty{};
        empty.key.goal = kEmpty;
        slots_ = filled_array(old.empty() ? kFirstSlots : 2 * old.size(), empty);
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const Slot &s : old) {
            poll_interrupt();
            if (s.key.goal != kEmpty)
                insert(s.key, s.value);
        }
    }
};

// What is known of sequents, by key: an open-addressing table with the keys
// inline, so that a look-up costs one cache line. It only remembers work
// done, so it may forget: it grows up to a size fitted to the memory the
// process may use, and when it is full at that size it keeps the entries
// worth most (those that saved the most work and those met again) and drops
// the others.
class KnownTable {
public:
    // `max_slots`: the largest number of slots (a power of two at least
    // kMinSlots is taken, at most kMaxSlots); 0 for `default_max_slots()`.
    explicit KnownTable(size_t max_slots = 0);
    // 1 derivable, 0 not, -1 unknown. A hit is counted in the entry.
    int get(const MemoKey &k);
    // `work`: the number of sequents the search visited to find `value`.
    void put(const MemoKey &k, bool value, uint64_t work);

    // Forgets everything and gives the slots back (at the end of a search).
    void release();

    size_t size() const { return count_; }
    size_t slots() const { return slots_.size(); }
    // How many times the table was full at its largest size.
    size_t evictions() const { return evictions_; }
    // The longest run of occupied slots (the longest probe of a look-up).
    size_t longest_run() const;

    static constexpr size_t kMinSlots = size_t(1) << 4;
    static constexpr size_t kMaxSlots = size_t(1) << 25;
    static size_t default_max_slots();

private:
    // `info`: bit 0 the value, bits 1-2 the hits, bits 3-7 the work class
    // (the bit length of the work), bits 8-31 the number of antecedents (a
    // sequent with more is not remembered).
    struct Slot {
        uint64_t a, b;
        uint32_t goal, info;
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr uint32_t kHitShift = 1, kHitMask = 3, kWorkShift = 3, kWorkMask = 31, kNShift = 8;
    static constexpr uint32_t kMaxN = (uint32_t(1) << (32 - kNShift)) - 1;
    static constexpr size_t kFirstSlots = size_t(1) << 10;
    std::vector<Slot> slots_;
    size_t mask_ = 0, count_ = 0, max_slots_ = 0, evictions_ = 0;

    size_t index(const MemoKey &k) const {
        uint64_t h = k.a ^ (k.b >> 17) ^ (uint64_t(k.goal) * 0x9E3779B97F4A7C15ull) ^ k.n;
        return size_t(h ^ (h >> 29)) & mask_;
    }
    static bool matches(const Slot &s, const MemoKey &k) {
        return s.goal == k.goal && s.a == k.a && s.b == k.b && (s.info >> kNShift) == k.n;
    }
    void reset(size_t n);
    void place(const Slot &s);
    void grow();
    void evict();
};

// Decides provability of a sequent of the fragment, without building any
// derivation. Intuitionistic provability depends only on the set of
// antecedents (contraction and exchange are admissible), so the antecedents
// are kept as a set and sequents are remembered, proved or not, by their set.
// The rules are those of the search, in the order `kDecideOrder`; the
// invertible ones are applied at the first place found and the others are
// backtracked over, which makes the procedure complete.
class Decider {
public:
    // `known_slots`: the largest size of the table of known sequents (0:
    // the default).
    explicit Decider(Formulas &table, size_t known_slots = 0) : table_(table), known_(known_slots) {}

    // What is known of the sequent with this key: 1 derivable, 0 not, -1
    // unknown.
    int known(const MemoKey &key) { return known_.get(key); }
    bool decide(const std::vector<uint32_t> &gamma, uint32_t goal);
    const KnownTable &known_table() const { return known_; }
    // Forgets what is known (when no more decisions will be asked for).
    void release() {
        known_.release();
        std::vector<uint32_t>().swap(candidates_);
    }

    // ---- the engine's driver interface (see ljt_rules.h)
    using F = uint32_t;
    using R = bool;
    struct Extra {
        MemoKey key{};
        uint64_t start = 0;  // `steps_` when the sequent was met
        uint32_t added[2] = {0, 0};
        uint8_t nadded = 0;
        bool scanned = false;
        uint32_t firsts[kLeftShapes] = {};
        uint32_t cand_begin = 0, cand_end = 0;
        bool snap = false;
    };
    using Fr = Frame<F, R, Extra>;
    static constexpr const std::array<uint8_t, kRuleCount> &kOrder = kDecideOrder;
    static constexpr bool kCut = true;

    Conn conn(uint32_t id) const { return table_[id].kind; }
    uint32_t left(uint32_t id) const { return table_[id].l; }
    uint32_t right(uint32_t id) const { return table_[id].r; }
    uint32_t implies(uint32_t l, uint32_t r) { return table_.implies(l, r); }
    bool atomic(uint32_t id) const { return table_[id].atomic; }
    bool present(uint32_t id) const { return id < pos_.size() && pos_[id] != 0; }
    bool ok(bool r) const { return r; }

    bool before(Fr &, bool, bool &) { return false; }
    bool closes(Shape s, uint32_t goal) const;
    bool closed(Fr &, const RuleSpec &, bool) { return true; }
    bool after(Fr &f, bool &ret);
    bool find(Fr &f, const RuleSpec &s);
    void take(Fr &f) { remove(f.principal); }
    void put_back(Fr &f) { add_one(f.principal); }
    void add(Fr &f, uint32_t id) {
        if (add_one(id))
            f.x.added[f.x.nadded++] = id;
    }
    void drop(Fr &f) {
        while (f.x.nadded)
            remove(f.x.added[--f.x.nadded]);
    }
    bool child(Fr &, const RuleSpec &, uint32_t, bool &) { return false; }
    bool made(Fr &f, const RuleSpec &, bool *, bool) { return decided(f, true); }
    bool failed(Fr &f) { return decided(f, false); }

private:
    Formulas &table_;
    std::vector<uint32_t> elems_;
    std::vector<uint32_t> pos_;  // position + 1 in elems_, 0 when absent
    uint64_t set_a_ = 0, set_b_ = 0;
    uint32_t falsum_in_ = 0;
    KnownTable known_;
    uint64_t steps_ = 0;  // sequents met that were not known
    std::vector<uint32_t> candidates_;  // L_Imp_Imp candidates of the open frames

    bool add_one(uint32_t id);
    void remove(uint32_t id);
    void clear();
    MemoKey key(uint32_t goal) const { return {goal, uint32_t(elems_.size()), set_a_, set_b_}; }
    bool decided(Fr &f, bool value);
};

// `ljt_search` with a table of known sequents of at most `known_slots`
// slots (0: the default size), `budget` bytes for the derivation (0: the
// memory budget) and a memo of derivations cleared at `memo_entries` entries
// (0: the default). `evictions`, when given, receives how many times the
// table was full, and `region_peak` the most bytes the search's records took.
ObjRef search_with_table(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal,
                         size_t known_slots, size_t *evictions = nullptr, uint64_t budget = 0,
                         size_t memo_entries = 0, size_t *region_peak = nullptr);

}  // namespace orv::ljt_detail
