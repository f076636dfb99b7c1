// The substitution map `Subst` and the sort check of a whole mapping; the
// attribute reads of variables that the walk and the unifier share.
#include "core/substitutions.h"

#include "core/interrupt.h"
#include "core/substitution_internal.h"

namespace orv {

// Declared noreturn so callers that fall through to it, such as `host_attr`, need no return after
// the call.
[[noreturn]] static inline void no_attribute(const Object *o, const char *name) { raise_no_attribute(o, name); }

namespace subst_detail {

// Only foreign (host) objects are asked for an attribute. A null value still counts when the
// object reports that it has the attribute, so a present but empty attribute is returned rather
// than raised. Every other object, or a missing name, raises.
ObjRef host_attr(const Object *o, const char *name) {
    if (o && o->otype == ObjType::Foreign) {
        auto *f = static_cast<const Foreign *>(o);
        ObjRef v = f->get_attr(name);
        if (v || f->has_attr(name))
            return v;
    }
    no_attribute(o, name);
}

ObjRef sort_attr(const Object *v) {
    if (const Node *n = as_node(v)) {
        // Term nodes answer from their own stored sort. Any other node raises at once instead of
        // trying the host lookup below.
        if (n->is_term_kind())
            return static_cast<const TermNode *>(n)->sort();
        no_attribute(v, "sort");
    }
    return host_attr(v, "sort");
}

std::string id_text(const Object *v) {
    if (const Node *n = as_node(v); n && n->kind == NodeKind::Variable)
        return std::to_string(static_cast<const Variable *>(n)->id);
    return obj_str(host_attr(v, "id").get());
}

}  // namespace subst_detail

using namespace subst_detail;

// Accepts an optional leading minus and then digits only: no plus sign, spaces or empty digit run.
// The length cap of 20 fits a sign and 19 digits.
static bool parse_int(const std::string &s, int64_t &out) {
    if (s.empty() || s.size() > 20)
        return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        // Rejects before multiplying, so `v` never overflows. For "-9223372036854775808", the last
        // step has v = 922337203685477580 and digit 8, and the limit is (INT64_MAX - 8) / 10 =
        // 922337203685477579. So INT64_MIN itself is refused.
        if (v > (INT64_MAX - (s[i] - '0')) / 10)
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

// A node that is not a variable raises for "id". A host value's id must be a foreign object whose
// text parses as an integer; any other id yields false.
bool variable_id(const Object *v, int64_t &out) {
    if (const Node *n = as_node(v)) {
        if (n->kind == NodeKind::Variable) {
            out = static_cast<const Variable *>(n)->id;
            return true;
        }
        no_attribute(v, "id");
    }
    ObjRef id = host_attr(v, "id");
    if (id && id->otype == ObjType::Foreign)
        return parse_int(static_cast<const Foreign *>(id.get())->str(), out);
    return false;
}

// ---- Subst ------------------------------------------------------------------------

Subst::Subst(const Subst &o) { *this = o; }

// Copies only live entries (non-null keys), so removed ones are compacted away. It keeps
// `next_seq_` and sizes the slots for the live count.
Subst &Subst::operator=(const Subst &o) {
    if (this == &o)
        return *this;
    entries_.clear();
    slots_.clear();
    live_ = used_slots_ = 0;
    next_seq_ = o.next_seq_;
    entries_.reserve(o.live_);
    for (auto &e : o.entries_)
        if (e.key)
            entries_.push_back(e);
    live_ = entries_.size();
    rebuild(live_);
    return *this;
}

void Subst::clear() noexcept {
    entries_.clear();
    slots_.clear();
    live_ = used_slots_ = 0;
}

int64_t Subst::find_index(const Object *key, uint64_t h) const {
    if (slots_.empty())
        return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        int32_t s = slots_[i];
        // Slot -1 is empty and ends the probe. Slot -2 is a removed entry and is skipped so that
        // longer chains stay reachable.
        if (s == -1)
            return -1;
        if (s >= 0) {
            const Entry &e = entries_[size_t(s)];
            if (e.hash == h && same_value(e.key.get(), key))
                return s;
        }
    }
}

const ObjRef *Subst::find(const Object *key) const {
    if (!live_)
        return nullptr;
    int64_t i = find_index(key, obj_hash(key));
    return i < 0 ? nullptr : &entries_[size_t(i)].value;
}

ObjRef *Subst::find(const Object *key) {
    return const_cast<ObjRef *>(static_cast<const Subst *>(this)->find(key));
}

void Subst::insert_slot(int32_t index, uint64_t h) {
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    // Stops at an empty or a removed slot, so removed slots are reused. `used_slots_` counts only
    // slots leaving the empty state, so removed slots keep counting toward the load.
    while (slots_[i] >= 0)
        i = (i + 1) & mask;
    if (slots_[i] == -1)
        ++used_slots_;
    slots_[i] = index;
}

// Drops removed entries and sizes the slot array for `min_capacity` live
// bindings.
void Subst::rebuild(size_t min_capacity) {
    if (live_ != entries_.size()) {
        size_t w = 0;
        for (size_t r = 0; r < entries_.size(); ++r)
            if (entries_[r].key) {
                // Compaction keeps the live entries in their original order.
                if (w != r)
                    entries_[w] = std::move(entries_[r]);
                ++w;
            }
        entries_.resize(w);
    }
    // Picks the smallest power of two, at least 8, that is no less than twice (min_capacity + 1).
    // For example, 5 bindings need 12, which gives 16.
    size_t cap = 8;
    while (cap < (min_capacity + 1) * 2)
        cap *= 2;
    slots_.assign(cap, -1);
    used_slots_ = 0;
    for (size_t k = 0; k < entries_.size(); ++k)
        insert_slot(int32_t(k), entries_[k].hash);
}

void Subst::append_absent(ObjRef key, ObjRef value, uint64_t hash) {
    // Rebuilds when the load, removed slots included, would pass one half. It also rebuilds when
    // indices near the int32 range that slots store. The rebuild also drops removed entries.
    if ((used_slots_ + 1) * 2 > slots_.size() || entries_.size() >= size_t(INT32_MAX))
        rebuild(live_ + 1);
    // Does not check for the key; the caller must know it is absent, or a duplicate entry results.
    entries_.push_back({std::move(key), std::move(value), hash, next_seq_++, 0});
    ++live_;
    insert_slot(int32_t(entries_.size() - 1), hash);
}

void Subst::set(const ObjRef &key, ObjRef value) {
    uint64_t h = obj_hash(key.get());
    int64_t i = find_index(key.get(), h);
    // An existing key keeps its entry position and sequence number; only the value changes and the
    // tag is reset.
    if (i >= 0) {
        entries_[size_t(i)].value = std::move(value);
        entries_[size_t(i)].tag = 0;
        return;
    }
    append_absent(key, std::move(value), h);
}

bool Subst::take(const Object *key, ObjRef *value, uint64_t *hash) {
    if (!live_)
        return false;
    uint64_t h = obj_hash(key);
    int64_t i = find_index(key, h);
    if (i < 0)
        return false;
    Entry &e = entries_[size_t(i)];
    if (value)
        *value = std::move(e.value);
    if (hash)
        *hash = h;
    // The entry stays in place with a null key, which marks it removed for copying and rebuild.
    // Its slot becomes -2 rather than -1 so probe chains through it still work.
    ObjRef dead_key = std::move(e.key);
    e.value.reset();
    size_t mask = slots_.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask)
        if (slots_[s] == int32_t(i)) {
            slots_[s] = -2;
            break;
        }
    --live_;
    return true;
}

// ---- sort validation ------------------------------------------------------------

bool check_mapping_sorts(const Subst &mapping, SortClash &clash, const SortOracle *oracle) {
    // Checks in iteration order and stops at the first clash. An empty mapping passes.
    for (auto &e : mapping) {
        poll_interrupt();
        ObjRef term_sort = oracle_sort(oracle, e.value.get());
        ObjRef var_sort = sort_attr(e.key.get());
        if (!oracle_compatible(oracle, var_sort.get(), term_sort.get())) {
            clash = {e.key, var_sort, term_sort};
            return false;
        }
    }
    return true;
}

std::string mapping_sort_message(const SortClash &c) {
    return "Sort mismatch in substitution: variable v" + id_text(c.var.get()) + " has sort " +
           obj_str(c.expected.get()) + ", but replacement term has sort " + obj_str(c.actual.get()) + ".";
}

void validate_mapping_sorts(const Subst &mapping, const SortOracle *oracle) {
    SortClash c;
    if (!check_mapping_sorts(mapping, c, oracle))
        throw SortMismatchError(mapping_sort_message(c), c.expected, c.actual);
}
}  // namespace orv
