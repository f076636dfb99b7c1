// The numbered formulas of the LJT search and its decision procedure on
// antecedent sets.
#include "constructive/ljt_formulas.h"

#include "constructive/common.h"

namespace orv::ljt_detail {

namespace {

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

Conn conn_of(NodeKind k) {
    switch (k) {
    case NodeKind::And: return Conn::And;
    case NodeKind::Or: return Conn::Or;
    case NodeKind::Implies: return Conn::Implies;
    default: return Conn::Other;
    }
}

}  // namespace

// ---- formulas ---------------------------------------------------------------------------

Formulas::Formulas() : table_({NodeKind::And, NodeKind::Or, NodeKind::Implies}) {}

void Formulas::sync() {
    while (info_.size() < table_.size()) {
        const uint32_t id = uint32_t(info_.size());
        FInfo fi{};
        fi.kind = conn_of(table_.kind(id));
        if (fi.kind == Conn::Other) {
            const Object *o = table_.formula(id).get();
            fi.falsum = is_falsum(o);
            fi.verum = is_verum(o);
            fi.atomic = is_atomic(o);
            fi.frag = fi.atomic;
        } else {
            fi.l = table_.left(id);
            fi.r = table_.right(id);
            const FInfo &a = info_[fi.l], &b = info_[fi.r];
            bool const_l = a.falsum || a.verum, const_r = b.falsum || b.verum;
            fi.frag = a.frag && b.frag && !const_l && (fi.kind == Conn::Implies ? !b.verum : !const_r);
        }
        fi.h1 = splitmix(2 * uint64_t(id) + 1);
        fi.h2 = splitmix(~(2 * uint64_t(id)));
        info_.push_back(fi);
    }
}

// ---- the table of known sequents ----------------------------------------------------------

int KnownTable::get(const MemoKey &k) const {
    for (size_t i = index(k);; i = (i + 1) & mask_) {
        const Slot &s = slots_[i];
        if (s.goal == kEmpty)
            return -1;
        if (s.goal == k.goal && s.a == k.a && s.b == k.b && (s.n_val >> 1) == k.n)
            return int(s.n_val & 1);
    }
}

void KnownTable::put(const MemoKey &k, bool value) {
    if (2 * (count_ + 1) > slots_.size()) {
        if (slots_.size() >= kMaxSlots)
            reset(slots_.size());
        else
            grow();
    }
    insert(k, value);
}

void KnownTable::reset(size_t n) {
    slots_.assign(n, Slot{0, 0, kEmpty, 0});
    mask_ = n - 1;
    count_ = 0;
}

void KnownTable::insert(const MemoKey &k, bool value) {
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

void KnownTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    reset(old.size() * 2);
    for (const Slot &s : old)
        if (s.goal != kEmpty)
            insert(MemoKey{s.goal, s.n_val >> 1, s.a, s.b}, s.n_val & 1);
}

// ---- the decision procedure ---------------------------------------------------------------

bool Decider::add_one(uint32_t id) {
    if (pos_.size() <= id)
        pos_.resize(table_.size() + 64, 0);
    if (pos_[id])
        return false;
    elems_.push_back(id);
    pos_[id] = uint32_t(elems_.size());
    const FInfo &fi = table_[id];
    set_a_ += fi.h1;
    set_b_ += fi.h2;
    if (fi.falsum)
        ++falsum_in_;
    return true;
}

void Decider::remove(uint32_t id) {
    uint32_t i = pos_[id] - 1;
    uint32_t last = elems_.back();
    elems_[i] = last;
    pos_[last] = i + 1;
    elems_.pop_back();
    pos_[id] = 0;
    const FInfo &fi = table_[id];
    set_a_ -= fi.h1;
    set_b_ -= fi.h2;
    if (fi.falsum)
        --falsum_in_;
}

void Decider::clear() {
    while (!elems_.empty())
        remove(elems_.back());
    candidates_.clear();
}

bool Decider::decide(const std::vector<uint32_t> &gamma, uint32_t goal) {
    for (uint32_t id : gamma)
        add_one(id);
    bool result;
    try {
        Engine<Decider> engine(*this);
        result = engine.run(goal);
    } catch (...) {
        clear();
        throw;
    }
    clear();
    return result;
}

bool Decider::closes(Shape s, uint32_t goal) const {
    switch (s) {
    case Shape::GoalVerum: return table_[goal].verum;
    case Shape::SomeFalsum: return falsum_in_ > 0;
    case Shape::GoalPresent: return present(goal);
    default: return false;
    }
}

bool Decider::after(Fr &f, bool &ret) {
    f.x.key = key(f.goal);
    if (int k = known_.get(f.x.key); k >= 0) {
        ret = k == 1;
        return true;
    }
    return false;
}

bool Decider::find(Fr &f, const RuleSpec &s) {
    if (s.use == Use::Invertible) {
        // One pass over the set finds the first candidate of every
        // invertible left rule; L_And, first of all, ends it.
        if (!f.x.scanned) {
            f.x.scanned = true;
            for (uint32_t &v : f.x.firsts)
                v = FormulaTable::kNone;
            for (uint32_t id : elems_) {
                int sh = left_shape_of(*this, id);
                if (sh >= 0 && f.x.firsts[sh] == FormulaTable::kNone)
                    f.x.firsts[sh] = id;
                if (sh == left_index(Shape::And))
                    break;
            }
        }
        uint32_t id = f.x.firsts[left_index(s.shape)];
        if (id == FormulaTable::kNone || f.cursor != 0)
            return false;
        f.cursor = 1;
        f.principal = id;
        return true;
    }
    // The candidates of a backtracking rule, taken once (the order of the
    // set changes as formulas leave and come back).
    if (!f.x.snap) {
        f.x.snap = true;
        f.x.cand_begin = uint32_t(candidates_.size());
        for (uint32_t id : elems_)
            if (fits(*this, s.shape, id))
                candidates_.push_back(id);
        f.x.cand_end = uint32_t(candidates_.size());
    }
    if (f.cursor >= f.x.cand_end - f.x.cand_begin)
        return false;
    f.principal = candidates_[f.x.cand_begin + f.cursor++];
    return true;
}

bool Decider::decided(Fr &f, bool value) {
    known_.put(f.x.key, value);
    if (f.x.cand_end > f.x.cand_begin && candidates_.size() == f.x.cand_end)
        candidates_.resize(f.x.cand_begin);
    return value;
}

}  // namespace orv::ljt_detail
