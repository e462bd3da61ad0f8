#include "engine/core/stack_mem_mgr.h"

#include <cstdlib>
#include <new>

namespace PXOLAP {

namespace {
// Keeps 2^shift and the byte size of a block within what the 32-bit fields
// and the heap can express, whatever the expected total.
constexpr uint32_t max_items_per_block = uint32_t(1) << 30;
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
    blocks[b] = std::malloc((size_t(1) << shift) * item_size);
    blocks[b + 1] = nullptr;
    if (!blocks[b]) throw std::bad_alloc();
}

StackMemMgr::~StackMemMgr() {
    // Tested on the table rather than on count: a block added for an item
    // that was never counted (its user failed in between) is freed too.
    if (!blocks) return;
    for (void** p = blocks; *p; ++p) std::free(*p);
    std::free(blocks);
}

} // namespace PXOLAP
