#include "constructive/ljt.h"

#include "constructive/common.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace orv {

// ---- object protocol ----------------------------------------------------------------

std::string LJTObject::class_text() const { return host_text(Shown::ClassText, this, plain_name()); }

std::string LJTObject::class_name() const {
    return klass ? host_text(Shown::ClassName, this, plain_name()) : std::string(plain_name());
}

std::string LJTObject::qualname() const {
    return klass ? host_text(Shown::QualName, this, plain_name()) : std::string(plain_name());
}

ObjRef LJTObject::rebuild_quantifier(const ObjRef &, const ObjRef &) const {
    throw TypeError("'" + class_name() + "' is not a quantifier");
}

LJTHooks &ljt_hooks() {
    static LJTHooks hooks;
    return hooks;
}

namespace {

void tuple_repr(const std::vector<ObjRef> &items, std::string &out) {
    out += '(';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        obj_repr(items[i].get(), out);
    }
    if (items.size() == 1)
        out += ',';
    out += ')';
}

const LJTProofNode *as_ljt_node(const Object *o) { return dynamic_cast<const LJTProofNode *>(o); }
const Sequent *as_sequent(const Object *o) { return dynamic_cast<const Sequent *>(o); }

}  // namespace

// ---- Sequent ----------------------------------------------------------------------

Sequent::Sequent(std::vector<ObjRef> ants, ObjRef succ, const void *klass_)
    : LJTObject(klass_), antecedents(std::move(ants)), succedent(std::move(succ)) {}
Sequent::~Sequent() = default;

uint64_t Sequent::hash() const {
    if (hash_ready_)
        return hash_;
    uint64_t h = hash_mix(0x5E0E17ull, antecedents.size());
    for (auto &a : antecedents)
        h = hash_mix(h, obj_hash(a.get()));
    h = hash_mix(h, obj_hash(succedent.get()));
    hash_ = h;
    hash_ready_ = true;
    return h;
}

bool Sequent::equals(const Object &other) const {
    auto *o = as_sequent(&other);
    if (!o)
        return false;
    if (o == this)
        return true;
    if (o->klass != klass || o->antecedents.size() != antecedents.size())
        return false;
    for (size_t i = 0; i < antecedents.size(); ++i)
        if (!obj_equal(antecedents[i].get(), o->antecedents[i].get()))
            return false;
    return obj_equal(succedent.get(), o->succedent.get());
}

std::string Sequent::repr() const {
    std::string out = qualname() + "(antecedents=";
    tuple_repr(antecedents, out);
    out += ", succedent=";
    obj_repr(succedent.get(), out);
    out += ')';
    return out;
}

std::string Sequent::str() const {
    std::string out;
    sequent_text(antecedents, succedent.get(), "infix", true, out);
    return out;
}

// ---- LJTProofNode -----------------------------------------------------------------

LJTProofNode::LJTProofNode(ObjRef seq, ObjRef r, std::vector<ObjRef> prem, const void *klass_)
    : LJTObject(klass_), sequent(std::move(seq)), rule(std::move(r)), premises(std::move(prem)) {}

LJTProofNode::LJTProofNode(ObjRef seq, ObjRef r, ObjRef host, bool is_tuple, const void *klass_)
    : LJTObject(klass_), sequent(std::move(seq)), rule(std::move(r)), host_premises(std::move(host)),
      host_is_tuple(is_tuple) {}

LJTProofNode::~LJTProofNode() = default;

uint64_t ljt_node_hash(const LJTProofNode *root) {
    if (root->hash_ready_)
        return root->hash_;
    // Post-order over the nodes whose hash is still missing.
    struct Item {
        const LJTProofNode *node;
        bool expanded;
    };
    std::vector<Item> st{{root, false}};
    while (!st.empty()) {
        Item it = st.back();
        st.pop_back();
        const LJTProofNode *n = it.node;
        if (n->hash_ready_)
            continue;
        if (!it.expanded && !n->host_premises) {
            st.push_back({n, true});
            for (auto &p : n->premises)
                if (auto *c = as_ljt_node(p.get()); c && !c->hash_ready_)
                    st.push_back({c, false});
            continue;
        }
        uint64_t h = hash_mix(0x4C4A54ull, obj_hash(n->sequent.get()));
        h = hash_mix(h, obj_hash(n->rule.get()));
        if (n->host_premises) {
            h = hash_mix(h, obj_hash(n->host_premises.get()));
        } else {
            h = hash_mix(h, n->premises.size());
            for (auto &p : n->premises) {
                auto *c = as_ljt_node(p.get());
                h = hash_mix(h, c ? c->hash_ : obj_hash(p.get()));
            }
        }
        n->hash_ = h;
        n->hash_ready_ = true;
    }
    return root->hash_;
}

uint64_t LJTProofNode::hash() const { return ljt_node_hash(this); }

namespace {

// Elements of a node's premises for comparison; false when they are a host
// collection that is not a tuple.
bool premise_items(const LJTProofNode *n, std::vector<ObjRef> &out) {
    if (!n->host_premises) {
        out = n->premises;
        return true;
    }
    if (!n->host_is_tuple)
        return false;
    out = n->host_premises->otype == ObjType::Foreign
              ? static_cast<const Foreign *>(n->host_premises.get())->items()
              : std::vector<ObjRef>{};
    return true;
}

}  // namespace

bool LJTProofNode::equals(const Object &other) const {
    std::vector<std::pair<const Object *, const Object *>> todo{{this, &other}};
    std::vector<ObjRef> keep;  // elements read from host collections
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        if (a == b)
            continue;
        auto *x = as_ljt_node(a), *y = as_ljt_node(b);
        if (!x || !y) {
            if (x || y)
                return false;
            if (!obj_equal(a, b))
                return false;
            continue;
        }
        if (x->klass != y->klass)
            return false;
        if (!obj_equal(x->sequent.get(), y->sequent.get()) || !obj_equal(x->rule.get(), y->rule.get()))
            return false;
        if (x->host_premises && y->host_premises && !(x->host_is_tuple && y->host_is_tuple)) {
            if (!obj_equal(x->host_premises.get(), y->host_premises.get()))
                return false;
            continue;
        }
        std::vector<ObjRef> px, py;
        if (!premise_items(x, px) || !premise_items(y, py) || px.size() != py.size())
            return false;
        for (size_t i = px.size(); i-- > 0;) {
            todo.emplace_back(px[i].get(), py[i].get());
            keep.push_back(px[i]);
            keep.push_back(py[i]);
        }
    }
    return true;
}

std::string LJTProofNode::repr() const {
    // Iterative: derivations may be deep.
    struct Task {
        const char *lit;
        const Object *obj;
    };
    std::string out;
    std::vector<Task> st{{nullptr, this}};
    while (!st.empty()) {
        Task t = st.back();
        st.pop_back();
        if (t.lit) {
            out += t.lit;
            continue;
        }
        auto *n = as_ljt_node(t.obj);
        if (!n) {
            obj_repr(t.obj, out);
            continue;
        }
        out += n->qualname();
        out += "(sequent=";
        obj_repr(n->sequent.get(), out);
        out += ", rule=";
        obj_repr(n->rule.get(), out);
        out += ", premises=";
        st.push_back({")", nullptr});
        if (n->host_premises) {
            st.push_back({nullptr, n->host_premises.get()});
            continue;
        }
        st.push_back({n->premises.size() == 1 ? ",)" : ")", nullptr});
        for (size_t i = n->premises.size(); i-- > 0;) {
            st.push_back({nullptr, n->premises[i].get()});
            if (i)
                st.push_back({", ", nullptr});
        }
        st.push_back({"(", nullptr});
    }
    return out;
}

