#include "engine/core/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace PXOLAP {

namespace {

constexpr size_t huge_page = size_t(2) << 20;
// Below this the heap serves the request: a mapping of its own would cost
// more than it saves.
constexpr size_t large_threshold = size_t(1) << 20;

size_t mapped_size(size_t bytes) noexcept {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

// Freed mappings are kept for the next requests of about their size: the
// permutations of a cube, their levels and fact caches come and go in like
// sizes, and a fresh mapping costs a page fault (and zeroing) per page first
// touched. A kept mapping serves a request of at least 3/4 of its size. A
// request that none serves first unmaps the oldest kept ones, as many bytes
// as it asks for, so that keeping never raises the memory a process holds
// at its peak; the oldest also go when more than kept_most bytes or
// kept_blocks mappings are kept.
constexpr size_t kept_most = size_t(1) << 30;
constexpr size_t kept_blocks = 64;

struct Kept {
    void* p;
    size_t size;
};

struct Keeper {
    std::mutex mutex;
    std::vector<Kept> blocks; // oldest first
    size_t bytes = 0;
    // Mappings handed out larger than their request: their real size.
    std::unordered_map<void*, size_t> larger;
};

Keeper& keeper() {
    static Keeper* k = new Keeper; // outlives every static user
    return *k;
}

} // namespace

void* allocate_large(size_t bytes, bool zeroed) {
    if (bytes < large_threshold) {
        void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const size_t size = mapped_size(bytes);
    std::vector<Kept> gone;
    {
        Keeper& k = keeper();
        std::unique_lock lock(k.mutex);
        size_t best = k.blocks.size();
        for (size_t i = 0; i < k.blocks.size(); ++i)
            if (k.blocks[i].size >= size && k.blocks[i].size / 4 * 3 <= size &&
                (best == k.blocks.size() || k.blocks[i].size < k.blocks[best].size))
                best = i;
        if (best < k.blocks.size()) {
            const Kept block = k.blocks[best];
            k.blocks.erase(k.blocks.begin() + std::ptrdiff_t(best));
            k.bytes -= block.size;
            if (block.size != size) k.larger[block.p] = block.size;
            lock.unlock();
            if (zeroed) std::memset(block.p, 0, bytes);
            return block.p;
        }
        for (size_t freed = 0; freed < size && !k.blocks.empty();) {
            gone.push_back(k.blocks.front());
            freed += k.blocks.front().size;
            k.bytes -= k.blocks.front().size;
            k.blocks.erase(k.blocks.begin());
        }
    }
    for (const Kept& g : gone) munmap(g.p, g.size);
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
    Kept block{p, mapped_size(bytes)};
    std::vector<Kept> gone;
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        if (const auto it = k.larger.find(p); it != k.larger.end()) {
            block.size = it->second;
            k.larger.erase(it);
        }
        if (block.size <= kept_most) {
            k.blocks.push_back(block);
            k.bytes += block.size;
        } else {
            gone.push_back(block);
        }
        while (k.bytes > kept_most || k.blocks.size() > kept_blocks) {
            gone.push_back(k.blocks.front());
            k.bytes -= k.blocks.front().size;
            k.blocks.erase(k.blocks.begin());
        }
    }
    for (const Kept& g : gone) munmap(g.p, g.size);
}

} // namespace PXOLAP
