/*
 * Implements an intuitionistic Kripke tableau prover and its text output. Signed formulas are true
 * or false at worlds. A BranchState holds the worlds, a reflexive and transitive accessibility
 * relation, and true formulas that are copied upward to successors. prove builds a root state with
 * the premises true and the target false at w0, numbers it into an Engine, and runs a depth-first
 * expansion that undoes changes from a log instead of copying branches. On an open result it
 * exports the branch, reads a Kripke countermodel from it and checks that model. expand_branch
 * runs the same engine from a caller's state, and the render and report functions turn the
 * finished trees into ASCII, LaTeX forest code or a report.
 */
#include "constructive/tableau.h"

#include "constructive/common.h"
#include "core/printer.h"

#include <algorithm>
#include <cassert>
#include <map>

namespace orv {

// ---- signed formulas ------------------------------------------------------------

std::string print_in_notation(const Object *formula, const std::string &notation) {
    // Only the strings "infix" and "latex" are accepted. Any other notation throws ValueError
    // instead of falling back to a default.
    if (notation == "infix")
        return to_string(formula, Notation::Infix);
    if (notation == "latex")
        return to_string(formula, Notation::Latex);
    throw ValueError("Unsupported notation: " + notation);
}

// Falsum and verum get fixed spellings for each notation and never go through the supplied
// printer. For example, sign "F" with verum at world "w1" in infix gives "F(_top, w1)".
std::string signed_formula_text(const std::string &sign, const Object *formula, const std::string &world_name,
                                const std::string &notation, const NotationPrinter &print) {
    std::string text;
    if (is_falsum(formula))
        text = notation == "latex" ? "\\bot" : "_bot";
    else if (is_verum(formula))
        text = notation == "latex" ? "\\top" : "_top";
    else
        text = print(formula, notation);
    std::string out;
    // The extra 4 covers "(" plus ", " plus ")", which is 1 + 2 + 1 characters.
    out.reserve(sign.size() + text.size() + world_name.size() + 4);
    out += sign;
    out += '(';
    out += text;
    out += ", ";
    out += world_name;
    out += ')';
    return out;
}

// ---- rules --------------------------------------------------------------------------

static const char *const kRuleNames[kTabRules] = {"T_And", "F_Or",  "T_Not", "F_Imp", "F_Not",
                                                  "F_And", "T_Or",  "T_Imp", "T_Iff", "F_Iff"};

// Indexes kRuleNames by the enum value with no bounds check, so the TabRule order must match the
// table order.
const char *rule_name(TabRule r) noexcept { return kRuleNames[int(r)]; }

// Linear, exact and case-sensitive match against the rule table. Tree labels such as "T_Imp_F" or
// "F_And_L" are not rule names and give nullopt.
std::optional<TabRule> rule_from_name(std::string_view name) noexcept {
    for (int i = 0; i < kTabRules; ++i)
        if (name == kRuleNames[i])
            return TabRule(i);
    return std::nullopt;
}

// ---- branch state -----------------------------------------------------------------

bool BranchState::listed(const World *w) const {
    // Membership is decided by same_world, not by pointer identity.
    for (auto &x : worlds)
        if (same_world(x.get(), w))
            return true;
    return false;
}

// The world is appended to the list only once. The first time its relation entry is created, the
// world is put into its own successor set, which makes the relation reflexive. Empty true and
// false entries are also made, so later lookups for this world find a set.
void BranchState::add_world(const Ref<World> &world) {
    if (!listed(world.get()))
        worlds.push_back(world);
    bool created = false;
    ObjSet &r = relations.get_or_add(world, &created);
    if (created)
        r.insert(ObjRef(world));
    t_formulas.get_or_add(world);
    f_formulas.get_or_add(world);
}

// Keeps the relation transitive and the true formulas monotone. Every listed world that already
// sees source also gets target; because source sees itself, this includes source. Every other
// world that sees target then has its true formulas copied into target. Example: with w0 seeing
// {w0, w1}, add_relation(w1, w2) gives w1 {w1, w2} and w0 {w0, w1, w2}, and w2 receives the true
// formulas of w0 and w1.
void BranchState::add_relation(const Ref<World> &source, const Ref<World> &target) {
    add_world(source);
    add_world(target);
    relations.get_or_add(source).insert(ObjRef(target));
    for (auto &u : worlds) {
        ObjSet *r = relations.find(u.get());
        if (r && r->contains(source.get()))
            r->insert(ObjRef(target));
    }
    ObjSet &into = t_formulas.get_or_add(target);
    for (auto &u : worlds) {
        if (same_world(u.get(), target.get()))
            continue;
        const ObjSet *r = relations.find(u.get());
        if (!r || !r->contains(target.get()))
            continue;
        if (const ObjSet *tu = t_formulas.find(u.get()))
            for (size_t i = 0; i < tu->size(); ++i)
                into.insert(tu->items()[i]);
    }
}

// A true formula is also asserted at every successor listed right now, the world itself included
// through reflexivity. Worlds related later receive it through the copy step in add_relation.
void BranchState::add_t_formula(const Ref<World> &world, const ObjRef &formula) {
    add_world(world);
    t_formulas.get_or_add(world).insert(formula);
    const ObjSet *r = relations.find(world.get());
    for (size_t i = 0; r && i < r->size(); ++i) {
        Ref<World> s(static_cast<World *>(r->items()[i].get()));
        t_formulas.get_or_add(s).insert(formula);
    }
}

// False formulas stay at their world. Falsity at one world says nothing about its successors, so
// nothing is propagated.
void BranchState::add_f_formula(const Ref<World> &world, const ObjRef &formula) {
    add_world(world);
    f_formulas.get_or_add(world).insert(formula);
}

// ---- clashes and countermodels ----------------------------------------------------

static std::string falsum_clash_text(const std::string &w) { return "Falsum bot asserted TRUE at " + w; }
// These message builders are shared with TableauTree::clash_text, so the two ways of finding a
// clash report the same text.
static std::string verum_clash_text(const std::string &w) { return "Verum top asserted FALSE at " + w; }
static std::string complementary_clash_text(const Object *f, const std::string &w) {
    return "Complementary clash on " + to_string(f, Notation::Infix) + " at " + w;
}

// Worlds are scanned in list order. At each world, falsum asserted true is tested first, then
// verum asserted false, then a formula that is both true and false. The first hit is returned, and
// Engine::find_clash uses the same priority.
std::optional<Clash> check_clash(const BranchState &state) {
    for (auto &w : state.worlds) {
        const ObjSet *t = state.t_formulas.find(w.get());
        const ObjSet *f = state.f_formulas.find(w.get());
        if (t)
            for (auto &x : t->items())
                if (is_falsum(x.get()))
                    return Clash{w, x, falsum_clash_text(w->name)};
        if (f)
            for (auto &x : f->items())
                if (is_verum(x.get()))
                    return Clash{w, x, verum_clash_text(w->name)};
        if (t && f)
            for (auto &x : t->items())
                if (f->contains(x.get()))
                    return Clash{w, x, complementary_clash_text(x.get(), w->name)};
    }
    return std::nullopt;
}

// The same model as adding every world, then every relation pair, then every
// true atom one call at a time: the closure and the monotone valuation do not
// depend on the order of the calls, so the closing pass runs once.
KripkeModel extract_countermodel(const BranchState &state) {
    KripkeModel m;
    // Tracks the worlds already added to the model, so that a successor that is missing from the
    // state's world list is added exactly once.
    ObjSet listed;
    for (auto &w : state.worlds) {
        m.add_world(w);
        listed.insert(ObjRef(w));
    }
    // Closure and monotonicity run only if at least one pair was copied. A state built through
    // add_world always has the reflexive pairs.
    bool any_pair = false;
    for (auto &u : state.worlds) {
        const ObjSet *r = state.relations.find(u.get());
        if (!r)
            continue;
        for (size_t i = 0; i < r->size(); ++i) {
            Ref<World> v(static_cast<World *>(r->items()[i].get()));
            if (!listed.contains(v.get())) {
                m.add_world(v);
                listed.insert(ObjRef(v));
            }
            m.relations.get_or_add(u).insert(ObjRef(v));
            any_pair = true;
        }
    }
    if (any_pair) {
        m.compute_transitive_closure();
        m.enforce_monotonicity();
    }
    // Only atoms become the valuation. Falsum and verum are excluded, and compound true formulas
    // are left to the model's own evaluation.
    for (auto &w : state.worlds) {
        const ObjSet *t = state.t_formulas.find(w.get());
        if (!t)
            continue;
        for (size_t i = 0; i < t->size(); ++i) {
            const ObjRef &f = t->items()[i];
            if (is_atomic(f.get()) && !is_falsum(f.get()) && !is_verum(f.get()))
                m.add_valuation(w, f);
        }
    }
    return m;
}

// ---- tree labels ---------------------------------------------------------------------

std::string TableauTree::label_text(const Node &n) const {
    using L = Label;
    // label_w1 and label_w2 index the tree's worlds vector. They must be valid for every label
    // that prints a world name.
    auto name = [&](int32_t w) -> const std::string & { return worlds[size_t(w)]->name; };
    switch (n.label) {
    case L::Expanded: return "";
    case L::Target: return "Target";
    case L::TAnd: return "T_And";
    case L::FOr: return "F_Or";
    case L::TNot: return "T_Not";
    // label_w1 is the world the rule was applied at and label_w2 is the fresh world. For example,
    // applying at w0 and creating w1 prints "F_Imp (w0 <= w1)".
    case L::FImp: return "F_Imp (" + name(n.label_w1) + " <= " + name(n.label_w2) + ")";
    case L::FNot: return "F_Not (" + name(n.label_w1) + " <= " + name(n.label_w2) + ")";
    case L::FAndL: return "F_And_L";
    case L::FAndR: return "F_And_R";
    case L::TOrL: return "T_Or_L";
    case L::TOrR: return "T_Or_R";
    // label_w1 here is the successor at which the implication was split, not the world that holds
    // it.
    case L::TImpF: return "T_Imp_F (" + name(n.label_w1) + ")";
    case L::TImpT: return "T_Imp_T (" + name(n.label_w1) + ")";
    case L::TIff: return "T_Iff";
    case L::FIffL: return "F_Iff_L";
    case L::FIffR: return "F_Iff_R";
    }
    return "";
}

// Nodes keep only indices. The message is rebuilt from the tree's worlds and formulas tables, so
// those indices must be in range whenever clash is not None.
std::string TableauTree::clash_text(const Node &n) const {
    switch (n.clash) {
    case ClashKind::None: return "";
    case ClashKind::Falsum: return falsum_clash_text(worlds[size_t(n.clash_world)]->name);
    case ClashKind::Verum: return verum_clash_text(worlds[size_t(n.clash_world)]->name);
    case ClashKind::Complementary:
        return complementary_clash_text(formulas[size_t(n.clash_formula)].get(), worlds[size_t(n.clash_world)]->name);
    }
    return "";
}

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

namespace {

// KNotL covers both ¬A and A→⊥. KOther marks atoms and anything not decomposed. kKinds leaves
// KOther out, so per-kind arrays have no slot for it.
enum Kind : uint8_t { KAnd, KOr, KNotL, KImp, KIff, KOther };
constexpr int kKinds = 5;

struct RuleShape {
    bool t_side;
    Kind kind;
};
// Listed in TabRule order. A rule applies to a formula only when the rule's kind here equals the
// formula's FInfo kind, on the side given by t_side.
constexpr RuleShape kShape[kTabRules] = {
    {true, KAnd}, {false, KOr}, {true, KNotL}, {false, KImp}, {false, KNotL},
    {false, KAnd}, {true, KOr}, {true, KImp}, {true, KIff}, {false, KIff},
};

// The inverse of kShape: maps a side and a kind to the rule. Both arrays are in Kind order.
TabRule rule_for(bool t_side, Kind k) {
    static const TabRule t_rules[kKinds] = {TabRule::TAnd, TabRule::TOr, TabRule::TNot, TabRule::TImp, TabRule::TIff};
    static const TabRule f_rules[kKinds] = {TabRule::FAnd, TabRule::FOr, TabRule::FNot, TabRule::FImp, TabRule::FIff};
    return t_side ? t_rules[k] : f_rules[k];
}

// Per-run data about one numbered formula. a, b, imp1 and imp2 are indices into the same
// numbering, and -1 means the slot is unused.
struct FInfo {
    ObjRef obj;
    Kind kind = KOther;
    int32_t a = -1, b = -1;        // components (a: the negated formula of a negation)
    int32_t imp1 = -1, imp2 = -1;  // the two implications of an equivalence
    bool falsum = false, verum = false;
};

// A growable bitset. test beyond the stored words reads false and reset beyond them does nothing.
// set reports whether the bit was newly set. Example: i = 70 falls in word 1, bit 6.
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
    // Only the common prefix of words is compared. Words past the shorter set read as zero there,
    // so they cannot share a bit.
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

// order keeps insertion order for deterministic scans, and bits gives constant-time membership.
// pop removes only the latest element, which matches the last-in, first-out undo log.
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
    // Linear probing from the hash slot until the key or an empty slot is found. insert keeps the
    // load at or below one half, so an empty slot always exists and the loop ends.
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
        // Grows before the table would pass half full. The first insert makes 64 slots. With 32
        // used of 64, the next insert gives (32+1)*2 = 66 > 64, so the table doubles to 128.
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
            // The entry at j may fill the hole at i only if its home slot does not lie cyclically
            // in (i, j]. Without wrap (j > i), the home must be at most i or past j. With wrap (j
            // < i), the home must be in (j, i].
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
    // Sizes stay powers of two (64, then doubled), so masking the mixed hash picks a slot.
    static size_t hash(uint64_t a, uint64_t b) { return size_t(hash_mix(hash_mix(0x5167ull, a), b)); }
    // Reinsertion into the doubled table cannot trigger another grow, because count_ restarts at
    // zero.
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

// Per-world state for one run. The *_entry flags record whether the world has a key in the
// relation, true and false maps, so export reproduces those maps. dirty marks a change since the
// last clash test. t_kind and f_kind list the formulas of each kind in the order they were added.
// pending counts the unapplied instances per rule.
struct WorldRec {
    bool in_list = false, rel_entry = false, t_entry = false, f_entry = false, dirty = false;
    OrderedSet rel, t, f;
    std::vector<int32_t> t_kind[kKinds], f_kind[kKinds];
    Bits applied_t, applied_f;  // three-member instances, by side and formula
    // Allocated with one slot per formula only when the world first gets a T_Not or T_Imp formula,
    // and indexed by formula number.
    std::vector<int32_t> open_succ;  // T_Not/T_Imp: unapplied successors per formula
    int64_t pending[kTabRules] = {};
    // Per rule: every candidate before this position of the world's list is
    // spent (applied, or for T_Not/T_Imp applied at every successor).
    uint32_t cursor[kTabRules] = {};
};

// Each kind is reversed in undo_to. For Rel, T and F the undone element is always the last one in
// its OrderedSet, so only the world is stored.
enum class Log : uint8_t { WorldList, RelEntry, TEntry, FEntry, Rel, T, F, Sig3, Sig4 };
struct LogEntry {
    Log kind;
    TabRule rule;
    int32_t x, f, y;
    int32_t pos;  // an applied instance: the position of its formula in the world's list
};

// pos is the formula's index in the world's kind list. When the instance is undone, the cursor is
// moved back to it.
struct Instance {
    TabRule rule;
    int32_t f, x, y;
    uint32_t pos;
};

// y is -1 for three-member instances, and export turns that into an empty successor.
struct AppliedSig {
    TabRule rule;
    int32_t f, x, y;
};

class Engine {
public:
    Engine(TableauProver &p, TableauTree &tree) : prover_(p), tree_(tree) {}

