// The LJT search: the derivation builder (`ljt_search`) and one level of the
// search with the premises searched by the host (`ljt_search_step`). Both
// drive the rule engine of ljt_rules.h.
#include "constructive/ljt.h"

#include "constructive/common.h"
#include "constructive/ljt_formulas.h"
#include "core/region.h"
#include "core/size_budget.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orv {

const char *const kLJTRules[13] = {
    ljt_detail::kRules[0].name,  ljt_detail::kRules[1].name,  ljt_detail::kRules[2].name,
    ljt_detail::kRules[3].name,  ljt_detail::kRules[4].name,  ljt_detail::kRules[5].name,
    ljt_detail::kRules[6].name,  ljt_detail::kRules[7].name,  ljt_detail::kRules[8].name,
    ljt_detail::kRules[9].name,  ljt_detail::kRules[10].name, ljt_detail::kRules[11].name,
    ljt_detail::kRules[12].name,
};

namespace ljt_detail {

namespace {

const ObjRef &rule_name(Rule r) {
    static std::vector<ObjRef> *names = [] {
        auto *v = new std::vector<ObjRef>();  // never released
        for (const RuleSpec &s : kRules)
            v->push_back(ObjRef(make_str(s.name)));
        return v;
    }();
    return (*names)[size_t(r)];
}

// ---- the derivation builder ---------------------------------------------------------------

// A sequent the builder has proved, as plain data in its region: the
// sequent (its succedent and, after this header, its antecedents by number,
// in order), the rule that concludes it and the records of its premises.
// Records are laid out in the order they are made, so a record's premises
// come before it.
struct Proved {
    // The premises' records; while the derivation's nodes are made, their
    // places among the nodes instead.
    union Link {
        Proved *record;
        uint64_t place;
    } premise[2];
    // The record's new address while the region is compacted, its place
    // among the derivation's nodes while they are made.
    uint64_t aux;
    uint32_t goal, n;
    uint32_t seen;  // the number of the last walk that reached it
    uint8_t rule, npremises;

    uint32_t *ants() { return reinterpret_cast<uint32_t *>(this + 1); }
    const uint32_t *ants() const { return reinterpret_cast<const uint32_t *>(this + 1); }
    static size_t bytes(size_t n) { return Region::round(sizeof(Proved) + sizeof(uint32_t) * n); }
    size_t bytes() const { return bytes(n); }
};
static_assert(alignof(Proved) <= Region::kAlign && sizeof(Proved) % alignof(uint32_t) == 0);

// Builds the derivation that the plain depth-first search with the fixed
// rule order returns. Within the fragment, provability is decided first,
// and the derivation is then built along the branches the plain search
// would take, skipping every premise that has no derivation: only the
// premises of the backtracking rules are asked, since the premises of the
// invertible rules of a derivable sequent are derivable. Outside the
// fragment the plain search runs with a memo of failed sequents.
//
// What the search proves is kept as records of plain data (`Proved`) in a
// region it owns, and its memos are tables of plain data; the derivation's
// nodes, the only core values it makes, are made from the records reachable
// from the root's once the search has succeeded. Whatever way the search
// ends, what it held goes back a block at a time, not record by record.
//
// The derivation is counted as it is proved (its nodes and their bytes, at
// `kNodeBytes` a node and a word per antecedent and premise, what the nodes
// take once made) and checked against the memory budget each time it has
// grown by `kCheckBytes`: one that does not fit is refused with
// MemoryError. Every record but the root's stays in the memo of derivations
// until the memo is cleared, so the count is what is held until then; past
// the budget after a clear, the records still held are counted again (a walk
// of the memo and the open frames) before anything is refused, so branches
// abandoned outside the fragment do not count against the budget. The
// region is compacted at each clear (the records held kept in order, the
// others dropped), so that it holds no more than that either.
class Search {
public:
    // `budget`: the bytes the derivation may take (0: `memory_budget()`,
    // read at each check); `memo_entries`: the size at which the memo of
    // derivations is cleared (0: `kMaxProved`).
    explicit Search(size_t known_slots = 0, uint64_t budget = 0, size_t memo_entries = 0)
        : decider_(table_, known_slots), budget_(budget), max_proved_(memo_entries ? memo_entries : kMaxProved) {}
    const KnownTable &known_table() const { return decider_.known_table(); }
    // The most bytes the region of records held.
    size_t region_peak() const { return region_peak_; }