// ---- LJTProofTree -----------------------------------------------------------------

LJTProofTree::LJTProofTree(ObjRef r, const void *klass_) : LJTObject(klass_), root(std::move(r)) {}
LJTProofTree::~LJTProofTree() = default;

// GCC 12 inlines operator+ here and reports an impossible memcpy overlap (a
// known -Wrestrict false positive of its string code).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string LJTProofTree::repr() const { return "<" + qualname() + " object>"; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- sequent text -----------------------------------------------------------------

namespace {

Notation printer_notation(const std::string &notation, bool is_text) {
    if (is_text) {
        if (notation == "infix")
            return Notation::Infix;
        if (notation == "latex")
            return Notation::Latex;
    }
    throw ValueError("Unsupported notation: " + notation);
}

}  // namespace

void sequent_text(const std::vector<ObjRef> &ants, const Object *succ, const std::string &notation, bool is_text,
                  std::string &out) {
    const bool latex = is_text && notation == "latex";
    auto fmt = [&](const Object *f) {
        if (is_falsum(f))
            out += latex ? "\\bot" : "_bot";
        else if (is_verum(f))
            out += latex ? "\\top" : "_top";
        else
            to_string(f, printer_notation(notation, is_text), out);
    };
    for (size_t i = 0; i < ants.size(); ++i) {
        if (i)
            out += ", ";
        fmt(ants[i].get());
    }
    out += latex ? " \\vdash " : " ==> ";
    fmt(succ);
}

std::string any_sequent_text(const Object *seq, SequentTextMode mode) {
    if (auto *s = as_sequent(seq); s && !s->klass) {
        std::string out;
        sequent_text(s->antecedents, s->succedent.get(), mode == SequentTextMode::Latex ? "latex" : "infix", true,
                     out);
        return out;
    }
    if (ljt_hooks().sequent_text)
        return ljt_hooks().sequent_text(seq, mode);
    throw TypeError("cannot print a sequent of class " + obj_class_name(seq));
}

// ---- rule names ---------------------------------------------------------------------

const char *const kLJTRules[13] = {
    "R_Top", "L_Bot", "Ax", "R_Imp", "R_And", "L_And", "L_Or",
    "L_Imp_Atom", "L_Imp_And", "L_Imp_Or", "R_Or1", "R_Or2", "L_Imp_Imp",
};

namespace {

enum Rule : uint8_t {
    kRTop, kLBot, kAx, kRImp, kRAnd, kLAnd, kLOr, kLImpAtom, kLImpAnd, kLImpOr, kROr1, kROr2, kLImpImp,
};

const ObjRef &rule_name(Rule r) {
    static std::vector<ObjRef> *names = [] {
        auto *v = new std::vector<ObjRef>();  // never released
        for (const char *n : kLJTRules)
            v->push_back(ObjRef(make_str(n)));
        return v;
    }();
    return (*names)[r];
}

NodeKind kind_of(const Object *o) {
    const Node *n = as_node(o);
    return n ? n->kind : NodeKind::TermBase;
}

// ---- formula table of the search ---------------------------------------------------------

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

enum FKind : uint8_t { kOther, kAnd, kOr, kImplies };

struct FInfo {
    FKind kind;
    bool falsum, verum, atomic;
    // Built from And, Or and Implies over atoms, with the constants only as
    // whole formulas or as the consequent falsum of an implication.
    bool frag;
    uint32_t l, r;
    ObjRef rep;
    uint64_t h1, h2;
};

// Gives every formula of the search a number; equal formulas get the same
// number, so the equality tests of the search are comparisons of numbers.
class FormulaTable {
public:
    std::vector<FInfo> info;

    uint32_t intern(const Object *root) {
        struct Item {
            const Object *obj;
            bool expanded;
        };
        std::vector<Item> st{{root, false}};
        std::vector<uint32_t> done;
        while (!st.empty()) {
            Item it = st.back();
            st.pop_back();
            if (!it.expanded) {
                auto hit = by_ptr_.find(it.obj);
                if (hit != by_ptr_.end()) {
                    done.push_back(hit->second);
                    continue;
                }
            }
            FKind k = fkind(it.obj);
            if (k == kOther) {
                uint32_t id = leaf(it.obj);
                by_ptr_.emplace(it.obj, id);
                done.push_back(id);
                continue;
            }
            auto *b = static_cast<const Binary *>(it.obj);
            if (!it.expanded) {
                st.push_back({it.obj, true});
                st.push_back({b->right.get(), false});
                st.push_back({b->left.get(), false});
                continue;
            }
            uint32_t r = done.back();
            done.pop_back();
            uint32_t l = done.back();
            done.pop_back();
            uint32_t id = compound(k, b->klass, l, r, it.obj);
            by_ptr_.emplace(it.obj, id);
            done.push_back(id);
        }
        return done.back();
    }

    // The number of `Implies(left=l, right=r)`, built when new.
    uint32_t implies(uint32_t l, uint32_t r) { return compound(kImplies, nullptr, l, r, nullptr); }

private:
    struct CKey {
        FKind kind;
        const void *klass;
        uint32_t l, r;
        bool operator==(const CKey &o) const { return kind == o.kind && klass == o.klass && l == o.l && r == o.r; }
    };
    struct CKeyHash {
        size_t operator()(const CKey &k) const {
            uint64_t h = hash_mix(k.kind, reinterpret_cast<uintptr_t>(k.klass));
            return size_t(hash_mix(hash_mix(h, k.l), k.r));
        }
    };
    std::unordered_map<CKey, uint32_t, CKeyHash> compound_;
    std::unordered_multimap<uint64_t, uint32_t> leaves_;
    std::vector<uint32_t> host_leaves_;
    std::unordered_map<const Object *, uint32_t> by_ptr_;

    static FKind fkind(const Object *o) {
        switch (kind_of(o)) {
        case NodeKind::And: return kAnd;
        case NodeKind::Or: return kOr;
        case NodeKind::Implies: return kImplies;
        default: return kOther;
        }
    }

    uint32_t add(FInfo fi) {
        uint32_t id = uint32_t(info.size());
        fi.h1 = splitmix(2 * uint64_t(id) + 1);
        fi.h2 = splitmix(~(2 * uint64_t(id)));
        info.push_back(std::move(fi));
        return id;
    }

    uint32_t leaf(const Object *o) {
        if (o && o->otype == ObjType::Foreign) {
            // Host values compare by the host's equality, which need not
            // agree with any hash of ours.
            for (uint32_t id : host_leaves_)
                if (obj_equal(o, info[id].rep.get()))
                    return id;
        } else {
            uint64_t h = obj_hash(o);
            auto range = leaves_.equal_range(h);
            for (auto it = range.first; it != range.second; ++it)
                if (obj_equal(o, info[it->second].rep.get()))
                    return it->second;
        }
        FInfo fi{};
        fi.kind = kOther;
        fi.falsum = is_falsum(o);
        fi.verum = is_verum(o);
        fi.atomic = is_atomic(o);
        fi.frag = fi.atomic;
        fi.rep = ObjRef(const_cast<Object *>(o));
        uint32_t id = add(std::move(fi));
        if (o && o->otype == ObjType::Foreign)
            host_leaves_.push_back(id);
        else
            leaves_.emplace(obj_hash(o), id);
        return id;
    }

