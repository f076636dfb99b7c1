// A region of memory owned by one piece of work (a search): blocks taken
// from the system, handed out in order, and given back all at once.
//
// What a search only needs while it runs (its memo, the records of what it
// has proved, its work space) can be plain data in a region: no core values
// and no destructors, so that the end of the search, by a normal return, an
// error or Ctrl-C, gives the memory back in one call per block of a
// megabyte, whatever the number of records. Whatever the search hands to its
// caller is made outside the region and lives on its own.
//
// Allocation moves a pointer through the current block; a request that does
// not fit starts a new block (of its own size when larger than a block).
// Blocks are kept in the order they were taken and each is filled from its
// start, so everything allocated can be read again in the order of
// allocation, block by block (`block`), and a reader that is done with the
// first blocks may give them back before the others (`release_block`).
// Nothing is freed one allocation at a time.
//
// Blocks are mapped from the system and unmapped when released: the memory
// goes back to the system at once, not to the C library's heap. A block is
// touched only as it is handed out, so mapped but unused parts take no
// resident memory. (The first-order engine's memory, prover/engine_memory.h,
// maps its regions with the same page size and adds what these blocks lack:
// regions aligned to their size, so that a pointer finds its owner, and
// size classes with free lists for containers that grow and shrink.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

// The system's page size, read once: the unit in which memory is mapped
// from the system (here and in the first-order engine's memory).
size_t system_page_bytes() noexcept;

class Region {
public:
    static constexpr size_t kBlockBytes = size_t(1) << 20;
    // Every allocation starts at a multiple of this.
    static constexpr size_t kAlign = 8;

    Region() noexcept = default;
    Region(Region &&other) noexcept;
    Region &operator=(Region &&other) noexcept;
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    ~Region() { release(); }

    // `bytes` of uninitialised memory; throws std::bad_alloc when the system
    // refuses a new block.
    void *allocate(size_t bytes) {
        bytes = round(bytes);
        if (size_t(end_ - next_) >= bytes) {
            void *p = next_;
            next_ += bytes;
            return p;
        }
        return allocate_in_new_block(bytes);
    }

    // Sizes as `allocate` rounds them: consecutive allocations of one block
    // lie `round(bytes)` apart.
    static constexpr size_t round(size_t bytes) noexcept { return (bytes + kAlign - 1) & ~(kAlign - 1); }

    // The blocks taken so far, in order; block `i` holds what was handed out
    // of it from `begin` on, `used` bytes (none once it was released).
    struct Span {
        char *begin;
        size_t used;
    };
    size_t blocks() const noexcept { return blocks_.size(); }
    Span block(size_t i) const noexcept;

    // Gives block `i` back to the system; what was allocated in it is gone.
    void release_block(size_t i) noexcept;
    // Gives every block back: the region is empty again.
    void release() noexcept;

    // The bytes taken from the system and not given back.
    size_t held() const noexcept { return held_; }

private:
    struct Block {
        char *base;
        size_t mapped;
        size_t used;  // of the blocks before the current one
    };
    std::vector<Block> blocks_;
    char *next_ = nullptr;  // the free part of the last block
    char *end_ = nullptr;
    size_t held_ = 0;

    void *allocate_in_new_block(size_t bytes);
};

}  // namespace orv