    // When set, the state is exported once, at the first branching rule. The snapshot is taken
    // after that rule's instance is recorded but before either half is asserted.
    bool snapshot_on_first_split = false;
    std::unique_ptr<BranchState> root_snapshot;

    void load(const BranchState &g);
    bool run(uint32_t node, int64_t depth);
    BranchState export_state() const;

    // Gives -1 for a formula that was never interned, because load only interns what the state
    // mentions.
    int32_t formula_index(const Object *f) const { return int32_t(fset_.index_of(f)); }
    // Worlds are identified by (id, name), not by pointer, so separately built World objects with
    // equal id and name share one index.
    int32_t world_index(const World *w) const {
        auto it = wmap_.find({w->id, w->name});
        return it == wmap_.end() ? -1 : it->second;
    }

private:
    // ---- tables
    int32_t intern_formula(const ObjRef &f) {
        // Deduplicates through fset_. A new formula starts as KOther until close_universe
        // classifies it. It is also appended to the tree's formulas so tree and engine indices
        // agree.
        int64_t i = fset_.index_of(f.get());
        if (i >= 0)
            return int32_t(i);
        fset_.insert(f);
        info_.push_back({});
        info_.back().obj = f;
        tree_.formulas.push_back(f);
        return int32_t(info_.size() - 1);
    }
    void close_universe();
    // The returned index is the world's position in both tree_.worlds and wr_. Interning grows
    // wr_, so no WorldRec reference may be held across this call.
    int32_t intern_world(const Ref<World> &w) {
        auto it = wmap_.find({w->id, w->name});
        if (it != wmap_.end())
            return it->second;
        int32_t i = int32_t(tree_.worlds.size());
        wmap_.emplace(std::make_pair(w->id, w->name), i);
        tree_.worlds.push_back(w);
        wr_.emplace_back();
        return i;
    }
    // A fresh world is named "w" plus the count with the same id. With two listed worlds this is
    // "w2". If an earlier branch already interned that pair, its index is reused after undo.
    int32_t world_for_count(size_t n) {
        std::string name = "w" + std::to_string(n);
        auto it = wmap_.find({int64_t(n), name});
        if (it != wmap_.end())
            return it->second;
        return intern_world(Ref<World>(new World(int64_t(n), std::move(name))));
    }