    ObjRef run(const ObjRef &seq_obj, const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        const uint32_t goal = start(ants, goal_obj);
        if (by_set_ && !decider_.decide(gamma_, goal))
            return {};
        Engine<Search> engine(*this);
        engine_ = &engine;
        Proved *root = engine.run(goal);
        engine_ = nullptr;
        if (!root)
            return {};
        // What only the search needed goes before the nodes are made.
        proved_.release();
        failed_.release();
        decider_.release();
        return make_nodes(root, seq_obj);
    }

    // Whether `run` would find a derivation, found without building one:
    // within the fragment the decision procedure alone; elsewhere the same
    // search with a mark in place of each record.
    bool provable(const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        const uint32_t goal = start(ants, goal_obj);
        if (by_set_)
            return decider_.decide(gamma_, goal);
        build_ = false;
        Engine<Search> engine(*this);
        return engine.run(goal) != nullptr;
    }

    // ---- the engine's driver interface (see ljt_rules.h)
    using F = uint32_t;
    using R = Proved *;
    struct Extra {
        MemoKey key{};   // for the memo of failed sequents
        MemoKey okey{};  // for the memo of derivations
        uint8_t nadded = 0;
        bool scanned = false;
        uint32_t firsts[kLeftShapes] = {};
    };
    using Fr = Frame<F, R, Extra>;
    static constexpr const std::array<uint8_t, kRuleCount> &kOrder = kSearchOrder;
    static constexpr bool kCut = false;

    Conn conn(uint32_t id) const { return table_[id].kind; }
    uint32_t left(uint32_t id) const { return table_[id].l; }
    uint32_t right(uint32_t id) const { return table_[id].r; }
    uint32_t implies(uint32_t l, uint32_t r) { return table_.implies(l, r); }
    bool atomic(uint32_t id) const { return table_[id].atomic; }
    bool present(uint32_t id) const { return id < count_.size() && count_[id] > 0; }
    bool ok(const Proved *r) const { return r != nullptr; }