    uint32_t compound(FKind k, const void *klass, uint32_t l, uint32_t r, const Object *obj) {
        CKey key{k, klass, l, r};
        auto it = compound_.find(key);
        if (it != compound_.end())
            return it->second;
        FInfo fi{};
        fi.kind = k;
        fi.l = l;
        fi.r = r;
        const FInfo &a = info[l], &b = info[r];
        bool const_l = a.falsum || a.verum, const_r = b.falsum || b.verum;
        fi.frag = a.frag && b.frag && !const_l && (k == kImplies ? !b.verum : !const_r);
        if (obj)
            fi.rep = ObjRef(const_cast<Object *>(obj));
        else
            fi.rep = ObjRef(new Implies(a.rep, b.rep));
        uint32_t id = add(std::move(fi));
        compound_.emplace(key, id);
        return id;
    }
};

// ---- the search ---------------------------------------------------------------------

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
    int get(const MemoKey &k) const {
        for (size_t i = index(k);; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.goal == kEmpty)
                return -1;
            if (s.goal == k.goal && s.a == k.a && s.b == k.b && (s.n_val >> 1) == k.n)
                return int(s.n_val & 1);
        }
    }

    void put(const MemoKey &k, bool value) {
        if (2 * (count_ + 1) > slots_.size()) {
            if (slots_.size() >= kMaxSlots)
                reset(slots_.size());
            else
                grow();
        }
        insert(k, value);
    }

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
    void reset(size_t n) {
        slots_.assign(n, Slot{0, 0, kEmpty, 0});
        mask_ = n - 1;
        count_ = 0;
    }
    void insert(const MemoKey &k, bool value) {
        for (size_t i = index(k);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.goal == kEmpty) {
                s = Slot{k.a, k.b, k.goal, (k.n << 1) | uint32_t(value)};
                ++count_;
                return;
            }
            if (s.goal == k.goal && s.a == k.a && s.b == k.b && (s.n_val >> 1) == k.n) {
                s.n_val = (k.n << 1) | uint32_t(value);
                return;
            }
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        reset(old.size() * 2);
        for (const Slot &s : old)
            if (s.goal != kEmpty)
                insert(MemoKey{s.goal, s.n_val >> 1, s.a, s.b}, s.n_val & 1);
    }
};

// Decides provability of a sequent of the fragment, without building any
// derivation. Intuitionistic provability depends only on the set of
// antecedents (contraction and exchange are admissible), so the antecedents
// are kept as a set and sequents are remembered, proved or not, by their set.
// The rules are those of the search; the invertible ones are applied at the
// first place found and the others are backtracked over, which makes the
// procedure complete.
class Decider {
public:
    Decider(FormulaTable &table, const std::function<void()> &poll) : table_(table), poll_(poll) {}

    // What is known of the sequent with this key: 1 derivable, 0 not, -1
    // unknown.
    int known(const MemoKey &key) const { return known_.get(key); }

    bool decide(const std::vector<uint32_t> &gamma, uint32_t goal) {
        for (uint32_t id : gamma)
            add(id);
        bool result;
        try {
            result = run(goal);
        } catch (...) {
            clear();
            throw;
        }
        clear();
        return result;
    }

private:
    FormulaTable &table_;
    const std::function<void()> &poll_;
    std::vector<uint32_t> elems_;
    std::vector<uint32_t> pos_;  // position + 1 in elems_, 0 when absent
    uint64_t set_a_ = 0, set_b_ = 0;
    uint32_t falsum_in_ = 0;
    KnownTable known_;
    std::vector<uint32_t> candidates_;  // L_Imp_Imp candidates of the open frames
    uint64_t steps_ = 0;

    bool present(uint32_t id) const { return id < pos_.size() && pos_[id] != 0; }

    // Adds a formula; false when it was there already.
    bool add(uint32_t id) {
        if (pos_.size() <= id)
            pos_.resize(table_.info.size() + 64, 0);
        if (pos_[id])
            return false;
        elems_.push_back(id);
        pos_[id] = uint32_t(elems_.size());
        const FInfo &fi = table_.info[id];
        set_a_ += fi.h1;
        set_b_ += fi.h2;
        if (fi.falsum)
            ++falsum_in_;
        return true;
    }
    void remove(uint32_t id) {
        uint32_t i = pos_[id] - 1;
        uint32_t last = elems_.back();
        elems_[i] = last;
        pos_[last] = i + 1;
        elems_.pop_back();
        pos_[id] = 0;
        const FInfo &fi = table_.info[id];
        set_a_ -= fi.h1;
        set_b_ -= fi.h2;
        if (fi.falsum)
            --falsum_in_;
    }
    void clear() {
        while (!elems_.empty())
            remove(elems_.back());
        candidates_.clear();
    }
    MemoKey key(uint32_t goal) const { return {goal, uint32_t(elems_.size()), set_a_, set_b_}; }

    enum DState : uint8_t {
        dStart, dRImp, dRAnd1, dRAnd2, dLeft1, dLOr2, dROr1, dROr2, dImpScan, dImpImp1, dRight,
    };

    struct DFrame {
        uint32_t goal;
        DState state;
        MemoKey key{};
        uint32_t principal = 0;
        uint32_t added[2] = {0, 0};
        uint8_t nadded = 0;
        uint8_t left_rule = 0;
        uint32_t cand_begin = 0, cand_end = 0, cand_next = 0;
    };

    // Adds the formulas of a premise, remembering which were new.
    void add_premise(DFrame &f, std::initializer_list<uint32_t> ids) {
        f.nadded = 0;
        for (uint32_t id : ids)
            if (add(id))
                f.added[f.nadded++] = id;
    }
    void drop_premise(DFrame &f) {
        while (f.nadded)
            remove(f.added[--f.nadded]);
    }