    // ---- state
    void log(Log k, int32_t x, int32_t f = -1, int32_t y = -1, TabRule r = TabRule::TAnd, int32_t pos = -1) {
        log_.push_back({k, r, x, f, y, pos});
    }
    // Keeps the per-world counter and the run total in step. find_instance relies on both to skip
    // rules and worlds with nothing left to apply.
    void bump(TabRule r, int32_t x, int64_t d) {
        wr_[size_t(x)].pending[int(r)] += d;
        total_[int(r)] += d;
    }
    bool applied4(TabRule r, int32_t f, int32_t x, int32_t y) const {
        return sig4_.contains(key_a(r, f), key_b(x, y));
    }
    // Formula in the high bits, rule in the low 8 bits. Rule 2 with formula 5 gives (5 << 8) | 2 =
    // 1282. key_b puts x in the high 32 bits and y in the low 32.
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
    void undo_to(size_t mark);

    // ---- search
    bool find_clash(TableauTree::Node &node);
    bool find_instance(Instance &out);
    uint32_t new_node(uint32_t parent, Sign s, int32_t f, int32_t sf_world, TableauTree::Label label, int32_t world,
                      int32_t lw1 = -1, int32_t lw2 = -1);
    uint32_t apply_linear(const Instance &in, uint32_t parent);