    bool before(Fr &f, bool root, Proved *&ret) {
        f.x.okey = ordered_key(f.goal);
        if (root)
            return false;
        Proved *const *hit = proved_.find(f.x.okey);
        if (hit && (!build_ || derives(*hit, f.goal))) {
            ret = *hit;
            return true;
        }
        return false;
    }
    bool closes(Shape s, uint32_t goal) const {
        switch (s) {
        case Shape::GoalVerum: return table_[goal].verum;
        case Shape::SomeFalsum: return falsum_in_ > 0;
        case Shape::GoalPresent: return present(goal);
        default: return false;
        }
    }
    Proved *closed(Fr &f, const RuleSpec &s, bool root) {
        Proved *none[2] = {};
        return made(f, s, none, root);
    }
    bool after(Fr &f, Proved *&ret) {
        f.x.key = by_set_ ? set_key(f.goal) : f.x.okey;
        if (failed_.contains(f.x.key)) {
            ret = nullptr;
            return true;
        }
        return false;
    }
    bool find(Fr &f, const RuleSpec &s) {
        if (s.use == Use::Invertible) {
            // One pass finds the first candidate of every invertible left
            // rule; L_And, first of all, ends it.
            if (!f.x.scanned) {
                f.x.scanned = true;
                for (uint32_t &v : f.x.firsts)
                    v = FormulaTable::kNone;
                for (uint32_t i = 0; i < gamma_.size(); ++i) {
                    int sh = left_shape_of(*this, gamma_[i]);
                    if (sh >= 0 && f.x.firsts[sh] == FormulaTable::kNone)
                        f.x.firsts[sh] = i;
                    if (sh == left_index(Shape::And))
                        break;
                }
            }
            uint32_t i = f.x.firsts[left_index(s.shape)];
            if (i == FormulaTable::kNone || f.cursor != 0)
                return false;
            f.cursor = 1;
            f.pos = i;
            f.principal = gamma_[i];
            return true;
        }
        for (uint32_t i = f.cursor; i < gamma_.size(); ++i)
            if (fits(*this, s.shape, gamma_[i])) {
                f.pos = i;
                f.principal = gamma_[i];
                f.cursor = i + 1;
                return true;
            }
        return false;
    }
    void take(Fr &f) {
        gamma_.erase(gamma_.begin() + f.pos);
        drop_count(f.principal);
    }
    void put_back(Fr &f) {
        gamma_.insert(gamma_.begin() + f.pos, f.principal);
        add_count(f.principal);
    }
    void add(Fr &f, uint32_t id) {
        push_ant(id);
        ++f.x.nadded;
    }
    void drop(Fr &f) {
        for (; f.x.nadded; --f.x.nadded)
            pop_ant();
    }
    bool child(Fr &, const RuleSpec &s, uint32_t goal, Proved *&ret) {
        if (s.use == Use::Alternative && by_set_ && !derivable(goal)) {
            ret = nullptr;
            return true;
        }
        return false;
    }
    Proved *made(Fr &f, const RuleSpec &s, Proved **prem, bool root) {
        // Without building, any record that is not null stands for the
        // derivation.
        Proved *r = build_ ? record(f.goal, s.rule, prem, s.npremises) : &mark_;
        if (!root) {
            if (proved_.size() >= max_proved_) {
                proved_.clear();
                dropped_ = true;
                if (build_)
                    r = compact(r);
            }
            proved_.insert(f.x.okey, r);
        }
        return r;
    }
    Proved *failed(Fr &f) {
        if (failed_.size() >= kMaxFailed)
            failed_.clear();
        failed_.insert(f.x.key);
        return nullptr;
    }

private:
    Formulas table_;
    Decider decider_;
    bool build_ = true;  // false: nothing is recorded, only marked
    Proved mark_{};
    const uint64_t budget_;
    const size_t max_proved_;
    uint64_t nodes_ = 0, bytes_ = 0, next_check_ = kCheckBytes;
    // The memo of derivations was cleared since `bytes_` was last measured:
    // it may count records no longer held.
    bool dropped_ = false;
    Engine<Search> *engine_ = nullptr;
    std::vector<uint32_t> gamma_;
    std::vector<uint32_t> count_;
    uint64_t set_a_ = 0, set_b_ = 0;
    uint32_t distinct_ = 0, falsum_in_ = 0;
    bool by_set_ = false;
    // The records of what was proved, in the order they were made.
    Region region_;
    size_t region_peak_ = 0;
    uint32_t walks_ = 0;  // walks over the records so far (`Proved::seen`)
    std::vector<const Object *> scratch_;  // a sequent's antecedents, while it is made
    bool share_ = true;                    // the sequents share the search's formulas
    struct DropFormulas {
        void operator()(const SharedFormulas *f) const noexcept { f->drop(); }
    };
    // Sequents known to have no derivation.
    MemoTable<void> failed_;
    // Derivations found, by sequent with its antecedents in order: a sequent
    // met again gets the same (immutable, shared) derivation.
    MemoTable<Proved *> proved_;

    static constexpr size_t kMaxFailed = size_t(1) << 22;
    static constexpr size_t kMaxProved = size_t(1) << 21;
    // The bytes counted for one node beyond its arrays of antecedents and
    // premises: the node, its sequent, two blocks' allocation overhead (16
    // bytes each) and an entry of a node-based memo (a key, a value and
    // three words). That is more than a node and its record take (a sequent
    // and its antecedents are one block, the memo an open-addressing table),
    // so a derivation counted within the budget fits in it. Measured on de
    // Bruijn's formula on 17 atoms: its 1,979,566 nodes (59,334,754
    // antecedents) take about 1 GB; this counts 1.22 GB.
    static constexpr uint64_t kNodeBytes = sizeof(LJTProofNode) + sizeof(Sequent) + 4 * 16 +
                                           sizeof(MemoKey) + sizeof(ObjRef) + 3 * sizeof(void *) + 16;
    static constexpr uint64_t kCheckBytes = uint64_t(1) << 20;

