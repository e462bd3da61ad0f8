#include "engine/core/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace PXOLAP {

namespace {

constexpr size_t huge_page = size_t(2) << 20;
// Below this the heap serves the request: a mapping of its own would cost
// more than it saves.
constexpr size_t large_threshold = size_t(1) << 20;

size_t mapped_size(size_t bytes) noexcept {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

} // namespace

void* allocate_large(size_t bytes, bool zeroed) {
    if (bytes < large_threshold) {
        void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const size_t size = mapped_size(bytes);
    // Over-allocate by one huge page and trim, to get 2 MiB alignment. Fresh
    // mappings read as zeros.
    void* raw = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + size + huge_page;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, size, MADV_HUGEPAGE); // advice only: without huge pages the memory works the same
    return p;
}

void free_large(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < large_threshold) {
        std::free(p);
        return;
    }
    munmap(p, mapped_size(bytes));
}

} // namespace PXOLAP
