// The numbered form of a tableau branch used by the search: formula and
// world tables, insertion-ordered sets with bit rows, applied-instance sets,
// the undo log and the engine that runs the rules. Internal to the tableau
// sources.
#pragma once

#include "constructive/tableau.h"
#include "core/formula_table.h"

#include <cassert>

namespace orv {
namespace tableau_engine {

std::string falsum_clash_text(const std::string &w);
std::string verum_clash_text(const std::string &w);
std::string complementary_clash_text(const Object *f, const std::string &w);

// ---- the rule engine ---------------------------------------------------------------
//
// Formulas and worlds are numbered per run. A branch keeps, per world, its
// successors and its true and false formulas as insertion-ordered sets (an
// order vector and a bit row), the true and false formulas also split by
// connective, and the applied instances (bits for the three-member signatures,
// a hash set for T_Not and T_Imp). Counters of unapplied instances per rule
// and world let the search skip worlds without candidates; the candidate
// order itself is the order of the sets.
//
// Branches are not copied: every change is logged, and the left half of a
// split is undone before the right half is asserted. The search stops at the
// first open leaf, so the state left at the end is the open branch.

enum Kind : uint8_t { KAnd, KOr, KNotL, KImp, KIff, KOther };
constexpr int kKinds = 5;

struct RuleShape {
    bool t_side;
    Kind kind;
};
constexpr RuleShape kShape[kTabRules] = {
    {true, KAnd}, {false, KOr}, {true, KNotL}, {false, KImp}, {false, KNotL},
    {false, KAnd}, {true, KOr}, {true, KImp}, {true, KIff}, {false, KIff},
};

inline TabRule rule_for(bool t_side, Kind k) {
    static const TabRule t_rules[kKinds] = {TabRule::TAnd, TabRule::TOr, TabRule::TNot, TabRule::TImp, TabRule::TIff};
    static const TabRule f_rules[kKinds] = {TabRule::FAnd, TabRule::FOr, TabRule::FNot, TabRule::FImp, TabRule::FIff};
    return t_side ? t_rules[k] : f_rules[k];
}

inline Sign principal_sign(TabRule r) { return kShape[int(r)].t_side ? Sign::True : Sign::False; }

// ---- what applying an instance does --------------------------------------------------
//
// The one statement of the ten rules, read by the engine below and by the
// step path (tableau_steps.cpp). An instance's principal formula is signed
// as its rule's side says, at the instance's world.

// A formula a rule asserts: a component of the principal formula (the
// negated formula of a negation is its left one; the two implications of an
// equivalence are its forward and backward ones), or falsum.
enum class Component : uint8_t { Left, Right, Forward, Backward, Falsum };

// A world a rule names: none, the principal formula's world, the instance's
// successor (T_Not, T_Imp), or the world the rule creates (F_Imp, F_Not).
enum class At : uint8_t { None, Here, Successor, New };

struct Assertion {
    Sign sign;
    Component component;
    At at;
};

// One half of a split: the component asserted on the half's copy of the
// branch, which its child carries, signed, under `label`.
struct Half {
    Sign sign;
    Component component;
    TableauTree::Label label;
};

struct RuleForm {
    // Two children, each on a copy of the branch of its own (the right one
    // made only when the left half closed); otherwise one child on the
    // branch itself.
    bool split = false;

    // One child: the rule first creates a world above the principal
    // formula's world (the next one of the branch, `branch_world`), and
    // makes its assertions, in order, after the child node or before it.
    // The child carries the principal signed formula and `label` (naming
    // the worlds `label_w1` and `label_w2`) at `node_world`.
    bool new_world = false, asserts_first = false;
    TableauTree::Label label = TableauTree::Label::Expanded;
    At label_w1 = At::None, label_w2 = At::None, node_world = At::Here;
    uint8_t n_asserts = 0;
    Assertion asserts[2] = {};

