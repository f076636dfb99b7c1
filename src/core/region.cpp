// Regions of memory (see region.h).
#include "core/region.h"

#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace orv {

// The function-local static reads the page size once, on the first call. A non-positive answer
// from sysconf (an error) falls back to 4096.
size_t system_page_bytes() noexcept {
    static const size_t page = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return page;
}

Region::Region(Region &&other) noexcept
    : blocks_(std::move(other.blocks_)), next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)), held_(std::exchange(other.held_, 0)) {
    // The moved-from vector is cleared explicitly, so the other region's destructor finds no
    // blocks to unmap twice.
    other.blocks_.clear();
}

Region &Region::operator=(Region &&other) noexcept {
    if (this != &other) {
        // This region's own blocks are unmapped before they are overwritten. The self-check keeps
        // a self-move from unmapping the blocks it is about to keep.
        release();
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        next_ = std::exchange(other.next_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

Region::Span Region::block(size_t i) const noexcept {
    const Block &b = blocks_[i];
    if (!b.base)
        return {nullptr, 0};
    // The last block is the one being filled.
    return {b.base, i + 1 == blocks_.size() ? size_t(next_ - b.base) : b.used};
}

void *Region::allocate_in_new_block(size_t bytes) {
    const size_t page = system_page_bytes();
    const size_t want = bytes > kBlockBytes ? bytes : kBlockBytes;
    if (want > SIZE_MAX - page)
        throw std::bad_alloc();
    // The mapping is rounded up to whole pages and is at least a block. With 4096-byte pages, a
    // request of 2 MiB + 8 maps 2 MiB + 4096. The check above keeps `want + page - 1` from
    // wrapping.
    const size_t mapped = (want + page - 1) / page * page;
    // Room for the entry first, so that a failure leaves the region as it was.
    blocks_.reserve(blocks_.size() + 1);
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // The filling block's fill is saved before `next_` moves on; a released block (null base) has
    // nothing to save.
    if (!blocks_.empty() && blocks_.back().base)
        blocks_.back().used = size_t(next_ - blocks_.back().base);
    char *base = static_cast<char *>(p);
    blocks_.push_back({base, mapped, 0});
    held_ += mapped;
    next_ = base + bytes;
    end_ = base + mapped;
    return base;
}

void Region::release_block(size_t i) noexcept {
    Block &b = blocks_[i];
    if (!b.base)
        return;
    // With both null, `end_ - next_` is 0, so any nonzero request goes to `allocate_in_new_block`.
    if (i + 1 == blocks_.size())
        next_ = end_ = nullptr;  // the next allocation takes a new block
    munmap(b.base, b.mapped);
    held_ -= b.mapped;
    // The entry stays in `blocks_`, so later indices do not shift; a null base marks it released.
    b.base = nullptr;
    b.used = 0;
}

void Region::release() noexcept {
    for (Block &b : blocks_)
        if (b.base)
            munmap(b.base, b.mapped);
    blocks_.clear();
    blocks_.shrink_to_fit();
    next_ = end_ = nullptr;
    held_ = 0;
}

}  // namespace orv
