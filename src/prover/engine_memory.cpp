// The engine's memory: regions and large blocks mapped from the system (see
// engine_memory.h).
#include "prover/engine_memory.h"

#include "core/region.h"

#include <sys/mman.h>

namespace orv {
namespace fol {
namespace detail {

// At the start of every region and large block.
struct alignas(64) EngineMemory::Region {
    // The header sits at a multiple of kRegionBytes, so owner_of finds this field by masking a
    // block's address.
    EngineMemory *owner;
    Region *prev, *next;
    size_t mapped;  // bytes
};

namespace {

// The memory the innermost live MemoryScope put in force; null outside any scope, which
// EngineAlloc rejects.
thread_local EngineMemory *in_force = nullptr;

// E.g. round_up(5000, 4096) = 8192.
size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) / to * to; }

}  // namespace

EngineMemory *EngineMemory::current() noexcept { return in_force; }

EngineMemory *EngineMemory::owner_of(const void *p) noexcept {
    // A block always lies in the first kRegionBytes of its mapping (a large one just past its
    // header), so clearing the low 20 bits reaches the header.
    return reinterpret_cast<const Region *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kRegionBytes - 1))->owner;
}

MemoryScope::MemoryScope(EngineMemory &memory) noexcept : saved_(in_force) { in_force = &memory; }

MemoryScope::~MemoryScope() { in_force = saved_; }

EngineMemory::~EngineMemory() {
    for (Region *r = regions_; r;) {
        Region *next = r->next;
        engine_unpoison(r, r->mapped);  // the sanitizer forgets the range
        munmap(r, r->mapped);
        r = next;
    }
}

void EngineMemory::set_external(int64_t bytes) {
    // Only growth is checked; shrinking is accepted even above the limit.
    if (bytes > external_ && held_ + bytes > limit_)
        throw LimitReached{Status::MemoryLimit};
    external_ = bytes;
}

EngineMemory::Region *EngineMemory::map_region(size_t bytes) {
    // Map one alignment more than needed, then give back the ends that lie
    // outside the aligned part.
    const size_t extra = kRegionBytes;
    void *raw = mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw LimitReached{Status::MemoryLimit};
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kRegionBytes - 1) & ~uintptr_t(kRegionBytes - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    // The tail left past aligned + bytes is whatever of the extra alignment the head trim did not
    // take: start + extra - aligned bytes.
    if (start + extra > aligned)
        munmap(reinterpret_cast<void *>(aligned + bytes), start + extra - aligned);
    Region *r = reinterpret_cast<Region *>(aligned);
    r->owner = this;
    r->prev = nullptr;
    r->next = regions_;
    r->mapped = bytes;
    if (regions_)
        regions_->prev = r;
    regions_ = r;
    return r;
}

void EngineMemory::new_region() {
    // Only the header is charged here; blocks are charged as allocate hands them out, and a failed
    // mapping undoes the charge.
    charge(int64_t(sizeof(Region)));
    Region *r;
    try {
        r = map_region(kRegionBytes);
    } catch (...) {
        held_ -= int64_t(sizeof(Region));
        throw;
    }
    // The previous region's unused tail is abandoned, not reused.
    next_ = reinterpret_cast<char *>(r) + sizeof(Region);
    end_ = reinterpret_cast<char *>(r) + kRegionBytes;
    engine_poison(next_, size_t(end_ - next_));
}

void *EngineMemory::allocate_large(size_t bytes) {
    // The cap keeps the header plus rounding and the int64_t charge from overflowing.
    if (bytes > (size_t(1) << 62))
        throw LimitReached{Status::MemoryLimit};
    const size_t mapped = round_up(sizeof(Region) + bytes, system_page_bytes());
    charge(int64_t(mapped));
    Region *r;
    try {
        r = map_region(mapped);
    } catch (...) {
        held_ -= int64_t(mapped);
        throw;
    }
    return reinterpret_cast<char *>(r) + sizeof(Region);
}

void EngineMemory::free_large(void *p) noexcept {
    // A large block's header lies just before it; it is unlinked so the destructor does not unmap
    // it again.
    Region *r = reinterpret_cast<Region *>(static_cast<char *>(p) - sizeof(Region));
    if (r->prev)
        r->prev->next = r->next;
    else
        regions_ = r->next;
    if (r->next)
        r->next->prev = r->prev;
    held_ -= int64_t(r->mapped);
    munmap(r, r->mapped);
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