    bool run(uint32_t root_goal) {
        std::vector<DFrame> st;
        st.push_back(DFrame{root_goal, dStart});
        bool ret = false;
        while (true) {
            DFrame &f = st.back();
            int verdict = -1;  // 0 unprovable, 1 provable, -1 open
            switch (f.state) {
            case dStart: {
                if (poll_ && (++steps_ & 0x3FFF) == 0)
                    poll_();
                const FInfo &g = table_.info[f.goal];
                if (g.verum || falsum_in_ > 0 || present(f.goal)) {
                    ret = true;
                    st.pop_back();
                    if (st.empty())
                        return ret;
                    continue;
                }
                f.key = key(f.goal);
                if (int k = known_.get(f.key); k >= 0) {
                    ret = k == 1;
                    st.pop_back();
                    if (st.empty())
                        return ret;
                    continue;
                }
                uint32_t gl = g.l, gr = g.r;
                if (g.kind == kImplies) {
                    f.state = dRImp;
                    add_premise(f, {gl});
                    st.push_back(DFrame{gr, dStart});
                    continue;
                }
                if (g.kind == kAnd) {
                    f.state = dRAnd1;
                    st.push_back(DFrame{gl, dStart});
                    continue;
                }
                // An invertible left rule, wherever it applies; those with
                // one premise first.
                uint32_t pick = 0;
                int kind = 0;  // 1 And, 2 atom, 3 imp-and, 4 imp-or, 5 Or
                for (uint32_t id : elems_) {
                    const FInfo &a = table_.info[id];
                    int k = 0;
                    if (a.kind == kAnd)
                        k = 1;
                    else if (a.kind == kOr)
                        k = 5;
                    else if (a.kind == kImplies) {
                        const FInfo &left = table_.info[a.l];
                        if (left.atomic && present(a.l))
                            k = 2;
                        else if (left.kind == kAnd)
                            k = 3;
                        else if (left.kind == kOr)
                            k = 4;
                    }
                    if (k && (!kind || k < kind)) {
                        kind = k;
                        pick = id;
                        if (k == 1)
                            break;
                    }
                }
                if (kind) {
                    uint32_t al = table_.info[pick].l, ar = table_.info[pick].r;
                    uint32_t goal = f.goal;
                    f.principal = pick;
                    f.left_rule = uint8_t(kind);
                    remove(pick);
                    switch (kind) {
                    case 1: add_premise(f, {al, ar}); break;
                    case 2: add_premise(f, {ar}); break;
                    case 3: {
                        uint32_t c = table_.info[al].l, d = table_.info[al].r;
                        uint32_t inner = table_.implies(d, ar);
                        uint32_t decomp = table_.implies(c, inner);
                        add_premise(f, {decomp});
                        break;
                    }
                    case 4: {
                        uint32_t c = table_.info[al].l, d = table_.info[al].r;
                        uint32_t d1 = table_.implies(c, ar);
                        uint32_t d2 = table_.implies(d, ar);
                        add_premise(f, {d1, d2});
                        break;
                    }
                    default: add_premise(f, {al}); break;
                    }
                    f.state = dLeft1;
                    st.push_back(DFrame{goal, dStart});
                    continue;
                }
                f.cand_begin = uint32_t(candidates_.size());
                for (uint32_t id : elems_) {
                    const FInfo &a = table_.info[id];
                    if (a.kind == kImplies && table_.info[a.l].kind == kImplies)
                        candidates_.push_back(id);
                }
                f.cand_end = uint32_t(candidates_.size());
                f.cand_next = f.cand_begin;
                if (g.kind == kOr) {
                    f.state = dROr1;
                    st.push_back(DFrame{gl, dStart});
                    continue;
                }
                f.state = dImpScan;
                continue;
            }
            case dRImp:
                drop_premise(f);
                verdict = ret;
                break;
            case dRAnd1:
                if (!ret) {
                    verdict = 0;
                    break;
                }
                f.state = dRAnd2;
                st.push_back(DFrame{table_.info[f.goal].r, dStart});
                continue;
            case dRAnd2: verdict = ret; break;
            case dLeft1:
                drop_premise(f);
                if (ret && f.left_rule == 5) {
                    // L_Or: the second premise.
                    add_premise(f, {table_.info[f.principal].r});
                    f.state = dLOr2;
                    st.push_back(DFrame{f.goal, dStart});
                    continue;
                }
                add(f.principal);
                verdict = ret;
                break;
            case dLOr2:
                drop_premise(f);
                add(f.principal);
                verdict = ret;
                break;
            case dROr1:
                if (ret) {
                    verdict = 1;
                    break;
                }
                f.state = dROr2;
                st.push_back(DFrame{table_.info[f.goal].r, dStart});
                continue;
            case dROr2:
                if (ret) {
                    verdict = 1;
                    break;
                }
                f.state = dImpScan;
                continue;
            case dImpScan: {
                if (f.cand_next >= f.cand_end) {
                    verdict = 0;
                    break;
                }
                uint32_t id = candidates_[f.cand_next++];
                uint32_t al = table_.info[id].l, ar = table_.info[id].r;
                uint32_t c = table_.info[al].l, d = table_.info[al].r;
                f.principal = id;
                remove(id);
                uint32_t d_imp_b = table_.implies(d, ar);
                add_premise(f, {d_imp_b, c});
                f.state = dImpImp1;
                st.push_back(DFrame{d, dStart});
                continue;
            }
            case dImpImp1:
                drop_premise(f);
                if (!ret) {
                    add(f.principal);
                    f.state = dImpScan;
                    continue;
                }
                add_premise(f, {table_.info[f.principal].r});
                f.state = dRight;
                st.push_back(DFrame{f.goal, dStart});
                continue;
            // The right premise of L_Imp_Imp, rest + [B] ==> G, is derivable
            // whenever the conclusion is (B implies (C -> D) -> B): when it
            // fails, no other candidate can succeed.
            case dRight:
                drop_premise(f);
                add(f.principal);
                verdict = ret;
                break;
            }
            // Decided.
            ret = verdict == 1;
            known_.put(f.key, ret);
            if (f.cand_end > f.cand_begin && candidates_.size() == f.cand_end)
                candidates_.resize(f.cand_begin);
            st.pop_back();
            if (st.empty())
                return ret;
        }
    }
};

enum State : uint8_t {
    sStart, sRImp, sRAnd1, sRAnd2, sLAnd, sLOr1, sLOr2, sLImpAtom, sLImpAnd, sLImpOr, sROr1, sROr2,
    sImpImpScan, sImpImp1, sImpImp2,
};

struct Frame {
    Frame(uint32_t goal_, State state_) : goal(goal_), state(state_) {}
    uint32_t goal;
    State state;
    uint32_t pos = 0;        // position of the principal antecedent
    uint32_t principal = 0;  // its number
    ObjRef node1;            // derivation of the first premise
    MemoKey key{};           // for the memo of failed sequents
    MemoKey okey{};          // for the memo of derivations
};

class Search {
public:
    Search(const std::function<void()> &poll) : poll_(poll), decider_(table_, poll) {}

    ObjRef run(const ObjRef &seq_obj, const std::vector<ObjRef> &ants, const ObjRef &goal_obj) {
        std::vector<uint32_t> ids;
        ids.reserve(ants.size());
        for (auto &a : ants)
            ids.push_back(table_.intern(a.get()));
        uint32_t goal = table_.intern(goal_obj.get());
        // Within the fragment the search decides intuitionistic provability,
        // which depends only on the set of antecedents; elsewhere sequents are
        // remembered with their antecedents in order.
        by_set_ = table_.info[goal].frag;
        for (uint32_t id : ids)
            by_set_ = by_set_ && table_.info[id].frag;
        for (uint32_t id : ids)
            push_ant(id);
        // Within the fragment, provability is decided first, and the
        // derivation is then built along the branches the plain search
        // would take, skipping every premise that has no derivation.
        if (by_set_ && !decider_.decide(gamma_, goal))
            return {};
        return search(seq_obj, goal);
    }

private:
    FormulaTable table_;
    const std::function<void()> &poll_;
    Decider decider_;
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
    uint64_t steps_ = 0;

    static constexpr size_t kMaxFailed = size_t(1) << 22;
    static constexpr size_t kMaxProved = size_t(1) << 21;

