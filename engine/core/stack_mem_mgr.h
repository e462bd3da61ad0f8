// Allocator of fixed-size items handed out in order from blocks that never
// move, all freed together when the manager goes. Dataset columns keep their
// values in one manager each and rely on item addresses staying valid.
//
// The first blocks come from the heap; once a manager holds a megabyte, its
// further blocks are carved from large chunks (see large_block.h), so that a
// column of millions of values is filled with few page faults.
//
// Users reserve an item inline (reserve() below, or the same steps by hand):
// when count & mask is 0, add_block() first; the item is item(count); then
// count is incremented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PXOLAP {

class StackMemMgr {
public:
    // Blocks hold 2^shift items: the smallest power of two not below
    // max(8, expected_total / item_size). item_size must be at least 1.
    StackMemMgr(uint32_t item_size, uint32_t expected_total);
    StackMemMgr(const StackMemMgr&) = delete;
    StackMemMgr& operator=(const StackMemMgr&) = delete;
    ~StackMemMgr();

    // Appends the block that will hold item `count`. Throws std::bad_alloc,
    // leaving count, earlier blocks and their items as they were.
    void add_block();

    void* item(uint32_t n) const noexcept {
        return static_cast<char*>(blocks[n >> shift]) + static_cast<size_t>(n & uint32_t(mask)) * item_size;
    }

    void* reserve() {
        if ((count & uint32_t(mask)) == 0) add_block();
        return item(count++);
    }

    uint32_t item_size;
    int32_t shift;
    int32_t mask;
    uint32_t count;
    void** blocks; // null-terminated; null until the first block

private:
    void* allocate_block(size_t bytes);

    struct chunk {
        void* data;
        size_t bytes;
    };
    uint32_t heap_blocks_ = 0; // blocks[0 .. heap_blocks_-1] came from the heap
    std::vector<chunk> chunks_;
    size_t chunk_used_ = 0;
};

} // namespace PXOLAP