    TableauProver &prover_;
    TableauTree &tree_;
    ObjSet fset_;
    std::vector<FInfo> info_;
    std::vector<int32_t> falsum_ids_, verum_ids_;
    int32_t falsum_id_ = -1;
    std::map<std::pair<int64_t, std::string>, int32_t> wmap_;
    std::vector<WorldRec> wr_;
    std::vector<int32_t> worlds_, rel_keys_, t_keys_, f_keys_;
    SigSet sig4_;
    std::vector<AppliedSig> applied_;  // instances applied by this run, in order
    std::vector<RuleSignature> loaded_sigs_;
    int64_t total_[kTabRules] = {};
    std::vector<LogEntry> log_;
    bool split_seen_ = false;
};

void Engine::close_universe() {
    // Classifies every formula and numbers its components; runs until no new
    // formula appears (equivalences add their two implications).
    for (size_t i = 0; i < info_.size(); ++i) {
        // Copied rather than referenced, because intern_formula may push to info_ and reallocate
        // it. For the same reason fi is only taken after the switch.
        ObjRef obj = info_[i].obj;
        const Object *o = obj.get();
        info_[i].falsum = is_falsum(o);
        info_[i].verum = is_verum(o);
        if (info_[i].falsum)
            falsum_ids_.push_back(int32_t(i));
        if (info_[i].verum)
            verum_ids_.push_back(int32_t(i));
        const Node *n = as_node(o);
        if (!n)
            continue;
        Kind kind = KOther;
        int32_t a = -1, b = -1, imp1 = -1, imp2 = -1;
        switch (n->kind) {
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *bin = static_cast<const Binary *>(n);
            ObjRef l = bin->left, r = bin->right;
            // A→⊥ is treated as a negation of its left side, so it gets the T_Not/F_Not rules
            // rather than the implication rules.
            if (n->kind == NodeKind::Implies && is_falsum(r.get())) {
                kind = KNotL;
                a = intern_formula(l);
                break;
            }
            kind = n->kind == NodeKind::And ? KAnd : n->kind == NodeKind::Or ? KOr : n->kind == NodeKind::Implies ? KImp : KIff;
            a = intern_formula(l);
            b = intern_formula(r);
            if (kind == KIff) {
                // The two implications are interned here so that T_Iff and F_Iff can assert them.
                // Since the loop re-reads info_.size(), they are classified later in this same
                // pass.
                imp1 = intern_formula(make_binary(NodeKind::Implies, l, r));
                imp2 = intern_formula(make_binary(NodeKind::Implies, r, l));
            }
            break;
        }
        case NodeKind::Not:
            kind = KNotL;
            a = intern_formula(static_cast<const Not *>(n)->operand);
            break;
        default: break;
        }
        FInfo &fi = info_[i];
        fi.kind = kind;
        fi.a = a;
        fi.b = b;
        fi.imp1 = imp1;
        fi.imp2 = imp2;
    }
}

// The order matters. Every formula is interned and classified first, falsum included so F_Not can
// assert it. Next every world named anywhere is interned. Then the per-world sets are filled, then
// the signatures are loaded, and last the counters are computed from all of the above.
void Engine::load(const BranchState &g) {
    for (size_t k = 0; k < g.t_formulas.size(); ++k)
        for (auto &f : g.t_formulas.value_at(k).items())
            intern_formula(f);
    for (size_t k = 0; k < g.f_formulas.size(); ++k)
        for (auto &f : g.f_formulas.value_at(k).items())
            intern_formula(f);
    falsum_id_ = intern_formula(falsum());
    close_universe();

    for (auto &w : g.worlds)
        intern_world(w);
    // members is true only for the relation map, whose values are worlds. The formula maps
    // contribute only their keys.
    auto intern_map_worlds = [&](const WorldMap<ObjSet> &m, bool members) {
        for (size_t k = 0; k < m.size(); ++k) {
            intern_world(m.key_ref(k));
            if (members)
                for (auto &v : m.value_at(k).items())
                    intern_world(Ref<World>(static_cast<World *>(v.get())));
        }
    };
    intern_map_worlds(g.relations, true);
    intern_map_worlds(g.t_formulas, false);
    intern_map_worlds(g.f_formulas, false);
    for (auto &s : g.applied_rules) {
        intern_world(s.world);
        if (s.successor)
            intern_world(s.successor);
    }

    // worlds_ keeps the input list order, which fixes the order of clash and rule search.
    for (auto &w : g.worlds) {
        int32_t x = world_index(w.get());
        worlds_.push_back(x);
        wr_[size_t(x)].in_list = true;
    }
    for (size_t k = 0; k < g.relations.size(); ++k) {
        int32_t x = world_index(g.relations.key_at(k));
        wr_[size_t(x)].rel_entry = true;
        rel_keys_.push_back(x);
        for (auto &v : g.relations.value_at(k).items())
            wr_[size_t(x)].rel.add(world_index(static_cast<const World *>(v.get())));
    }
    for (int side = 0; side < 2; ++side) {
        const WorldMap<ObjSet> &m = side == 0 ? g.t_formulas : g.f_formulas;
        for (size_t k = 0; k < m.size(); ++k) {
            int32_t x = world_index(m.key_at(k));
            WorldRec &r = wr_[size_t(x)];
            (side == 0 ? r.t_entry : r.f_entry) = true;
            (side == 0 ? t_keys_ : f_keys_).push_back(x);
            for (auto &fo : m.value_at(k).items()) {
                int32_t f = formula_index(fo.get());
                OrderedSet &s = side == 0 ? r.t : r.f;
                // Duplicate formulas are skipped so that no formula appears twice in a kind list
                // or its counter.
                if (!s.add(f))
                    continue;
                if (info_[size_t(f)].kind != KOther)
                    (side == 0 ? r.t_kind : r.f_kind)[info_[size_t(f)].kind].push_back(f);
            }
        }
    }
    // Signatures that name a formula or rule shape that no candidate can have
    // are kept (they come back in the exported state) but never consulted.
    loaded_sigs_ = g.applied_rules;
    for (auto &s : g.applied_rules) {
        int32_t f = formula_index(s.formula.get());
        if (f < 0 || info_[size_t(f)].kind != kShape[int(s.rule)].kind)
            continue;
        int32_t x = world_index(s.world.get());
        // A four-member signature without a successor is skipped, and so is a three-member
        // signature with one.
        if (rule_has_successor(s.rule)) {
            if (!s.successor)
                continue;
            sig4_.insert(key_a(s.rule, f), key_b(x, world_index(s.successor.get())));
        } else if (!s.successor) {
            (kShape[int(s.rule)].t_side ? wr_[size_t(x)].applied_t : wr_[size_t(x)].applied_f).set(f);
        }
    }
    // Counters of unapplied instances.
    for (size_t xi = 0; xi < wr_.size(); ++xi) {
        int32_t x = int32_t(xi);
        WorldRec &r = wr_[xi];
        // Every world is marked changed, so the first clash test scans the whole loaded branch.
        r.dirty = true;
        for (int k = 0; k < kKinds; ++k) {
            TabRule tr = rule_for(true, Kind(k));
            for (int32_t f : r.t_kind[k]) {
                if (rule_has_successor(tr)) {
                    // Counts the successors where this instance is still unapplied. For example,
                    // successors {x, y1} with the instance already applied at y1 give 1.
                    if (r.open_succ.empty())
                        r.open_succ.assign(info_.size(), 0);
                    int32_t c = 0;
                    for (int32_t y : r.rel.order)
                        if (!applied4(tr, f, x, y))
                            ++c;
                    r.open_succ[size_t(f)] = c;
                    bump(tr, x, c);
                } else if (!r.applied_t.test(f)) {
                    bump(tr, x, 1);
                }
            }
            TabRule fr = rule_for(false, Kind(k));
            for (int32_t f : r.f_kind[k])
                if (!r.applied_f.test(f))
                    bump(fr, x, 1);
        }
    }
}

// Maps are rebuilt in the order their keys were first created, with values in insertion order.
// applied_rules lists the loaded signatures first, then this run's instances in the order they
// were applied.
BranchState Engine::export_state() const {
    BranchState g;
    const auto &W = tree_.worlds;
    for (int32_t x : worlds_)
        g.worlds.push_back(W[size_t(x)]);
    for (int32_t x : rel_keys_) {
        ObjSet &s = g.relations.get_or_add(W[size_t(x)]);
        for (int32_t y : wr_[size_t(x)].rel.order)
            s.insert(ObjRef(W[size_t(y)]));
    }
    for (int32_t x : t_keys_) {
        ObjSet &s = g.t_formulas.get_or_add(W[size_t(x)]);
        for (int32_t f : wr_[size_t(x)].t.order)
            s.insert(info_[size_t(f)].obj);
    }
    for (int32_t x : f_keys_) {
        ObjSet &s = g.f_formulas.get_or_add(W[size_t(x)]);
        for (int32_t f : wr_[size_t(x)].f.order)
            s.insert(info_[size_t(f)].obj);
    }
    g.applied_rules = loaded_sigs_;
    for (auto &a : applied_)
        g.applied_rules.push_back(
            {a.rule, info_[size_t(a.f)].obj, W[size_t(a.x)], a.y >= 0 ? W[size_t(a.y)] : Ref<World>()});
    return g;
}

// ---- state operations (each logged for undo) ---------------------------------------

void Engine::add_world(int32_t x) {
    // Each of the four steps runs and is logged only if it is new, so undo reverses exactly what
    // happened. The reflexive pair is added only when the relation entry is first created.
    WorldRec &r = wr_[size_t(x)];
    if (!r.in_list) {
        r.in_list = true;
        worlds_.push_back(x);
        log(Log::WorldList, x);
    }
    if (!r.rel_entry) {
        r.rel_entry = true;
        rel_keys_.push_back(x);
        log(Log::RelEntry, x);
        rel_add(x, x);
    }
    if (!r.t_entry)
        t_entry(x);
    if (!wr_[size_t(x)].f_entry) {
        wr_[size_t(x)].f_entry = true;
        f_keys_.push_back(x);
        log(Log::FEntry, x);
    }
}

void Engine::t_entry(int32_t x) {
    wr_[size_t(x)].t_entry = true;
    t_keys_.push_back(x);
    log(Log::TEntry, x);
}

// A new successor makes every T_Not/T_Imp formula at x a candidate again unless it was already
// applied toward y. Both cursors are reset to 0 because formulas skipped as spent may now have an
// open successor.
bool Engine::rel_add(int32_t x, int32_t y) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.rel.add(y))
        return false;
    log(Log::Rel, x);
    r.cursor[int(TabRule::TNot)] = r.cursor[int(TabRule::TImp)] = 0;
    for (int k : {int(KNotL), int(KImp)}) {
        TabRule rule = rule_for(true, Kind(k));
        for (int32_t f : r.t_kind[k])
            if (!applied4(rule, f, x, y)) {
                ++r.open_succ[size_t(f)];
                bump(rule, x, 1);
            }
    }
    return true;
}