    void add_count(uint32_t id) {
        if (count_.size() <= id)
            count_.resize(table_.info.size() + 64, 0);
        if (count_[id]++ == 0) {
            set_a_ += table_.info[id].h1;
            set_b_ += table_.info[id].h2;
            ++distinct_;
        }
        if (table_.info[id].falsum)
            ++falsum_in_;
    }
    void drop_count(uint32_t id) {
        if (--count_[id] == 0) {
            set_a_ -= table_.info[id].h1;
            set_b_ -= table_.info[id].h2;
            --distinct_;
        }
        if (table_.info[id].falsum)
            --falsum_in_;
    }
    bool present(uint32_t id) const { return id < count_.size() && count_[id] > 0; }
    void push_ant(uint32_t id) {
        gamma_.push_back(id);
        add_count(id);
    }
    void pop_ant() {
        uint32_t id = gamma_.back();
        gamma_.pop_back();
        drop_count(id);
    }
    void remove_at(uint32_t i) {
        uint32_t id = gamma_[i];
        gamma_.erase(gamma_.begin() + i);
        drop_count(id);
    }
    void insert_at(uint32_t i, uint32_t id) {
        gamma_.insert(gamma_.begin() + i, id);
        add_count(id);
    }

    MemoKey set_key(uint32_t goal) const { return {goal, distinct_, set_a_, set_b_}; }

    MemoKey ordered_key(uint32_t goal) const {
        uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
        for (uint32_t id : gamma_) {
            a = hash_mix(a, table_.info[id].h1);
            b = hash_mix(b, table_.info[id].h2);
        }
        return {goal, uint32_t(gamma_.size()), a, b};
    }

    ObjRef make_node(const ObjRef &seq_obj, bool root, uint32_t goal, Rule rule, std::vector<ObjRef> premises) {
        ObjRef seq = seq_obj;
        if (!root) {
            std::vector<ObjRef> ants;
            ants.reserve(gamma_.size());
            for (uint32_t id : gamma_)
                ants.push_back(table_.info[id].rep);
            seq = ObjRef(new Sequent(std::move(ants), table_.info[goal].rep));
        }
        auto *node = new LJTProofNode(std::move(seq), rule_name(rule), std::move(premises));
        ObjRef ref(node);
        node->set_measures_from_premises();
        return ref;
    }

    ObjRef search(const ObjRef &seq_obj, uint32_t root_goal) {
        std::vector<Frame> st;
        st.push_back(Frame{root_goal, sStart});
        ObjRef ret;
        // Within the fragment every sequent searched here has a derivation:
        // the root was decided, and the premises of the invertible rules of
        // a derivable sequent are derivable. A premise of R_Or1, R_Or2 or
        // L_Imp_Imp is searched only when it has a derivation; otherwise its
        // search returns null at once.
        auto child = [&](uint32_t goal, bool ask = false) {
            if (ask && by_set_ && !derivable(goal)) {
                ret.reset();
                return;
            }
            st.push_back(Frame{goal, sStart});
        };
        while (true) {
            Frame &f = st.back();
            bool done = false;
            bool ok = false;
            Rule rule = kAx;
            std::vector<ObjRef> prem;
            switch (f.state) {
            case sStart: {
                if (poll_ && (++steps_ & 0x3FFF) == 0)
                    poll_();
                if (st.size() > 1) {
                    f.okey = ordered_key(f.goal);
                    auto hit = proved_.find(f.okey);
                    if (hit != proved_.end() && derives(hit->second, f.goal)) {
                        ret = hit->second;
                        st.pop_back();
                        continue;
                    }
                }
                const FInfo &g = table_.info[f.goal];
                if (g.verum) {
                    done = ok = true;
                    rule = kRTop;
                    break;
                }
                if (falsum_in_ > 0) {
                    done = ok = true;
                    rule = kLBot;
                    break;
                }
                if (present(f.goal)) {
                    done = ok = true;
                    rule = kAx;
                    break;
                }
                f.key = by_set_ ? set_key(f.goal) : f.okey;
                if (failed_.count(f.key)) {
                    st.pop_back();
                    ret.reset();
                    if (st.empty())
                        return ret;
                    continue;
                }
                uint32_t gl = g.l, gr = g.r;
                if (g.kind == kImplies) {
                    f.state = sRImp;
                    push_ant(gl);
                    child(gr);
                    continue;
                }
                if (g.kind == kAnd) {
                    f.state = sRAnd1;
                    child(gl);
                    continue;
                }
                // One pass finds the first candidate of every left rule.
                constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
                uint32_t first_and = kNone, first_or = kNone, first_atom = kNone, first_iand = kNone,
                         first_ior = kNone;
                for (uint32_t i = 0; i < gamma_.size(); ++i) {
                    const FInfo &a = table_.info[gamma_[i]];
                    switch (a.kind) {
                    case kAnd:
                        if (first_and == kNone)
                            first_and = i;
                        break;
                    case kOr:
                        if (first_or == kNone)
                            first_or = i;
                        break;
                    case kImplies: {
                        const FInfo &left = table_.info[a.l];
                        if (first_atom == kNone && left.atomic && present(a.l))
                            first_atom = i;
                        else if (left.kind == kAnd && first_iand == kNone)
                            first_iand = i;
                        else if (left.kind == kOr && first_ior == kNone)
                            first_ior = i;
                        break;
                    }
                    default: break;
                    }
                    if (first_and != kNone)
                        break;  // nothing can come before it
                }
                uint32_t goal = f.goal;
                if (first_and != kNone) {
                    f.state = sLAnd;
                    take(f, first_and);
                    const FInfo &a = table_.info[f.principal];
                    uint32_t l = a.l, r = a.r;
                    push_ant(l);
                    push_ant(r);
                    child(goal);
                    continue;
                }
                if (first_or != kNone) {
                    f.state = sLOr1;
                    take(f, first_or);
                    push_ant(table_.info[f.principal].l);
                    child(goal);
                    continue;
                }
                if (first_atom != kNone) {
                    f.state = sLImpAtom;
                    take(f, first_atom);
                    push_ant(table_.info[f.principal].r);
                    child(goal);
                    continue;
                }
                if (first_iand != kNone) {
                    f.state = sLImpAnd;
                    take(f, first_iand);
                    const FInfo &a = table_.info[f.principal];
                    const FInfo &cd = table_.info[a.l];
                    uint32_t c = cd.l, d = cd.r, b = a.r;
                    uint32_t inner = table_.implies(d, b);
                    uint32_t decomp = table_.implies(c, inner);
                    push_ant(decomp);
                    child(goal);
                    continue;
                }
                if (first_ior != kNone) {
                    f.state = sLImpOr;
                    take(f, first_ior);
                    const FInfo &a = table_.info[f.principal];
                    const FInfo &cd = table_.info[a.l];
                    uint32_t c = cd.l, d = cd.r, b = a.r;
                    uint32_t d1 = table_.implies(c, b);
                    uint32_t d2 = table_.implies(d, b);
                    push_ant(d1);
                    push_ant(d2);
                    child(goal);
                    continue;
                }
                if (g.kind == kOr) {
                    f.state = sROr1;
                    child(gl, true);
                    continue;
                }
                f.state = sImpImpScan;
                f.pos = 0;
                continue;
            }
            case sRImp:
                pop_ant();
                done = true;
                ok = bool(ret);
                rule = kRImp;
                if (ok)
                    prem = {ret};
                break;
            case sRAnd1:
                if (!ret) {
                    done = true;
                    break;
                }
                f.node1 = ret;
                f.state = sRAnd2;
                child(table_.info[f.goal].r);
                continue;
            case sRAnd2:
                done = true;
                ok = bool(ret);
                rule = kRAnd;
                if (ok)
                    prem = {f.node1, ret};
                break;
            case sLAnd:
                pop_ant();
                pop_ant();
                insert_at(f.pos, f.principal);
                done = true;
                ok = bool(ret);
                rule = kLAnd;
                if (ok)
                    prem = {ret};
                break;
            case sLOr1:
                pop_ant();
                if (!ret) {
                    insert_at(f.pos, f.principal);
                    done = true;
                    break;
                }
                f.node1 = ret;
                f.state = sLOr2;
                push_ant(table_.info[f.principal].r);
                child(f.goal);
                continue;
            case sLOr2:
                pop_ant();
                insert_at(f.pos, f.principal);
                done = true;
                ok = bool(ret);
                rule = kLOr;
                if (ok)
                    prem = {f.node1, ret};
                break;
            case sLImpAtom:
            case sLImpAnd:
                pop_ant();
                insert_at(f.pos, f.principal);
                done = true;
                ok = bool(ret);
                rule = f.state == sLImpAtom ? kLImpAtom : kLImpAnd;
                if (ok)
                    prem = {ret};
                break;
            case sLImpOr:
                pop_ant();
                pop_ant();
                insert_at(f.pos, f.principal);
                done = true;
                ok = bool(ret);
                rule = kLImpOr;
                if (ok)
                    prem = {ret};
                break;
            case sROr1:
                if (ret) {
                    done = ok = true;
                    rule = kROr1;
                    prem = {ret};
                    break;
                }
                f.state = sROr2;
                child(table_.info[f.goal].r, true);
                continue;
            case sROr2:
                if (ret) {
                    done = ok = true;
                    rule = kROr2;
                    prem = {ret};
                    break;
                }
                f.state = sImpImpScan;
                f.pos = 0;
                continue;
            case sImpImpScan: {
                uint32_t i = f.pos;
                while (i < gamma_.size()) {
                    const FInfo &a = table_.info[gamma_[i]];
                    if (a.kind == kImplies && table_.info[a.l].kind == kImplies)
                        break;
                    ++i;
                }
                if (i >= gamma_.size()) {
                    done = true;
                    break;
                }
                f.state = sImpImp1;
                take(f, i);
                const FInfo &a = table_.info[f.principal];
                const FInfo &cd = table_.info[a.l];
                uint32_t c = cd.l, d = cd.r, b = a.r;
                uint32_t d_imp_b = table_.implies(d, b);
                push_ant(d_imp_b);
                push_ant(c);
                child(d, true);
                continue;
            }
            case sImpImp1:
                pop_ant();
                pop_ant();
                if (!ret) {
                    insert_at(f.pos, f.principal);
                    f.pos += 1;
                    f.state = sImpImpScan;
                    continue;
                }
                f.node1 = ret;
                f.state = sImpImp2;
                push_ant(table_.info[f.principal].r);
                child(f.goal, true);
                continue;
            case sImpImp2:
                pop_ant();
                insert_at(f.pos, f.principal);
                if (!ret) {
                    f.node1.reset();
                    f.pos += 1;
                    f.state = sImpImpScan;
                    continue;
                }
                done = ok = true;
                rule = kLImpImp;
                prem = {f.node1, ret};
                break;
            }
            if (!done)
                continue;
            // The frame is decided; the antecedents are as it found them.
            bool root = st.size() == 1;
            if (ok) {
                ret = make_node(seq_obj, root, f.goal, rule, std::move(prem));
                if (!root) {
                    if (proved_.size() >= kMaxProved)
                        proved_.clear();
                    proved_.emplace(f.okey, ret);
                }
            } else {
                if (f.state != sStart) {
                    if (failed_.size() >= kMaxFailed)
                        failed_.clear();
                    failed_.insert(f.key);
                }
                ret.reset();
            }
            st.pop_back();
            if (st.empty())
                return ret;
        }
    }