    // Numbers the root sequent and takes its antecedents; returns the goal.
    uint32_t start(const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        std::vector<uint32_t> ids;
        ids.reserve(ants.size());
        for (auto &a : ants)
            ids.push_back(table_.intern(a.get()));
        uint32_t goal = table_.intern(goal_obj.get());
        // Within the fragment the search decides intuitionistic provability,
        // which depends only on the set of antecedents; elsewhere sequents are
        // remembered with their antecedents in order.
        by_set_ = table_[goal].frag;
        for (uint32_t id : ids)
            by_set_ = by_set_ && table_[id].frag;
        for (uint32_t id : ids)
            push_ant(id);
        return goal;
    }

    static uint64_t node_bytes(size_t antecedents, size_t premises) {
        return kNodeBytes + sizeof(ObjRef) * (antecedents + premises);
    }

    // A record of the current sequent, proved by `rule` from `np` premises.
    Proved *record(uint32_t goal, Rule rule, Proved **prem, uint8_t np) {
        count_node(prem, np);
        const size_t n = gamma_.size();
        auto *r = static_cast<Proved *>(region_.allocate(Proved::bytes(n)));
        region_peak_ = std::max(region_peak_, region_.held());
        r->premise[0].record = r->premise[1].record = nullptr;
        for (uint8_t i = 0; i < np; ++i)
            r->premise[i].record = prem[i];
        r->aux = 0;
        r->goal = goal;
        r->n = uint32_t(n);
        r->seen = 0;
        r->rule = uint8_t(rule);
        r->npremises = np;
        std::copy(gamma_.begin(), gamma_.end(), r->ants());
        return r;
    }

    // Counts a node about to be recorded over `np` premises, and refuses
    // the derivation when what is held has outgrown the budget.
    void count_node(Proved *const *prem, uint8_t np) {
        ++nodes_;
        bytes_ += node_bytes(gamma_.size(), np);
        if (bytes_ < next_check_)
            return;
        next_check_ = bytes_ + kCheckBytes;
        const uint64_t budget = budget_ ? budget_ : memory_budget();
        if (bytes_ > budget && dropped_) {
            // Records of abandoned branches were let go with the memo:
            // count what is still held.
            bytes_ = held_bytes(prem, np) + node_bytes(gamma_.size(), np);
            dropped_ = false;
            next_check_ = bytes_ + kCheckBytes;
        }
        if (bytes_ > budget)
            throw_too_large("LJT derivation", "stopped after building " + count_text(nodes_) + " nodes (about " +
                                                  count_text(bytes_) + " bytes), more than the memory budget of " +
                                                  count_text(budget) + " bytes");
    }

    // Walks the records reachable from `roots` (calling `root(hold)`, where
    // `hold` takes a record or null), each once, calling `visit` with each
    // and the walk's number; returns that number (left in `seen`).
    template <typename Roots, typename Visit> uint32_t walk(Roots &&roots, Visit &&visit) {
        const uint32_t number = ++walks_;
        std::vector<Proved *> todo;
        auto hold = [&](Proved *r) {
            if (r && r->seen != number) {
                r->seen = number;
                todo.push_back(r);
            }
        };
        roots(hold);
        for (size_t steps = 0; !todo.empty(); ++steps) {
            if ((steps & 4095) == 0)
                poll_interrupt();
            Proved *r = todo.back();
            todo.pop_back();
            visit(r);
            for (uint8_t i = 0; i < r->npremises; ++i)
                hold(r->premise[i].record);
        }
        return number;
    }

    // The bytes of the nodes still held (by the memo, by the open frames
    // and as the premises of the record about to be made), each counted once.
    uint64_t held_bytes(Proved *const *prem, uint8_t np) {
        uint64_t bytes = 0;
        walk(
            [&](auto &hold) {
                proved_.each_value([&](Proved *r) { hold(r); });
                engine_->each_frame([&](const Fr &f) { hold(f.first); });
                for (uint8_t i = 0; i < np; ++i)
                    hold(prem[i]);
            },
            [&](const Proved *r) { bytes += node_bytes(r->n, r->npremises); });
        return bytes;
    }