// Marks the world for a clash test. For T_Not/T_Imp it counts one pending instance per unapplied
// successor; other kinds count one if not yet applied.
bool Engine::t_add(int32_t x, int32_t f) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.t.add(f))
        return false;
    log(Log::T, x);
    r.dirty = true;
    Kind k = info_[size_t(f)].kind;
    if (k == KOther)
        return true;
    r.t_kind[k].push_back(f);
    TabRule rule = rule_for(true, k);
    if (rule_has_successor(rule)) {
        if (r.open_succ.empty())
            r.open_succ.assign(info_.size(), 0);
        int32_t c = 0;
        for (int32_t y : r.rel.order)
            if (!applied4(rule, f, x, y))
                ++c;
        r.open_succ[size_t(f)] = c;
        bump(rule, x, c);
    } else if (!r.applied_t.test(f)) {
        bump(rule, x, 1);
    }
    return true;
}

bool Engine::f_add(int32_t x, int32_t f) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.f.add(f))
        return false;
    log(Log::F, x);
    r.dirty = true;
    Kind k = info_[size_t(f)].kind;
    if (k == KOther)
        return true;
    r.f_kind[k].push_back(f);
    if (!r.applied_f.test(f))
        bump(rule_for(false, k), x, 1);
    return true;
}

// Mirrors BranchState::add_relation on indices. The copy loop skips t itself, so the `from` list
// it reads is never the one being appended to.
void Engine::add_relation(int32_t s, int32_t t) {
    add_world(s);
    add_world(t);
    rel_add(s, t);
    for (size_t i = 0; i < worlds_.size(); ++i) {
        int32_t u = worlds_[i];
        if (wr_[size_t(u)].rel_entry && wr_[size_t(u)].rel.has(s))
            rel_add(u, t);
    }
    for (size_t i = 0; i < worlds_.size(); ++i) {
        int32_t u = worlds_[i];
        if (u == t || !wr_[size_t(u)].rel_entry || !wr_[size_t(u)].rel.has(t))
            continue;
        const std::vector<int32_t> &from = wr_[size_t(u)].t.order;
        for (size_t j = 0; j < from.size(); ++j)
            t_add(t, from[j]);
    }
}

// Persistence over x's current successors, x itself included. A successor without a true-formula
// entry gets one, as get_or_add would in BranchState.
void Engine::add_t(int32_t x, int32_t f) {
    add_world(x);
    t_add(x, f);
    const std::vector<int32_t> &succ = wr_[size_t(x)].rel.order;
    for (size_t i = 0; i < succ.size(); ++i) {
        int32_t s = succ[i];
        if (!wr_[size_t(s)].t_entry)
            t_entry(s);
        t_add(s, f);
    }
}

void Engine::add_f(int32_t x, int32_t f) {
    add_world(x);
    f_add(x, f);
}

// Marks the instance applied and drops one pending instance. It is also added to applied_ for
// export, and pos is logged so undo can rewind the cursor.
void Engine::record3(TabRule r, int32_t f, int32_t x, uint32_t pos) {
    WorldRec &w = wr_[size_t(x)];
    (kShape[int(r)].t_side ? w.applied_t : w.applied_f).set(f);
    bump(r, x, -1);
    applied_.push_back({r, f, x, -1});
    log(Log::Sig3, x, f, -1, r, int32_t(pos));
}

void Engine::record4(TabRule r, int32_t f, int32_t x, int32_t y, uint32_t pos) {
    sig4_.insert(key_a(r, f), key_b(x, y));
    --wr_[size_t(x)].open_succ[size_t(f)];
    bump(r, x, -1);
    applied_.push_back({r, f, x, y});
    log(Log::Sig4, x, f, y, r, int32_t(pos));
}