    // Two children, left then right, at `split_world`; their labels name
    // `half_label_world`.
    At split_world = At::Here, half_label_world = At::None;
    Half halves[2] = {};
};

namespace rule_forms {
using enum Component;
using enum At;
using L = TableauTree::Label;
constexpr Sign T = Sign::True, F = Sign::False;

constexpr RuleForm one(L label, At node_world, Assertion a, Assertion b, uint8_t n_asserts,
                       bool asserts_first = false) {
    RuleForm r;
    r.label = label;
    r.node_world = node_world;
    r.asserts[0] = a;
    r.asserts[1] = b;
    r.n_asserts = n_asserts;
    r.asserts_first = asserts_first;
    return r;
}
constexpr RuleForm creating(L label, Component consequent) {
    RuleForm r = one(label, New, {T, Left, New}, {F, consequent, New}, 2, true);
    r.new_world = true;
    r.label_w1 = Here;
    r.label_w2 = New;
    return r;
}
constexpr RuleForm two(At at, Half left, Half right, At label_world = None) {
    RuleForm r;
    r.split = true;
    r.split_world = at;
    r.half_label_world = label_world;
    r.halves[0] = left;
    r.halves[1] = right;
    return r;
}

// In the order of `TabRule`.
constexpr RuleForm kAll[kTabRules] = {
    one(L::TAnd, Here, {T, Left, Here}, {T, Right, Here}, 2),
    one(L::FOr, Here, {F, Left, Here}, {F, Right, Here}, 2),
    one(L::TNot, Successor, {F, Left, Successor}, {}, 1),
    creating(L::FImp, Right),
    creating(L::FNot, Falsum),
    two(Here, {F, Left, L::FAndL}, {F, Right, L::FAndR}),
    two(Here, {T, Left, L::TOrL}, {T, Right, L::TOrR}),
    two(Successor, {F, Left, L::TImpF}, {T, Right, L::TImpT}, Successor),
    one(L::TIff, Here, {T, Forward, Here}, {T, Backward, Here}, 2, /*asserts_first=*/true),
    two(Here, {F, Forward, L::FIffL}, {F, Backward, L::FIffR}),
};
}  // namespace rule_forms

inline const RuleForm &rule_form(TabRule r) { return rule_forms::kAll[int(r)]; }

// The first rule instance applicable on a branch, in the engine's order,
// with the components of its principal formula.
struct TableauStep {
    TabRule rule;
    ObjRef formula;
    Ref<World> world;
    Ref<World> successor;  // T_Not and T_Imp only
    ObjRef left, right, forward, backward;  // null where the formula has none