    // Calls `fn(record)` for each record of the region, in order; with
    // `release_passed`, each block goes back to the system once passed.
    template <typename Fn> void each_record(Fn &&fn, bool release_passed = false) {
        for (size_t b = 0; b < region_.blocks(); ++b) {
            const Region::Span span = region_.block(b);
            for (size_t at = 0; at < span.used;) {
                poll_interrupt();
                auto *r = reinterpret_cast<Proved *>(span.begin + at);
                at += r->bytes();
                fn(r);
            }
            if (release_passed)
                region_.release_block(b);
        }
    }

    // Keeps only the records held by the open frames and `newest` (the memo
    // was just emptied), in their order, in a new region; returns `newest`'s
    // new address. The old region's blocks go back as they are passed, and
    // a new block is touched only as it is filled, so the two are never
    // both held whole.
    Proved *compact(Proved *newest) {
        const uint32_t kept = walk(
            [&](auto &hold) {
                engine_->each_frame([&](const Fr &f) { hold(f.first); });
                hold(newest);
            },
            [](Proved *) {});
        // Where each record kept goes; a premise comes before its
        // conclusion, so it has its place when the conclusion is reached.
        Region fresh;
        each_record([&](Proved *r) {
            if (r->seen != kept)
                return;
            r->aux = reinterpret_cast<uintptr_t>(fresh.allocate(r->bytes()));
            for (uint8_t i = 0; i < r->npremises; ++i)
                r->premise[i].record = reinterpret_cast<Proved *>(r->premise[i].record->aux);
        });
        engine_->each_frame([&](Fr &f) {
            if (f.first)
                f.first = reinterpret_cast<Proved *>(f.first->aux);
        });
        newest = reinterpret_cast<Proved *>(newest->aux);
        // The copies, the old blocks given back as they are passed.
        each_record(
            [&](Proved *r) {
                if (r->seen == kept)
                    std::memcpy(reinterpret_cast<void *>(r->aux), r, r->bytes());
            },
            /*release_passed=*/true);
        region_ = std::move(fresh);
        return newest;
    }

    // The derivation's nodes, one per record reachable from `root`: those
    // records are marked by a walk and numbered in their order (each premise
    // link becoming the premise's number), then read once more in order,
    // each node made from its premises' nodes; each block of the region goes
    // back once passed.
    ObjRef make_nodes(Proved *root, const ObjRef &seq_obj) {
        const uint32_t reached = walk([&](auto &hold) { hold(root); }, [](Proved *) {});
        // Places in the order of the records, which is an order of the
        // nodes' making: a premise has its place when its conclusion's link
        // to it becomes that place.
        uint64_t places = 0;
        each_record([&](Proved *r) {
            if (r->seen != reached)
                return;
            r->aux = places++;
            for (uint8_t i = 0; i < r->npremises; ++i)
                r->premise[i].place = r->premise[i].record->aux;
        });
        // The formulas of the search, held once for all the sequents when
        // they are all plain (nothing of the host below them, so no cycle
        // runs through them and the collector has nothing to find in them);
        // otherwise each sequent holds its own.
        std::vector<ObjRef> reps;
        reps.reserve(table_.size());
        bool plain = true;
        for (uint32_t id = 0; id < table_.size(); ++id) {
            reps.push_back(table_.rep(id));
            const Node *n = as_node(reps.back().get());
            plain = plain && n && n->has_walk_flag(Node::kPlain);
        }
        const std::unique_ptr<const SharedFormulas, DropFormulas> formulas(new SharedFormulas(std::move(reps)));
        formulas->hold();
        share_ = plain;
        std::vector<ObjRef> nodes;
        nodes.reserve(places);
        try {
            each_record(
                [&](Proved *r) {
                    if (r->seen != reached)
                        return;
                    std::vector<ObjRef> premises;
                    premises.reserve(r->npremises);
                    for (uint8_t i = 0; i < r->npremises; ++i)
                        premises.push_back(nodes[r->premise[i].place]);
                    nodes.push_back(make_node(r, r == root ? &seq_obj : nullptr, *formulas, std::move(premises)));
                },
                /*release_passed=*/true);
        } catch (...) {
            // The nodes made go back last made first.
            while (!nodes.empty())
                nodes.pop_back();
            throw;
        }
        ObjRef result = std::move(nodes.back());
        while (!nodes.empty())
            nodes.pop_back();
        return result;
    }