void Engine::undo_to(size_t mark) {
    // Entries are reversed newest first, so each set pop removes exactly the element that entry
    // added.
    while (log_.size() > mark) {
        LogEntry e = log_.back();
        log_.pop_back();
        WorldRec &r = wr_[size_t(e.x)];
        switch (e.kind) {
        case Log::WorldList:
            worlds_.pop_back();
            r.in_list = false;
            break;
        case Log::RelEntry:
            r.rel_entry = false;
            rel_keys_.pop_back();
            break;
        case Log::TEntry:
            r.t_entry = false;
            t_keys_.pop_back();
            break;
        case Log::FEntry:
            r.f_entry = false;
            f_keys_.pop_back();
            break;
        case Log::Rel: {
            // Reverses the counter changes made by rel_add for the same successor, using the
            // signatures still present at this point.
            int32_t y = r.rel.pop();
            for (int k : {int(KNotL), int(KImp)}) {
                TabRule rule = rule_for(true, Kind(k));
                for (int32_t f : r.t_kind[k])
                    if (!applied4(rule, f, e.x, y)) {
                        --r.open_succ[size_t(f)];
                        bump(rule, e.x, -1);
                    }
            }
            break;
        }
        case Log::T: {
            int32_t f = r.t.pop();
            Kind k = info_[size_t(f)].kind;
            if (k == KOther)
                break;
            r.t_kind[k].pop_back();
            TabRule rule = rule_for(true, k);
            // The cursor is clamped so it never points past the shortened kind list.
            r.cursor[int(rule)] = std::min<uint32_t>(r.cursor[int(rule)], uint32_t(r.t_kind[k].size()));
            if (rule_has_successor(rule)) {
                // Removes whatever instances of this formula were still pending. Signatures that
                // applied it are newer in the log and were already undone.
                bump(rule, e.x, -r.open_succ[size_t(f)]);
                r.open_succ[size_t(f)] = 0;
            } else if (!r.applied_t.test(f)) {
                bump(rule, e.x, -1);
            }
            break;
        }
        case Log::F: {
            int32_t f = r.f.pop();
            Kind k = info_[size_t(f)].kind;
            if (k == KOther)
                break;
            r.f_kind[k].pop_back();
            TabRule rule = rule_for(false, k);
            r.cursor[int(rule)] = std::min<uint32_t>(r.cursor[int(rule)], uint32_t(r.f_kind[k].size()));
            if (!r.applied_f.test(f))
                bump(rule, e.x, -1);
            break;
        }
        case Log::Sig3:
            (kShape[int(e.rule)].t_side ? r.applied_t : r.applied_f).reset(e.f);
            // Moving the cursor back to the formula's position lets the search find this instance
            // again.
            r.cursor[int(e.rule)] = std::min<uint32_t>(r.cursor[int(e.rule)], uint32_t(e.pos));
            bump(e.rule, e.x, 1);
            applied_.pop_back();
            break;
        case Log::Sig4:
            sig4_.erase(key_a(e.rule, e.f), key_b(e.x, e.y));
            ++r.open_succ[size_t(e.f)];
            r.cursor[int(e.rule)] = std::min<uint32_t>(r.cursor[int(e.rule)], uint32_t(e.pos));
            bump(e.rule, e.x, 1);
            applied_.pop_back();
            break;
        }
    }
    // The state at a split had no clash.
    for (auto &w : wr_)
        w.dirty = false;
}

// ---- search ------------------------------------------------------------------------

// Only worlds changed since the last test can hold a new clash; they are
// tested in list order, so the first clash found is the first of the branch.
bool Engine::find_clash(TableauTree::Node &node) {
    using CK = TableauTree::ClashKind;
    // Dirty is cleared even when no clash is found, so an unchanged world is not scanned again.
    for (int32_t x : worlds_) {
        WorldRec &r = wr_[size_t(x)];
        if (!r.dirty)
            continue;
        r.dirty = false;
        CK kind = CK::None;
        int32_t hit = -1;
        for (int32_t f : falsum_ids_)
            if (r.t.has(f)) {
                kind = CK::Falsum;
                break;
            }
        // Membership of any falsum number is tested first. The scan then takes the first falsum in
        // insertion order, matching what check_clash reports.
        if (kind == CK::Falsum) {
            for (int32_t f : r.t.order)
                if (info_[size_t(f)].falsum) {
                    hit = f;
                    break;
                }
        } else {
            for (int32_t f : verum_ids_)
                if (r.f.has(f)) {
                    kind = CK::Verum;
                    break;
                }
            if (kind == CK::Verum) {
                for (int32_t f : r.f.order)
                    if (info_[size_t(f)].verum) {
                        hit = f;
                        break;
                    }
            } else if (r.t.bits.intersects(r.f.bits)) {
                kind = CK::Complementary;
                for (int32_t f : r.t.order)
                    if (r.f.has(f)) {
                        hit = f;
                        break;
                    }
            }
        }
        if (kind != CK::None) {
            node.clash = kind;
            node.clash_world = x;
            node.clash_formula = hit;
            return true;
        }
    }
    return false;
}

// Rules are tried in TabRule order and worlds in list order, and the first candidate at the rule's
// cursor wins. A positive pending count is what guarantees a candidate at or after the cursor.
bool Engine::find_instance(Instance &out) {
    for (int ri = 0; ri < kTabRules; ++ri) {
        if (total_[ri] == 0)
            continue;
        TabRule rule = TabRule(ri);
        // F_Imp and F_Not always create a world, so once the list reaches max_worlds they are not
        // tried at all.
        if ((rule == TabRule::FImp || rule == TabRule::FNot) && int64_t(worlds_.size()) >= prover_.max_worlds)
            continue;  // every instance is blocked by the world limit
        const RuleShape sh = kShape[ri];
        for (int32_t x : worlds_) {
            WorldRec &r = wr_[size_t(x)];
            if (r.pending[ri] == 0)
                continue;
            uint32_t &c = r.cursor[ri];
            if (rule_has_successor(rule)) {
                const std::vector<int32_t> &list = r.t_kind[sh.kind];
                // Skips formulas with no open successor. The first unapplied successor in relation
                // order is then chosen.
                while (c < list.size() && r.open_succ[size_t(list[c])] == 0)
                    ++c;
                assert(c < list.size());
                int32_t f = list[c];
                for (int32_t y : r.rel.order)
                    if (!applied4(rule, f, x, y)) {
                        out = {rule, f, x, y, c};
                        return true;
                    }
            } else {
                const std::vector<int32_t> &list = sh.t_side ? r.t_kind[sh.kind] : r.f_kind[sh.kind];
                const Bits &done = sh.t_side ? r.applied_t : r.applied_f;
                while (c < list.size() && done.test(list[c]))
                    ++c;
                assert(c < list.size());
                out = {rule, list[c], x, -1, c};
                return true;
            }
            assert(false && "pending instance not found");
        }
    }
    return false;
}

uint32_t Engine::new_node(uint32_t parent, Sign s, int32_t f, int32_t sf_world, TableauTree::Label label,
                          int32_t world, int32_t lw1, int32_t lw2) {
    TableauTree::Node n;
    // Ids come from the prover's counter. The returned value is the node's index in tree_.nodes,
    // which is what children use as parent.
    n.id = prover_.next_node_id();
    n.parent = parent;
    n.sign = s;
    n.sf_formula = f;
    n.sf_world = sf_world;
    n.label = label;
    n.world = world;
    n.label_w1 = lw1;
    n.label_w2 = lw2;
    tree_.nodes.push_back(n);
    return uint32_t(tree_.nodes.size() - 1);
}