    // Whether the current antecedents derive `goal` (within the fragment).
    bool derivable(uint32_t goal) {
        const FInfo &g = table_.info[goal];
        if (g.verum || falsum_in_ > 0 || present(goal))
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
        if (s->succedent.get() != table_.info[goal].rep.get() || s->antecedents.size() != gamma_.size())
            return false;
        for (size_t i = 0; i < gamma_.size(); ++i)
            if (s->antecedents[i].get() != table_.info[gamma_[i]].rep.get())
                return false;
        return true;
    }

    // Takes the antecedent at position i out as the principal formula.
    void take(Frame &f, uint32_t i) {
        f.pos = i;
        f.principal = gamma_[i];
        remove_at(i);
    }
};

}  // namespace

ObjRef ljt_search(const ObjRef &seq_obj, const std::vector<ObjRef> &antecedents, const ObjRef &goal,
                  const std::function<void()> &poll) {
    Search s(poll);
    return s.run(seq_obj, antecedents, goal);
}

// ---- one level of the search, premises searched by the host ----------------------------

ObjRef ljt_search_step(const ObjRef &seq_obj, const std::vector<ObjRef> &gamma, const ObjRef &goal,
                       const std::function<ObjRef(const Ref<Sequent> &)> &premise_search) {
    auto node = [&](Rule r, std::vector<ObjRef> prem) {
        return ObjRef(new LJTProofNode(seq_obj, rule_name(r), std::move(prem)));
    };
    auto seq = [](std::vector<ObjRef> ants, const ObjRef &succ) { return Ref<Sequent>(new Sequent(std::move(ants), succ)); };
    auto with = [&](std::vector<ObjRef> base, std::initializer_list<ObjRef> extra) {
        for (auto &e : extra)
            base.push_back(e);
        return base;
    };
    auto rest_of = [&](size_t i) {
        std::vector<ObjRef> rest;
        rest.reserve(gamma.size());
        for (size_t j = 0; j < gamma.size(); ++j)
            if (j != i)
                rest.push_back(gamma[j]);
        return rest;
    };
    auto contains = [&](const Object *x) {
        for (auto &g : gamma)
            if (obj_equal(g.get(), x))
                return true;
        return false;
    };
    auto binary = [](const Object *o) { return static_cast<const Binary *>(o); };

    if (is_verum(goal.get()))
        return node(kRTop, {});
    for (auto &x : gamma)
        if (is_falsum(x.get()))
            return node(kLBot, {});
    if (contains(goal.get()))
        return node(kAx, {});
    NodeKind gk = kind_of(goal.get());
    if (gk == NodeKind::Implies) {
        ObjRef p = premise_search(seq(with(gamma, {binary(goal.get())->left}), binary(goal.get())->right));
        return p ? node(kRImp, {p}) : ObjRef();
    }
    if (gk == NodeKind::And) {
        ObjRef p1 = premise_search(seq(gamma, binary(goal.get())->left));
        if (!p1)
            return {};
        ObjRef p2 = premise_search(seq(gamma, binary(goal.get())->right));
        return p2 ? node(kRAnd, {p1, p2}) : ObjRef();
    }
    for (size_t i = 0; i < gamma.size(); ++i)
        if (kind_of(gamma[i].get()) == NodeKind::And) {
            auto *a = binary(gamma[i].get());
            ObjRef p = premise_search(seq(with(rest_of(i), {a->left, a->right}), goal));
            return p ? node(kLAnd, {p}) : ObjRef();
        }
    for (size_t i = 0; i < gamma.size(); ++i)
        if (kind_of(gamma[i].get()) == NodeKind::Or) {
            auto *a = binary(gamma[i].get());
            std::vector<ObjRef> rest = rest_of(i);
            ObjRef p1 = premise_search(seq(with(rest, {a->left}), goal));
            if (!p1)
                return {};
            ObjRef p2 = premise_search(seq(with(rest, {a->right}), goal));
            return p2 ? node(kLOr, {p1, p2}) : ObjRef();
        }
    for (size_t i = 0; i < gamma.size(); ++i) {
        if (kind_of(gamma[i].get()) != NodeKind::Implies)
            continue;
        auto *a = binary(gamma[i].get());
        if (!is_atomic(a->left.get()) || !contains(a->left.get()))
            continue;
        ObjRef p = premise_search(seq(with(rest_of(i), {a->right}), goal));
        return p ? node(kLImpAtom, {p}) : ObjRef();
    }
    for (size_t i = 0; i < gamma.size(); ++i) {
        if (kind_of(gamma[i].get()) != NodeKind::Implies)
            continue;
        auto *a = binary(gamma[i].get());
        if (kind_of(a->left.get()) != NodeKind::And)
            continue;
        auto *cd = binary(a->left.get());
        ObjRef inner(new Implies(cd->right, a->right));
        ObjRef decomp(new Implies(cd->left, inner));
        ObjRef p = premise_search(seq(with(rest_of(i), {decomp}), goal));
        return p ? node(kLImpAnd, {p}) : ObjRef();
    }
    for (size_t i = 0; i < gamma.size(); ++i) {
        if (kind_of(gamma[i].get()) != NodeKind::Implies)
            continue;
        auto *a = binary(gamma[i].get());
        if (kind_of(a->left.get()) != NodeKind::Or)
            continue;
        auto *cd = binary(a->left.get());
        ObjRef d1(new Implies(cd->left, a->right));
        ObjRef d2(new Implies(cd->right, a->right));
        ObjRef p = premise_search(seq(with(rest_of(i), {d1, d2}), goal));
        return p ? node(kLImpOr, {p}) : ObjRef();
    }
    if (gk == NodeKind::Or) {
        if (ObjRef p = premise_search(seq(gamma, binary(goal.get())->left)))
            return node(kROr1, {p});
        if (ObjRef p = premise_search(seq(gamma, binary(goal.get())->right)))
            return node(kROr2, {p});
    }
    for (size_t i = 0; i < gamma.size(); ++i) {
        if (kind_of(gamma[i].get()) != NodeKind::Implies)
            continue;
        auto *a = binary(gamma[i].get());
        if (kind_of(a->left.get()) != NodeKind::Implies)
            continue;
        auto *cd = binary(a->left.get());
        std::vector<ObjRef> rest = rest_of(i);
        ObjRef d_imp_b(new Implies(cd->right, a->right));
        ObjRef p1 = premise_search(seq(with(rest, {d_imp_b, cd->left}), cd->right));
        if (!p1)
            continue;
        ObjRef p2 = premise_search(seq(with(rest, {a->right}), goal));
        if (!p2)
            continue;
        return node(kLImpImp, {p1, p2});
    }
    return {};
}