    // The node of record `r`, its sequent's antecedents taken from
    // `formulas` (the search's, by number); the root's establishes
    // `*root_sequent`.
    ObjRef make_node(const Proved *r, const ObjRef *root_sequent, const SharedFormulas &formulas,
                     std::vector<ObjRef> premises) {
        ObjRef seq;
        if (root_sequent) {
            seq = *root_sequent;
        } else {
            const std::vector<ObjRef> &reps = formulas.formulas();
            if (share_) {
                scratch_.clear();
                for (const uint32_t *a = r->ants(), *e = a + r->n; a != e; ++a)
                    scratch_.push_back(reps[*a].get());
                seq = Sequent::make(formulas, scratch_, reps[r->goal]);
            } else {
                std::vector<ObjRef> ants;
                ants.reserve(r->n);
                for (const uint32_t *a = r->ants(), *e = a + r->n; a != e; ++a)
                    ants.push_back(reps[*a]);
                seq = ObjRef(new Sequent(std::move(ants), reps[r->goal]));
            }
        }
        auto *node = new LJTProofNode(std::move(seq), rule_name(Rule(r->rule)), std::move(premises));
        ObjRef ref(node);
        node->set_measures_from_premises();
        return ref;
    }

    void add_count(uint32_t id) {
        if (count_.size() <= id)
            count_.resize(table_.size() + 64, 0);
        if (count_[id]++ == 0) {
            set_a_ += table_[id].h1;
            set_b_ += table_[id].h2;
            ++distinct_;
        }
        if (table_[id].falsum)
            ++falsum_in_;
    }
    void drop_count(uint32_t id) {
        if (--count_[id] == 0) {
            set_a_ -= table_[id].h1;
            set_b_ -= table_[id].h2;
            --distinct_;
        }
        if (table_[id].falsum)
            --falsum_in_;
    }
    void push_ant(uint32_t id) {
        gamma_.push_back(id);
        add_count(id);
    }
    void pop_ant() {
        uint32_t id = gamma_.back();
        gamma_.pop_back();
        drop_count(id);
    }

    MemoKey set_key(uint32_t goal) const { return {goal, distinct_, set_a_, set_b_}; }

    MemoKey ordered_key(uint32_t goal) const {
        uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
        for (uint32_t id : gamma_) {
            a = hash_mix(a, table_[id].h1);
            b = hash_mix(b, table_[id].h2);
        }
        return {goal, uint32_t(gamma_.size()), a, b};
    }

    // Whether the current antecedents derive `goal` (within the fragment).
    bool derivable(uint32_t goal) {
        if (closes(Shape::GoalVerum, goal) || closes(Shape::SomeFalsum, goal) || closes(Shape::GoalPresent, goal))
            return true;
        int k = decider_.known(set_key(goal));
        if (k >= 0)
            return k == 1;
        return decider_.decide(gamma_, goal);
    }

    // Whether a remembered derivation establishes exactly the current
    // sequent (guards against a collision of the memo keys).
    bool derives(const Proved *r, uint32_t goal) const {
        return r->goal == goal && r->n == gamma_.size() && std::equal(gamma_.begin(), gamma_.end(), r->ants());
    }
};

// ---- one level, premises searched by the host -----------------------------------------------

// The rules over the formulas themselves, compared by value; each premise
// sequent is handed to the host's search as soon as it is reached.
class Step {
public:
    Step(const ObjRef &seq_obj, std::vector<ObjRef> gamma,
         const std::function<ObjRef(const Ref<Sequent> &)> &premise_search)
        : seq_obj_(seq_obj), gamma_(std::move(gamma)), premise_search_(premise_search) {}

    ObjRef run(const ObjRef &goal) {
        Engine<Step> engine(*this);
        return engine.run(goal);
    }

    // ---- the engine's driver interface (see ljt_rules.h)
    using F = ObjRef;
    using R = ObjRef;
    struct Extra {
        uint8_t nadded = 0;
    };
    using Fr = Frame<F, R, Extra>;
    static constexpr const std::array<uint8_t, kRuleCount> &kOrder = kSearchOrder;
    static constexpr bool kCut = false;

