#include "engine/core/stack_mem_mgr.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/core/large_block.h"

namespace PXOLAP {

namespace {
// Keeps 2^shift and the byte size of a block within what the 32-bit fields
// and the heap can express, whatever the expected total.
constexpr uint32_t max_items_per_block = uint32_t(1) << 30;
// Heap bytes after which blocks come from chunks. Chunks grow with the
// manager (each as large as all memory before it, 2 to 64 MiB), so that at
// most a third of the memory is spare.
constexpr size_t heap_limit = size_t(1) << 20;
constexpr size_t min_chunk = size_t(2) << 20;
constexpr size_t max_chunk = size_t(64) << 20;
} // namespace

StackMemMgr::StackMemMgr(uint32_t item_size, uint32_t expected_total)
    : item_size(item_size), shift(1), mask(0), count(0), blocks(nullptr) {
    uint32_t n = expected_total / item_size;
    if (n < 8) n = 8;
    if (n > max_items_per_block) n = max_items_per_block;
    for (uint32_t m = n - 1; m > 1; m >>= 1) ++shift;
    mask = int32_t((uint32_t(1) << shift) - 1);
}

void StackMemMgr::add_block() {
    const uint32_t b = count >> shift;
    void** table = static_cast<void**>(std::realloc(blocks, (size_t(b) + 2) * sizeof(void*)));
    if (!table) throw std::bad_alloc();
    blocks = table;
    blocks[b] = nullptr;
    blocks[b + 1] = nullptr;
    blocks[b] = allocate_block((size_t(1) << shift) * item_size);
}

void* StackMemMgr::allocate_block(size_t bytes) {
    if (size_t(heap_blocks_) * bytes < heap_limit) {
        void* block = std::malloc(bytes);
        if (!block) throw std::bad_alloc();
        ++heap_blocks_;
        return block;
    }
    if (chunks_.empty() || chunks_.back().bytes - chunk_used_ < bytes) {
        size_t size = size_t(heap_blocks_) * bytes;
        for (const chunk& c : chunks_) size += c.bytes;
        size = std::clamp(size, min_chunk, max_chunk);
        if (size < bytes) size = bytes;
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back({allocate_large(size), size});
        chunk_used_ = 0;
    }
    void* block = static_cast<char*>(chunks_.back().data) + chunk_used_;
    chunk_used_ += bytes;
    return block;
}

StackMemMgr::~StackMemMgr() {
    // Tested on the table rather than on count: a block added for an item
    // that was never counted (its user failed in between) is freed too.
    if (!blocks) return;
    for (uint32_t i = 0; i < heap_blocks_; ++i) std::free(blocks[i]);
    for (const chunk& c : chunks_) free_large(c.data, c.bytes);
    std::free(blocks);
}

} // namespace PXOLAP
