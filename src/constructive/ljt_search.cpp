// The LJT search: the derivation builder (`ljt_search`) and one level of the
// search with the premises searched by the host (`ljt_search_step`). Both
// drive the rule engine of ljt_rules.h.
#include "constructive/ljt.h"

#include "constructive/common.h"
#include "constructive/ljt_formulas.h"
#include "core/size_budget.h"

#include <unordered_map>
#include <unordered_set>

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

// Builds the derivation that the plain depth-first search with the fixed
// rule order returns. Within the fragment, provability is decided first,
// and the derivation is then built along the branches the plain search
// would take, skipping every premise that has no derivation: only the
// premises of the backtracking rules are asked, since the premises of the
// invertible rules of a derivable sequent are derivable. Outside the
// fragment the plain search runs with a memo of failed sequents.
//
// The derivation built so far is counted (its nodes and their bytes, at
// `kNodeBytes` a node and a word per antecedent and premise) and checked
// against the memory budget each time it has grown by `kCheckBytes`: one
// that does not fit is refused with MemoryError, and everything built is
// released. Every node but the root stays in the memo of derivations until
// the memo is cleared, so the count is what is held until then; past the
// budget after a clear, the nodes still held are counted again (a walk of
// the memo and the open frames) before anything is refused, so branches
// abandoned outside the fragment do not count against the budget.
class Search {
public:
    // `budget`: the bytes the derivation may take (0: `memory_budget()`,
    // read at each check).
    explicit Search(size_t known_slots = 0, uint64_t budget = 0) : decider_(table_, known_slots), budget_(budget) {}
    const KnownTable &known_table() const { return decider_.known_table(); }

    ObjRef run(const ObjRef &seq_obj, const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        const uint32_t goal = start(ants, goal_obj);
        if (by_set_ && !decider_.decide(gamma_, goal))
            return {};
        seq_obj_ = &seq_obj;
        Engine<Search> engine(*this);
        engine_ = &engine;
        return engine.run(goal);
    }

    // Whether `run` would find a derivation, found without building one:
    // within the fragment the decision procedure alone; elsewhere the same
    // search with a mark in place of each node.
    bool provable(const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        const uint32_t goal = start(ants, goal_obj);
        if (by_set_)
            return decider_.decide(gamma_, goal);
        build_ = false;
        Engine<Search> engine(*this);
        return bool(engine.run(goal));
    }

    // ---- the engine's driver interface (see ljt_rules.h)
    using F = uint32_t;
    using R = ObjRef;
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
    bool ok(const ObjRef &r) const { return bool(r); }