    ObjRef component(Component p) const;
};
std::optional<TableauStep> first_step(const BranchState &state, int64_t max_worlds);

struct FInfo {
    ObjRef obj;
    Kind kind = KOther;
    int32_t a = -1, b = -1;        // components (a: the negated formula of a negation)
    int32_t imp1 = -1, imp2 = -1;  // the two implications of an equivalence
    bool falsum = false, verum = false;
};

class Bits {
public:
    bool test(int32_t i) const {
        size_t k = size_t(i) >> 6;
        return k < w_.size() && ((w_[k] >> (i & 63)) & 1);
    }
    bool set(int32_t i) {
        size_t k = size_t(i) >> 6;
        if (k >= w_.size())
            w_.resize(k + 1, 0);
        uint64_t m = uint64_t(1) << (i & 63);
        if (w_[k] & m)
            return false;
        w_[k] |= m;
        return true;
    }
    void reset(int32_t i) {
        size_t k = size_t(i) >> 6;
        if (k < w_.size())
            w_[k] &= ~(uint64_t(1) << (i & 63));
    }
    bool intersects(const Bits &o) const {
        size_t n = std::min(w_.size(), o.w_.size());
        for (size_t k = 0; k < n; ++k)
            if (w_[k] & o.w_[k])
                return true;
        return false;
    }

private:
    std::vector<uint64_t> w_;
};

struct OrderedSet {
    std::vector<int32_t> order;
    Bits bits;
    bool has(int32_t i) const { return bits.test(i); }
    bool add(int32_t i) {
        if (!bits.set(i))
            return false;
        order.push_back(i);
        return true;
    }
    int32_t pop() {
        int32_t i = order.back();
        order.pop_back();
        bits.reset(i);
        return i;
    }
};

// Applied T_Not and T_Imp instances: (rule, formula, world, successor).
class SigSet {
public:
    bool contains(uint64_t a, uint64_t b) const {
        if (slots_.empty())
            return false;
        for (size_t i = hash(a, b) & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (!s.used)
                return false;
            if (s.a == a && s.b == b)
                return true;
        }
    }
    bool insert(uint64_t a, uint64_t b) {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        for (size_t i = hash(a, b) & mask_;; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (!s.used) {
                s = {a, b, true};
                ++count_;
                return true;
            }
            if (s.a == a && s.b == b)
                return false;
        }
    }
    void erase(uint64_t a, uint64_t b) {
        if (slots_.empty())
            return;
        size_t i = hash(a, b) & mask_;
        while (true) {
            if (!slots_[i].used)
                return;
            if (slots_[i].a == a && slots_[i].b == b)
                break;
            i = (i + 1) & mask_;
        }
        // Backward-shift deletion keeps every probe sequence unbroken.
        size_t j = i;
        while (true) {
            j = (j + 1) & mask_;
            if (!slots_[j].used)
                break;
            size_t home = hash(slots_[j].a, slots_[j].b) & mask_;
            bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].used = false;
        --count_;
    }

private:
    struct Slot {
        uint64_t a = 0, b = 0;
        bool used = false;
    };
    static size_t hash(uint64_t a, uint64_t b) { return size_t(hash_mix(hash_mix(0x5167ull, a), b)); }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        size_t n = old.empty() ? 64 : old.size() * 2;
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        count_ = 0;
        for (auto &s : old)
            if (s.used)
                insert(s.a, s.b);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0, count_ = 0;
};

struct WorldRec {
    bool in_list = false, rel_entry = false, t_entry = false, f_entry = false, dirty = false;
    OrderedSet rel, t, f;
    std::vector<int32_t> t_kind[kKinds], f_kind[kKinds];
    Bits applied_t, applied_f;  // three-member instances, by side and formula
    std::vector<int32_t> open_succ;  // T_Not/T_Imp: unapplied successors per formula
    // Whether a loaded state named T_Not/T_Imp instances at this world. An
    // instance the run applies is undone before its formula or successor
    // leaves the world, so without loaded ones a formula or successor that
    // arrives has no applied instance yet.
    bool loaded4 = false;
    int64_t pending[kTabRules] = {};
    // Per rule: every candidate before this position of the world's list is
    // spent (applied, or for T_Not/T_Imp applied at every successor).
    uint32_t cursor[kTabRules] = {};
};

enum class Log : uint8_t { WorldList, RelEntry, TEntry, FEntry, Rel, T, F, Sig3, Sig4 };
struct LogEntry {
    Log kind;
    TabRule rule;
    int32_t x, f, y;
    int32_t pos;  // an applied instance: the position of its formula in the world's list
};

struct Instance {
    TabRule rule;
    int32_t f, x, y;
    uint32_t pos;
};

struct AppliedSig {
    TabRule rule;
    int32_t f, x, y;
};

class Engine {
public:
    Engine(TableauProver &p, TableauTree &tree) : prover_(p), tree_(tree) {}

    bool snapshot_on_first_split = false;
    // Nodes the run may still make; when one more is needed the run stops
    // as at the depth limit and sets `exhausted`.
    int64_t budget_left = INT64_MAX;
    bool exhausted = false;
    std::unique_ptr<BranchState> root_snapshot;

    void load(const BranchState &g);
    bool run(uint32_t node, int64_t depth);
    // The first applicable instance, in the search's order.
    bool first_instance(Instance &out) { return find_instance(out); }
    const FInfo &formula_info(int32_t f) const { return info_[size_t(f)]; }
    BranchState export_state() const;