uint32_t Engine::apply_linear(const Instance &in, uint32_t parent) {
    using L = TableauTree::Label;
    const FInfo fi = info_[size_t(in.f)];
    switch (in.rule) {
    case TabRule::TAnd: {
        record3(in.rule, in.f, in.x, in.pos);
        // Each rule records its instance before asserting anything, so a later undo of the
        // assertions keeps the instance marked as applied.
        uint32_t c = new_node(parent, Sign::True, in.f, in.x, L::TAnd, in.x);
        add_t(in.x, fi.a);
        add_t(in.x, fi.b);
        return c;
    }
    case TabRule::FOr: {
        record3(in.rule, in.f, in.x, in.pos);
        uint32_t c = new_node(parent, Sign::False, in.f, in.x, L::FOr, in.x);
        add_f(in.x, fi.a);
        add_f(in.x, fi.b);
        return c;
    }
    case TabRule::TNot: {
        record4(in.rule, in.f, in.x, in.y, in.pos);
        // ¬A true at x forces A false at the successor y, and the node's world is y.
        uint32_t c = new_node(parent, Sign::True, in.f, in.x, L::TNot, in.y);
        add_f(in.y, fi.a);
        return c;
    }
    case TabRule::TIff: {
        record3(in.rule, in.f, in.x, in.pos);
        add_t(in.x, fi.imp1);
        add_t(in.x, fi.imp2);
        return new_node(parent, Sign::True, in.f, in.x, L::TIff, in.x);
    }
    case TabRule::FImp:
    case TabRule::FNot: {
        record3(in.rule, in.f, in.x, in.pos);
        // The new world is named from the current list size. With only w0 listed it is w1, and the
        // label reads "F_Imp (w0 <= w1)".
        int32_t nw = world_for_count(worlds_.size());
        add_world(nw);
        // Relating x to the new world copies the true formulas of x and of x's predecessors into
        // it before A is asserted true there.
        add_relation(in.x, nw);
        add_t(nw, fi.a);
        if (in.rule == TabRule::FImp)
            add_f(nw, fi.b);
        else
            add_f(nw, falsum_id_);
        return new_node(parent, Sign::False, in.f, in.x, in.rule == TabRule::FImp ? L::FImp : L::FNot, nw, in.x, nw);
    }
    default: break;
    }
    assert(false);
    return parent;
}

// An iterative depth-first search with an explicit frame stack. A branch closes on a clash. It
// stays open when it reaches max_depth or no instance is left. A closed left half moves on to the
// right half of the nearest split, and an open leaf ends the whole search.
bool Engine::run(uint32_t node, int64_t depth) {
    using L = TableauTree::Label;
    struct Frame {
        uint32_t node;
        int64_t depth;
        bool split, right;
        size_t mark;
        int32_t at, comp, label_world;
        Sign sign;
        L label;
    };
    std::vector<Frame> stack;
    uint32_t cur = node;
    int64_t d = depth;
    bool closed = false;
    for (;;) {
        // Expand `cur` until its branch closes, is cut or runs out of rules.
        for (;;) {
            // The reference is taken again on every pass, because new_node may reallocate
            // tree_.nodes.
            TableauTree::Node &n = tree_.nodes[cur];
            if (find_clash(n)) {
                n.is_closed = true;
                closed = true;
                break;
            }
            if (d >= prover_.max_depth) {
                n.is_closed = false;
                closed = false;
                break;
            }
            Instance in;
            if (!find_instance(in)) {
                n.is_closed = false;
                closed = false;
                break;
            }
            const FInfo fi = info_[size_t(in.f)];
            switch (in.rule) {
            case TabRule::FAnd:
            case TabRule::TOr:
            case TabRule::TImp:
            case TabRule::FIff: {
                if (in.rule == TabRule::TImp)
                    record4(in.rule, in.f, in.x, in.y, in.pos);
                else
                    record3(in.rule, in.f, in.x, in.pos);
                if (snapshot_on_first_split && !split_seen_)
                    root_snapshot = std::make_unique<BranchState>(export_state());
                split_seen_ = true;
                // Defaults fit F_And: the right half is B false at x. The branches below change
                // the sign, world and labels for T_Or, T_Imp and F_Iff.
                Frame fr{cur, d, true, false, log_.size(), in.x, fi.b, -1, Sign::False, L::FAndR};
                int32_t left = fi.a;
                Sign left_sign = Sign::False;
                L left_label = L::FAndL;
                if (in.rule == TabRule::TOr) {
                    left_sign = fr.sign = Sign::True;
                    left_label = L::TOrL;
                    fr.label = L::TOrR;
                } else if (in.rule == TabRule::TImp) {
                    // For T_Imp both halves sit at the successor y: A false on the left, B true on
                    // the right.
                    fr.at = in.y;
                    fr.sign = Sign::True;
                    fr.label_world = in.y;
                    left_label = L::TImpF;
                    fr.label = L::TImpT;
                } else if (in.rule == TabRule::FIff) {
                    left = fi.imp1;
                    fr.comp = fi.imp2;
                    left_label = L::FIffL;
                    fr.label = L::FIffR;
                }
                if (left_sign == Sign::True)
                    add_t(fr.at, left);
                else
                    add_f(fr.at, left);
                uint32_t child = new_node(cur, left_sign, left, fr.at, left_label, fr.at, fr.label_world);
                stack.push_back(fr);
                cur = child;
                ++d;
                continue;
            }
            default: {
                uint32_t child = apply_linear(in, cur);
                // A linear frame has split false, so the upward pass only marks the node and pops
                // it.
                stack.push_back({cur, d, false, false, 0, -1, -1, -1, Sign::True, L::Expanded});
                cur = child;
                ++d;
                continue;
            }
            }
        }
        // Pass the result up until a split still has its right half to do.
        bool descend = false;
        while (!stack.empty()) {
            Frame &fr = stack.back();
            // Only a closed left half sends the search into the right half. An open left half ends
            // the search with its state kept.
            if (fr.split && !fr.right && closed) {
                undo_to(fr.mark);
                if (fr.sign == Sign::True)
                    add_t(fr.at, fr.comp);
                else
                    add_f(fr.at, fr.comp);
                fr.right = true;
                cur = new_node(fr.node, fr.sign, fr.comp, fr.at, fr.label, fr.at, fr.label_world);
                d = fr.depth + 1;
                descend = true;
                break;
            }
            // Each node on the path takes the result of the branch below it. A split ends up
            // closed only if its right half closed too.
            tree_.nodes[fr.node].is_closed = closed;
            stack.pop_back();
        }
        if (!descend)
            return closed;
    }
}

}  // namespace

// ---- the prover ------------------------------------------------------------------