// ---- walks over derivations ------------------------------------------------------------

namespace {

[[noreturn]] void missing_attr(const Object *o, const char *name) {
    throw AttributeError("'" + obj_class_name(o) + "' object has no attribute '" + name + "'");
}

ObjRef host_attr(const Object *o, const char *name) {
    if (o && o->otype == ObjType::Foreign && !dynamic_cast<const LJTObject *>(o)) {
        ObjRef v = ljt_hooks().get_attr ? ljt_hooks().get_attr(o, name)
                                        : static_cast<const Foreign *>(o)->get_attr(name);
        if (v)
            return v;
    }
    missing_attr(o, name);
}

void items_of(const ObjRef &coll, std::vector<ObjRef> &out) {
    if (coll && coll->otype == ObjType::Foreign && !dynamic_cast<const LJTObject *>(coll.get())) {
        if (ljt_hooks().items)
            ljt_hooks().items(coll.get(), out);
        else
            out = static_cast<const Foreign *>(coll.get())->items();
        return;
    }
    throw TypeError("'" + obj_class_name(coll.get()) + "' object is not iterable");
}

}  // namespace

void node_premises(const Object *node, std::vector<ObjRef> &out) {
    if (auto *n = as_ljt_node(node)) {
        if (n->host_premises)
            items_of(n->host_premises, out);
        else
            out = n->premises;
        return;
    }
    if (dynamic_cast<const LJTObject *>(node))
        missing_attr(node, "premises");
    items_of(host_attr(node, "premises"), out);
}

ObjRef node_rule(const Object *node) {
    if (auto *n = as_ljt_node(node))
        return n->rule;
    if (dynamic_cast<const LJTObject *>(node))
        missing_attr(node, "rule");
    return host_attr(node, "rule");
}

ObjRef node_sequent(const Object *node) {
    if (auto *n = as_ljt_node(node))
        return n->sequent;
    if (dynamic_cast<const LJTObject *>(node))
        missing_attr(node, "sequent");
    return host_attr(node, "sequent");
}

namespace {

constexpr size_t kMaxWalkDepth = size_t(1) << 24;

void check_walk_depth(size_t n) {
    if (n > kMaxWalkDepth)
        throw DerivationDepthError("maximum derivation depth exceeded (is a premise its own ancestor?)");
}

// The nodes of this module on the path from the root of a walk to the node
// being visited: a node met again on its own path is a cycle, which only a
// host collection among the premises can make.
class PathGuard {
public:
    explicit PathGuard(const Object *root) { enter(root); }
    void enter(const Object *o) {
        if (as_ljt_node(o) && !on_path_.insert(o).second)
            throw DerivationDepthError("a derivation node is among its own premises");
    }
    void leave(const Object *o) {
        if (as_ljt_node(o))
            on_path_.erase(o);
    }

private:
    std::unordered_set<const Object *> on_path_;
};

int64_t sat_add(int64_t a, int64_t b) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

bool is_axiom_rule(const ObjRef &rule) {
    static const char *const names[3] = {"Ax", "L_Bot", "R_Top"};
    if (rule && rule->otype == ObjType::Str) {
        const std::string &v = static_cast<const Str *>(rule.get())->value;
        return v == names[0] || v == names[1] || v == names[2];
    }
    // Set membership: the value is hashed, then compared.
    obj_hash(rule.get());
    for (const char *n : names) {
        Ref<Str> s = make_str(n);
        if (obj_equal(rule.get(), s.get()))
            return true;
    }
    return false;
}

// A node whose premises are a plain sequence of nodes of this module and
// whose rule is a text: its measures can never change, so they are kept in
// the node once known.
bool measurable(const LJTProofNode *n) { return !n->host_premises && n->rule && n->rule->otype == ObjType::Str; }

// Fills the kept measures of every measurable node below `root`.
void measure(const LJTProofNode *root) {
    if (root->fixed_ >= 0)
        return;
    struct Item {
        const LJTProofNode *node;
        bool expanded;
    };
    std::vector<Item> st{{root, false}};
    while (!st.empty()) {
        Item it = st.back();
        st.pop_back();
        const LJTProofNode *n = it.node;
        if (n->fixed_ >= 0)
            continue;
        if (!measurable(n)) {
            n->fixed_ = 0;
            continue;
        }
        if (!it.expanded) {
            st.push_back({n, true});
            for (auto &p : n->premises)
                if (auto *c = as_ljt_node(p.get()); c && c->fixed_ < 0)
                    st.push_back({c, false});
            check_walk_depth(st.size());
            continue;
        }
        n->set_measures_from_premises();
    }
}

}  // namespace