    bool before(Fr &f, bool root, ObjRef &ret) {
        f.x.okey = ordered_key(f.goal);
        if (root)
            return false;
        auto hit = proved_.find(f.x.okey);
        if (hit != proved_.end() && (!build_ || derives(hit->second, f.goal))) {
            ret = hit->second;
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
    ObjRef closed(Fr &f, const RuleSpec &s, bool root) { return made(f, s, nullptr, root); }
    bool after(Fr &f, ObjRef &ret) {
        f.x.key = by_set_ ? set_key(f.goal) : f.x.okey;
        if (failed_.count(f.x.key)) {
            ret.reset();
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
    bool child(Fr &, const RuleSpec &s, uint32_t goal, ObjRef &ret) {
        if (s.use == Use::Alternative && by_set_ && !derivable(goal)) {
            ret.reset();
            return true;
        }
        return false;
    }
    ObjRef made(Fr &f, const RuleSpec &s, ObjRef *prem, bool root) {
        ObjRef node;
        if (build_) {
            std::vector<ObjRef> premises;
            for (uint8_t i = 0; i < s.npremises; ++i)
                premises.push_back(std::move(prem[i]));
            node = make_node(root, f.goal, s.rule, std::move(premises));
        } else {
            // Any value that is not null stands for the derivation.
            node = rule_name(s.rule);
        }
        if (!root) {
            if (proved_.size() >= kMaxProved) {
                proved_.clear();
                dropped_ = true;
            }
            proved_.emplace(f.x.okey, node);
        }
        return node;
    }
    ObjRef failed(Fr &f) {
        if (failed_.size() >= kMaxFailed)
            failed_.clear();
        failed_.insert(f.x.key);
        return {};
    }

private:
    Formulas table_;
    Decider decider_;
    const ObjRef *seq_obj_ = nullptr;
    bool build_ = true;  // false: nodes are not built, only marked
    const uint64_t budget_;
    uint64_t nodes_ = 0, bytes_ = 0, next_check_ = kCheckBytes;
    // The memo of derivations was cleared since `bytes_` was last measured:
    // it may count nodes no longer held.
    bool dropped_ = false;
    const Engine<Search> *engine_ = nullptr;
    std::vector<uint32_t> gamma_;
    std::vector<uint32_t> count_;
    uint64_t set_a_ = 0, set_b_ = 0;
    uint32_t distinct_ = 0, falsum_in_ = 0;
    bool by_set_ = false;
    // Sequents known to have no derivation.
    std::unordered_set<MemoKey, MemoKeyHash> failed_;
    // Derivations found, by sequent with its antecedents in order: a sequent
    // met again gets the same (immutable, shared) derivation.
    std::unordered_map<MemoKey, ObjRef, MemoKeyHash> proved_;

    static constexpr size_t kMaxFailed = size_t(1) << 22;
    static constexpr size_t kMaxProved = size_t(1) << 21;
    // The bytes of one node beyond its arrays of antecedents and premises:
    // the node, its sequent, the two arrays' own blocks (16 bytes of
    // allocation each) and its entry in the memo of derivations (an entry
    // and a bucket). Measured on de Bruijn's formula on 17 atoms: its
    // 1,979,566 nodes (59,334,754 antecedents) hold 1.06 GB, 1.20 GB with
    // their memo entries; this counts 1.22 GB.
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

    // Counts a node about to be built over `premises`, and refuses the
    // derivation when what is held has outgrown the budget.
    void count_node(const std::vector<ObjRef> &premises) {
        ++nodes_;
        bytes_ += node_bytes(gamma_.size(), premises.size());
        if (bytes_ < next_check_)
            return;
        next_check_ = bytes_ + kCheckBytes;
        const uint64_t budget = budget_ ? budget_ : memory_budget();
        if (bytes_ > budget && dropped_) {
            // Nodes of abandoned branches were let go with the memo: count
            // what is still held.
            bytes_ = held_bytes(premises) + node_bytes(gamma_.size(), premises.size());
            dropped_ = false;
            next_check_ = bytes_ + kCheckBytes;
        }
        if (bytes_ > budget)
            throw_too_large("LJT derivation", "stopped after building " + count_text(nodes_) + " nodes (about " +
                                                  count_text(bytes_) + " bytes), more than the memory budget of " +
                                                  count_text(budget) + " bytes");
    }

    // The bytes of the nodes still held (by the memo, by the open frames
    // and as the premises of the node about to be built), each counted once.
    uint64_t held_bytes(const std::vector<ObjRef> &premises) const {
        std::unordered_set<const Object *> seen;
        std::vector<const LJTProofNode *> todo;
        auto hold = [&](const ObjRef &r) {
            if (r && seen.insert(r.get()).second)
                todo.push_back(static_cast<const LJTProofNode *>(r.get()));
        };
        for (auto &entry : proved_)
            hold(entry.second);
        engine_->each_frame([&](const Fr &f) { hold(f.first); });
        for (auto &p : premises)
            hold(p);
        uint64_t bytes = 0;
        for (size_t steps = 0; !todo.empty(); ++steps) {
            if ((steps & 4095) == 0)
                poll_interrupt();
            const LJTProofNode *n = todo.back();
            todo.pop_back();
            bytes += node_bytes(static_cast<const Sequent *>(n->sequent.get())->antecedents.size(), n->premises.size());
            for (auto &c : n->premises)
                hold(c);
        }
        return bytes;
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

    ObjRef make_node(bool root, uint32_t goal, Rule rule, std::vector<ObjRef> premises) {
        count_node(premises);
        ObjRef seq = *seq_obj_;
        if (!root) {
            std::vector<ObjRef> ants;
            ants.reserve(gamma_.size());
            for (uint32_t id : gamma_)
                ants.push_back(table_.rep(id));
            seq = ObjRef(new Sequent(std::move(ants), table_.rep(goal)));
        }
        auto *node = new LJTProofNode(std::move(seq), rule_name(rule), std::move(premises));
        ObjRef ref(node);
        node->set_measures_from_premises();
        return ref;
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
    bool derives(const ObjRef &node, uint32_t goal) const {
        auto *s = static_cast<const Sequent *>(static_cast<const LJTProofNode *>(node.get())->sequent.get());
        if (s->succedent.get() != table_.rep(goal).get() || s->antecedents.size() != gamma_.size())
            return false;
        for (size_t i = 0; i < gamma_.size(); ++i)
            if (s->antecedents[i].get() != table_.rep(gamma_[i]).get())
                return false;
        return true;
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
                         size_t known_slots, size_t *evictions, uint64_t budget) {
    Search s(known_slots, budget);
    ObjRef r = s.run(seq_obj, antecedents, goal);
    if (evictions)
        *evictions = s.known_table().evictions();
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