    int32_t formula_index(const Object *f) const { return int32_t(formulas_.find(f)); }
    int32_t world_index(const World *w) const { return int32_t(wset_.index_of(w)); }

private:
    // ---- tables
    int32_t intern_formula(const ObjRef &f) {
        uint32_t i = formulas_.intern(f);
        if (i == info_.size()) {
            info_.push_back({});
            info_.back().obj = f;
            tree_.formulas.push_back(f);
        }
        return int32_t(i);
    }
    void close_universe();
    int32_t intern_world(const Ref<World> &w) {
        if (int64_t i = wset_.index_of(w.get()); i >= 0)
            return int32_t(i);
        wset_.insert(ObjRef(w));
        tree_.worlds.push_back(w);
        wr_.emplace_back();
        return int32_t(tree_.worlds.size() - 1);
    }
    // The world `branch_world(n)`, numbered when new.
    int32_t world_for_count(size_t n) {
        if (n < by_count_.size() && by_count_[n] >= 0)
            return by_count_[n];
        int32_t x = intern_world(branch_world(int64_t(n)));
        if (n >= by_count_.size())
            by_count_.resize(n + 1, -1);
        by_count_[n] = x;
        return x;
    }

    // ---- state
    void log(Log k, int32_t x, int32_t f = -1, int32_t y = -1, TabRule r = TabRule::TAnd, int32_t pos = -1) {
        log_.push_back({k, r, x, f, y, pos});
    }
    void bump(TabRule r, int32_t x, int64_t d) {
        wr_[size_t(x)].pending[int(r)] += d;
        total_[int(r)] += d;
    }
    bool applied4(TabRule r, int32_t f, int32_t x, int32_t y) const {
        return sig4_.contains(key_a(r, f), key_b(x, y));
    }
    static uint64_t key_a(TabRule r, int32_t f) { return (uint64_t(uint32_t(f)) << 8) | uint64_t(r); }
    static uint64_t key_b(int32_t x, int32_t y) { return (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y)); }

    void add_world(int32_t x);
    bool rel_add(int32_t x, int32_t y);
    void t_entry(int32_t x);
    bool t_add(int32_t x, int32_t f);
    bool f_add(int32_t x, int32_t f);
    void add_relation(int32_t s, int32_t t);
    void add_t(int32_t x, int32_t f);
    void add_f(int32_t x, int32_t f);
    void record3(TabRule r, int32_t f, int32_t x, uint32_t pos);
    void record4(TabRule r, int32_t f, int32_t x, int32_t y, uint32_t pos);
    void record(const Instance &in);
    void assert_signed(Sign s, int32_t x, int32_t f) {
        if (s == Sign::True)
            add_t(x, f);
        else
            add_f(x, f);
    }
    void undo_to(size_t mark);

    // ---- search
    bool find_clash(TableauTree::Node &node);
    bool find_instance(Instance &out);
    uint32_t new_node(uint32_t parent, Sign s, int32_t f, int32_t sf_world, TableauTree::Label label, int32_t world,
                      int32_t lw1 = -1, int32_t lw2 = -1);
    // The formula number of a component of `fi`.
    int32_t component(const FInfo &fi, Component p) const;
    uint32_t apply_linear(const Instance &in, uint32_t parent);

    TableauProver &prover_;
    TableauTree &tree_;
    // Numbered by value, in the order first met: number i is info_[i].
    FormulaTable formulas_;
    std::vector<FInfo> info_;
    std::vector<int32_t> falsum_ids_, verum_ids_;
    int32_t falsum_id_ = -1;
    // Worlds by value (id and name), numbered in the order first met: number
    // i is tree_.worlds[i].
    ValueSet wset_;
    std::vector<int32_t> by_count_;  // world_for_count(n), once asked
    std::vector<WorldRec> wr_;
    std::vector<int32_t> worlds_, rel_keys_, t_keys_, f_keys_;
    SigSet sig4_;
    std::vector<AppliedSig> applied_;  // instances applied by this run, in order
    std::vector<RuleSignature> loaded_sigs_;
    int64_t total_[kTabRules] = {};
    std::vector<LogEntry> log_;
    bool split_seen_ = false;
};

}  // namespace tableau_engine
}  // namespace orv