void LJTProofNode::set_measures_from_premises() const {
    if (!measurable(this)) {
        fixed_ = 0;
        return;
    }
    int64_t depth = 0, size = 1;
    bool valid = true;
    for (auto &p : premises) {
        auto *c = as_ljt_node(p.get());
        if (!c || c->fixed_ != 1) {
            fixed_ = 0;
            return;
        }
        depth = std::max(depth, c->depth_);
        size = sat_add(size, c->size_);
        valid = valid && c->valid_;
    }
    depth_ = sat_add(depth, 1);
    size_ = size;
    valid_ = premises.empty() ? is_axiom_rule(rule) : valid;
    fixed_ = 1;
}

namespace {

const LJTProofNode *measured(const Object *o) {
    auto *n = as_ljt_node(o);
    if (!n)
        return nullptr;
    measure(n);
    return n->fixed_ == 1 ? n : nullptr;
}

// Post-order fold over a derivation that holds values of other classes:
// `combine` folds child values into an accumulator; a leaf counts 1.
template <typename Cached, typename Combine>
int64_t fold_tree(const Object *root, int64_t init, Cached cached, Combine combine) {
    struct Item {
        ObjRef node;
        std::vector<ObjRef> prem;
        size_t next;
        int64_t acc;
    };
    std::vector<Item> st;
    st.push_back({ObjRef(const_cast<Object *>(root)), {}, 0, init});
    node_premises(root, st.back().prem);
    PathGuard path(root);
    int64_t value = 0;
    bool have_value = false;
    while (true) {
        Item &it = st.back();
        if (have_value) {
            it.acc = combine(it.acc, value);
            have_value = false;
        }
        if (it.next < it.prem.size()) {
            ObjRef c = it.prem[it.next++];
            if (auto *m = measured(c.get())) {
                value = cached(m);
                have_value = true;
                continue;
            }
            path.enter(c.get());
            Item child{c, {}, 0, init};
            node_premises(c.get(), child.prem);
            st.push_back(std::move(child));
            check_walk_depth(st.size());
            continue;
        }
        value = it.prem.empty() ? 1 : it.acc;
        have_value = true;
        path.leave(it.node.get());
        st.pop_back();
        if (st.empty())
            return value;
    }
}

}  // namespace

int64_t tree_depth(const Object *root) {
    if (auto *m = measured(root))
        return m->depth_;
    return fold_tree(
        root, 0, [](const LJTProofNode *n) { return n->depth_; },
        [](int64_t acc, int64_t v) { return std::max(acc, sat_add(v, 1)); });
}

int64_t tree_size(const Object *root) {
    if (auto *m = measured(root))
        return m->size_;
    return fold_tree(
        root, 1, [](const LJTProofNode *n) { return n->size_; }, [](int64_t acc, int64_t v) { return sat_add(acc, v); });
}

bool tree_is_valid(const Object *root) {
    if (auto *m = measured(root))
        return m->valid_;
    // Pre-order, stopping at the first leaf without an axiom rule.
    struct Item {
        ObjRef node;
        std::vector<ObjRef> prem;
        size_t next;
    };
    std::vector<Item> st;
    st.push_back({ObjRef(const_cast<Object *>(root)), {}, 0});
    node_premises(root, st.back().prem);
    PathGuard path(root);
    while (!st.empty()) {
        Item &it = st.back();
        if (it.prem.empty()) {
            if (!is_axiom_rule(node_rule(it.node.get())))
                return false;
        }
        if (it.next < it.prem.size()) {
            ObjRef c = it.prem[it.next++];
            if (auto *m = measured(c.get())) {
                if (!m->valid_)
                    return false;
                continue;
            }
            path.enter(c.get());
            Item child{c, {}, 0};
            node_premises(c.get(), child.prem);
            st.push_back(std::move(child));
            check_walk_depth(st.size());
            continue;
        }
        path.leave(it.node.get());
        st.pop_back();
    }
    return true;
}

std::string tree_to_ascii(const Object *root) {
    std::string out;
    auto line = [&](const std::string &prefix, const char *branch, const Object *node) {
        if (!out.empty() || branch)
            out += '\n';
        out += prefix;
        if (branch)
            out += branch;
        out += '[';
        out += obj_str(node_rule(node).get());
        out += "] ";
        out += any_sequent_text(node_sequent(node).get(), SequentTextMode::Str);
    };
    struct Item {
        ObjRef node;
        size_t prefix_len;
        bool is_last;
    };
    std::string prefix;
    std::vector<ObjRef> prem;
    // The root: no prefix, no branch marker; its premises start in column 0.
    line(prefix, nullptr, root);
    node_premises(root, prem);
    std::vector<Item> st;
    for (size_t i = prem.size(); i-- > 0;)
        st.push_back({prem[i], 0, i + 1 == prem.size()});
    while (!st.empty()) {
        Item it = std::move(st.back());
        st.pop_back();
        prefix.resize(it.prefix_len);
        line(prefix, it.is_last ? "`-- " : "|-- ", it.node.get());
        prefix += it.is_last ? "    " : "|   ";
        node_premises(it.node.get(), prem);
        for (size_t i = prem.size(); i-- > 0;)
            st.push_back({prem[i], prefix.size(), i + 1 == prem.size()});
        check_walk_depth(prefix.size() / 4);
    }
    return out;
}

std::string latex_escape_text(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\textbackslash{}"; break;
        case '~': out += "\\textasciitilde{}"; break;
        case '^': out += "\\textasciicircum{}"; break;
        case '_':
        case '&':
        case '%':
        case '$':
        case '#':
        case '{':
        case '}':
            out += '\\';
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

std::string tree_to_latex(const Object *root) {
    std::string out = "\\begin{prooftree}";
    auto emit = [&](const Object *node, size_t npremises) {
        std::string text = any_sequent_text(node_sequent(node).get(), SequentTextMode::Latex);
        std::string rule = latex_escape_text(obj_str(node_rule(node).get()));
        if (npremises == 0)
            out += "\n  \\AxiomC{}";
        out += "\n  \\RightLabel{" + rule + "}";
        const char *opening = npremises <= 1   ? "\n  \\UnaryInfC{$"
                              : npremises == 2 ? "\n  \\BinaryInfC{$"
                              : npremises == 3 ? "\n  \\TrinaryInfC{$"
                                               : "\n  \\QuaternaryInfC{$";
        out += opening;
        out += text;
        out += "$}";
    };
    struct Item {
        ObjRef node;
        std::vector<ObjRef> prem;
        size_t next;
    };
    std::vector<Item> st;
    st.push_back({ObjRef(const_cast<Object *>(root)), {}, 0});
    node_premises(root, st.back().prem);
    while (!st.empty()) {
        Item &it = st.back();
        if (it.next < it.prem.size()) {
            ObjRef c = it.prem[it.next++];
            Item child{c, {}, 0};
            node_premises(c.get(), child.prem);
            st.push_back(std::move(child));
            check_walk_depth(st.size());
            continue;
        }
        emit(it.node.get(), it.prem.size());
        st.pop_back();
    }
    out += "\n\\end{prooftree}";
    return out;
}

}  // namespace orv