TableauProver::TableauProver(int64_t max_depth_, int64_t max_worlds_)
    : max_depth(max_depth_ > 1 ? max_depth_ : 1), max_worlds(max_worlds_ > 1 ? max_worlds_ : 1) {}

TableauOutcome TableauProver::prove(const ObjRef &target, const std::vector<ObjRef> &premises) {
    // Node ids restart at zero on every proof. The root node is pushed first, so it sits at index
    // 0 for run(0, 1).
    node_counter = 0;
    Ref<World> w0(new World(0, "w0"));
    BranchState root;
    root.add_world(w0);
    for (auto &p : premises)
        root.add_t_formula(w0, p);
    root.add_f_formula(w0, target);

    TableauOutcome out;
    out.tree = std::make_shared<TableauTree>();
    Engine engine(*this, *out.tree);
    engine.load(root);
    TableauTree::Node rn;
    rn.id = next_node_id();
    rn.sign = Sign::False;
    rn.sf_formula = engine.formula_index(target.get());
    rn.sf_world = rn.world = engine.world_index(w0.get());
    rn.label = TableauTree::Label::Target;
    out.tree->nodes.push_back(rn);

    bool closed = engine.run(0, 1);
    out.tree->nodes[0].is_closed = closed;
    out.is_valid = closed;
    if (!closed) {
        // A branch cut by a limit is not saturated: its model is a
        // countermodel only when it really refutes the target.
        auto model = std::make_unique<KripkeModel>(extract_countermodel(engine.export_state()));
        // The countermodel is kept only if the target fails at w0 and every premise holds there.
        // Otherwise the outcome is marked inconclusive.
        bool refutes = !model->evaluate(target.get(), w0);
        for (size_t i = 0; refutes && i < premises.size(); ++i)
            refutes = model->evaluate(premises[i].get(), w0);
        if (refutes)
            out.countermodel = std::move(model);
        else
            out.inconclusive = true;
    }
    return out;
}

// When a split happened, state becomes the snapshot taken at that split and an open result is
// returned separately in open_state. Without a split, state becomes the final branch and
// open_is_input says whether it is open.
ExpandOutcome TableauProver::expand_branch(BranchState &state, int64_t depth) {
    ExpandOutcome out;
    out.tree = std::make_shared<TableauTree>();
    Engine engine(*this, *out.tree);
    engine.load(state);
    engine.snapshot_on_first_split = true;
    out.tree->nodes.emplace_back();
    bool closed = engine.run(0, depth);
    out.closed = closed;
    if (engine.root_snapshot) {
        if (!closed)
            out.open_state = std::make_unique<BranchState>(engine.export_state());
        state = std::move(*engine.root_snapshot);
    } else {
        state = engine.export_state();
        out.open_is_input = !closed;
    }
    return out;
}

// ---- renderings --------------------------------------------------------------------

std::string render_ascii(const std::vector<RenderNode> &nodes, uint32_t root, const std::string &prefix,
                         bool is_last) {
    struct Entry {
        uint32_t node;
        size_t prefix_len;
        bool last;
    };
    std::string out, pre = prefix;
    std::vector<Entry> stack{{root, prefix.size(), is_last}};
    bool first = true;
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        pre.resize(e.prefix_len);
        const RenderNode &n = nodes[e.node];
        if (!first)
            out += '\n';
        first = false;
        out += pre;
        out += e.last ? "+-- " : "|-- ";
        out += n.rule;
        if (n.signed_formula) {
            out += " : ";
            out += *n.signed_formula;
        }
        out += n.is_closed ? " [CLOSED]" : " [OPEN]";
        if (!n.clash_details.empty()) {
            out += " (";
            out += n.clash_details;
            out += ')';
        }
        // Below a last child the indent is blank; otherwise a bar continues the line down to later
        // siblings.
        pre += e.last ? "    " : "|   ";
        for (size_t i = n.children.size(); i-- > 0;)
            stack.push_back({n.children[i], pre.size(), i + 1 == n.children.size()});
    }
    return out;
}

// For example, "T_And" becomes "[\mathrm{T\_And}]".
static std::string latex_rule(const std::string &rule) {
    // Upright, with the characters that TeX reads as syntax escaped.
    std::string out = "[\\mathrm{";
    for (char c : rule) {
        if (c == '_' || c == '#' || c == '$' || c == '%' || c == '&' || c == '{' || c == '}')
            out += '\\';
        out += c;
    }
    out += "}]";
    return out;
}

// Trims the standard whitespace set from both ends. A string made only of whitespace gives an
// empty string.
static std::string strip(const std::string &s) {
    const char *ws = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Each node pushes a closing entry before its children, so its "]" is printed after its whole
// subtree, one level of indent deeper per generation.
std::string render_latex(const std::vector<RenderNode> &nodes, uint32_t root) {
    struct Entry {
        uint32_t node;
        size_t indent;
        bool close;
    };
    std::string out = "\\begin{forest}\n  for tree={math content, parent anchor=south, child anchor=north}";
    std::vector<Entry> stack{{root, 2, false}};
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        out += '\n';
        out.append(e.indent, ' ');
        if (e.close) {
            out += ']';
            continue;
        }
        const RenderNode &n = nodes[e.node];
        std::string label = n.signed_formula ? *n.signed_formula : std::string();
        label += " \\; ";
        if (!n.rule.empty())
            label += latex_rule(n.rule);
        // Only closed leaves get the cross mark. Closed inner nodes show just their rule.
        if (n.is_closed && n.children.empty())
            label += " \\times";
        out += "[{";
        // Trimming removes the leading space left when a node has no signed formula.
        out += strip(label);
        out += '}';
        stack.push_back({e.node, e.indent, true});
        for (size_t i = n.children.size(); i-- > 0;)
            stack.push_back({n.children[i], e.indent + 2, false});
    }
    out += "\n\\end{forest}";
    return out;
}

std::string tableau_report(const ReportParts &p) {
    std::string out = "=== Intuitionistic Kripke Tableau Proof (IPC) ===";
    if (p.target)
        out += "\nTarget: " + *p.target;
    if (!p.premises.empty()) {
        out += "\nPremises: ";
        for (size_t i = 0; i < p.premises.size(); ++i) {
            if (i)
                out += ", ";
            out += p.premises[i];
        }
    }
    out += "\nStatus: ";
    switch (p.status) {
    case ReportParts::Status::Valid: out += "VALID (Intuitionistically Proven)"; break;
    case ReportParts::Status::Unprovable: out += "UNPROVABLE (Countermodel Found)"; break;
    case ReportParts::Status::Unknown: out += "UNKNOWN (Search Limit Reached)"; break;
    }
    // size and depth are already strings and are inserted as they stand.
    out += "\nTree Size: " + p.size + " nodes, Depth: " + p.depth;
    out += "\n\n--- Derivation Tree ---\n";
    out += p.tree_text;
    if (p.model_text) {
        out += "\n\n--- Falsifying Kripke Countermodel ---\n";
        out += *p.model_text;
    }
    return out;
}

}  // namespace orv
