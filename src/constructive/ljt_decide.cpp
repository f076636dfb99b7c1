// The numbered formulas of the LJT search and its decision procedure on
// antecedent sets.
#include "constructive/ljt_formulas.h"

#include "constructive/common.h"
#include "core/size_budget.h"

#include <algorithm>
#include <new>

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

namespace {

// The bit length of `work`, at most 31.
uint32_t work_class(uint64_t work) { return work ? std::min<uint32_t>(64 - __builtin_clzll(work), 31) : 0; }

}  // namespace

KnownTable::KnownTable(size_t max_slots) {
    if (max_slots == 0)
        max_slots = default_max_slots();
    max_slots_ = kMinSlots;
    while (max_slots_ < kMaxSlots && max_slots_ * 2 <= max_slots)
        max_slots_ *= 2;
    reset(std::min(max_slots_, kFirstSlots));
}

// The table takes at most a quarter of the memory the process may use (half
// the budget of one result), counted while it doubles, when the old and the
// new slots are both held.
size_t KnownTable::default_max_slots() {
    const uint64_t bytes = memory_budget() / 2;
    size_t slots = kMinSlots;
    // Doubling from `slots` holds three times `slots`.
    while (slots < kMaxSlots && uint64_t(slots) * 3 * sizeof(Slot) <= bytes)
        slots *= 2;
    return slots;
}

int KnownTable::get(const MemoKey &k) {
    for (size_t i = index(k);; i = (i + 1) & mask_) {
        Slot &s = slots_[i];
        if (s.goal == kEmpty)
            return -1;
        if (matches(s, k)) {
            if (((s.info >> kHitShift) & kHitMask) != kHitMask)
                s.info += uint32_t(1) << kHitShift;
            return int(s.info & 1);
        }
    }
}

void KnownTable::put(const MemoKey &k, bool value, uint64_t work) {
    if (k.n > kMaxN)
        return;
    const uint32_t w = work_class(work);
    for (size_t i = index(k);; i = (i + 1) & mask_) {
        Slot &s = slots_[i];
        if (s.goal == kEmpty)
            break;
        if (matches(s, k)) {
            const uint32_t old_w = (s.info >> kWorkShift) & kWorkMask;
            s.info = (k.n << kNShift) | (std::max(w, old_w) << kWorkShift) |
                     (s.info & (kHitMask << kHitShift)) | uint32_t(value);
            return;
        }
    }
    if (2 * (count_ + 1) > slots_.size()) {
        if (slots_.size() < max_slots_)
            grow();
        if (2 * (count_ + 1) > slots_.size())
            evict();
    }
    place(Slot{k.a, k.b, k.goal, (k.n << kNShift) | (w << kWorkShift) | uint32_t(value)});
}

void KnownTable::release() {
    std::vector<Slot>().swap(slots_);
    reset(kMinSlots);
}

size_t KnownTable::longest_run() const {
    size_t longest = 0, run = 0;
    // Twice round, so that a run across the end is measured whole.
    for (size_t j = 0; j < 2 * slots_.size(); ++j) {
        run = slots_[j & mask_].goal == kEmpty ? 0 : run + 1;
        longest = std::max(longest, std::min(run, slots_.size()));
    }
    return longest;
}

void KnownTable::reset(size_t n) {
    slots_.assign(n, Slot{0, 0, kEmpty, 0});
    mask_ = n - 1;
    count_ = 0;
}

// Puts an entry that is not in the table into the first free slot of its
// probe sequence.
void KnownTable::place(const Slot &e) {
    size_t i = index(MemoKey{e.goal, e.info >> kNShift, e.a, e.b});
    while (slots_[i].goal != kEmpty)
        i = (i + 1) & mask_;
    slots_[i] = e;
    ++count_;
}

void KnownTable::grow() {
    std::vector<Slot> bigger;
    try {
        bigger = filled_array(slots_.size() * 2, Slot{0, 0, kEmpty, 0});
    } catch (const std::bad_alloc &) {
        // No room to grow: the present size is the largest.
        max_slots_ = slots_.size();
        return;
    }
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::move(bigger);
    mask_ = slots_.size() - 1;
    count_ = 0;
    // An interruption leaves the entries placed so far, a table as good as
    // any other.
    for (const Slot &s : old) {
        poll_interrupt();
        if (s.goal != kEmpty)
            place(s);
    }
}

// Keeps the three quarters of the entries worth most. An entry's worth is
// its work class (the bit length of the work it saved) plus two for each hit
// (counted up to three, halved at each eviction it survives): recomputing an
// entry costs its work, and an entry met again is likely to be met again.
// Work classes do not age: the entries of sequents near the root of the
// search, few and costly, stay. Of the level where the cut falls, the share
// kept is chosen by a hash of the key and the eviction's number, so that the
// entries kept are spread evenly over the slots and differ from one
// eviction to the next.
//
// Removal and re-placement run in one pass, in place, starting after a free
// slot: each entry is taken out and, if it stays, put back from its home
// slot. No probe sequence crosses a free slot, so an entry lands no later
// than where it was, and the probe sequences of the entries already passed
// keep their slots.
void KnownTable::evict() {
    ++evictions_;
    constexpr int kLevels = int(kWorkMask + 1 + 2 * kHitMask);
    auto worth = [](const Slot &s) {
        return int((s.info >> kWorkShift) & kWorkMask) + 2 * int((s.info >> kHitShift) & kHitMask);
    };
    size_t hist[kLevels] = {};
    for (const Slot &s : slots_) {
        poll_interrupt();
        if (s.goal != kEmpty)
            ++hist[worth(s)];
    }
    // Levels at or above `level` are kept whole, and of the level below it a
    // share of `cut` in 2^16, at most `room` entries.
    const size_t keep = count_ - count_ / 4;
    size_t kept = 0;
    int level = kLevels;
    while (level > 0 && kept + hist[level - 1] <= keep)
        kept += hist[--level];
    size_t room = keep - kept;
    const uint64_t cut = level > 0 && hist[level - 1] ? (uint64_t(room) << 16) / hist[level - 1] : 0;
    size_t start = 0;
    while (slots_[start].goal != kEmpty)
        ++start;
    try {
        for (size_t j = 1; j <= slots_.size(); ++j) {
            poll_interrupt();
            const size_t i = (start + j) & mask_;
            Slot e = slots_[i];
            if (e.goal == kEmpty)
                continue;
            slots_[i].goal = kEmpty;
            --count_;
            const int v = worth(e);
            if (v < level) {
                if (v < level - 1 || room == 0 || (splitmix(e.b ^ evictions_) & 0xFFFF) >= cut)
                    continue;
                --room;
            }
            const uint32_t hits = (e.info >> kHitShift) & kHitMask;
            e.info = (e.info & ~(kHitMask << kHitShift)) | ((hits >> 1) << kHitShift);
            place(e);
        }
    } catch (...) {
        // Interrupted halfway, the entries not yet passed may be out of
        // reach: the table starts afresh, small.
        std::vector<Slot>().swap(slots_);
        reset(kMinSlots);
        throw;
    }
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
    f.x.start = ++steps_;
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
    known_.put(f.x.key, value, steps_ - f.x.start + 1);
    if (f.x.cand_end > f.x.cand_begin && candidates_.size() == f.x.cand_end)
        candidates_.resize(f.x.cand_begin);
    return value;
}

}  // namespace orv::ljt_detail
