// The saturation engine's memory: what the search holds, counted as it is
// allocated, and given back all at once when the search ends.
//
// Every container the engine keeps (its terms, clauses, indexes, queues and
// the work space of its walks) allocates through `EngineAlloc`, which takes
// its storage from the `EngineMemory` in force on this thread
// (`MemoryScope`). What the engine holds is then a count, not an estimate:
// the bytes handed out from its regions (blocks freed for reuse included),
// its large blocks, and the tables of core values it keeps for reading its
// input (`set_external`). The memory limit is checked against that count
// each time it grows; a limit reached, or memory the system refuses, throws
// `LimitReached` with the status `MemoryLimit`.
//
// Blocks of up to 256 KiB come from regions of 1 MiB by size class (16-byte
// steps up to 128 bytes, then four classes per doubling); a freed block is
// kept for reuse by its class. A larger block is a mapping of its own,
// unmapped when it is freed. Regions are mapped from the system and unmapped
// when the `EngineMemory` is destroyed: after `release_all` freeing a block
// does nothing, so the engine's containers are destroyed without visiting
// their blocks one by one, and the process gets the memory back at once.
// Every region and large block starts at a multiple of 1 MiB with a header
// naming its owner, so a block is freed without knowing which memory is in
// force. Under AddressSanitizer the parts of regions that are not handed out
// are poisoned, so reads past a block or of a freed one are reported.
#pragma once

#include "prover/engine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORV_ENGINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ENGINE_ASAN 1
#endif
#endif
#if defined(ORV_ENGINE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace orv {
namespace fol {
namespace detail {

// The part of a region handed out (unpoison) or taken back (poison).
inline void engine_unpoison(const void *p, size_t n) noexcept {
#if defined(ORV_ENGINE_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}
inline void engine_poison(const void *p, size_t n) noexcept {
#if defined(ORV_ENGINE_ASAN)
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

// A limit of the search, thrown wherever it is found; the loop turns it
// into the status of its result.
struct LimitReached {
    Status status;
};

class EngineMemory {
public:
    explicit EngineMemory(int64_t limit) noexcept : limit_(limit) {}
    ~EngineMemory();
    EngineMemory(const EngineMemory &) = delete;
    EngineMemory &operator=(const EngineMemory &) = delete;

    // The bytes the engine holds.
    int64_t held() const noexcept { return held_ + external_; }
    int64_t limit() const noexcept { return limit_; }
    // The bytes held outside the regions (tables of core values), now;
    // checked against the limit like any other growth.
    void set_external(int64_t bytes);

    void *allocate(size_t bytes) {
        if (bytes > kMaxSmall)
            return allocate_large(bytes);
        const uint32_t c = size_class(bytes);
        if (void *p = free_[c]) {
            engine_unpoison(p, sizeof(void *));
            free_[c] = *static_cast<void **>(p);
            engine_unpoison(p, bytes);
            return p;
        }
        const size_t size = class_size(c);
        if (size_t(end_ - next_) < size)
            new_region();
        charge(int64_t(size));
        void *p = next_;
        next_ += size;
        engine_unpoison(p, bytes);
        return p;
    }
    void deallocate(void *p, size_t bytes) noexcept {
        if (releasing_)
            return;
        if (bytes > kMaxSmall)
            return free_large(p);
        const uint32_t c = size_class(bytes);
        engine_unpoison(p, sizeof(void *));
        *static_cast<void **>(p) = free_[c];
        free_[c] = p;
        engine_poison(p, class_size(c));
    }
    // From now on freeing a block does nothing: everything goes back when
    // this object is destroyed. For the owner's destructor, before its
    // containers are destroyed.
    void release_all() noexcept { releasing_ = true; }

    // The memory that allocated `p` (a block of any `EngineMemory`).
    static EngineMemory *owner_of(const void *p) noexcept;
    // The memory in force on this thread, or null.
    static EngineMemory *current() noexcept;

    static constexpr size_t kRegionBytes = size_t(1) << 20;
    static constexpr size_t kMaxSmall = size_t(256) << 10;

private:
    friend class MemoryScope;
    struct Region;
    static constexpr uint32_t kClasses = 8 + 4 * 11;

    int64_t limit_;
    int64_t held_ = 0;
    int64_t external_ = 0;
    bool releasing_ = false;
    char *next_ = nullptr;  // the free part of the current region
    char *end_ = nullptr;
    Region *regions_ = nullptr;  // regions and large blocks, most recent first
    void *free_[kClasses] = {};

    // 16-byte steps up to 128 bytes; then for n in (2^p, 2^(p+1)], four
    // classes of 2^p + k * 2^(p-2), k = 1 ... 4.
    static uint32_t size_class(size_t n) noexcept {
        if (n <= 128)
            return n == 0 ? 0 : uint32_t((n - 1) >> 4);
        const uint32_t p = 63 - uint32_t(__builtin_clzll(uint64_t(n - 1)));
        const size_t step = size_t(1) << (p - 2);
        const uint32_t k = uint32_t((n - (size_t(1) << p) + step - 1) / step);
        return 8 + (p - 7) * 4 + (k - 1);
    }
    static size_t class_size(uint32_t c) noexcept {
        if (c < 8)
            return size_t(c + 1) << 4;
        const uint32_t p = 7 + (c - 8) / 4, k = (c - 8) % 4 + 1;
        return (size_t(1) << p) + k * (size_t(1) << (p - 2));
    }
    void charge(int64_t bytes) {
        if (held_ + external_ + bytes > limit_)
            throw LimitReached{Status::MemoryLimit};
        held_ += bytes;
    }
    void new_region();
    void *allocate_large(size_t bytes);
    void free_large(void *p) noexcept;
    // A mapping of `bytes` (whole pages) at a multiple of kRegionBytes,
    // linked into the list; throws LimitReached when the system refuses.
    Region *map_region(size_t bytes);
};

// Puts `memory` in force on this thread for the scope's lifetime (scopes
// nest: an engine run from inside another one's callback has its own).
class MemoryScope {
public:
    explicit MemoryScope(EngineMemory &memory) noexcept;
    ~MemoryScope();
    MemoryScope(const MemoryScope &) = delete;
    MemoryScope &operator=(const MemoryScope &) = delete;

private:
    EngineMemory *saved_;
};

// The allocator of the engine's containers: storage of the memory in force
// when allocating (none in force is a logic error), given back to the
// memory that allocated it.
template <typename T> struct EngineAlloc {
    static_assert(alignof(T) <= 16, "engine blocks are aligned to 16 bytes");
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    EngineAlloc() noexcept = default;
    template <typename U> EngineAlloc(const EngineAlloc<U> &) noexcept {}

    T *allocate(size_t n) {
        EngineMemory *m = EngineMemory::current();
        if (!m)
            throw std::logic_error("engine storage allocated outside the engine");
        if (n > SIZE_MAX / sizeof(T))
            throw LimitReached{Status::MemoryLimit};
        return static_cast<T *>(m->allocate(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { EngineMemory::owner_of(p)->deallocate(p, n * sizeof(T)); }

    friend bool operator==(const EngineAlloc &, const EngineAlloc &) noexcept { return true; }
    friend bool operator!=(const EngineAlloc &, const EngineAlloc &) noexcept { return false; }
};

// The engine's containers.
template <typename T> using EVec = std::vector<T, EngineAlloc<T>>;
template <typename K, typename V>
using EMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, EngineAlloc<std::pair<const K, V>>>;
template <typename K> using ESet = std::unordered_set<K, std::hash<K>, std::equal_to<K>, EngineAlloc<K>>;

}  // namespace detail
}  // namespace fol
}  // namespace orv
