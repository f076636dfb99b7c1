// Hash containers keyed by value: keys are core values compared with
// `obj_equal` and hashed with `obj_hash` (the same pair every value-keyed
// structure of the core uses), so equal values are one key whatever object
// carries them.
//
//     ValueMap<uint32_t> m;
//     auto [index, inserted] = m.insert(formula, 7);
//     if (const uint32_t *v = m.get(other)) ...
//
// Entries are dense and kept in insertion order: the i-th key inserted has
// index i for the life of the table (there is no erase; `clear` empties it).
// Keys are held (counted references), so a key object can never be freed
// and its address reused while the table lives. A look-up tries identity
// first, then the stored hash, then `obj_equal`; a host value's hash or
// equality may raise, and the exception passes through with the table
// unchanged.
//
// `PointerMap` at the end is keyed by address instead: a cache in front of
// a value look-up.
#pragma once

#include "core/object.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orv {

template <typename V> class ValueMap {
public:
    size_t size() const noexcept { return keys_.size(); }
    bool empty() const noexcept { return keys_.empty(); }

    // The index of `key`, or -1 when absent.
    int64_t find(const Object *key) const { return find(key, obj_hash(key)); }
    int64_t find(const Object *key, uint64_t hash) const {
        if (slots_.empty()) {
            for (size_t k = 0; k < keys_.size(); ++k)
                if (keys_[k].get() == key || (hashes_[k] == hash && obj_equal(keys_[k].get(), key)))
                    return int64_t(k);
            return -1;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            uint32_t s = slots_[i];
            if (s == 0)
                return -1;
            const size_t k = s - 1;
            if (keys_[k].get() == key || (hashes_[k] == hash && obj_equal(keys_[k].get(), key)))
                return int64_t(k);
        }
    }
    bool contains(const Object *key) const { return find(key) >= 0; }

    // The value of `key`, or null when absent.
    V *get(const Object *key) {
        int64_t i = find(key);
        return i < 0 ? nullptr : &values_[size_t(i)];
    }
    const V *get(const Object *key) const {
        int64_t i = find(key);
        return i < 0 ? nullptr : &values_[size_t(i)];
    }

    // Inserts `key` with `value` when absent: the key's index and whether it
    // was inserted (an existing key keeps its value).
    std::pair<size_t, bool> insert(const ObjRef &key, V value) {
        return insert(key, obj_hash(key.get()), std::move(value));
    }
    std::pair<size_t, bool> insert(const ObjRef &key, uint64_t hash, V value) {
        if (int64_t i = find(key.get(), hash); i >= 0)
            return {size_t(i), false};
        if (keys_.capacity() == 0) {
            keys_.reserve(kLinear);
            hashes_.reserve(kLinear);
            values_.reserve(kLinear);
        }
        keys_.push_back(key);
        hashes_.push_back(hash);
        values_.push_back(std::move(value));
        const size_t k = keys_.size() - 1;
        if (slots_.empty()) {
            if (keys_.size() > kLinear)
                rehash(64);
        } else if (2 * keys_.size() > slots_.size()) {
            rehash(slots_.size() * 2);
        } else {
            place(k);
        }
        return {k, true};
    }
    // Inserts or replaces the value of `key`; the key's index.
    size_t set(const ObjRef &key, V value) {
        auto [i, inserted] = insert(key, value);
        if (!inserted)
            values_[i] = std::move(value);
        return i;
    }

    const ObjRef &key(size_t i) const { return keys_[i]; }
    V &value(size_t i) { return values_[i]; }
    const V &value(size_t i) const { return values_[i]; }
    const std::vector<ObjRef> &keys() const noexcept { return keys_; }
    // The bytes of its arrays (keys, hashes, values and slots as allocated).
    size_t heap_bytes() const noexcept {
        return keys_.capacity() * sizeof(ObjRef) + hashes_.capacity() * sizeof(uint64_t) +
               values_.capacity() * sizeof(V) + slots_.capacity() * sizeof(uint32_t);
    }

    void clear() noexcept {
        keys_.clear();
        hashes_.clear();
        values_.clear();
        slots_.clear();
    }

private:
    // Up to this many keys are searched linearly, without slots.
    static constexpr size_t kLinear = 8;
    std::vector<ObjRef> keys_;
    std::vector<uint64_t> hashes_;
    std::vector<V> values_;
    std::vector<uint32_t> slots_;  // open addressing: index + 1, 0 empty

    void place(size_t k) {
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(hashes_[k]) & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = uint32_t(k + 1);
    }
    void rehash(size_t n) {
        slots_.assign(n, 0);
        for (size_t k = 0; k < keys_.size(); ++k)
            place(k);
    }
};

// The set of the same kind: an insertion-ordered set of values.
class ValueSet {
public:
    size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    int64_t index_of(const Object *key) const { return map_.find(key); }
    int64_t index_of(const Object *key, uint64_t hash) const { return map_.find(key, hash); }
    bool contains(const Object *key) const { return map_.find(key) >= 0; }
    // False when an equal value is there already.
    bool insert(const ObjRef &key) { return map_.insert(key, Unit{}).second; }
    bool insert(const ObjRef &key, uint64_t hash) { return map_.insert(key, hash, Unit{}).second; }
    const ObjRef &item(size_t i) const { return map_.key(i); }
    const std::vector<ObjRef> &items() const noexcept { return map_.keys(); }
    void clear() noexcept { map_.clear(); }

private:
    struct Unit {};
    ValueMap<Unit> map_;
};

// A map keyed by address: a cache in front of a value look-up, for objects
// the owner keeps alive (keys are not held). Open addressing, no erase.
// `Alloc` (any allocator, rebound to the slots) lets an owner that counts
// its memory as it is taken keep the slots in that memory.
template <typename V, typename Alloc = std::allocator<char>> class PointerMap {
public:
    size_t size() const noexcept { return count_; }
    // The bytes of its slots as allocated.
    size_t heap_bytes() const noexcept { return slots_.capacity() * sizeof(Slot); }

    // The value of `key`, or null when absent.
    const V *get(const void *key) const {
        if (slots_.empty())
            return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (!s.key)
                return nullptr;
            if (s.key == key)
                return &s.value;
        }
    }
    // Inserts `key` (not null) with `value` when absent; false when present.
    bool insert(const void *key, V value) {
        if (2 * (count_ + 1) > slots_.size())
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const size_t mask = slots_.size() - 1;
        for (size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (s.key == key)
                return false;
            if (!s.key) {
                s = {key, std::move(value)};
                ++count_;
                return true;
            }
        }
    }

private:
    struct Slot {
        const void *key = nullptr;
        V value{};
    };
    using Slots = std::vector<Slot, typename std::allocator_traits<Alloc>::template rebind_alloc<Slot>>;
    Slots slots_;
    size_t count_ = 0;

    static size_t slot_of(const void *p) { return size_t(hash_mix(0x9E3779B97F4A7C15ull, uintptr_t(p))); }
    void rehash(size_t n) {
        Slots old = std::move(slots_);
        slots_.assign(n, Slot{});
        const size_t mask = n - 1;
        for (Slot &s : old) {
            if (!s.key)
                continue;
            size_t i = slot_of(s.key) & mask;
            while (slots_[i].key)
                i = (i + 1) & mask;
            slots_[i] = std::move(s);
        }
    }
};

}  // namespace orv
