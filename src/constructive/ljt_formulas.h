// The numbered formulas of an LJT search, the keys by which sequents are
// remembered, and the decision procedure on antecedent sets.
//
// Internal to the LJT prover.
#pragma once

#include "constructive/ljt_rules.h"
#include "core/formula_table.h"

#include <cstdint>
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

// What is known of sequents, by key: an open-addressing table with the keys
// inline, so that a look-up costs one cache line. When it is full it starts
// afresh (it only remembers work done).
class KnownTable {
public:
    KnownTable() { reset(size_t(1) << 16); }
    // 1 derivable, 0 not, -1 unknown.
    int get(const MemoKey &k) const;
    void put(const MemoKey &k, bool value);

private:
    struct Slot {
        uint64_t a, b;
        uint32_t goal, n_val;
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr size_t kMaxSlots = size_t(1) << 23;
    std::vector<Slot> slots_;
    size_t mask_ = 0, count_ = 0;

    size_t index(const MemoKey &k) const {
        uint64_t h = k.a ^ (k.b >> 17) ^ (uint64_t(k.goal) * 0x9E3779B97F4A7C15ull) ^ k.n;
        return size_t(h ^ (h >> 29)) & mask_;
    }
    void reset(size_t n);
    void insert(const MemoKey &k, bool value);
    void grow();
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
    explicit Decider(Formulas &table) : table_(table) {}

    // What is known of the sequent with this key: 1 derivable, 0 not, -1
    // unknown.
    int known(const MemoKey &key) const { return known_.get(key); }
    bool decide(const std::vector<uint32_t> &gamma, uint32_t goal);

    // ---- the engine's driver interface (see ljt_rules.h)
    using F = uint32_t;
    using R = bool;
    struct Extra {
        MemoKey key{};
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
    std::vector<uint32_t> candidates_;  // L_Imp_Imp candidates of the open frames

    bool add_one(uint32_t id);
    void remove(uint32_t id);
    void clear();
    MemoKey key(uint32_t goal) const { return {goal, uint32_t(elems_.size()), set_a_, set_b_}; }
    bool decided(Fr &f, bool value);
};

}  // namespace orv::ljt_detail