    Conn conn(const ObjRef &f) const {
        const Node *n = as_node(f.get());
        switch (n ? n->kind : NodeKind::TermBase) {
        case NodeKind::And: return Conn::And;
        case NodeKind::Or: return Conn::Or;
        case NodeKind::Implies: return Conn::Implies;
        default: return Conn::Other;
        }
    }
    ObjRef left(const ObjRef &f) const { return static_cast<const Binary *>(f.get())->left; }
    ObjRef right(const ObjRef &f) const { return static_cast<const Binary *>(f.get())->right; }
    ObjRef implies(const ObjRef &l, const ObjRef &r) const { return ObjRef(new Implies(l, r)); }
    bool atomic(const ObjRef &f) const { return is_atomic(f.get()); }
    bool present(const ObjRef &f) const {
        for (auto &g : gamma_)
            if (obj_equal(g.get(), f.get()))
                return true;
        return false;
    }
    bool ok(const ObjRef &r) const { return bool(r); }

    bool before(Fr &, bool, ObjRef &) { return false; }
    bool closes(Shape s, const ObjRef &goal) const {
        switch (s) {
        case Shape::GoalVerum: return is_verum(goal.get());
        case Shape::SomeFalsum:
            for (auto &x : gamma_)
                if (is_falsum(x.get()))
                    return true;
            return false;
        case Shape::GoalPresent: return present(goal);
        default: return false;
        }
    }
    ObjRef closed(Fr &f, const RuleSpec &s, bool root) { return made(f, s, nullptr, root); }
    bool after(Fr &, ObjRef &) { return false; }
    bool find(Fr &f, const RuleSpec &s) {
        for (size_t i = f.cursor; i < gamma_.size(); ++i)
            if (fits(*this, s.shape, gamma_[i])) {
                f.pos = uint32_t(i);
                f.principal = gamma_[i];
                f.cursor = uint32_t(i + 1);
                return true;
            }
        f.cursor = uint32_t(gamma_.size());
        return false;
    }
    void take(Fr &f) { gamma_.erase(gamma_.begin() + f.pos); }
    void put_back(Fr &f) { gamma_.insert(gamma_.begin() + f.pos, f.principal); }
    void add(Fr &f, const ObjRef &a) {
        gamma_.push_back(a);
        ++f.x.nadded;
    }
    void drop(Fr &f) {
        for (; f.x.nadded; --f.x.nadded)
            gamma_.pop_back();
    }
    bool child(Fr &, const RuleSpec &, const ObjRef &goal, ObjRef &ret) {
        ret = premise_search_(Ref<Sequent>(new Sequent(gamma_, goal)));
        return true;
    }
    ObjRef made(Fr &, const RuleSpec &s, ObjRef *prem, bool) {
        std::vector<ObjRef> premises;
        for (uint8_t i = 0; i < s.npremises; ++i)
            premises.push_back(std::move(prem[i]));
        return ObjRef(new LJTProofNode(seq_obj_, rule_name(s.rule), std::move(premises)));
    }
    ObjRef failed(Fr &) { return {}; }

private:
    const ObjRef &seq_obj_;
    std::vector<ObjRef> gamma_;
    const std::function<ObjRef(const Ref<Sequent> &)> &premise_search_;
};

}  // namespace

ObjRef search_with_table(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal,
                         size_t known_slots, size_t *evictions, uint64_t budget, size_t memo_entries,
                         size_t *region_peak) {
    Search s(known_slots, budget, memo_entries);
    ObjRef r = s.run(seq_obj, antecedents, goal);
    if (evictions)
        *evictions = s.known_table().evictions();
    if (region_peak)
        *region_peak = s.region_peak();
    return r;
}

}  // namespace ljt_detail

ObjRef ljt_search(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal) {
    ljt_detail::Search s;
    return s.run(seq_obj, antecedents, goal);
}

bool ljt_provable(const std::vector<ObjRef> &antecedents, const ObjRef &goal) {
    ljt_detail::Search s;
    return s.provable(antecedents, goal);
}

ObjRef ljt_search_step(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal,
                       const std::function<ObjRef(const Ref<Sequent> &)> &premise_search) {
    ljt_detail::Step s(seq_obj, antecedents, premise_search);
    return s.run(goal);
}

}  // namespace orv
